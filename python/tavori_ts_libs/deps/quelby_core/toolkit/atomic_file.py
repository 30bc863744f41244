"""Write a file or a folder under a temporary name and put it in place only when complete.

Downloads use it so that a transfer cut short leaves neither a partial file
nor a damaged earlier copy::

    with replacing_file(path) as out:
        copy_chunks(response.read, out.write, 1000000)

Everything temporary lies beside its target (same directory, so the final
rename is atomic) under the name ``.<name>.<random>.part`` (a save being
written) or ``.<name>.<random>.old`` (an earlier copy being removed).  The
process writing one holds an exclusive lock on it, which ends with the
process; so the next save of the same target finds what a killed save left
behind (unlocked entries of those names) and removes it first.
"""
from contextlib import contextmanager
import fcntl
import os
import re
import shutil
import stat
import uuid

__all__ = ["replacing_file", "copy_chunks", "temporary_beside", "place_directory", "clear_leftovers"]

_TOKEN = re.compile(r"[0-9a-f]{32}")
_KINDS = ("part", "old")


def _locked_fd(path):
    """An open descriptor of ``path`` holding its exclusive lock, or None when a live process holds it."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    return fd


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.remove(path)
        except OSError:
            pass


def clear_leftovers(target):
    """Remove the temporary entries of earlier saves of ``target`` that no live process holds.

    Only entries named ``.<name>.<32 hex digits>.part`` or ``.old`` beside
    ``target`` are looked at; anything else there is left alone.
    """
    folder, base = os.path.split(os.fspath(target))
    prefix = ".{}.".format(base)
    try:
        names = os.listdir(folder or os.curdir)
    except OSError:
        return
    for name in names:
        if not name.startswith(prefix):
            continue
        token, dot, kind = name[len(prefix):].partition(".")
        if not dot or kind not in _KINDS or not _TOKEN.fullmatch(token):
            continue
        path = os.path.join(folder, name)
        try:
            fd = _locked_fd(path)
        except OSError:
            continue
        if fd is None:
            continue  # a save in progress
        try:
            _remove(path)
        finally:
            os.close(fd)


def temporary_beside(target, directory=False):
    """Create a new temporary file (or folder) for ``target``, beside it, and lock it.

    Leftovers of killed saves of ``target`` are cleared first.

    Parameters
    ----------
    target : str
        The final path.
    directory : bool, default False
        Make a folder instead of an empty file.

    Returns
    -------
    (str, int)
        The temporary path and a descriptor holding its lock (open for
        writing on a file); close the descriptor once the entry is placed or
        removed.
    """
    clear_leftovers(target)
    folder, base = os.path.split(os.fspath(target))
    while True:
        path = os.path.join(folder, ".{}.{}.part".format(base, uuid.uuid4().hex))
        if directory:
            os.mkdir(path)
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        else:
            # O_EXCL: never write through a file that someone else placed there.
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            if os.path.samestat(os.fstat(fd), os.stat(path, follow_symlinks=False)):
                return path, fd
        except FileNotFoundError:
            pass
        # Another save took the new entry for a leftover before it was locked.
        os.close(fd)


def place_directory(staging, target):
    """Rename the finished folder ``staging`` to ``target``, replacing what is there.

    An earlier folder at ``target`` is renamed aside (``.<name>.<random>.old``,
    locked while it is removed) and deleted once the new one is in place; when
    the rename fails it is put back.
    """
    if not os.path.lexists(target):
        os.rename(staging, target)
        return
    parent, name = os.path.split(target)
    retired = os.path.join(parent, ".{}.{}.old".format(name, uuid.uuid4().hex))
    held = None
    if os.path.isdir(target) and not os.path.islink(target):
        held = os.open(target, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX)
    try:
        os.rename(target, retired)
        try:
            os.rename(staging, target)
        except BaseException:
            os.rename(retired, target)
            raise
        _remove(retired)
    finally:
        if held is not None:
            os.close(held)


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
    try:
        tmp_path, fd = temporary_beside(target)
    except OSError as exc:
        raise type(exc)(exc.errno, exc.strerror, os.fspath(destination)) from None
    try:
        # the file gets a copy of the descriptor: the lock lasts until the rename is done
        with open(os.dup(fd), "wb") as out:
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
    finally:
        os.close(fd)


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
