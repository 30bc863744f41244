"""File-system helpers: confined joins, workspace and temporary files, gzip test,
and an installable source package built from a code snippet."""

import gzip
import os
import subprocess
import sys
import tempfile


class _UnreadableWorkingDirectory(os.PathLike):
    """Stands for the working directory at import time where it could not be read
    (removed); a path call that needs it raises, naming the cause."""

    def __init__(self, cause):
        self.cause = cause

    def __fspath__(self):
        raise FileNotFoundError(
            self.cause.errno, "the working directory could not be read when `{}` was imported ({}), and "
            "the base directory defaults to it; pass `basedir`".format(__name__, self.cause.strerror))

    def __repr__(self):
        return "<unreadable working directory>"


def _import_time_cwd():
    try:
        return os.getcwd()
    except OSError as exc:
        return _UnreadableWorkingDirectory(exc)


# Base directory that `_is_safe_path` checks against when none is given: the
# working directory at import time.
_DEFAULT_BASEDIR = _import_time_cwd()

# Seconds a package build may run before it is stopped.
PACKAGE_BUILD_TIMEOUT = 300

_SETUP_TEMPLATE = "\n".join(
    [
        "from setuptools import setup, find_packages",
        "setup(name='{}',",
        "    version='0.0.1',",
        "    packages=find_packages('.')",
        "    )",
    ]
)


def _resolve(path, follow_symlinks):
    return os.path.realpath(path) if follow_symlinks else os.path.abspath(path)


def _is_safe_path(path, basedir=_DEFAULT_BASEDIR, follow_symlinks=True):
    """Test whether ``path`` lies inside ``basedir``.

    ``path`` is made absolute and normalised; with ``follow_symlinks`` true its
    symbolic links are resolved as well, so a link inside the base that points
    elsewhere counts as outside.  ``basedir`` is compared exactly as given (not
    made absolute, normalised or resolved): a relative base, or one reached
    through a link while links are followed, contains no path.  Containment is
    decided on whole path components (``/srv/app2`` is not inside ``/srv/app``).

    Returns
    -------
    tuple of (bool, str)
        Whether the path is inside, and the resolved path that was tested.
    """
    resolved = _resolve(path, follow_symlinks)
    base = os.fspath(basedir)
    sep = os.sep if isinstance(resolved, str) else os.fsencode(os.sep)
    inside = resolved == base or (
        resolved.startswith(base)
        and (base.endswith(sep) or resolved[len(base):len(base) + 1] == sep)
    )
    return inside, resolved


def safe_join(basedir, path, follow_symlinks=True):
    """Join ``path`` below ``basedir`` and refuse a result outside it.

    The containment test looks through symbolic links when
    ``follow_symlinks`` is true; the result is the lexical join all the same.
    ``basedir`` is compared as given (see `_is_safe_path`): a relative base,
    or one reached through a link while links are followed, refuses every path.

    Returns
    -------
    str
        The normalised join of ``basedir`` and ``path`` (links not resolved).

    Raises
    ------
    TypeError
        When ``basedir`` or ``path`` is not a text path (bytes and None included).
    Exception
        "invalid access, basedir is {} yet asking for {}" when the joined path
        leaves ``basedir`` (through ``..`` or a symbolic link).
    """
    joined = possibly_unsafe_join(basedir, path)
    inside, _ = _is_safe_path(joined, basedir=basedir, follow_symlinks=follow_symlinks)
    if not inside:
        raise Exception("invalid access, basedir is {} yet asking for {}".format(basedir, path))
    return joined


def _text_path(name, value):
    """``value`` as a text path: a str, or an os.PathLike that gives one."""
    try:
        text = os.fspath(value)
    except TypeError:
        text = None
    if not isinstance(text, str):
        raise TypeError("{} must be a text path (str or os.PathLike of str), got {!r}".format(name, value))
    return text


def possibly_unsafe_join(basedir, path):
    """Append ``path`` to ``basedir`` with a separator and normalise lexically.

    An absolute ``path`` is placed below ``basedir``; ``..`` components may lead
    out of it, which `safe_join` prevents.

    Raises
    ------
    TypeError
        When ``basedir`` or ``path`` is not a text path (bytes and None included).
    """
    return os.path.normpath("{}{}{}".format(_text_path("basedir", basedir), os.sep, _text_path("path", path)))


def get_home_dir():
    """Return the user's home directory from the environment (HOMEPATH on Windows, HOME elsewhere)."""
    if sys.platform.startswith("win"):
        return os.environ["HOMEPATH"]
    return os.environ["HOME"]


def gettempdir():
    """Return the directory in which the temporary-file facility creates files."""
    with tempfile.NamedTemporaryFile() as handle:
        directory = os.path.dirname(handle.name)
    return directory


def get_workspace():
    """Return the workspace directory: KLAV_INSTANCE_LOCATION when set, else the temporary directory."""
    if "KLAV_INSTANCE_LOCATION" in os.environ:
        return os.environ["KLAV_INSTANCE_LOCATION"]
    return tempfile.gettempdir()


def is_gzip(afile):
    """Tell whether ``afile`` reads as a gzip stream.

    False for missing paths and for paths that are not regular files, without
    opening anything, and for a file the gzip reader refuses with an error of
    the ``OSError`` family (a file without the gzip magic number, for one).  An
    empty file reads as an empty stream and gives True.

    Raises
    ------
    OSError
        When the file cannot be opened (for instance missing read permission).
    EOFError, zlib.error
        The reader's errors for a truncated header or a damaged stream.
    """
    if not os.path.isfile(afile):
        return False
    if not os.path.exists(afile):
        return False
    with gzip.GzipFile(afile) as stream:
        try:
            stream.peek(1)
        except OSError:
            return False
    return True


def _abs_file_paths(directory):
    """Yield the absolute path of every file below ``directory`` (links to directories are not entered)."""
    for dirpath, _, filenames in os.walk(directory):
        for filename in filenames:
            yield os.path.abspath(possibly_unsafe_join(dirpath, filename))


def new_tempfile(prefix=None, suffix=None, dir=None):
    """Create a new, empty, closed temporary file and return its path; the caller removes it."""
    handle, name = tempfile.mkstemp(suffix=suffix, prefix=prefix, dir=dir)
    os.close(handle)
    return name


def _decode(output):
    return output.decode("utf-8", errors="replace") if output else ""


def python_package_from_snippet(module_name, code_snippet):
    """produces a python archive from a code snippet

    Lays out a one-module package named ``module_name`` holding
    ``code_snippet`` in a new temporary directory and builds a zip source
    archive of it with the running interpreter (``sys.executable``).  The
    temporary directory stays on disk whatever the outcome: removing it is
    the caller's business.

    Parameters
    ----------
    module_name : str
        Name of the package, its module and the distribution; a Python
        identifier.
    code_snippet : str
        Source text of the module.

    Returns
    -------
    dict
        On success "return_code" (0), "module_path" (the package directory)
        and "package" (the archive).  When the build ends with another
        return code, its captured output and error streams are printed (as
        bytes objects) and the dict holds "return_code" alone.

    Raises
    ------
    ValueError
        When ``module_name`` is not an identifier; nothing is created.
    RuntimeError
        When the build runs longer than ``PACKAGE_BUILD_TIMEOUT`` seconds; the
        message holds the build's output.
    IndexError
        When the build succeeds but writes no archive; the message holds
        the build's output.
    """
    if not isinstance(module_name, str) or not module_name.isidentifier():
        raise ValueError(
            "module_name must be a Python identifier (letters, digits and underscores, "
            "not starting with a digit), got {!r}".format(module_name)
        )
    workdir = tempfile.mkdtemp()
    module_path = possibly_unsafe_join(workdir, module_name)
    os.mkdir(module_path)
    with open(possibly_unsafe_join(module_path, "__init__.py"), "w"):
        pass
    with open(possibly_unsafe_join(module_path, "{}.py".format(module_name)), "w") as handle:
        handle.write(code_snippet)
    with open(possibly_unsafe_join(workdir, "setup.py"), "w") as handle:
        handle.write(_SETUP_TEMPLATE.format(module_name))
    command = [sys.executable, "setup.py", "sdist", "--formats=zip"]
    timeout = PACKAGE_BUILD_TIMEOUT
    try:
        completed = subprocess.run(
            command,
            cwd=workdir,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=timeout,
            check=False,
        )
    except subprocess.TimeoutExpired as exc:
        raise RuntimeError(
            "building the package {} in {} took longer than {} s\n{}{}".format(
                module_name, workdir, timeout, _decode(exc.stdout), _decode(exc.stderr)
            )
        ) from None
    if completed.returncode != 0:
        print(completed.stdout)
        print(completed.stderr)
        return {"return_code": completed.returncode}
    archives = list(_abs_file_paths(possibly_unsafe_join(workdir, "dist")))
    if not archives:
        raise IndexError(
            "building the package {} in {} wrote no archive\n{}{}".format(
                module_name, workdir, _decode(completed.stdout), _decode(completed.stderr)
            )
        )
    return {"return_code": completed.returncode, "module_path": module_path, "package": archives[0]}
