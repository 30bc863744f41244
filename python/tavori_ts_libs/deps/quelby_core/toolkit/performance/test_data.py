"""Benchmark document sources for the performance runner.

``test_data_iter(path)`` picks the reader by the path: a directory gives the
text of its ".txt" and ".html" files (``TextDirIterator``), a file gives the
"text" members of its JSON lines (``JsonDataIterator``).  The source can be
iterated again: every pass builds a new reader, so a run of several passes
times every document in each pass.
"""
import os

from .json_benchmark_data import JsonDataIterator
from .text_benchmark_data import TextDirIterator

__all__ = ["BenchmarkSource", "test_data_iter"]


class BenchmarkSource:
    """Re-iterable documents: each ``iter`` builds a new ``reader(path)``."""

    def __init__(self, reader, path):
        self.reader = reader
        self.path = path

    def __iter__(self):
        return iter(self.reader(self.path))

    def __len__(self):
        return len(self.reader(self.path))

    def __repr__(self):
        return "BenchmarkSource({}, {!r})".format(self.reader.__name__, self.path)


def test_data_iter(test_directory):
    """Documents of ``test_directory``: a directory tree of text files or a JSON-lines file.

    Raises
    ------
    FileNotFoundError
        Nothing exists at ``test_directory`` (a run over it would time nothing
        and still give a report).
    """
    if os.path.isdir(test_directory):
        return BenchmarkSource(TextDirIterator, test_directory)
    if os.path.isfile(test_directory):
        return BenchmarkSource(JsonDataIterator, test_directory)
    raise FileNotFoundError("benchmark data `test_directory` {!r} is neither a directory nor a file".format(
        test_directory))
