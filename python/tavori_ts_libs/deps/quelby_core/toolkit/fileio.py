"""Whole-file readers of the framework toolkit.

Each reader takes one path and returns what the file holds: ``load_txt`` the
decoded text of a UTF-8 file, ``load_json`` the decoded JSON document.  The
file is opened and closed within the call.
"""
import json

__all__ = ["load_txt", "load_json"]


def load_txt(filename):
    """Return the whole text of the UTF-8 file ``filename``.

    Parameters
    ----------
    filename : str or path-like

    Returns
    -------
    str
        The text with line ends translated to "\\n".
    """
    with open(filename, "r", encoding="utf8") as f:
        return f.read()


def load_json(filename):
    """Return the JSON document held in the UTF-8 file ``filename``.

    Parameters
    ----------
    filename : str or path-like

    Returns
    -------
    object
        The decoded value (dict, list, str, number, bool or None).

    Raises
    ------
    json.JSONDecodeError
        The file is not one valid JSON document.
    """
    with open(filename, "r", encoding="utf8") as f:
        return json.load(f)
