"""What flushing to the disk costs a module save.

A module of about ``--size`` megabytes (100 by default: one weights file of
random bytes and a small ``config.yml``) is saved over an earlier save of
itself, ``--repeat`` times each way, into a temporary directory beside
``--where`` (the system's temporary folder by default; give a folder on the
disk models are saved to).  The baseline is the same save with ``os.fsync``
made a no-op, which is how saves ran before they flushed: the data then
reach the disk some time later, and a power cut before that can leave an
empty or partial file under the final name.

Printed: median seconds per save each way and their ratio (flushed / not).
"""
import argparse
import os
import shutil
import statistics
import tempfile
import time

from tavori_ts_libs.deps.quelby_core.module import ModuleSaver


def save(path, payload):
    with ModuleSaver(model_path=path, module_id="bench", unique_hash=None) as saver:
        with open(os.path.join(saver.model_path, "weights.bin"), "wb") as out:
            out.write(payload)


def median_seconds(path, payload, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        save(path, payload)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=100, help="megabytes of weights")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--where", default=None, help="folder to save into (a temporary one inside it)")
    args = parser.parse_args()
    payload = os.urandom(args.size << 20)
    folder = tempfile.mkdtemp(dir=args.where)
    try:
        path = os.path.join(folder, "model")
        save(path, payload)  # the earlier save each timed save replaces
        flushed = median_seconds(path, payload, args.repeat)
        fsync = os.fsync
        os.fsync = lambda fd: None
        try:
            unflushed = median_seconds(path, payload, args.repeat)
        finally:
            os.fsync = fsync
    finally:
        shutil.rmtree(folder)
    print("save of a {} MB module, median of {}: flushed {:.3f} s, not flushed {:.3f} s, ratio {:.2f}".format(
        args.size, args.repeat, flushed, unflushed, flushed / unflushed))


if __name__ == "__main__":
    main()
