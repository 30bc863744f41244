"""Write a file under a temporary name and put it in place only when complete.

Downloads use it so that a transfer cut short leaves neither a partial file
nor a damaged earlier copy::

    with replacing_file(path) as out:
        copy_chunks(response.read, out.write, 1000000)

The temporary file lies beside ``path`` (same directory, so the final rename
is atomic) under the name ``.<name>.<random>.part``; it is removed when the
block raises and renamed over ``path`` when it ends normally.
"""
from contextlib import contextmanager
import os
import stat
import uuid

__all__ = ["replacing_file", "copy_chunks"]


@contextmanager
def replacing_file(destination):
    """Open a temporary file for writing bytes; on success it becomes ``destination``.

    Parameters
    ----------
    destination : str or path-like
        Final path.  A symbolic link is followed; an existing file keeps its
        permission bits, a new one gets the process's default ones.

    Yields
    ------
    file object
        Open for writing bytes; closed when the block ends.

    Raises
    ------
    OSError
        The temporary file cannot be made (missing directory, no permission);
        the error names ``destination``.  Errors of the block pass through
        after the temporary file is removed.
    """
    target = os.path.realpath(os.fspath(destination))
    folder, base = os.path.split(target)
    tmp_path = os.path.join(folder, f".{base}.{uuid.uuid4().hex}.part")
    try:
        # O_EXCL: never write through a file that someone else placed there.
        fd = os.open(tmp_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except OSError as exc:
        raise type(exc)(exc.errno, exc.strerror, os.fspath(destination)) from None
    try:
        with open(fd, "wb") as out:
            yield out
        if os.path.exists(target):
            os.chmod(tmp_path, stat.S_IMODE(os.stat(target).st_mode))
        os.replace(tmp_path, target)
    except BaseException:
        try:
            os.remove(tmp_path)
        except OSError:
            pass
        raise


def copy_chunks(read, write, chunk_size):
    """Copy ``read(chunk_size)`` results to ``write`` until a read returns nothing.

    Only an empty read ends the copy; a short one does not.  At most one
    chunk is held in memory.

    Returns
    -------
    int
        The number of bytes copied.
    """
    copied = 0
    chunk = read(chunk_size)
    while chunk:
        write(chunk)
        copied += len(chunk)
        chunk = read(chunk_size)
    return copied
