"""Benchmark documents: the text of every ".txt" and ".html" file under a directory tree.

``TextDirIterator(directory)`` collects the paths when it is built
(``os.walk`` order, case-sensitive name endings of ``TEST_FILE_EXTENSIONS``)
and reads each file, as UTF-8 with undecodable bytes dropped, only when its
turn comes.  A directory that is missing or cannot be listed yields nothing.
The iterator is one-shot: once exhausted it stays exhausted, while ``len``
stays the number of collected files.
"""
import os

__all__ = ["TEST_FILE_EXTENSIONS", "TextDirIterator"]

TEST_FILE_EXTENSIONS = [".txt", ".html"]


class TextDirIterator:
    """Iterator class to iterate a directory of valid files where each file's text is read
    recursively within the dir Iterator returns the raw text string on each iteration."""

    def __init__(self, directory):
        self.text_files = []
        for root, _dirs, files in os.walk(directory):
            for name in files:
                for extension in TEST_FILE_EXTENSIONS:
                    if name.endswith(extension):
                        self.text_files.append(os.path.join(root, name))
                        break
        self.files_iter = iter(self.text_files)

    def __iter__(self):
        return self

    def __next__(self):
        path = next(self.files_iter)
        with open(path, "r", encoding="utf8", errors="ignore") as stream:
            return stream.read()

    def __len__(self):
        return len(self.text_files)
