"""Building a source package from a code snippet with the running interpreter."""
import os
import sys
import zipfile

import pytest

from tavori_ts_libs.deps.klav.utils import path_helpers as ph

SNIPPET = "def double(x):\n    return 2 * x\n"


@pytest.fixture
def tmp_root(tmp_path, monkeypatch):
    """Make the temporary-file facility create its directories below an empty folder."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setattr(ph.tempfile, "tempdir", str(root))
    return root


def test_builds_zip_archive(tmp_root):
    result = ph.python_package_from_snippet("mymod", SNIPPET)
    assert list(result) == ["return_code", "module_path", "package"]
    assert result["return_code"] == 0
    workdir = os.path.dirname(result["module_path"])
    assert os.path.dirname(workdir) == str(tmp_root)
    assert result["module_path"] == os.path.join(workdir, "mymod")
    assert os.path.dirname(result["package"]) == os.path.join(workdir, "dist")
    with open(os.path.join(workdir, "mymod", "mymod.py")) as handle:
        assert handle.read() == SNIPPET
    assert os.path.getsize(os.path.join(workdir, "mymod", "__init__.py")) == 0
    with open(os.path.join(workdir, "setup.py")) as handle:
        assert handle.read().splitlines()[1] == "setup(name='mymod',"
    with zipfile.ZipFile(result["package"]) as archive:
        members = [name for name in archive.namelist() if name.endswith("mymod/mymod.py")]
        assert len(members) == 1 and archive.read(members[0]).decode() == SNIPPET

    # An empty snippet builds too, in a directory of its own.
    second = ph.python_package_from_snippet("mymod", "")
    assert second["return_code"] == 0
    assert os.path.dirname(second["module_path"]) != workdir
    assert os.path.exists(result["package"])


@pytest.mark.parametrize("name", ["a/b", "a.b", "a'b", "a-b", "1abc", "", None, b"mod"])
def test_invalid_module_name_creates_nothing(tmp_root, name):
    with pytest.raises(ValueError, match="module_name"):
        ph.python_package_from_snippet(name, SNIPPET)
    assert os.listdir(tmp_root) == []


def _fake_interpreter(tmp_path, body):
    script = tmp_path / "fakepython"
    script.write_text("#!{}\nimport sys, time\n{}\n".format(sys.executable, body))
    script.chmod(0o755)
    return str(script)


def test_failed_build_prints_its_output_and_returns_its_code(tmp_path, tmp_root, monkeypatch, capsys):
    monkeypatch.setattr(ph.sys, "executable", _fake_interpreter(
        tmp_path, "sys.stdout.write('out-text'); sys.stderr.write('err-text'); sys.exit(3)"))
    assert ph.python_package_from_snippet("mymod", SNIPPET) == {"return_code": 3}
    assert capsys.readouterr().out == "b'out-text'\nb'err-text'\n"
    (workdir,) = os.listdir(tmp_root)  # kept for the caller
    assert sorted(os.listdir(tmp_root / workdir)) == ["mymod", "setup.py"]


@pytest.mark.parametrize(
    "body, timeout, error, message",
    [
        ("print('sleeping', flush=True); time.sleep(60)", 0.5, RuntimeError, "longer than 0.5 s"),
        ("sys.exit(0)", 60, IndexError, "wrote no archive"),
    ],
)
def test_stuck_or_archiveless_build_raises_and_keeps_its_folder(tmp_path, tmp_root, monkeypatch, body, timeout,
                                                                 error, message):
    monkeypatch.setattr(ph.sys, "executable", _fake_interpreter(tmp_path, body))
    monkeypatch.setattr(ph, "PACKAGE_BUILD_TIMEOUT", timeout)
    with pytest.raises(error, match=message):
        ph.python_package_from_snippet("mymod", SNIPPET)
    (workdir,) = os.listdir(tmp_root)
    assert os.path.exists(tmp_root / workdir / "mymod" / "mymod.py")


def test_the_build_time_limit_is_no_argument(tmp_root):
    with pytest.raises(TypeError):
        ph.python_package_from_snippet("mymod", SNIPPET, timeout=5)
    assert os.listdir(tmp_root) == []
