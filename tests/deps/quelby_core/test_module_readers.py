"""Loads and saves of one module path in several processes at once: a load sees one
save whole, a save's clean-up never takes another save's new folder, and a save
that loads keep waiting fails clearly."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file

ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))

COMMON = """
import json, os, sys, time
from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
PATH, STOP = sys.argv[1], sys.argv[2]

def save(token):
    with ModuleSaver(model_path=PATH, module_id="abc", token=token) as saver:
        os.makedirs(os.path.join(saver.model_path, "deep"))
        for name in ("weights.bin", "deep/state.bin"):
            with open(os.path.join(saver.model_path, name), "w") as out:
                out.write(token)
        _, sub_path = saver.add_dir("sub")
        with ModuleSaver(model_path=sub_path, module_id="abc", token=token) as sub:
            with open(os.path.join(sub.model_path, "weights.bin"), "w") as out:
                out.write(token)

def load():
    loader = ModuleLoader(PATH)
    seen = {loader.config["token"]}
    for name in ("weights.bin", "deep/state.bin"):
        with open(loader.path(name)) as stream:
            seen.add(stream.read())
    sub = ModuleLoader(loader.path("sub"))
    seen.add(sub.config["token"])
    with open(sub.path("weights.bin")) as stream:
        seen.add(stream.read())
    del sub, loader  # done reading: the folder is let go
    return seen
"""

SAVER = COMMON + """
failed = []
for i in range(int(sys.argv[3])):
    try:
        save("{}-{}".format(os.getpid(), i))
    except Exception as exc:
        failed.append(repr(exc))
print(json.dumps({"failed": failed}))
"""

LOADER = COMMON + """
loads, mixed, failed = 0, 0, []
while not os.path.exists(STOP) or (loads < 20 and len(failed) < 20):
    try:
        mixed += len(load()) > 1
        loads += 1
    except Exception as exc:
        failed.append(repr(exc))
print(json.dumps({"loads": loads, "mixed": mixed, "failed": failed}))
"""


def _child(program, *args):
    return subprocess.Popen([sys.executable, "-c", program, *map(str, args)], env=ENV, stdout=subprocess.PIPE,
                            text=True)


def _report(child):
    out, _ = child.communicate(timeout=240)
    assert child.returncode == 0
    return json.loads(out)


def test_loads_during_saves_in_other_processes_see_one_save_whole(tmp_path):
    path, stop = tmp_path / "m", tmp_path / "stop"
    subprocess.run([sys.executable, "-c", COMMON + "save('first')", path, stop], env=ENV, check=True, timeout=60)
    loaders = [_child(LOADER, path, stop) for _ in range(2)]
    savers = [_child(SAVER, path, stop, 150) for _ in range(2)]
    try:
        saves = [_report(child) for child in savers]
    finally:
        stop.touch()
        loads = [_report(child) for child in loaders]
    assert [report["failed"] for report in saves + loads] == [[]] * 4
    assert [report["mixed"] for report in loads] == [0, 0]
    assert sum(report["loads"] for report in loads) >= 40
    with ModuleLoader(str(path)) as loader:
        assert loader.config["token"].endswith("-149")
    assert sorted(os.listdir(tmp_path)) == ["m", "stop"]


def test_a_clean_up_leaves_the_folder_another_save_has_just_made(tmp_path, monkeypatch):
    """Another process clears the leftovers of the target between a save's making
    of its folder and its locking of it."""
    target = tmp_path / "m"
    clean_up = "from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import clear_leftovers\n" \
               "clear_leftovers({!r})".format(str(target))
    real_mkdir = os.mkdir

    def mkdir(path, *args, **kwargs):
        real_mkdir(path, *args, **kwargs)
        subprocess.run([sys.executable, "-c", clean_up], env=ENV, check=True, timeout=60)

    monkeypatch.setattr(os, "mkdir", mkdir)
    with ModuleSaver(model_path=target, module_id="abc") as saver:
        staging = saver.model_path
    monkeypatch.undo()
    assert os.path.basename(staging).startswith(".m.") and os.listdir(tmp_path) == ["m"]
    assert ModuleLoader(str(target)).config["module_id"] == "abc"


def _waits_for_a_lock(child):
    """Wait until ``child`` waits for a file lock (True) or ends (False)."""
    for _ in range(12000):
        with open("/proc/locks") as table:
            if any(line.split()[1:2] == ["->"] and line.split()[5] == str(child.pid) for line in table):
                return True
        if child.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def test_a_load_that_comes_while_a_save_waits_reads_the_saved_version(tmp_path, monkeypatch):
    """The save waits only for the load already in; loads after it wait for it, except
    those of a process already holding the folder (a module's class loading it again)."""
    monkeypatch.setattr(atomic_file, "MAX_LOCK_WAIT", 60.0)
    path = tmp_path / "m"
    with ModuleSaver(model_path=path, module_id="abc", version="v1"):
        pass
    first = ModuleLoader(str(path))
    try:
        saver = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys
            from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
            with ModuleSaver(model_path=sys.argv[1], module_id="abc", version="v2"):
                pass
        """), path], env=ENV)
        assert _waits_for_a_lock(saver), "the save did not wait for the open loader"
        later = subprocess.Popen([sys.executable, "-c", "import sys\n"
                                  "from tavori_ts_libs.deps.quelby_core.module import ModuleLoader\n"
                                  "print(ModuleLoader(sys.argv[1]).config['version'])", path],
                                 env=ENV, stdout=subprocess.PIPE, text=True)
        _waits_for_a_lock(later)
        with ModuleLoader(str(path)) as again:
            assert again.config["version"] == "v1"
    finally:
        first.close()
    assert saver.wait(timeout=120) == 0
    assert later.communicate(timeout=120)[0] == "v2\n" and first.config["version"] == "v1"


WAITS = textwrap.dedent("""
    import os, sys
    from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
    from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
    atomic_file.MAX_LOCK_WAIT = 0.5
    path = sys.argv[1]
    with ModuleSaver(model_path=path, module_id="abc", version="v1"):
        pass
    loader = ModuleLoader(path)
    try:
        with ModuleSaver(model_path=path, module_id="abc", version="v2"):
            pass
    except TimeoutError as exc:
        print(exc)
    loader.close()
    print(sorted(os.listdir(os.path.dirname(path))), ModuleLoader(path).config["version"])
""")


def test_a_save_waits_for_an_open_loader_at_most_the_limit_and_says_so(tmp_path):
    done = subprocess.run([sys.executable, "-c", WAITS, tmp_path / "m"], env=ENV, capture_output=True, text=True,
                          timeout=120)
    message, listing = done.stdout.splitlines()
    assert "waited 0.5 s" in message and "atomic_file.MAX_LOCK_WAIT" in message and "raise the setting" in message
    assert listing == "['m'] v1"  # the earlier save kept, nothing left beside it


def test_a_closed_or_dropped_loader_lets_a_save_go_on(tmp_path, monkeypatch):
    monkeypatch.setattr(atomic_file, "MAX_LOCK_WAIT", 5.0)
    path = str(tmp_path / "m")
    for version in ("v1", "v2", "v3"):
        with ModuleSaver(model_path=path, module_id="abc", version=version):
            pass
        loader = ModuleLoader(path)
        assert loader.config["version"] == version
        if version == "v2":
            loader.close()
        else:
            del loader


# A pipe named like a save's temporary entry beside the target; each operation runs
# in a child with a short lock limit, and must end within the test's time limit.
BESIDE_A_PIPE = textwrap.dedent("""
    import os, sys
    from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
    from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
    atomic_file.MAX_LOCK_WAIT = 2.0
    operation, kind, target = sys.argv[1:]
    if operation == "save over a module":
        with ModuleSaver(model_path=target, module_id="abc", version="v1"):
            pass
    os.mkfifo(os.path.join(os.path.dirname(target), ".{}.{}.{}".format(
        os.path.basename(target), "0123456789abcdef" * 2, kind)))
    try:
        if operation == "file":
            with atomic_file.replacing_file(target) as out:
                out.write(b"whole")
            print(open(target).read())
        elif operation == "load of a missing module":
            ModuleLoader(target)
        else:
            with ModuleSaver(model_path=target, module_id="abc", version="v2"):
                pass
            with ModuleLoader(target) as loader:
                print(loader.config["version"])
    except FileNotFoundError as exc:
        print(type(exc).__name__)
""")


@pytest.mark.parametrize("kind", ["part", "old"])
@pytest.mark.parametrize("operation, printed", [
    ("file", "whole"), ("save of a new module", "v2"), ("save over a module", "v2"),
    ("load of a missing module", "FileNotFoundError"),
])
def test_a_pipe_named_like_a_leftover_neither_blocks_nor_is_touched(tmp_path, kind, operation, printed):
    target = tmp_path / "m"
    done = subprocess.run([sys.executable, "-c", BESIDE_A_PIPE, operation, kind, target], env=ENV,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [printed]
    assert len(os.listdir(tmp_path)) == 1 + (printed != "FileNotFoundError")  # the pipe is left alone


def test_a_save_waits_for_the_folder_of_its_temporary_entry_at_most_the_limit(tmp_path):
    """Another process holds the folder exclusively (as a clean-up of leftovers does)."""
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys, time\n"
                               "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\nprint(flush=True)\ntime.sleep(300)", tmp_path],
                              stdout=subprocess.PIPE, text=True)
    try:
        holder.stdout.readline()
        done = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys
            from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
            atomic_file.MAX_LOCK_WAIT = 0.5
            try:
                with atomic_file.replacing_file(sys.argv[1]) as out:
                    out.write(b"x")
            except TimeoutError as exc:
                print(exc)
        """), tmp_path / "f"], env=ENV, capture_output=True, text=True, timeout=120)
    finally:
        holder.kill()
        holder.wait()
    assert "waited 0.5 s" in done.stdout, done.stderr
    assert os.listdir(tmp_path) == []


# The parent opens a loader, forks (a bare fork, or a pool of forked workers), closes
# its loader while the children live on, and saves the same path.
FORKED = textwrap.dedent("""
    import multiprocessing, os, sys, time
    from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
    from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
    atomic_file.MAX_LOCK_WAIT = 5.0
    how, path = sys.argv[1:]
    with ModuleSaver(model_path=path, module_id="abc", version="v1"):
        pass
    loader = ModuleLoader(path)
    if how == "fork":
        ready, done = os.pipe()
        child = os.fork()
        if child == 0:
            loader.close()  # the child's copy: closes nothing of another file
            with ModuleLoader(path) as own:
                os.write(done, own.config["version"].encode())
            time.sleep(60)
            os._exit(0)
        assert os.read(ready, 2) == b"v1"
    else:
        pool = multiprocessing.get_context("fork").Pool(2)
        pool.map(abs, range(4))
    loader.close()
    start = time.monotonic()
    with ModuleSaver(model_path=path, module_id="abc", version="v2"):
        pass
    print(round(time.monotonic() - start, 3), ModuleLoader(path).config["version"])
    if how == "fork":
        os.kill(child, 9)
    else:
        pool.terminate()
""")


@pytest.mark.parametrize("how", ["fork", "fork pool"])
def test_a_forked_child_does_not_keep_the_folder_of_its_parents_loader(tmp_path, how):
    done = subprocess.run([sys.executable, "-c", FORKED, how, tmp_path / "m"], env=ENV, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[1] == "v2"  # saved, not refused after the limit



# 200 forks, each just after loaders left in reference cycles became garbage, with
# collections at every allocation; "in the fork hooks" collects as hooks registered
# before the library's (as the interpreter's own are) run, while its hook holds the
# descriptor table: in the parent before the fork and after it, and in the child; with
# "threads", two more threads drop loaders meanwhile.  Each child loads the module and
# ends; every child must end, and then another process saves and loads the path at once
# while the parent makes no further call, as does the parent after it.
FORKS_COLLECTING = textwrap.dedent("""
    import gc, json, os, signal, subprocess, sys, threading, time
    hooks, threads, path = sys.argv[1] == "hooks", int(sys.argv[2]), sys.argv[3]
    if hooks:
        young = lambda: gc.collect(0)  # where the garbage made just before a fork is
        os.register_at_fork(before=young, after_in_parent=young, after_in_child=young)
    from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
    from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file
    atomic_file.MAX_LOCK_WAIT = 2.0
    with ModuleSaver(model_path=path, module_id="abc", version="v1"):
        pass
    gc.set_threshold(1)
    stop = threading.Event()

    def drop():
        while not stop.is_set():
            loader = ModuleLoader(path)  # the one before is dropped here, in this thread
    workers = [threading.Thread(target=drop) for _ in range(threads)]
    for worker in workers:
        worker.start()
    children = set()
    for _ in range(200):
        gc.disable()  # garbage when the fork starts
        for _ in range(2):
            loader = ModuleLoader(path)
            loader.cycle = loader
        del loader
        gc.enable()
        child = os.fork()
        if child == 0:
            with ModuleLoader(path) as own:
                os._exit(0 if own.config["version"] == "v1" else 3)
        children.add(child)
    stop.set()
    for worker in workers:
        worker.join()
    failed, deadline = 0, time.monotonic() + 30
    while children and time.monotonic() < deadline:
        for child in list(children):
            ended, status = os.waitpid(child, os.WNOHANG)
            if ended:
                children.discard(child)
                failed += status != 0
        time.sleep(0.01)
    for child in children:
        os.kill(child, signal.SIGKILL)
    other = subprocess.run([sys.executable, "-c", "import sys\\n"
                            "from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver\\n"
                            "from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file\\n"
                            "atomic_file.MAX_LOCK_WAIT = 2.0\\n"
                            "with ModuleSaver(model_path=sys.argv[1], module_id='abc', version='v2'):\\n    pass\\n"
                            "print(ModuleLoader(sys.argv[1]).config['version'])", path],
                           capture_output=True, text=True)
    with ModuleSaver(model_path=path, module_id="abc", version="v3"):
        pass
    with ModuleLoader(path) as last:
        print(json.dumps({"hung": len(children), "failed": failed, "other": other.stdout.strip() or other.stderr,
                          "parent": last.config["version"]}))
""")


@pytest.mark.parametrize("hooks, threads", [("none", 0), ("hooks", 0), ("hooks", 2)],
                         ids=["threshold 1", "in the fork hooks", "in the fork hooks beside threads"])
def test_collections_during_forks_neither_hang_a_child_nor_keep_a_hold(tmp_path, hooks, threads):
    run = subprocess.Popen([sys.executable, "-c", FORKS_COLLECTING, hooks, str(threads), tmp_path / "m"], env=ENV,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = run.communicate(timeout=120)
    finally:
        try:
            os.killpg(run.pid, signal.SIGKILL)  # with the children a hang left
        except ProcessLookupError:
            pass
        run.wait()
    assert run.returncode == 0, err
    assert json.loads(out) == {"hung": 0, "failed": 0, "other": "v2", "parent": "v3"}

UNLISTABLE = textwrap.dedent("""
    import os, sys
    if os.geteuid() == 0:  # the owner's bits do not bind root: read as nobody
        os.setgid(65534)
        os.setuid(65534)
    from tavori_ts_libs.deps.quelby_core.module import ModuleLoader
    with ModuleLoader(sys.argv[1]) as loader:
        print(loader.config["version"], open(loader.path("weights.bin")).read(), flush=True)
        sys.stdin.readline()  # held until then
""")


def test_a_module_folder_that_can_be_read_but_not_listed_loads_and_is_held(monkeypatch):
    if os.geteuid() == 0:
        try:
            import pwd
            pwd.getpwuid(65534)
        except (ImportError, KeyError):
            pytest.skip("no unprivileged user to read as")
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        if any(os.stat(parent).st_mode & 0o001 == 0 for parent in pathlib.Path(root).parents):
            pytest.skip("the temporary folder cannot be reached by another user")
        _read_by_another_user(pathlib.Path(root), monkeypatch)


def _read_by_another_user(root, monkeypatch):
    path = root / "m"
    with ModuleSaver(model_path=path, module_id="abc", version="v1") as saver:
        with open(os.path.join(saver.model_path, "weights.bin"), "w") as out:
            out.write("w")
    for name in ("config.yml", "weights.bin"):
        os.chmod(path / name, 0o644)
    os.chmod(path, 0o311)  # no one but root lists it, its owner included
    reader = subprocess.Popen([sys.executable, "-c", UNLISTABLE, path], env=ENV, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert reader.stdout.readline() == "v1 w\n", reader.stderr.read()
        if os.geteuid() == 0:  # only root may save a folder it cannot list
            monkeypatch.setattr(atomic_file, "MAX_LOCK_WAIT", 0.5)
            with pytest.raises(TimeoutError):  # the open loader holds the folder
                with ModuleSaver(model_path=path, module_id="abc", version="v2"):
                    pass
        reader.communicate("\n", timeout=120)
    finally:
        reader.kill()
    assert reader.returncode == 0
    if os.geteuid() == 0:
        with ModuleSaver(model_path=path, module_id="abc", version="v2"):
            pass
