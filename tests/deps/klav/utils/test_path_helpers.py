"""Confined joins, gzip test, workspace and temporary-file helpers."""
import gzip
import os
import subprocess
import sys
import textwrap

import pytest

from tavori_ts_libs.deps.klav.utils import path_helpers as ph


@pytest.mark.parametrize(
    "base, path, expected",
    [
        ("/data", "/etc/hosts", "/data/etc/hosts"),
        ("/data", "../etc", "/etc"),
        ("/data", "x/./y//z", "/data/x/y/z"),
        ("", "x", "/x"),
        ("data", "x", "data/x"),
    ],
)
def test_possibly_unsafe_join(base, path, expected):
    assert ph.possibly_unsafe_join(base, path) == expected


@pytest.mark.parametrize("join", [ph.safe_join, ph.possibly_unsafe_join])
@pytest.mark.parametrize("base, path, name", [
    ("/data", b"x", "path"), ("/data", None, "path"), ("/data", 3, "path"),
    (b"/data", "x", "basedir"), (None, "x", "basedir"),
])
def test_join_refuses_paths_that_are_not_text(join, base, path, name):
    with pytest.raises(TypeError, match="^{} must be a text path".format(name)):
        join(base, path)


def test_join_takes_path_objects(tmp_path):
    import pathlib
    assert ph.possibly_unsafe_join(pathlib.Path("/data"), pathlib.Path("x")) == "/data/x"
    assert ph.safe_join(tmp_path, pathlib.Path("x")) == str(tmp_path / "x")


@pytest.fixture
def tree(tmp_path):
    """base/ with sub/, a link to a sibling outside, a link inside, and the sibling base2/."""
    base = tmp_path / "base"
    (base / "sub").mkdir(parents=True)
    (tmp_path / "base2").mkdir()
    (tmp_path / "outside").mkdir()
    (base / "out").symlink_to(tmp_path / "outside")
    (base / "in").symlink_to(base / "sub")
    (tmp_path / "baselink").symlink_to(base)
    return tmp_path


# (path below base, follow_symlinks, expected path relative to the tree or None for a refusal)
SAFE_JOIN_CASES = [
    ("sub/../file", True, "base/file"),
    ("", True, "base"),
    ("/etc/passwd", True, "base/etc/passwd"),  # absolute paths stay below the base
    ("..", True, None),
    ("../base2/file", True, None),  # prefix trick: /base2 is not inside /base
    ("sub/../../base2", True, None),
    ("../base/sub", True, "base/sub"),
    ("out/secret", True, None),  # link pointing out
    ("out/secret", False, "base/out/secret"),
    ("out/../../outside", False, None),
    ("in/file", True, "base/in/file"),  # link pointing in: the lexical join is returned
]


@pytest.mark.parametrize("path, follow, expected", SAFE_JOIN_CASES)
def test_safe_join_table(tree, path, follow, expected):
    base = str(tree / "base")
    if expected is None:
        with pytest.raises(Exception, match="invalid access") as info:
            ph.safe_join(base, path, follow_symlinks=follow)
        assert str(info.value) == "invalid access, basedir is {} yet asking for {}".format(base, path)
    else:
        assert ph.safe_join(base, path, follow_symlinks=follow) == str(tree / expected)


def test_safe_join_base_with_trailing_separator(tree):
    base = str(tree / "base") + os.sep
    assert ph.safe_join(base, "sub/f") == os.path.join(base, "sub", "f")
    with pytest.raises(Exception, match="invalid access"):
        ph.safe_join(base, "../base2/f")


@pytest.mark.parametrize("follow, inside", [(True, False), (False, True)])
def test_safe_join_base_reached_through_a_link(tree, follow, inside):
    # the base is compared as given: with links followed no path lies inside a linked base
    base = str(tree / "baselink")
    if inside:
        assert ph.safe_join(base, "sub/f", follow_symlinks=follow) == os.path.join(base, "sub", "f")
    else:
        with pytest.raises(Exception, match="invalid access"):
            ph.safe_join(base, "sub/f", follow_symlinks=follow)


@pytest.mark.parametrize("path", ["sub/f", "", "../base2"])
def test_safe_join_relative_base_contains_no_path(tree, monkeypatch, path):
    monkeypatch.chdir(tree)
    with pytest.raises(Exception, match="invalid access, basedir is base yet asking for "):
        ph.safe_join("base", path)


def test_is_safe_path_pair_and_import_time_default(tree, monkeypatch):
    inside, resolved = ph._is_safe_path(str(tree / "base" / "out" / "x"), basedir=str(tree / "base"))
    assert (inside, resolved) == (False, str(tree / "outside" / "x"))
    assert ph._is_safe_path("/anything/at/all", basedir="/") == (True, "/anything/at/all")
    # Without a base, the working directory of import time holds, not the current one.
    if os.path.commonpath([ph._DEFAULT_BASEDIR, str(tree)]) == ph._DEFAULT_BASEDIR:
        pytest.skip("the temporary directory lies below the import-time working directory")
    monkeypatch.chdir(tree)
    assert ph._is_safe_path("f") == (False, str(tree / "f"))
    assert ph._is_safe_path(os.path.join(ph._DEFAULT_BASEDIR, "f"))[0]



def test_the_helpers_import_where_the_working_directory_was_removed(tmp_path):
    """A daemon whose start folder is gone imports them; only a call needing that default fails."""
    program = textwrap.dedent("""
        import os, sys
        os.chdir(sys.argv[1])
        os.rmdir(sys.argv[1])
        from tavori_ts_libs.deps.klav.utils import path_helpers, persist_helpers
        print(path_helpers._is_safe_path("/srv/x", basedir="/srv"))
        try:
            path_helpers._is_safe_path("/srv/x")
        except FileNotFoundError as exc:
            print(exc)
    """)
    (tmp_path / "gone").mkdir()
    done = subprocess.run([sys.executable, "-c", program, tmp_path / "gone"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), timeout=300)
    assert done.returncode == 0, done.stderr
    pair, message = done.stdout.splitlines()
    assert pair == "(True, '/srv/x')"
    assert "working directory could not be read" in message and "pass `basedir`" in message


def _gzip_bytes(payload=b"hello"):
    return gzip.compress(payload, mtime=0)  # fixed header: test ids agree across workers


@pytest.mark.parametrize(
    "content, expected",
    [
        (_gzip_bytes(), True),
        (_gzip_bytes(b""), True),
        (b"plain text\n", False),
        (b"", True),  # an empty file reads as an empty gzip stream, without an error
        (b"\x1f", False),  # half the magic number
        (b"\x1f\x8b\x07" + b"\x00" * 20, False),  # unknown compression method
    ],
)
def test_is_gzip_files(tmp_path, content, expected):
    path = tmp_path / "f"
    path.write_bytes(content)
    assert ph.is_gzip(str(path)) is expected


@pytest.mark.parametrize("content", [b"\x1f\x8b", _gzip_bytes()[:6]])
def test_is_gzip_raises_the_readers_end_of_file_error_for_a_cut_stream(tmp_path, content):
    # the reader's EOFError is no OSError: it is not taken as "not gzip"
    path = tmp_path / "f"
    path.write_bytes(content)
    with pytest.raises(EOFError):
        ph.is_gzip(str(path))


def test_is_gzip_non_files(tmp_path):
    assert ph.is_gzip(str(tmp_path)) is False
    assert ph.is_gzip(str(tmp_path / "missing")) is False


@pytest.mark.parametrize("platform, variable", [("win32", "HOMEPATH"), ("linux", "HOME"), ("cygwin", "HOME")])
def test_get_home_dir(monkeypatch, platform, variable):
    monkeypatch.setattr(ph.sys, "platform", platform)
    monkeypatch.setenv("HOMEPATH", "/from/homepath")
    monkeypatch.setenv("HOME", "/from/home")
    assert ph.get_home_dir() == os.environ[variable]
    monkeypatch.delenv(variable)
    with pytest.raises(KeyError):
        ph.get_home_dir()


def test_workspace_and_tempdir(monkeypatch, tmp_path):
    monkeypatch.setattr(ph.tempfile, "tempdir", str(tmp_path))
    monkeypatch.setenv("KLAV_INSTANCE_LOCATION", "")
    assert ph.get_workspace() == ""
    monkeypatch.delenv("KLAV_INSTANCE_LOCATION")
    assert ph.get_workspace() == str(tmp_path)
    assert ph.gettempdir() == str(tmp_path)
    assert os.listdir(tmp_path) == []


def test_new_tempfile(tmp_path):
    name = ph.new_tempfile(prefix="pre_", suffix=".txt", dir=str(tmp_path))
    base = os.path.basename(name)
    assert base.startswith("pre_") and base.endswith(".txt")
    assert os.path.getsize(name) == 0 and os.stat(name).st_mode & 0o777 == 0o600


def test_abs_file_paths(tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    (tmp_path / "a").write_text("a")
    (tmp_path / "sub" / "b").write_text("b")
    (tmp_path / "dirlink").symlink_to(tmp_path / "sub")
    monkeypatch.chdir(tmp_path / "sub")
    found = list(ph._abs_file_paths(".."))
    assert found == [str(tmp_path / "a"), str(tmp_path / "sub" / "b")]
    assert list(ph._abs_file_paths(str(tmp_path / "missing"))) == []
    assert list(ph._abs_file_paths(str(tmp_path / "a"))) == []
