"""Sizing and accuracy helpers of the engine forecasters."""
import numpy as np
import pytest

from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils


@pytest.mark.parametrize("true, predicted, expected", [
    (100.0, 100.0, 0.0),
    (100.0, 50.0, 200 * 50 / 150),
    ([0.0, 1.0], [0.0, 3.0], 50.0),
    (1.0, -1.0, 200.0),
    (1.0, float("nan"), float("nan")),
])
def test_adjusted_smape(true, predicted, expected):
    np.testing.assert_allclose(PelMoraUtils.adjusted_smape(true, predicted), expected)


@pytest.mark.parametrize("n, seasons, expected", [
    (800, None, 800), (5000, None, 1000), (5000, [], 2200), (1500, [24], 1500), (5000, [24], 2200),
    (100000, [5000], 10000), (100000, [24, 168], 1000), (100000, [24, 5000], 2200), (2000000, [400000], 140048),
])
def test_bats_init_samples(n, seasons, expected):
    assert PelMoraUtils.get_bats_init_samples(n, seasons) == expected


@pytest.mark.parametrize("seasons, n, expected", [
    ([24], 5000, (48, 24, 2200, 24)),
    ([3], 5000, (10, 5, 2200, 3)),
    ([-1], 1000, (250, 125, 1000, -1)),
    ([-1], 100, (25, 12, 100, -1)),
    ([-1], 10000, (300, 150, 2200, -1)),
])
def test_init_samples(monkeypatch, seasons, n, expected):
    monkeypatch.setattr(PelMoraUtils, "get_regular_season_periodicity",
                        classmethod(lambda cls, X, pm_context=None: (seasons[-1], list(seasons))))
    assert PelMoraUtils.get_init_samples(list(range(n))) == expected


def test_init_samples_finds_the_season_of_a_series():
    t = np.arange(600)
    y = 10 + np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.1, 600)
    assert PelMoraUtils.get_init_samples(y.tolist(), upper_limit=200, lower_limit=8) == (24, 12, 600, 12)


def test_season_detection_failure_gives_defaults(caplog):
    assert PelMoraUtils.get_regular_season_periodicity(["not a number"]) == (1, None)
    assert "Cannot find seasons" in caplog.text


@pytest.mark.parametrize("n, sizes", [(1001, [1001, 751, 501, 251, -1]),
                                      (400000, [300000, 200000, 100000, 0, -1]),
                                      (600000, [300000, 150000, 0, -150000, -1])])
def test_arima_init_size(n, sizes):
    assert [PelMoraUtils.get_arima_init_size(k, n) for k in range(5)] == sizes
