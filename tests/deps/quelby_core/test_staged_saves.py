"""Saves staged beside their target: a killed save leaves the earlier one loadable,
and the next save of that path clears what the killed one left."""
import os
import subprocess
import sys
import textwrap

import pytest

from tavori_ts_libs.deps.klav.utils.persist_helpers import _replacing
from tavori_ts_libs.deps.quelby_core.module import ModuleConfig, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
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
    with _replacing(target) as partial:
        with open(partial, "wb") as out:
            out.write(b"whole")


# Each writer in a killed process, then the same writer saving the same path again.
FILE_WRITERS = {
    "download": ("""
        from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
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
        from tavori_ts_libs.deps.klav.utils.persist_helpers import _replacing
        with _replacing(TARGET) as partial:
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
    (tmp_path / f".m.{HEX}.old").mkdir()  # a killed save's earlier copy, half removed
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
