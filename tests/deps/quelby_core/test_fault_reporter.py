"""Fault reporter: bounded logging of raised exceptions and the argument checks."""
import os
import re
import pathlib

import pytest

from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter as fr

CODE = "<COR80419785E>"


class Channel:
    """Records what the reporter writes; it needs only `name` and `error`."""

    def __init__(self, name="TEST"):
        self.name = name
        self.lines = []

    def error(self, code, text):
        self.lines.append((code, text))


@pytest.fixture
def chan():
    return Channel()


@pytest.fixture
def reporter(chan):
    return fr.FaultReporter(chan)


def raises_through(reporter, exc, **kw):
    with pytest.raises(type(exc) if isinstance(exc, BaseException) else exc) as info:
        reporter(CODE, exc, **kw)
    return info.value


def test_get_keeps_the_first_reporter_per_channel_name(monkeypatch):
    monkeypatch.setattr(fr, "_fault_reporters", {})
    first, second = Channel("SAME"), Channel("SAME")
    reporter = fr.get(first)
    assert fr.get(first) is reporter and fr.get(log_chan=second) is reporter
    with pytest.raises(KeyError):
        fr.get(second)(CODE, KeyError("k"))
    assert len(first.lines) == 1 and second.lines == []


def test_one_exception_is_logged_four_times_then_closed(reporter, chan):
    exc = ValueError("bad")
    for _ in range(6):
        assert raises_through(reporter, exc) is exc
    texts = [t for _, t in chan.lines]
    assert texts == ["exception raised: ValueError('bad')"] * 4 + [
        "reached MAX_EXCEPTION_LOG_MESSAGES of `4`, will no log exception `ValueError('bad')`"
    ]
    assert {c for c, _ in chan.lines} == {CODE}
    # a fresh object of the same class starts again; a second channel continues the count
    raises_through(reporter, ValueError("other"))
    assert len(chan.lines) == 6
    shared = RuntimeError("shared")
    other_chan = Channel("OTHER")
    for rep in (reporter, fr.FaultReporter(other_chan), reporter, fr.FaultReporter(other_chan)):
        raises_through(rep, shared)
    assert shared._quelby_core_nexception_log_messages == 3


def test_root_exception_is_logged_second_and_becomes_the_cause(reporter, chan):
    root = OSError("disk")
    exc = raises_through(reporter, RuntimeError("wrapped"), root_exception=root)
    assert exc.__cause__ is root
    assert [t for _, t in chan.lines] == [
        "exception raised: RuntimeError('wrapped')",
        "exception raised: OSError('disk')",
    ]
    chan.lines.clear()
    for false_root in (None, 0, ""):
        assert raises_through(reporter, KeyError("k"), root_exception=false_root).__cause__ is None
    assert len(chan.lines) == 3


def test_a_zero_limit_writes_only_the_closing_line(reporter, chan, monkeypatch):
    monkeypatch.setattr(fr, "MAX_EXCEPTION_LOG_MESSAGES", 0)
    exc = ValueError("x")
    raises_through(reporter, exc)
    raises_through(reporter, exc)
    assert chan.lines == [
        (CODE, "reached MAX_EXCEPTION_LOG_MESSAGES of `0`, will no log exception `ValueError('x')`")
    ]


class FrozenError(Exception):
    def __setattr__(self, key, value):
        raise AttributeError(f"{type(self).__name__} is frozen")


@pytest.mark.parametrize("exc", [FrozenError("frozen"), ValueError, FrozenError])
def test_exceptions_that_refuse_the_counter_are_still_logged_and_raised(reporter, chan, exc):
    for _ in range(2):
        with pytest.raises(exc if isinstance(exc, type) else type(exc)) as info:
            reporter.log_raise(CODE, exc)
        if not isinstance(exc, type):
            assert info.value is exc
    assert len(chan.lines) == 2 and all(t.startswith("exception raised: ") for _, t in chan.lines)


class Plain:
    """Takes the counter attribute, but is no exception."""

    def __repr__(self):
        return "Plain()"


@pytest.mark.parametrize("value, root, lines", [
    # refusing the counter: the refused assignment's error, nothing logged
    ("text", None, []),
    (5, None, []),
    (None, None, []),
    (KeyError("k"), "text", ["exception raised: KeyError('k')"]),
    (KeyError("k"), object(), ["exception raised: KeyError('k')"]),
    # taking it: logged like an exception, then the raise's TypeError
    (Plain(), None, ["exception raised: Plain()"]),
    (Plain(), KeyError("k"), ["exception raised: Plain()", "exception raised: KeyError('k')"]),
    (KeyError("k"), Plain(), ["exception raised: KeyError('k')", "exception raised: Plain()"]),
], ids=["text", "int", "none", "root-text", "root-object", "plain", "plain-with-root", "plain-root"])
def test_a_value_that_is_no_exception_is_logged_where_it_takes_the_counter(reporter, chan, value, root, lines):
    bad = "root_exception" if isinstance(value, BaseException) else "exception"
    with pytest.raises(TypeError, match="`{}` must be an exception instance or class, not `{}`".format(
            bad, type(root if bad == "root_exception" else value).__name__)) as info:
        reporter(CODE, value, root_exception=root)
    assert isinstance(info.value, AttributeError)
    assert [text for _, text in chan.lines] == lines


@pytest.mark.parametrize("condition", [False, 0, None, "", [], {}])
def test_value_check_fails_on_false_conditions(reporter, chan, condition):
    with pytest.raises(ValueError) as info:
        reporter.value_check(CODE, condition)
    assert str(info.value) == "value check failed: "
    assert chan.lines == [(CODE, "exception raised: ValueError('value check failed: ')")]


def test_value_check_formats_only_on_failure(reporter):
    assert reporter.value_check(CODE, True, "{} {}", 1) is None  # too few args unnoticed
    with pytest.raises(IndexError):
        reporter.value_check(CODE, False, "{} {}", 1)
    with pytest.raises(ValueError, match="^value check failed: n=3 out of range$"):
        reporter.value_check(CODE, 1 > 2, "n={} out of range", 3)


def test_switched_off_checks_do_nothing_but_raising_still_works(reporter, chan, monkeypatch, tmp_path):
    monkeypatch.setattr(fr, "ENABLE_ERROR_CHECKS", False)
    assert reporter.value_check(CODE, False) is None
    assert reporter.type_check(CODE) is None
    assert reporter.type_check_all(CODE, int, xs="text") is None
    assert reporter.file_check(CODE, tmp_path / "missing") is None
    assert reporter.dir_check(CODE, tmp_path / "missing") is None
    assert chan.lines == []
    raises_through(reporter, ValueError("still"))
    assert len(chan.lines) == 1


@pytest.mark.parametrize(
    "types, kwargs, message",
    [
        ((int, str), dict(count=2.5), "variable `count` has type `float` not in `('int', 'str')`"),
        ((int, str), dict(count=2.5, allow_none=True),
         "variable `count` has type `float` not in `('int', 'str', 'NoneType')`"),
        ((int,), dict(count=None), "variable `count` has type `NoneType` not in `('int',)`"),
        ((int,), dict(a="x", b="y"), "variable `a` has type `str`"),
        ((int,), dict(a=1, b="y"), "variable `b` has type `str`"),
    ],
)
def test_type_check_failures(reporter, chan, types, kwargs, message):
    with pytest.raises(TypeError, match="^type check failed: " + re.escape(message)):
        reporter.type_check(CODE, *types, **kwargs)
    assert len(chan.lines) == 1 and chan.lines[0][0] == CODE


def test_type_check_passes(reporter, chan):
    assert reporter.type_check(CODE, int, flag=True, n=3) is None
    assert reporter.type_check(CODE, int, allow_none=True, n=None) is None
    assert chan.lines == []


@pytest.mark.parametrize("check", ["type_check", "type_check_all"])
@pytest.mark.parametrize(
    "types, kwargs, message",
    [((), {}, "invalid type check: no types specified"),
     ((), {"x": 1}, "invalid type check: no types specified"),
     ((int,), {}, "invalid type check: no variables specified")],
)
def test_type_checks_refuse_empty_calls(reporter, chan, check, types, kwargs, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(reporter, check)(CODE, *types, **kwargs)
    assert len(chan.lines) == 1


@pytest.mark.parametrize(
    "value, message",
    [
        ("abc", "variable `xs` has type `str` not in `('Iterable', 'NoneType')`"),
        (5, "variable `xs` has type `int` not in `('Iterable', 'NoneType')`"),
        ((i for i in [1]), "variable `xs` has type `generator` not in `('Iterable', 'NoneType')`"),
        (iter([1, 2]), "variable `xs` has type `list_iterator` not in `('Iterable', 'NoneType')`"),
        (map(int, "12"), "variable `xs` has type `map` not in `('Iterable', 'NoneType')`"),
        ([1, None], "element of `xs` has type `NoneType` not in `('int',)`"),
        ({"a": 1}, "element of `xs` has type `str` not in `('int',)`"),
    ],
)
def test_type_check_all_failures(reporter, value, message):
    with pytest.raises(TypeError, match="^type check failed: " + re.escape(message)):
        reporter.type_check_all(CODE, int, allow_none=True, xs=value)


def test_type_check_all_leaves_refused_iterators_unused(reporter):
    for one_shot in ((i for i in [1, 2]), iter([1, 2]), map(int, "12")):
        with pytest.raises(TypeError):
            reporter.type_check_all(CODE, int, xs=one_shot)
        assert list(one_shot) == [1, 2]


def test_type_check_all_passes(reporter):
    assert reporter.type_check_all(CODE, int, a=[1, True], b=b"xy", c=[], d={1: "v"}, e=range(3)) is None
    assert reporter.type_check_all(CODE, int, allow_none=True, a=None) is None
    assert reporter.type_check_all(CODE, int, type(None), a=[None, 1]) is None
    with pytest.raises(TypeError, match=r"has type `NoneType` not in `\('Iterable',\)`"):
        reporter.type_check_all(CODE, int, a=None)


@pytest.fixture
def paths(tmp_path):
    (tmp_path / "file.txt").write_text("x")
    os.symlink(tmp_path / "gone", tmp_path / "dangling")
    return tmp_path


@pytest.mark.parametrize(
    "check, name, exc, message",
    [
        ("file_check", "missing", FileNotFoundError, "File path `{}` does not exist"),
        ("file_check", "dangling", FileNotFoundError, "File path `{}` does not exist"),
        ("file_check", ".", FileNotFoundError, "Path `{}` is not a file"),
        ("dir_check", "missing", FileNotFoundError, "Directory path `{}` does not exist"),
        ("dir_check", "file.txt", NotADirectoryError, "Path `{}` is not a directory"),
    ],
)
def test_path_check_failures(reporter, chan, paths, check, name, exc, message):
    path = paths / name if name != "." else paths
    with pytest.raises(exc) as info:
        getattr(reporter, check)(CODE, str(paths / "file.txt") if check == "file_check" else paths, path)
    assert type(info.value) is exc and str(info.value) == message.format(os.fspath(path))
    assert len(chan.lines) == 1


@pytest.mark.parametrize("as_given", [os.fsencode, str, pathlib.Path])
def test_path_messages_show_the_path_as_given(reporter, tmp_path, as_given):
    path = as_given(tmp_path / "missing")
    with pytest.raises(FileNotFoundError) as info:
        reporter.file_check(CODE, path)
    assert str(info.value) == "File path `{}` does not exist".format(path)
    with pytest.raises(FileNotFoundError) as info:
        reporter.dir_check(CODE, path)
    assert str(info.value) == "Directory path `{}` does not exist".format(path)


def test_path_checks_pass(reporter, paths):
    assert reporter.file_check(CODE, paths / "file.txt", os.fsencode(paths / "file.txt")) is None
    assert reporter.dir_check(CODE, paths, pathlib.Path(".")) is None
    assert reporter.file_check(CODE) is None and reporter.dir_check(CODE) is None
