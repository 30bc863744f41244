"""Loads of a module folder while other processes save it over and over.

``--savers`` processes save one module path in a loop (a sub-module inside
it, every file and both ``config.yml`` carrying the save's token) while
``--loaders`` processes load it the way a module class does: a
``ModuleLoader``, its config, every file through ``loader.path``, and the
sub-module's loader, config and file.  They run for ``--seconds`` seconds in
a temporary folder beside ``--where``, once as the library runs and once as
the baseline in which loads do not hold the folder (saves swap it in
whenever they are ready, as before loads held it).

Printed for each run: saves and loads done, failed saves and loads by
error, and mixed loads (files of more than one save seen by one load); then
the ratios of saves and loads done to the baseline's.
"""
import argparse
import collections
import multiprocessing
import os
import shutil
import tempfile
import time

from tavori_ts_libs.deps.quelby_core import module
from tavori_ts_libs.deps.quelby_core.module import ModuleLoader, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit import atomic_file

FILES = ("weights.bin", os.path.join("deep", "state.bin"))


def save(path, token):
    with ModuleSaver(model_path=path, module_id="bench", token=token) as saver:
        for name in FILES:
            os.makedirs(os.path.dirname(os.path.join(saver.model_path, name)), exist_ok=True)
            with open(os.path.join(saver.model_path, name), "w") as out:
                out.write(token)
        _, sub_path = saver.add_dir("sub")
        with ModuleSaver(model_path=sub_path, module_id="bench", token=token) as sub:
            with open(os.path.join(sub.model_path, "weights.bin"), "w") as out:
                out.write(token)


def load(path):
    """The tokens one load of ``path`` saw."""
    loader = ModuleLoader(path)
    seen = {loader.config["token"]}
    for name in FILES:
        with open(loader.path(name)) as stream:
            seen.add(stream.read())
    sub = ModuleLoader(loader.path("sub"))
    seen.add(sub.config["token"])
    with open(sub.path("weights.bin")) as stream:
        seen.add(stream.read())
    del sub, loader  # a loader holds its folder until it is dropped
    return seen


def _kind(exc):
    """The error's type and message, paths left out (they hold random names)."""
    return "{}: {}".format(type(exc).__name__, getattr(exc, "strerror", None) or exc)[:100]


def _unheld():
    """Loads hold nothing and saves wait for no load: the baseline."""
    module.hold_folder = atomic_file.hold_folder = lambda *args, **kwargs: None


def saving(path, until, results, held):
    if not held:
        _unheld()
    done, failed = 0, collections.Counter()
    while time.time() < until:
        try:
            save(path, "{}-{}".format(os.getpid(), done))
            done += 1
        except Exception as exc:  # counted and reported
            failed[_kind(exc)] += 1
    results.put(("save", done, 0, failed))


def loading(path, until, results, held):
    if not held:
        _unheld()
    done, mixed, failed = 0, 0, collections.Counter()
    while time.time() < until:
        try:
            mixed += len(load(path)) > 1
            done += 1
        except Exception as exc:  # counted and reported
            failed[_kind(exc)] += 1
    results.put(("load", done, mixed, failed))


def run(args, held):
    """(saves, loads, mixed loads) of one run; prints its line."""
    folder = tempfile.mkdtemp(dir=args.where)
    try:
        path = os.path.join(folder, "model")
        save(path, "first")
        results = multiprocessing.Queue()
        until = time.time() + args.seconds
        workers = [multiprocessing.Process(target=saving, args=(path, until, results, held))
                   for _ in range(args.savers)]
        workers += [multiprocessing.Process(target=loading, args=(path, until, results, held))
                    for _ in range(args.loaders)]
        for worker in workers:
            worker.start()
        totals = collections.defaultdict(lambda: [0, 0, collections.Counter()])
        for _ in workers:
            kind, done, mixed, failed = results.get()
            totals[kind][0] += done
            totals[kind][1] += mixed
            totals[kind][2].update(failed)
        for worker in workers:
            worker.join()
        final = load(path)
    finally:
        shutil.rmtree(folder)
    saves, _, save_errors = totals["save"]
    loads, mixed, load_errors = totals["load"]
    print("{}: {} s, {} savers, {} loaders: {} saves ({} failed), {} loads ({} failed), {} mixed loads ({:.2%}); "
          "the module loads after: {}".format(
              "folder held by loads" if held else "baseline, not held", args.seconds, args.savers, args.loaders,
              saves, sum(save_errors.values()), loads, sum(load_errors.values()), mixed, mixed / max(loads, 1),
              len(final) == 1))
    for kind, errors in (("save", save_errors), ("load", load_errors)):
        for message, count in errors.most_common():
            print("  {} x {} failed: {}".format(count, kind, message))
    return saves, loads


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0, help="length of each of the two runs")
    parser.add_argument("--savers", type=int, default=2)
    parser.add_argument("--loaders", type=int, default=2)
    parser.add_argument("--where", default=None, help="folder to save into (a temporary one inside it)")
    args = parser.parse_args()
    multiprocessing.set_start_method("fork")
    saves, loads = run(args, True)
    base_saves, base_loads = run(args, False)
    print("done against the baseline: saves {:.2f}, loads {:.2f}".format(
        saves / max(base_saves, 1), loads / max(base_loads, 1)))


if __name__ == "__main__":
    main()
