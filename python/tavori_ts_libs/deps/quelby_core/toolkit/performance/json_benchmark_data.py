"""Benchmark documents: the "text" member of every line of a JSON-lines file."""
import json

__all__ = ["JsonDataIterator"]


class JsonDataIterator:
    """Iterates a ".json" file in which each line is a JSON element with the attributes
    "label" and "text" (the format of the example data this tooling was first run on).

    The whole file is read, as UTF-8 with undecodable bytes dropped, when the
    iterator is built; each line is parsed when its turn comes, and a line
    without "text" yields None.  A line that is not JSON (a blank line
    included) raises the parser's ``ValueError`` from ``__next__``.  The
    iterator is one-shot; ``len`` is the number of lines.

    Iterator returns the raw text string on each iteration
    """

    def __init__(self, directory):
        with open(directory, "r", encoding="utf8", errors="ignore") as stream:
            self.files = stream.readlines()
        self.files_iter = iter(self.files)

    def __iter__(self):
        return self

    def __next__(self):
        value = json.loads(next(self.files_iter))
        if "text" in value:
            return value["text"]
        return None

    def __len__(self):
        return len(self.files)
