"""Record flows over large files against plain loops over the same files.

JSON lines: a file of about ``--size`` bytes (1 GB by default) is written into
a temporary directory, streamed once through
``RecordFlow.from_txt(path).map(json.loads)`` and once through a plain
``for line in file: json.loads(line)`` loop, each in a fresh interpreter so
that its peak resident memory belongs to that pass alone.  Peak RSS is shown
beside the RSS the interpreter had before the pass: a pass in constant memory
adds almost nothing, whatever the file size.

CSV: ``--csv-rows`` rows (10^6 by default) read through ``RecordFlow.from_csv``
and through ``csv.reader``.

Ratios are RecordFlow time / baseline time (1.00 = as fast as the plain loop).
The files are deleted at the end.  A quick run: ``--size 64M --csv-rows 100000``.
"""
import argparse
import csv
import json
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from _timing import best_of_with_result

from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow

MB = 1 << 20


def parse_size(text):
    """'1G', '64M', '500K' or a number of bytes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("B")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def write_json_lines(path, size, seed=0):
    """Write about `size` bytes of JSON lines, block by block; return the record count."""
    rng = random.Random(seed)
    lines = []
    for i in range(2000):
        values = ", ".join("%.6f" % rng.gauss(100.0, 15.0) for _ in range(8))
        lines.append('{"id": %d, "series": "s%02d", "time": "2024-01-%02dT%02d:%02d:00", '
                     '"values": [%s], "label": %d, "ok": true, "tag": null}\n'
                     % (i, i % 37, 1 + i % 28, i % 24, i % 60, values, rng.random() < 0.05))
    block = "".join(lines)
    blocks = max(1, -(-size // len(block)))
    with open(path, "w", encoding="utf8") as f:
        for _ in range(blocks):
            f.write(block)
    return blocks * len(lines)


def write_csv(path, n_rows, seed=0):
    rng = random.Random(seed)
    rows = ["%d,s%02d,%.4f,%.4f,%.4f,%d\n" % (i, i % 37, rng.random(), rng.random() * 100, rng.gauss(0, 1), i % 2)
            for i in range(10_000)]
    block = "".join(rows)
    with open(path, "w", encoding="utf8") as f:
        f.write("id,series,a,b,c,label\n")
        for _ in range(n_rows // len(rows)):
            f.write(block)
        f.write("".join(rows[: n_rows % len(rows)]))


# -------------------------------------------------------------- child passes

def _pass_plain(path):
    n = 0
    loads = json.loads
    with open(path, "r", encoding="utf8") as f:
        for line in f:
            loads(line)
            n += 1
    return n


def _pass_flow(path):
    n = 0
    for _ in RecordFlow.from_txt(path).map(json.loads):
        n += 1
    return n


def child_main(mode, path):
    run = {"plain": _pass_plain, "flow": _pass_flow}[mode]
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    n = run(path)
    seconds = time.perf_counter() - start
    rss_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"records": n, "seconds": seconds, "rss_before_kb": rss_before, "rss_peak_kb": rss_peak}))


def run_child(mode, path):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", mode, path],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


# -------------------------------------------------------------------- main

def bench_json_lines(tmp, size, repeat):
    path = os.path.join(tmp, "records.jsonl")
    start = time.perf_counter()
    n_records = write_json_lines(path, size)
    written = time.perf_counter() - start
    file_mb = os.path.getsize(path) / MB
    print(f"JSON lines: {file_mb:.0f} MB, {n_records} records (written in {written:.1f} s)")
    results = {}
    for mode in ("plain", "flow"):
        runs = [run_child(mode, path) for _ in range(repeat)]
        best = min(runs, key=lambda r: r["seconds"])
        assert best["records"] == n_records, (mode, best["records"], n_records)
        best["rss_peak_kb"] = max(r["rss_peak_kb"] for r in runs)
        results[mode] = best
    labels = {"plain": "plain json.loads loop", "flow": "RecordFlow from_txt.map"}
    for mode, r in results.items():
        print(f"  {labels[mode]:24s} {r['seconds']:7.2f} s  {r['records'] / r['seconds'] / 1e3:8.0f} k records/s"
              f"  peak RSS {r['rss_peak_kb'] / 1024:6.1f} MB (before the pass {r['rss_before_kb'] / 1024:.1f} MB)")
    ratio = results["flow"]["seconds"] / results["plain"]["seconds"]
    print(f"  ratio (RecordFlow / plain loop): {ratio:.2f}")
    os.remove(path)


def bench_csv(tmp, n_rows, repeat):
    path = os.path.join(tmp, "rows.csv")
    write_csv(path, n_rows)

    def plain():
        with open(path, "r", encoding="utf8") as f:
            return sum(1 for _ in csv.reader(f))

    def flow():
        return sum(1 for _ in RecordFlow.from_csv(path))

    t_plain, n_plain = best_of_with_result(plain, repeat=repeat)
    t_flow, n_flow = best_of_with_result(flow, repeat=repeat)
    assert n_plain == n_flow == n_rows + 1
    print(f"CSV: {n_rows} rows x 6 columns ({os.path.getsize(path) / MB:.0f} MB)")
    print(f"  {'csv.reader':24s} {t_plain:7.2f} s  {n_plain / t_plain / 1e3:8.0f} k rows/s")
    print(f"  {'RecordFlow.from_csv':24s} {t_flow:7.2f} s  {n_flow / t_flow / 1e3:8.0f} k rows/s")
    print(f"  ratio (RecordFlow / csv.reader): {t_flow / t_plain:.2f}")
    os.remove(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="size of the JSON-lines file (e.g. 1G, 64M); default 1G")
    parser.add_argument("--csv-rows", type=int, default=1_000_000, help="rows of the CSV file; default 10^6")
    parser.add_argument("--repeat", type=int, default=None,
                        help="runs per measurement, best kept (default 1 for a file of 256 MB or more, else 3)")
    parser.add_argument("--child", nargs=2, metavar=("MODE", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        child_main(*args.child)
        return
    size = parse_size(args.size)
    repeat = args.repeat or (1 if size >= 256 * MB else 3)
    with tempfile.TemporaryDirectory(prefix="record_flow_bench_") as tmp:
        bench_json_lines(tmp, size, repeat)
        bench_csv(tmp, args.csv_rows, 3)


if __name__ == "__main__":
    main()
