"""In-memory result cache: keys, resets and one expiry period per object on the wall clock."""
import datetime as dt
import logging

import numpy as np

import pytest

from tavori_ts_libs.deps.klav.utils import call_memo
from tavori_ts_libs.deps.klav.utils.call_memo import CallMemo

LOGGER_NAME = "tavori_ts_libs.deps.klav.utils.call_memo"


class Clock:
    """Local wall clock standing in for ``datetime.now``; advanced in seconds."""

    def __init__(self):
        self.now = dt.datetime(2024, 3, 1, 12, 0, 0)

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += dt.timedelta(seconds=seconds)


@pytest.fixture
def clock(monkeypatch):
    fake = Clock()
    monkeypatch.setattr(call_memo, "_now", fake)
    return fake


def counted(memo):
    calls = []

    @memo.cache_vararg_kwarg
    def function(*args, **kwargs):
        """Doc of the wrapped function."""
        calls.append((args, kwargs))
        return len(calls)

    return function, calls


@pytest.mark.parametrize("maxage", [5, 5.0, None, "1h", dt.datetime(2024, 1, 1)])
def test_maxage_must_be_a_timedelta(maxage):
    with pytest.raises(TypeError, match=r"`maxage` must be a datetime.timedelta .*got .* of type"):
        CallMemo(maxage=maxage)
    memo = CallMemo(dt.timedelta(seconds=1))
    with pytest.raises(TypeError, match="`maxage` must be a datetime.timedelta"):
        memo.set_maxage(maxage)
    assert memo._maxage == dt.timedelta(seconds=1)


@pytest.mark.parametrize("maxage", [np.timedelta64(60, "s"), np.timedelta64(1, "m")])
def test_maxage_comparable_with_a_timedelta_is_taken(clock, maxage):
    memo = CallMemo(maxage=maxage)
    memo.set_maxage(maxage)
    function, calls = counted(memo)
    function(1)
    clock.advance(60)
    function(1)
    clock.advance(1)
    function(1)
    assert len(calls) == 2


def test_period_starts_on_the_local_wall_clock():
    before = dt.datetime.now()
    memo = CallMemo()
    assert type(memo._createdon) is dt.datetime and memo._createdon.tzinfo is None
    assert before <= memo._createdon <= dt.datetime.now()
    assert call_memo.LOGGER.name == LOGGER_NAME


def test_wrapper_keeps_metadata(clock):
    function, _ = counted(CallMemo())
    assert function.__name__ == "function" and function.__doc__ == "Doc of the wrapped function."


@pytest.mark.parametrize(
    "first, second, same",
    [
        (((1,), {}), ((1,), {}), True),
        (((1,), {}), ((1.0,), {}), True),
        (((1,), {}), ((True,), {}), True),
        (((), {"a": 1}), ((), {"a": 1.0}), False),
        (((), {"a": 1, "b": 2}), ((), {"b": 2, "a": 1}), False),
        (((1,), {}), ((), {"x": 1}), False),
    ],
)
def test_keys(clock, first, second, same):
    function, calls = counted(CallMemo())
    function(*first[0], **first[1])
    function(*second[0], **second[1])
    assert len(calls) == (1 if same else 2)


@pytest.mark.parametrize("args, kwargs", [(([1],), {}), ((), {"a": object()})])
def test_unkeyable_arguments_fail_before_the_call(clock, args, kwargs):
    function, calls = counted(CallMemo())
    with pytest.raises(TypeError):
        function(*args, **kwargs)
    assert calls == []


@pytest.mark.parametrize("elapsed, recomputed", [(3600, False), (3600.5, True)])
def test_expiry_is_strictly_after_maxage(clock, elapsed, recomputed):
    function, calls = counted(CallMemo())
    function(1)
    clock.advance(elapsed)
    function(1)
    assert len(calls) == (2 if recomputed else 1)


def test_zero_maxage_recomputes_every_later_call(clock):
    function, calls = counted(CallMemo(maxage=dt.timedelta(0)))
    for _ in range(3):
        function(1)
        clock.advance(0.001)
    assert len(calls) == 3


def test_functions_share_one_period_and_expiry_clears_the_caller_only(clock):
    """The first call after expiry clears its own function's results and restarts
    the period for every function, so the other keeps its stored result."""
    memo = CallMemo()
    f, f_calls = counted(memo)
    clock.advance(1800)
    g, g_calls = counted(memo)  # wrapped half an hour later, same period
    f(1), g(1)
    clock.advance(1801)  # the object's period has run out
    f(1), g(1)
    assert (len(f_calls), len(g_calls)) == (2, 1)
    assert memo._createdon == clock.now
    clock.advance(3601)
    g(1), f(1)
    assert (len(f_calls), len(g_calls)) == (2, 2)


def test_set_maxage_applies_to_the_running_period(clock):
    memo = CallMemo()
    function, calls = counted(memo)
    function(1)
    clock.advance(120)
    memo.set_maxage(dt.timedelta(seconds=60))
    function(1)
    assert len(calls) == 2


@pytest.mark.parametrize(
    "stored, reset, kwargs, calls_expected, log",
    [
        (True, True, {}, 2, ["Cache reset."]),
        (True, True, {"filename": "m1"}, 2, ["Cache reset for model: m1"]),
        (True, False, {}, 1, []),
        (False, True, {}, 1, []),
    ],
)
def test_reset(clock, caplog, stored, reset, kwargs, calls_expected, log):
    function, calls = counted(CallMemo())
    if stored:
        function(1, **kwargs)
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        result = function(1, __call_memo_reset=reset, **kwargs)
    assert len(calls) == calls_expected and result == calls_expected
    assert [record.getMessage() for record in caplog.records] == log
    assert all("__call_memo_reset" not in kw for _, kw in calls)
    assert all(kw == kwargs for _, kw in calls)
    function(1, **kwargs)
    assert len(calls) == calls_expected  # the fresh result is stored


def test_errors_and_falsy_results(clock):
    memo = CallMemo()
    outcomes = [ValueError("boom"), None]

    @memo.cache_vararg_kwarg
    def flaky():
        outcome = outcomes.pop(0)
        if isinstance(outcome, Exception):
            raise outcome
        return outcome

    with pytest.raises(ValueError):
        flaky()
    assert flaky() is None
    assert flaky() is None and outcomes == []


def test_expiry_log_line(clock, caplog):
    function, _ = counted(CallMemo())
    function(1)
    clock.advance(4000)
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        function(1)
    assert [r.getMessage() for r in caplog.records] == ["max age exceeded, clearing all cached entries"]
