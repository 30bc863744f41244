"""Saves staged beside their target: a killed save leaves the earlier one loadable,
and the next save of that path clears what the killed one left."""
import os
import shutil
import subprocess
import sys
import textwrap
import zipfile

import pytest

from tavori_ts_libs.deps.klav.utils import export_helpers
from tavori_ts_libs.deps.quelby_core.module import ModuleConfig, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file, replacing_path
from tavori_ts_libs.utils.score import Score

HEX = "0123456789abcdef" * 2


def _save(path, weights):
    with ModuleSaver(model_path=path, module_id="abc", unique_hash="u") as saver:
        with open(os.path.join(saver.model_path, "weights.bin"), "w") as out:
            out.write(weights)


def _killed_midway(code):
    """Run ``code`` in a new interpreter that dies (no clean-up) where the code says `die()`."""
    program = "import os\ndef die():\n    os._exit(3)\n" + textwrap.dedent(code)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    assert subprocess.run([sys.executable, "-c", program], env=env).returncode == 3


def test_a_killed_block_save_leaves_the_earlier_save_and_the_next_save_clears_it(tmp_path):
    target = tmp_path / "m"
    _save(target, "old")
    _killed_midway(f"""
        from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
        with ModuleSaver(model_path={str(target)!r}, module_id="abc") as saver:
            with open(os.path.join(saver.model_path, "weights.bin"), "w") as out:
                out.write("new, half written")
            saver.config.save(saver.model_path)
            die()
    """)
    assert ModuleConfig.load(str(target))["module_id"] == "abc"
    assert (target / "weights.bin").read_text() == "old"
    left, = [name for name in os.listdir(tmp_path) if name != "m"]
    assert left.startswith(".m.") and left.endswith(".part")
    _save(target, "new")
    assert sorted(os.listdir(tmp_path)) == ["m"] and (target / "weights.bin").read_text() == "new"


def _download(target):
    with replacing_file(target) as out:
        out.write(b"whole")


def _archive(target):
    with replacing_path(target) as partial:
        with open(partial, "wb") as out:
            out.write(b"whole")


# Each writer in a killed process, then the same writer saving the same path again.
FILE_WRITERS = {
    "download": ("""
        from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file, replacing_path
        with replacing_file(TARGET) as out:
            out.write(b"partial")
            out.flush()
            die()
    """, _download),
    "pipeline file": ("""
        from tavori_ts_libs.utils.score import Score
        class Dies:
            def __reduce__(self):
                die()
        Score.save(["a", Dies()], TARGET)
    """, lambda target: Score.save(["whole"], target)),
    "pipeline archive": ("""
        from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_path
        with replacing_path(TARGET) as partial:
            open(partial, "wb").write(b"partial")
            die()
    """, _archive),
}


@pytest.mark.parametrize("writer", FILE_WRITERS)
def test_a_killed_file_save_leaves_a_file_the_next_save_clears(tmp_path, writer):
    killed, again = FILE_WRITERS[writer]
    target = tmp_path / "a.out"
    _killed_midway(killed.replace("TARGET", repr(str(target))))
    left, = os.listdir(tmp_path)
    assert left.startswith(".a.out.") and left.endswith(".part")
    again(target)
    assert os.listdir(tmp_path) == ["a.out"]


def test_leftovers_of_other_paths_and_saves_in_progress_are_kept(tmp_path):
    target = tmp_path / "m"
    kept = [f".m.{HEX}.lock", ".m.notes.part", f".mx.{HEX}.part", f".m.{HEX[:-1]}.part", "m.part"]
    for name in kept:
        (tmp_path / name).mkdir()
    (tmp_path / f".m.{HEX}.old").mkdir()  # a killed save's earlier copy: put back, then replaced
    first = ModuleSaver(model_path=target, module_id="abc")
    _save(target, "second")  # while the first is still being written
    assert os.path.isdir(first.model_path)
    with first:
        pass
    assert sorted(os.listdir(tmp_path)) == sorted(kept + ["m"])
    assert not (target / "weights.bin").exists()  # the later-closed save replaced it


@pytest.mark.parametrize("content", [["notes.txt"], ["sub/"]])
def test_a_save_refuses_a_folder_of_other_files(tmp_path, content):
    for name in content:
        path = tmp_path / "m" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.mkdir() if name.endswith("/") else path.write_text("mine")
    with pytest.raises(FileExistsError, match="holds files but no saved module"):
        _save(tmp_path / "m", "x")
    assert sorted(os.listdir(tmp_path)) == ["m"]


# A save of version "v2" over a saved "v1" that dies before its `STEP`-th call
# that changes the disk (None: it runs to the end); EXCHANGE False takes away
# the one-step swap, as on systems without one.
KILLED_SAVE = """
import os
from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
steps = [0]
def counted(call):
    def step(*args, **kwargs):
        steps[0] += 1
        if steps[0] == STEP:
            os._exit(3)
        return call(*args, **kwargs)
    return step
for name in ("mkdir", "rename", "replace", "fsync", "unlink", "rmdir", "remove"):
    setattr(os, name, counted(getattr(os, name)))
atomic_file._RENAMEAT2 = counted(atomic_file._RENAMEAT2) if EXCHANGE else None
with ModuleSaver(model_path=TARGET, module_id="abc", version="v2") as saver:
    with open(os.path.join(saver.model_path, "weights.bin"), "w") as out:
        out.write("v2")
print(steps[0])
"""


def _versioned_save(path, version):
    with ModuleSaver(model_path=path, module_id="abc", version=version) as saver:
        with open(os.path.join(saver.model_path, "weights.bin"), "w") as out:
            out.write(version)


def _complete_version(path):
    """The version saved at ``path``, checked to be whole (its weights agree with its config)."""
    version = ModuleConfig.load(str(path))["version"]
    assert (path / "weights.bin").read_text() == version
    return version


def _abandoned_save(path):
    """A save of ``path`` that starts (clearing what earlier saves left) and then fails."""
    with pytest.raises(RuntimeError):
        with ModuleSaver(model_path=path, module_id="abc", version="never"):
            raise RuntimeError


@pytest.mark.parametrize("exchange", [True, False], ids=["one-step swap", "two renames"])
def test_a_save_killed_at_any_step_leaves_a_complete_version_that_loads_and_saves_keep(tmp_path, exchange):
    """After a kill at each step: a load, or a save that starts and fails and then a load,
    finds the earlier or the new version whole; a finished save then replaces it."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    found = []
    for step in range(1, 100):
        state = tmp_path / str(step)
        _versioned_save(state / "m", "v1")
        program = KILLED_SAVE.replace("TARGET", repr(str(state / "m"))).replace("STEP", str(step))
        done = subprocess.run([sys.executable, "-c", program.replace("EXCHANGE", str(exchange))], env=env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode == 0:
            assert int(done.stdout) < step and _complete_version(state / "m") == "v2"
            break
        assert done.returncode == 3, done.stderr
        for first in ("load", "save"):
            copy = tmp_path / f"{step}-{first}"
            shutil.copytree(state, copy, symlinks=True)
            if first == "save":
                _abandoned_save(copy / "m")
            found.append(_complete_version(copy / "m"))
            _versioned_save(copy / "m", "v3")
            assert os.listdir(copy) == ["m"] and _complete_version(copy / "m") == "v3"
    else:
        pytest.fail("the save did not end within 99 steps")
    assert found[0] == "v1" and found[-1] == "v2"  # killed before anything was placed, and after


@pytest.fixture
def disk_log(monkeypatch):
    """Records, in order, ("sync", path) for each ``os.fsync`` and ("place", destination)
    for each rename or swap; ``exchange=False`` takes the one-step swap away."""
    log = []
    real_fsync, real_rename, real_replace = os.fsync, os.rename, os.replace
    swap = getattr(atomic_file, "_RENAMEAT2", None)

    def fsync(fd):
        log.append(("sync", os.readlink(f"/proc/self/fd/{fd}")))
        real_fsync(fd)

    def placing(call):
        def place(source, destination, **kwargs):
            log.append(("place", os.fspath(destination)))
            return call(source, destination, **kwargs)
        return place

    def exchange(dir_fd, first, dir_fd2, second, flags):
        log.append(("place", os.fsdecode(second)))
        return swap(dir_fd, first, dir_fd2, second, flags)

    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "rename", placing(real_rename))
    monkeypatch.setattr(os, "replace", placing(real_replace))

    def start(exchange_available=True):
        monkeypatch.setattr(atomic_file, "_RENAMEAT2", exchange if exchange_available and swap else None,
                            raising=False)
        return log

    return start


def _synced_around(log, target):
    """Paths flushed before the last placing of ``target`` and after it."""
    at = max(i for i, event in enumerate(log) if event == ("place", str(target)))
    return ({path for kind, path in log[:at] if kind == "sync"},
            {path for kind, path in log[at:] if kind == "sync"})


@pytest.mark.parametrize("exchange", [True, False], ids=["one-step swap", "two renames"])
def test_a_saved_folder_is_on_the_disk_before_it_is_placed_and_its_place_after(tmp_path, disk_log, exchange):
    _versioned_save(tmp_path / "m", "v1")
    log = disk_log(exchange)
    saver = ModuleSaver(model_path=tmp_path / "m", module_id="abc")
    staging = saver.model_path
    os.makedirs(os.path.join(staging, "weights"))
    with saver:
        with open(os.path.join(staging, "weights", "w.bin"), "w") as out:
            out.write("v2")
    before, after = _synced_around(log, tmp_path / "m")
    assert {staging} | {os.path.join(staging, name) for name in ("weights/w.bin", "weights", "config.yml")} <= before
    assert str(tmp_path) in after


def _path_writer(target):
    with replacing_path(target) as partial:
        with open(partial, "wb") as out:
            out.write(b"whole")


# Every writer that replaces one file: the download, the pipeline archive's path writer,
# the exported pipeline script and the saved pipeline file.
DURABLE_WRITERS = {
    "download": _download,
    "path writer": _path_writer,
    "exported script": lambda target: export_helpers._persist_pipeline("print(1)\n", target),
    "pipeline file": lambda target: Score.save(["whole"], target),
}


@pytest.mark.parametrize("writer", DURABLE_WRITERS)
def test_a_replaced_file_is_on_the_disk_before_it_is_placed_and_its_folder_after(tmp_path, disk_log, writer):
    log = disk_log()
    DURABLE_WRITERS[writer](tmp_path / "a.out")
    before, after = _synced_around(log, tmp_path / "a.out")
    partial, = before
    assert os.path.basename(partial).startswith(".a.out.") and after == {str(tmp_path)}


def test_an_extracted_module_is_on_the_disk_before_it_is_placed(tmp_path, disk_log, keeper):
    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("m/config.yml", "module_id: abc\n")
        out.writestr("m/weights/w.bin", "v1")
    log = disk_log()
    target = tmp_path / "unpacked"
    keeper.extract(str(archive), str(target))
    before, after = _synced_around(log, target)
    assert {os.path.basename(path) for path in before} >= {"config.yml", "w.bin", "weights", "m"}
    assert str(tmp_path) in after


# Names whose temporary entries would not fit whole in the 255 bytes a name may hold.
LONG_NAMES = {"216 bytes": "a" * 216, "217 bytes": "b" * 217, "240 bytes, two-byte letters": "é" * 113 + "x" * 14,
              "255 bytes": "c" * 255}


@pytest.mark.parametrize("name", LONG_NAMES.values(), ids=LONG_NAMES)
def test_long_names_save_and_their_leftovers_are_told_from_those_of_alike_names(tmp_path, name):
    twin = name[:-1] + "z"  # begins alike
    for path in (name, twin):
        _killed_midway(f"""
            from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
            with replacing_file({str(tmp_path / path)!r}) as out:
                die()
        """)
    assert all(len(os.fsencode(entry)) <= 255 for entry in os.listdir(tmp_path))
    _download(tmp_path / name)
    _save(tmp_path / name[:-1], "w")  # a module folder of a long name too
    left = set(os.listdir(tmp_path)) - {name, name[:-1]}
    assert len(left) == 1 and left.pop().startswith(".")  # the twin's leftover, kept
    assert (tmp_path / name).read_bytes() == b"whole"
    assert (tmp_path / name[:-1] / "weights.bin").read_text() == "w"
    _download(tmp_path / twin)  # clears the twin's leftover
    assert set(os.listdir(tmp_path)) == {name, name[:-1], twin}


@pytest.mark.parametrize("save", [_download, lambda target: _save(target, "w")], ids=["file", "module"])
def test_a_name_too_long_for_the_system_is_refused_naming_the_target(tmp_path, save):
    target = tmp_path / ("d" * 256)
    with pytest.raises(OSError) as caught:
        save(target)
    assert caught.value.filename == str(target) and os.listdir(tmp_path) == []
