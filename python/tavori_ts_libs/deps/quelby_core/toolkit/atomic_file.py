"""Write a file or a folder under a temporary name and put it in place only when complete.

Downloads use it so that a transfer cut short leaves neither a partial file
nor a damaged earlier copy::

    with replacing_file(path) as out:
        copy_chunks(response.read, out.write, 1000000)

Everything temporary lies beside its target (same directory, so the final
rename is atomic) under the name ``.<name>.<random>.part`` (a save being
written, or an earlier copy being removed) or ``.<name>.<random>.old`` (a
complete earlier folder set aside for a moment).  The process writing one
holds a lock on it (``flock``), which ends with the process; so the next save
of the same target finds what a killed save left behind (unlocked entries of
those names) and removes it first, except an ``.old`` folder while nothing is
at the target: that is the last complete copy, and it is put back instead.
A new entry is made and locked under a shared lock on the folder holding it,
and leftovers are removed only under that folder's exclusive lock, so a
clean-up never takes another save's entry in the moment between its making
and its locking.

Readers of a folder that saves replace hold a shared lock on it
(``hold_folder``) and ``place_directory`` takes it exclusively before the
swap, so a reader sees one version whole from the start of its reading to
its end.  A save waiting for the readers already in holds a gate (a file of
the folder, ``config.yml`` for modules) that later readers pass first, so
they wait for the save instead of keeping it out.  Nobody waits longer than
``MAX_LOCK_WAIT`` seconds.

What is placed is flushed to the disk first, and the folder holding it after
the rename, so a power cut leaves the earlier version or the new one whole
under the final name, never an empty or partial file.
"""
from contextlib import contextmanager
import ctypes
import errno
import fcntl
import os
import re
import shutil
import stat
import threading
import time
import uuid

__all__ = ["MAX_LOCK_WAIT", "replacing_file", "replacing_path", "copy_chunks", "temporary_beside",
           "place_directory", "hold_folder", "let_go_folder", "clear_leftovers", "restore_aside", "flush_tree"]

# Longest, in seconds, that a load of a saved folder waits for a save to put
# its version in place, and a save waits for the loads reading the version it
# replaces (a `ModuleLoader` reads until it is closed).
MAX_LOCK_WAIT = 600.0

_TOKEN = re.compile(r"[0-9a-f]{32}")
_KINDS = ("part", "old")

_AT_FDCWD = -100
_RENAME_EXCHANGE = 2
# What renameat2 answers where the system or the file system cannot swap.
_NO_EXCHANGE = (errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP)


def _renameat2():
    """The C library's ``renameat2``, or None where there is none (not Linux, old C library)."""
    try:
        call = ctypes.CDLL(None, use_errno=True).renameat2
    except (OSError, AttributeError):
        return None
    call.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    call.restype = ctypes.c_int
    return call


_RENAMEAT2 = _renameat2()


def _exchange(first, second):
    """Swap the entries ``first`` and ``second`` in one step.

    Returns False, having changed nothing, where the system cannot.
    """
    if _RENAMEAT2 is None:
        return False
    if _RENAMEAT2(_AT_FDCWD, os.fsencode(first), _AT_FDCWD, os.fsencode(second), _RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in _NO_EXCHANGE:
        return False
    raise OSError(code, os.strerror(code), first, None, second)


def _sync(path, directory=False):
    """Flush the file (or folder listing) ``path`` to the disk."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | (os.O_DIRECTORY if directory else 0))
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def flush_tree(root):
    """Flush every regular file and folder under the folder ``root`` to the disk, ``root`` last.

    Links and special files are left alone (opening a pipe would block).
    """
    with os.scandir(root) as entries:
        for entry in entries:
            if entry.is_dir(follow_symlinks=False):
                flush_tree(entry.path)
            elif entry.is_file(follow_symlinks=False):
                _sync(entry.path)
    _sync(root, directory=True)


def _sync_parent(path):
    _sync(os.path.dirname(path) or os.curdir, directory=True)


def _lock(fd, operation, path, deadline):
    """``flock(fd, operation)``, waiting until ``deadline`` (a ``time.monotonic`` value) at most.

    Raises
    ------
    TimeoutError
        The lock was not had by then; the message names ``path`` and ``MAX_LOCK_WAIT``.
    """
    try:
        fcntl.flock(fd, operation | fcntl.LOCK_NB)
        return
    except BlockingIOError:
        pass
    # A blocking flock is woken as soon as the holder lets go (polling could miss
    # every gap between busy readers); it runs in a helper thread on a second
    # descriptor of the same open file, so the lock it takes is ``fd``'s.
    waiter = os.dup(fd)
    state = {"done": False, "abandoned": False, "error": None}
    guard = threading.Lock()
    granted = threading.Event()

    def wait():
        try:
            fcntl.flock(waiter, operation)
        except OSError as exc:
            state["error"] = exc
        with guard:
            state["done"] = True
            os.close(waiter)  # the lock stays with ``fd``'s open file, or goes with it when abandoned
        granted.set()

    threading.Thread(target=wait, name="flock {}".format(path), daemon=True).start()
    granted.wait(max(0.0, deadline - time.monotonic()))
    with guard:
        if not state["done"]:
            state["abandoned"] = True
    if state["abandoned"]:
        raise TimeoutError(errno.ETIMEDOUT, "waited {:g} s for the other loads or saves of `{}` to end (the limit "
                           "`{}.MAX_LOCK_WAIT`; a `ModuleLoader` holds its folder until it is closed); raise the "
                           "setting to wait longer".format(MAX_LOCK_WAIT, os.fspath(path), __name__))
    if state["error"] is not None:
        raise state["error"]


def _wait_for_aside(target, deadline):
    """Wait for the saves in progress that set the folder at ``target`` aside.

    Returns
    -------
    bool
        Whether there was one (the target may be back, or a new one there).
    """
    waited = False
    for path in _leftovers(target, ("old",)):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            except BlockingIOError:
                _lock(fd, fcntl.LOCK_SH, target, deadline)
                waited = True
        finally:
            os.close(fd)
    return waited


# Folders this process holds shared: (device, inode) -> number of holds.  A
# further hold of one of them skips the gate (a save waiting at the gate waits
# for the first hold, which would wait for the further one).
_SHARED = {}
_SHARED_FDS = {}
_SHARED_LOCK = threading.Lock()


def _open_gate(fd, gate):
    """A descriptor of the entry ``gate`` of the folder ``fd``, or None (no gate, or none there)."""
    if gate is None:
        return None
    try:
        return os.open(gate, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
    except OSError:
        return None


def _lock_behind_gate(fd, operation, gate, path, deadline):
    """Lock the folder ``fd`` after passing its gate (the entry ``gate`` in it, locked the same way).

    A save holds the gate while it waits for the loads in progress, so the
    loads that come after it wait at the gate instead of keeping the folder
    held without end; a load holds the gate only while it takes the folder.
    """
    gate_fd = _open_gate(fd, gate)
    try:
        if gate_fd is not None:
            _lock(gate_fd, operation, path, deadline)
        _lock(fd, operation, path, deadline)
    finally:
        if gate_fd is not None:
            os.close(gate_fd)


def hold_folder(path, exclusive=False, gate=None):
    """Lock the folder at ``path`` against saves replacing it (or, ``exclusive``, against its readers).

    Waits, ``MAX_LOCK_WAIT`` seconds at most, until no save holds it (or
    none of the readers or saves); a folder replaced meanwhile is left and
    the one then at ``path`` locked.  A killed save's earlier folder set
    aside while nothing is at ``path`` is put back first (``restore_aside``),
    and a save in the middle of its two renames is waited for.

    Parameters
    ----------
    path : str or path-like
    exclusive : bool, default False
    gate : str, optional
        Name of a file in the folder that saves lock while they wait for the
        readers, so that readers coming later wait for the save and a save
        waits only for the readers already in (none: a save waits until no
        reader is in).

    Returns
    -------
    int or None
        A descriptor of the folder holding the lock (give it to
        ``let_go_folder`` to end the hold), or None when no folder is at
        ``path``.

    Raises
    ------
    TimeoutError
        The wait passed ``MAX_LOCK_WAIT``; the message names the setting.
    """
    deadline = time.monotonic() + MAX_LOCK_WAIT
    while True:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        except (FileNotFoundError, NotADirectoryError):
            real = os.path.realpath(path)
            if restore_aside(real) or _wait_for_aside(real, deadline):
                continue
            return None
        try:
            info = os.fstat(fd)
            key = (info.st_dev, info.st_ino)
            if exclusive:
                _lock_behind_gate(fd, fcntl.LOCK_EX, gate, path, deadline)
            else:
                with _SHARED_LOCK:
                    held_here = key in _SHARED
                if held_here:
                    _lock(fd, fcntl.LOCK_SH, path, deadline)
                else:
                    _lock_behind_gate(fd, fcntl.LOCK_SH, gate, path, deadline)
            if os.path.samestat(info, os.stat(path)):
                if not exclusive:
                    with _SHARED_LOCK:
                        _SHARED[key] = _SHARED.get(key, 0) + 1
                        _SHARED_FDS[fd] = key
                return fd
        except FileNotFoundError:
            pass  # replaced, and nothing there for a moment
        except BaseException:
            os.close(fd)
            raise
        os.close(fd)


def let_go_folder(fd):
    """End the hold of the descriptor ``fd`` that ``hold_folder`` gave (closing it)."""
    with _SHARED_LOCK:
        key = _SHARED_FDS.pop(fd, None)
        if key is not None:
            _SHARED[key] -= 1
            if not _SHARED[key]:
                del _SHARED[key]
        os.close(fd)  # under the lock: the number must not be given to another hold before


def _guard(folder):
    """An open descriptor of the folder ``folder`` (None when it cannot be opened)."""
    try:
        return os.open(folder or os.curdir, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None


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


def _leftovers(target, kinds=_KINDS):
    """Paths beside ``target`` named ``.<name>.<32 hex digits>.<kind>`` for one of ``kinds``."""
    folder, base = os.path.split(os.fspath(target))
    prefix = ".{}.".format(base)
    try:
        names = os.listdir(folder or os.curdir)
    except OSError:
        return []
    found = []
    for name in names:
        if not name.startswith(prefix):
            continue
        token, dot, kind = name[len(prefix):].partition(".")
        if dot and kind in kinds and _TOKEN.fullmatch(token):
            found.append(os.path.join(folder, name))
    return found


def restore_aside(target):
    """Put back the complete earlier folder that a save killed midway left aside for ``target``.

    Acts only when nothing is at ``target`` and an ``.old`` folder of it is
    held by no live process (a live save puts its own back); of several, the
    one set aside last is taken.

    Returns
    -------
    bool
        Whether a folder was put back.
    """
    if os.path.lexists(target):
        return False

    def set_aside_at(path):
        try:
            return os.stat(path, follow_symlinks=False).st_ctime_ns
        except OSError:
            return -1

    for path in sorted(_leftovers(target, ("old",)), key=set_aside_at, reverse=True):
        try:
            fd = _locked_fd(path)
        except OSError:
            continue
        if fd is None:
            continue
        try:
            os.rename(path, target)
        except OSError:
            continue  # something took the target's place meanwhile
        finally:
            os.close(fd)
        _sync_parent(target)
        return True
    return False


def clear_leftovers(target):
    """Remove the temporary entries of earlier saves of ``target`` that no live process holds.

    Only entries named ``.<name>.<32 hex digits>.part`` or ``.old`` beside
    ``target`` are looked at; anything else there is left alone.  Nothing is
    removed while another save is making its entry in that folder (an entry
    made and not yet locked is not abandoned); a later save clears it.  When
    nothing is at ``target``, the last ``.old`` folder is put back first
    (``restore_aside``) and none is removed: it is the last complete copy.
    """
    restore_aside(target)
    guard = _guard(os.path.dirname(os.fspath(target)))
    if guard is None:
        return
    try:
        try:
            fcntl.flock(guard, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return  # a save is making its entry here; a later save clears what is left
        keep_aside = not os.path.lexists(target)
        for path in _leftovers(target):
            if keep_aside and path.endswith(".old"):
                continue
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
    finally:
        os.close(guard)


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
    path = os.path.join(folder, ".{}.{}.part".format(base, uuid.uuid4().hex))
    # Shared with other saves making theirs: a clean-up (exclusive) waits until
    # the entry is locked.
    guard = _guard(folder)
    if guard is not None:
        fcntl.flock(guard, fcntl.LOCK_SH)
    try:
        if directory:
            os.mkdir(path)
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        else:
            # O_EXCL: never write through a file that someone else placed there.
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        # Shared: an entry's saves inside it (a module's sub-modules) share its folder too.
        fcntl.flock(fd, fcntl.LOCK_SH)
    finally:
        if guard is not None:
            os.close(guard)
    return path, fd


def _aside_name(target, kind):
    parent, name = os.path.split(target)
    return os.path.join(parent, ".{}.{}.{}".format(name, uuid.uuid4().hex, kind))


def place_directory(staging, target, gate=None, staging_lock=None):
    """Rename the finished folder ``staging`` to ``target``, replacing what is there.

    Every file and folder of ``staging`` is flushed to the disk first, and
    the folder holding ``target`` after the rename.  An earlier entry at
    ``target`` is swapped with ``staging`` in one step where the system can
    (Linux ``renameat2`` with ``RENAME_EXCHANGE``), so ``target`` always
    holds one complete version, and then removed.  Elsewhere it is renamed
    aside (``.<name>.<random>.old``, locked meanwhile), the new folder takes
    its place and it is removed; when that rename fails it is put back, and
    when the process dies between the two renames, the next load or save of
    ``target`` puts it back (``restore_aside``).

    An earlier folder is held exclusively (``hold_folder``, passing its
    ``gate``) from before the swap until it is removed: the swap waits for
    the loads reading it, and the loads that start meanwhile wait and then
    read the new folder.  ``staging_lock``, the descriptor holding
    ``staging``'s lock (``temporary_beside``), is unlocked as soon as the
    folder is in place, so the next save of ``target`` need not wait for
    this one's flushing and removal.

    Raises
    ------
    TimeoutError
        Loads held the earlier folder longer than ``MAX_LOCK_WAIT`` seconds;
        nothing was placed.
    """
    def placed():
        """The new folder is at ``target``: let the next save go on, then flush the rename."""
        if staging_lock is not None:
            fcntl.flock(staging_lock, fcntl.LOCK_UN)
        _sync_parent(target)

    flush_tree(staging)
    while True:
        held = hold_folder(target, exclusive=True, gate=gate)
        if held is not None or os.path.lexists(target):
            break
        try:
            os.rename(staging, target)
        except OSError as exc:
            if exc.errno in (errno.ENOTEMPTY, errno.EEXIST):
                continue  # another save placed its folder first
            raise
        placed()
        return
    try:
        if _exchange(staging, target):
            placed()
            _remove(staging)  # the earlier version now
            return
        retired = _aside_name(target, "old")
        os.rename(target, retired)
        try:
            os.rename(staging, target)
        except BaseException:
            os.rename(retired, target)
            raise
        placed()
        # An .old folder is always whole: it turns .part before its removal begins.
        removing = _aside_name(target, "part")
        os.rename(retired, removing)
        _remove(removing)
    finally:
        if held is not None:
            let_go_folder(held)


@contextmanager
def _replacing(destination):
    """(temporary path, its locked descriptor) for ``destination``; on success
    the temporary file is flushed, takes ``destination``'s permission bits and
    replaces it, and the folder is flushed after the rename."""
    target = os.path.realpath(os.fspath(destination))
    try:
        tmp_path, fd = temporary_beside(target)
    except OSError as exc:
        raise type(exc)(exc.errno, exc.strerror, os.fspath(destination)) from None
    try:
        yield tmp_path, fd
        _sync(tmp_path)  # by path: a writer that opened it itself may hold another descriptor
        if os.path.exists(target):
            os.chmod(tmp_path, stat.S_IMODE(os.stat(target).st_mode))
        os.replace(tmp_path, target)
        _sync_parent(target)
    except BaseException:
        try:
            os.remove(tmp_path)
        except OSError:
            pass
        raise
    finally:
        os.close(fd)


@contextmanager
def replacing_file(destination):
    """Open a temporary file for writing bytes; on success it becomes ``destination``.

    The file is flushed to the disk before the rename and its folder after
    it, so after a power cut ``destination`` holds the earlier file or the
    new one whole.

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
    with _replacing(destination) as (_, fd):
        # the file gets a copy of the descriptor: the lock lasts until the rename is done
        with open(os.dup(fd), "wb") as out:
            yield out


@contextmanager
def replacing_path(destination):
    """Like `replacing_file`, for writers that open a path themselves.

    Yields the path of the temporary file (empty, beside ``destination``);
    the block writes it in place (truncating, not replacing it), and on
    success it is flushed and becomes ``destination`` as `replacing_file`
    does.
    """
    with _replacing(destination) as (tmp_path, _):
        yield tmp_path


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
