"""Performance runner, report, benchmark iterators and the document selector."""
import itertools
import json
import os
import types

import pytest

from tavori_ts_libs.deps.quelby_core.toolkit import performance_metrics
from tavori_ts_libs.deps.quelby_core.toolkit.performance import performance, test_data
from tavori_ts_libs.deps.quelby_core.toolkit.performance.json_benchmark_data import JsonDataIterator
from tavori_ts_libs.deps.quelby_core.toolkit.performance.performance import PerformanceReport, PerformanceRunner
from tavori_ts_libs.deps.quelby_core.toolkit.performance.text_benchmark_data import TextDirIterator


@pytest.fixture
def tick_clock(monkeypatch):
    """A clock that advances 1 s per reading: every document takes 2 s net and 1 s pre-processing."""
    ticks = itertools.count()
    monkeypatch.setattr(performance, "time", types.SimpleNamespace(time=lambda: float(next(ticks))))


@pytest.fixture
def docs_dir(tmp_path):
    for name, text in [("a.txt", "abc"), ("b.txt", "defg"), ("c.txt", ""), ("d.txt", "hi")]:
        (tmp_path / name).write_text(text)
    return str(tmp_path)


def test_run_sums_and_report(tick_clock, docs_dir):
    calls = []
    report = PerformanceRunner.timed_function((calls.append, None), docs_dir, num_iterations=2,
                                              description="d", notes="n")
    assert sorted(calls) == sorted(["abc", "defg", "hi"] * 2)  # the empty document is skipped
    assert (report.chars, report.docs, report.iterations) == (18, 6, 2)
    assert (report.duration, report.pre_processing_duration) == (12.0, 6.0)
    assert (report.description, report.notes, report.mem_usage) == ("d", "n", None)
    assert report.throughput == pytest.approx(18 / 1000 / 12)
    assert report.total_throughput == pytest.approx(18 / 1000 / 18)


@pytest.mark.parametrize("num_seconds, docs", [(None, 9), (0, 9), (3, 2), (4, 3), (100, 9)])
def test_budget_stops_starting_documents(tick_clock, docs_dir, num_seconds, docs):
    report = PerformanceRunner.timed_function((len, None), docs_dir, num_iterations=3, num_seconds=num_seconds)
    assert report.docs == docs and report.iterations == 3


@pytest.mark.parametrize("num_iterations", [0, -2])
def test_no_pass(docs_dir, num_iterations):
    report = PerformanceRunner.timed_function((len, None), docs_dir, num_iterations)
    assert (report.chars, report.iterations, report.docs, report.pre_processing_duration, report.duration) == (
        0, 0, 0, 0, 1)


@pytest.mark.parametrize("pre_process, expected", [
    (None, ("abc",)),
    (lambda doc: (doc, 2), ("abc", 2)),
    (lambda doc: [doc], ("abc",)),
    (lambda doc: 7, (7,)),
    (lambda doc: "xy", ("x", "y")),
])
def test_pre_processing_gives_the_arguments(pre_process, expected):
    seen = []
    net, pre = PerformanceRunner._function_per_file("abc", (lambda *a: seen.append(a), pre_process))
    assert seen == [expected] and net >= 0 and pre >= 0


def test_errors_reach_the_caller(docs_dir):
    def boom(doc):
        raise RuntimeError("bad doc")

    with pytest.raises(RuntimeError, match="bad doc"):
        PerformanceRunner.timed_function((boom, None), docs_dir)
    with pytest.raises(ValueError):
        PerformanceRunner.timed_function((len,), docs_dir)
    with pytest.raises(FileNotFoundError, match="neither a directory nor a file"):
        PerformanceRunner.timed_function((len, None), os.path.join(docs_dir, "missing"))


@pytest.mark.parametrize("duration, stored", [(0, 1), (-3.0, 1), (0.5, 0.5)])
def test_report_duration(duration, stored):
    report = PerformanceReport(2000, duration, 1, 1.5, 4)
    assert report.duration == stored and report.pre_processing_duration == 1.5
    assert report.throughput == pytest.approx(2 / stored)
    assert report.total_throughput == pytest.approx(2 / (1.5 + stored))
    with pytest.raises(TypeError):
        PerformanceReport(1, 1, 1, 1)


def test_kilo_chars_per_second():
    assert performance_metrics.kilo_chars_per_second(0, 0, 1) == 0
    assert performance_metrics.kilo_chars_per_second(5000, 3, 2.0) == 2.5
    with pytest.raises(ValueError, match="duration"):
        performance_metrics.kilo_chars_per_second(1, 1, 0)


def test_text_dir_iterator(tmp_path):
    (tmp_path / "sub").mkdir()
    files = {"a.txt": b"top", "b.html": b"<p>x</p>", "c.TXT": b"no", "d.htm": b"no", "e.csv": b"no",
             "sub/f.txt": b"de\xffep", "sub/g.txt": b"", "sub/h.txt": b"one\r\ntwo"}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    it = TextDirIterator(str(tmp_path))
    assert len(it) == 5 and iter(it) is it
    texts = list(it)
    assert sorted(texts[:2]) == ["<p>x</p>", "top"]  # the start directory first
    assert sorted(texts[2:]) == ["", "deep", "one\ntwo"]
    assert list(it) == [] and len(it) == 5
    for missing in (tmp_path / "none", tmp_path / "sub" / "empty"):
        if missing.name == "empty":
            missing.mkdir()
        assert len(TextDirIterator(str(missing))) == 0 and list(TextDirIterator(str(missing))) == []


def test_json_data_iterator(tmp_path):
    path = tmp_path / "d.jsonl"
    path.write_text(json.dumps({"label": 1, "text": "hello"}) + "\n" + json.dumps({"label": 0}) + "\n")
    it = JsonDataIterator(str(path))
    assert len(it) == 2 and list(it) == ["hello", None] and list(it) == []
    path.write_text('{"text": "a"}\n\n5\n')
    it = JsonDataIterator(directory=str(path))
    assert next(it) == "a"
    with pytest.raises(ValueError):
        next(it)
    with pytest.raises(TypeError):
        next(it)
    with pytest.raises(FileNotFoundError):
        JsonDataIterator(str(tmp_path / "missing.jsonl"))


def test_selector_sources_can_be_iterated_again(docs_dir, tmp_path):
    source = test_data.test_data_iter(docs_dir)
    assert len(source) == 4 and sorted(source) == sorted(source) == ["", "abc", "defg", "hi"]
    lines = tmp_path / "d.jsonl"
    lines.write_text('{"text": "x"}\n')
    source = test_data.test_data_iter(str(lines))
    assert list(source) == list(source) == ["x"]
