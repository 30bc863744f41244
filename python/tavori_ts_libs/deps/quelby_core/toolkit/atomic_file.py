"""Write a file or a folder under a temporary name and put it in place only when complete.

Downloads use it so that a transfer cut short leaves neither a partial file
nor a damaged earlier copy::

    with replacing_file(path) as out:
        copy_chunks(response.read, out.write, 1000000)

Everything temporary lies beside its target (same directory, so the final
rename is atomic) under the name ``.<name>.<random>.part`` (a save being
written, or an earlier copy being removed) or ``.<name>.<random>.old`` (a
complete earlier folder set aside for a moment).  A name too long for that
(over 216 bytes, as names hold 255 at most) is cut to its first 184 bytes
and the random part follows 32 hex digits of a hash of the whole name, so
such entries fit, and tell apart names that begin alike.  The process
writing one holds a lock on it (``flock``), which ends with the process; so
the next save of the same target finds what a killed save left behind
(unlocked entries of those names) and removes it first, except an ``.old``
folder while nothing is at the target: that is the last complete copy, and
it is put back instead.  Only regular files and folders of those names are
opened (never blocking, never through a link); anything else of such a name
is left alone.  A new entry is made and locked under a shared lock on the
folder holding it, and leftovers are removed only under that folder's
exclusive lock, so a clean-up never takes another save's entry in the moment
between its making and its locking.

Readers of a folder that saves replace hold a shared lock on it
(``hold_folder``) and ``place_directory`` takes it exclusively before the
swap, so a reader sees one version whole from the start of its reading to
its end.  A save waiting for the readers already in holds a gate (a file of
the folder, ``config.yml`` for modules) that later readers pass first, so
they wait for the save instead of keeping it out.  Nobody waits longer than
``MAX_LOCK_WAIT`` seconds.  A forked child does not keep the holds of its
parent: they are let go in the child as it starts, and a hold that ends
unlocks before it closes, so a copy of it elsewhere holds nothing.  A hold
that a finaliser ends never waits for the table of holds (a collection may
run inside a load, or in a fork's hooks): when the table is taken, the hold
ends as soon as it is free.

What is placed is flushed to the disk first, and the folder holding it after
the rename, so a power cut leaves the earlier version or the new one whole
under the final name, never an empty or partial file.
"""
from contextlib import contextmanager
import collections
import ctypes
import errno
import fcntl
import hashlib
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
# Longest file name the systems take, in bytes; the longest name kept whole
# in ``.<name>.<32 hex>.part``; and the part of a longer name kept before the
# 32 hex digits of its hash (``.<cut>.<64 hex>.part``).
_NAME_MAX = 255
_WHOLE_NAME_MAX = _NAME_MAX - len("..{}.part".format("0" * 32))
_CUT_NAME_MAX = _NAME_MAX - len("..{}.part".format("0" * 64))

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


# Descriptors this process holds locks with (folder holds, gates, leftovers
# being looked at, the waits for them), under ``_TABLE``: a forked child lets
# them go as it starts (its copies would keep the parent's locks).
_HELD_FDS = set()
# Folders this process holds shared: (device, inode) -> number of holds.  A
# further hold of one of them skips the gate (a save waiting at the gate waits
# for the first hold, which would wait for the further one).
_SHARED = {}
_SHARED_FDS = {}
# Descriptors of ``_HELD_FDS`` let go while ``_TABLE`` was taken, to be closed
# by whoever holds it next: (descriptor, unlock it first, a folder hold).
_DROPPED = collections.deque()
# Longest, in seconds, that a fork waits for another thread's moment in ``_TABLE``.
_FORK_WAIT = 5.0


class _TableLock:
    """The lock of ``_HELD_FDS``, ``_SHARED`` and ``_SHARED_FDS``.

    It is held only for a moment, around calls that do not block (opening,
    duplicating, unlocking and closing descriptors), and across a fork, so
    the child's table lists every descriptor its parent had open.  Nobody
    who cannot wait waits for it: a finaliser (a collection may run anywhere,
    also while this thread holds the lock, or in a fork's hooks before the
    child's own lets it go) leaves its descriptor in ``_DROPPED`` when the
    lock is taken, and whoever holds it lets those go with it, looking once
    more after letting it go, so none is left there.  Taking it again in the
    thread that holds it (a signal handler's load) raises RuntimeError
    instead of waiting for ever.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._owner = None

    def held_here(self):
        """Whether this thread holds the lock."""
        return self._owner == threading.get_ident()

    def acquire(self, blocking=True, timeout=-1):
        """Take the lock as ``threading.Lock.acquire`` does; at once False when this thread holds it
        already and ``blocking`` is False."""
        if self.held_here():
            if blocking:
                raise RuntimeError("the descriptor table of `{}` is taken by this thread already (a call from "
                                   "a signal handler or a finaliser during a load or save)".format(__name__))
            return False
        if not self._lock.acquire(blocking, timeout):
            return False
        self._owner = threading.get_ident()
        return True

    def release(self):
        """Let go of the dropped descriptors and of the lock, and again of those dropped meanwhile."""
        while True:
            try:
                _close_dropped()
            finally:
                self._owner = None
                self._lock.release()
            # one dropped after the last look above found the lock taken: let it go now
            if not _DROPPED or not self._lock.acquire(blocking=False):
                return
            self._owner = threading.get_ident()

    def renew(self):
        """A new free lock in place of one that a thread gone with a fork holds."""
        self._lock = threading.Lock()
        self._owner = None

    __enter__ = acquire

    def __exit__(self, *exc_info):
        self.release()


_TABLE = _TableLock()


def _held_fd(open_call):
    """The descriptor ``open_call()`` gives, counted among ``_HELD_FDS``."""
    with _TABLE:
        fd = open_call()
        _HELD_FDS.add(fd)
    return fd


def _forget(fd, unlock, folder):
    """Take the descriptor ``fd`` off the tables, unlock it (when ``unlock``) and close it.

    The caller holds ``_TABLE``: the number must not be given to another hold before.
    """
    if folder:
        key = _SHARED_FDS.pop(fd, None)
        if key is not None:
            _SHARED[key] -= 1
            if not _SHARED[key]:
                del _SHARED[key]
    _HELD_FDS.discard(fd)
    if unlock:
        try:
            fcntl.flock(fd, fcntl.LOCK_UN)
        except OSError:
            pass
    os.close(fd)


def _close_dropped():
    """Let go of the descriptors of ``_DROPPED``; the caller holds ``_TABLE``."""
    while _DROPPED:
        fd, unlock, folder = _DROPPED.popleft()
        try:
            _forget(fd, unlock, folder)
        except OSError:
            pass


def _let_go(fd, unlock=True, folder=False, wait=True):
    """Close the descriptor ``fd`` of ``_HELD_FDS``, unlocking it first (unless not ``unlock``).

    Unlocked first: a copy of the descriptor in a forked child (made while it
    was open) would keep the lock otherwise.  ``folder``: a hold of
    ``hold_folder``.  Not ``wait`` (a finaliser), or in a thread holding
    ``_TABLE``: when the table is taken, ``fd`` is let go as soon as it is
    free (by the one that holds it), and the call returns at once.
    """
    if not wait or _TABLE.held_here():
        _DROPPED.append((fd, unlock, folder))  # before looking: a holder letting go meanwhile finds it
        if _TABLE.acquire(blocking=False):
            _TABLE.release()
        return
    with _TABLE:
        _forget(fd, unlock, folder)


# ``taken``: whether the fork this thread makes took ``_TABLE`` (else this
# thread held it already, or another thread too long).
_FORKING = threading.local()


def _before_fork():
    _FORKING.taken = not _TABLE.held_here() and _TABLE.acquire(timeout=_FORK_WAIT)


def _after_fork_in_parent():
    if _FORKING.taken:
        _TABLE.release()


def _after_fork_in_child():
    """Let go, in a new child, of the descriptors holding its parent's locks.

    Each number is taken by a descriptor of the null device instead of being
    closed, so that a later closing of it (a loader copied into the child
    being closed) closes no other file; one whose owner dropped it already
    is closed.  A table lock held by a thread gone with the fork is renewed.
    """
    took = _FORKING.taken
    if not _TABLE.held_here():
        _TABLE.renew()
        took = _TABLE.acquire(blocking=False)
    try:
        try:
            spare = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            spare = None
        dropped = set()
        while _DROPPED:  # one by one: a finaliser may add one meanwhile (then closed with the table)
            dropped.add(_DROPPED.popleft()[0])
        for fd in list(_HELD_FDS):
            try:
                if spare is None or fd in dropped:
                    os.close(fd)
                else:
                    os.dup2(spare, fd, inheritable=False)
            except OSError:
                pass
        if spare is not None:
            os.close(spare)
        _HELD_FDS.clear()
        _SHARED.clear()
        _SHARED_FDS.clear()
    finally:
        if took:
            _TABLE.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                        after_in_child=_after_fork_in_child)


def _entry_start(base):
    """What the names of the temporary entries of the target named ``base`` begin with,
    up to their random part: ``.<name>.``, or for a long name ``.<its start>.<32 hex of its hash>``."""
    if len(os.fsencode(base)) <= _WHOLE_NAME_MAX:
        return ".{}.".format(base)
    digest = hashlib.sha256(os.fsencode(base)).hexdigest()[:32]
    size = kept = 0
    for char in base:  # whole characters only
        size += len(os.fsencode(char))
        if size > _CUT_NAME_MAX:
            break
        kept += 1
    return ".{}.{}".format(base[:kept], digest)


def _entry_path(target, kind):
    """A new path for a temporary entry ``kind`` ("part", "old") of ``target``, beside it."""
    folder, base = os.path.split(os.fspath(target))
    return os.path.join(folder, "{}{}.{}".format(_entry_start(base), uuid.uuid4().hex, kind))


def _open_entry(path, dir_fd=None):
    """A read-only descriptor of the regular file or folder ``path``, counted among
    ``_HELD_FDS``, or None when it is something else (a link, a pipe, a device)
    or cannot be opened.  Nothing is opened that could block or act on opening.
    """
    try:
        mode = os.stat(path, dir_fd=dir_fd, follow_symlinks=False).st_mode
        if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
            return None
        fd = _held_fd(lambda: os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=dir_fd))
    except OSError:
        return None
    try:
        mode = os.fstat(fd).st_mode
    except OSError:
        mode = 0
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):  # replaced meanwhile
        _let_go(fd)
        return None
    return fd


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
    waiter = _held_fd(lambda: os.dup(fd))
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
            # the lock stays with ``fd``'s open file, or goes with it when abandoned
            _let_go(waiter, unlock=False)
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
        fd = _open_entry(path)
        if fd is None:
            continue
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            except BlockingIOError:
                _lock(fd, fcntl.LOCK_SH, target, deadline)
                waited = True
        finally:
            _let_go(fd)
    return waited


def _open_gate(fd, gate):
    """A descriptor of the entry ``gate`` of the folder ``fd``, or None (no gate, or no file there)."""
    if gate is None:
        return None
    return _open_entry(gate, dir_fd=fd)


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
            _let_go(gate_fd)


def _hold_by_gate(path, gate, deadline):
    """Hold the folder at ``path``, which may be searched but not read, by its gate alone.

    A save takes the gate exclusively before it swaps the folder, so holding
    the gate shared until the reading ends keeps the save waiting as a hold
    of the folder does.

    Returns
    -------
    int or None
        A descriptor of the gate holding it shared, or None when no gate file is there.
    """
    gate_path = os.path.join(path, gate)
    while True:
        fd = _open_entry(gate_path)
        if fd is None:
            return None
        try:
            _lock(fd, fcntl.LOCK_SH, path, deadline)
            if os.path.samestat(os.fstat(fd), os.stat(gate_path)):
                return fd
        except FileNotFoundError:
            pass  # replaced, and nothing there for a moment
        except BaseException:
            _let_go(fd)
            raise
        _let_go(fd)  # a save put another version in place meanwhile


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
        ``path``.  A folder that may be searched but not read (mode 0711
        to another user) is held shared by its gate instead.

    Raises
    ------
    TimeoutError
        The wait passed ``MAX_LOCK_WAIT``; the message names the setting.
    """
    deadline = time.monotonic() + MAX_LOCK_WAIT
    while True:
        try:
            fd = _held_fd(lambda: os.open(path, os.O_RDONLY | os.O_DIRECTORY))
        except (FileNotFoundError, NotADirectoryError):
            real = os.path.realpath(path)
            if restore_aside(real) or _wait_for_aside(real, deadline):
                continue
            return None
        except PermissionError:
            # a folder that may be searched but not read cannot be opened: a load holds its gate
            held = None if exclusive or gate is None else _hold_by_gate(path, gate, deadline)
            if held is None:
                raise
            return held
        try:
            info = os.fstat(fd)
            key = (info.st_dev, info.st_ino)
            if exclusive:
                _lock_behind_gate(fd, fcntl.LOCK_EX, gate, path, deadline)
            else:
                with _TABLE:
                    held_here = key in _SHARED
                if held_here:
                    _lock(fd, fcntl.LOCK_SH, path, deadline)
                else:
                    _lock_behind_gate(fd, fcntl.LOCK_SH, gate, path, deadline)
            if os.path.samestat(info, os.stat(path)):
                if not exclusive:
                    with _TABLE:
                        _SHARED[key] = _SHARED.get(key, 0) + 1
                        _SHARED_FDS[fd] = key
                return fd
        except FileNotFoundError:
            pass  # replaced, and nothing there for a moment
        except BaseException:
            _let_go(fd)
            raise
        _let_go(fd)


def let_go_folder(fd, wait=True):
    """End the hold of the descriptor ``fd`` that ``hold_folder`` gave (closing it).

    Parameters
    ----------
    fd : int
    wait : bool, default True
        False for a finaliser: the call never waits for another thread's
        moment in this module's descriptor table; the hold ends then when
        that thread lets the table go (or in a child being forked, as the
        child's after-fork hook runs).
    """
    _let_go(fd, folder=True, wait=wait)


def _guard(folder):
    """An open descriptor of the folder ``folder`` (None when it cannot be opened)."""
    try:
        return _held_fd(lambda: os.open(folder or os.curdir, os.O_RDONLY | os.O_DIRECTORY))
    except OSError:
        return None


def _locked_fd(path):
    """An open descriptor of ``path`` holding its exclusive lock, or None when a live process
    holds it or it is not a regular file or folder (see ``_open_entry``)."""
    fd = _open_entry(path)
    if fd is None:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        _let_go(fd)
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
    """Paths beside ``target`` named ``.<name>.<32 hex digits>.<kind>`` for one of ``kinds``
    (``<name>`` and the digits as ``_entry_start`` gives them for a long name)."""
    folder, base = os.path.split(os.fspath(target))
    prefix = _entry_start(base)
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
        fd = _locked_fd(path)
        if fd is None:
            continue
        try:
            os.rename(path, target)
        except OSError:
            continue  # something took the target's place meanwhile
        finally:
            _let_go(fd)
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
            fd = _locked_fd(path)
            if fd is None:
                continue  # a save in progress, or no save's entry
            try:
                _remove(path)
            finally:
                _let_go(fd)
    finally:
        _let_go(guard)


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

    Raises
    ------
    OSError
        ``target``'s name is too long for the system (the error names it).
    TimeoutError
        The folder was held longer than ``MAX_LOCK_WAIT`` seconds.
    """
    deadline = time.monotonic() + MAX_LOCK_WAIT
    try:
        os.lstat(target)
    except OSError as exc:
        if exc.errno == errno.ENAMETOOLONG:
            raise
    clear_leftovers(target)
    folder = os.path.dirname(os.fspath(target))
    path = _entry_path(target, "part")
    # Shared with other saves making theirs: a clean-up (exclusive) waits until
    # the entry is locked.
    guard = _guard(folder)
    try:
        if guard is not None:
            _lock(guard, fcntl.LOCK_SH, folder or os.curdir, deadline)
        if directory:
            os.mkdir(path)
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        else:
            # O_EXCL: never write through a file that someone else placed there.
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        try:
            # Shared: an entry's saves inside it (a module's sub-modules) share its folder too.
            _lock(fd, fcntl.LOCK_SH, path, deadline)
        except BaseException:
            os.close(fd)
            _remove(path)
            raise
    finally:
        if guard is not None:
            _let_go(guard)
    return path, fd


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
        retired = _entry_path(target, "old")
        os.rename(target, retired)
        try:
            os.rename(staging, target)
        except BaseException:
            os.rename(retired, target)
            raise
        placed()
        # An .old folder is always whole: it turns .part before its removal begins.
        removing = _entry_path(target, "part")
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
        # unlocked first: a copy of the descriptor (a forked child's) would keep the placed file locked
        fcntl.flock(fd, fcntl.LOCK_UN)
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
