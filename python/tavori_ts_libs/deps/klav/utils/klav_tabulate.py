"""Text tables for the toolkit's printers, drawn by the `tabulate` package.

`tabulate` here differs from the package's function in two ways that suit
printed pipelines and scores: every cell is shown as its text form (numbers
are not re-parsed or re-formatted, so a score keeps all its digits), and a
``stralign`` of None pads text cells on the right instead of leaving them
unpadded, so the borders of a "grid" table always line up.
"""
from tabulate import tabulate as _tabulate

__all__ = ["tabulate"]


def tabulate(rows, headers=(), tablefmt="grid", stralign=None):
    """Render ``rows`` as one text table.

    Parameters
    ----------
    rows : iterable of sequences
        One sequence of cells per row; a cell may be any object (a list
        included) and is shown as its ``str``. Multi-line cells keep their lines.
    headers : sequence, default=()
        Column titles.
    tablefmt : str, default="grid"
        A table format of the `tabulate` package; "grid" draws boxed cells.
    stralign : {"left", "right", "center", None}, default=None
        Alignment of the cells; None pads them on the right, as "left" does.

    Returns
    -------
    str
        The finished table, without a trailing newline.
    """
    return _tabulate(rows, headers=headers, tablefmt=tablefmt,
                     stralign="left" if stralign is None else stralign,
                     disable_numparse=True)
