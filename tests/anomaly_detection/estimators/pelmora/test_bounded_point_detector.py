"""The bounded point detector flags spikes injected into monthly CO2 (statsmodels)."""
import numpy as np
import pandas as pd
import pytest
from statsmodels import datasets

from tavori_ts_libs.anomaly_detection.estimators.pelmora.bounded_point_detector import BoundedPointDetector

TRAIN = 360


@pytest.fixture(scope="module")
def co2():
    y = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    return y


def _spiked(y, seed=3, n=4):
    rng = np.random.default_rng(seed)
    spikes = np.sort(rng.choice(np.arange(TRAIN + 5, len(y), 8), n, replace=False))
    z = y.to_numpy().copy()
    z[spikes] += rng.choice([-1, 1], n) * 3.0
    return z, spikes


# ARIMA's error spread comes from its last error_horizon_length errors: two are too few to be steady.
@pytest.mark.parametrize("algorithm, settings", [("hw", {}), ("arima", {"error_horizon_length": 24})])
def test_injected_spikes_are_the_anomalies(co2, algorithm, settings):
    z, spikes = _spiked(co2)
    det = BoundedPointDetector(algorithm=algorithm, confidence_interval=0.999, update_with_anomaly=False,
                               **settings)
    det.fit(z[:TRAIN].reshape(-1, 1))
    scores = det.anomaly_score(z[TRAIN:].reshape(-1, 1)).ravel()
    np.testing.assert_array_equal(np.sort(np.argsort(scores)[::-1][:len(spikes)]) + TRAIN, spikes)
    det.fit(z[:TRAIN].reshape(-1, 1))
    labels = det.predict(z[TRAIN:].reshape(-1, 1)).ravel()
    assert set(spikes - TRAIN) <= set(np.flatnonzero(labels == -1))
    assert (labels == -1).sum() <= len(spikes) + 3


def test_scores_are_distances_in_error_spreads(co2):
    y = co2.to_numpy()
    det = BoundedPointDetector().fit(y[:TRAIN].reshape(-1, 1))
    model = det.models_[0]
    centre, spread = model.forecast_at(TRAIN), np.sqrt(model.error_variance)
    score = det.anomaly_score(y[TRAIN:TRAIN + 1].reshape(-1, 1))[0, 0]
    np.testing.assert_allclose(score, abs(y[TRAIN] - centre) / spread, rtol=1e-9)
    low, high = model.bounds_at(TRAIN + 1, 0.95)  # the engine's own bounds, one step ahead
    np.testing.assert_allclose((high - low) / 2, 1.959963984540054 * np.sqrt(model.error_variance), rtol=1e-9)


def test_time_stamp_column_log_transform_and_continued_training(co2):
    y = co2.to_numpy()
    stamps = co2.index.strftime("%Y-%m-%d %H:%M:%S").to_numpy()
    table = pd.DataFrame({"t": stamps, "v": y})
    det = BoundedPointDetector(ts_icol_loc=[0], log_transform=True).fit(table.iloc[:TRAIN])
    assert det.target_columns_ == [1]
    labels = det.predict(table.iloc[TRAIN:TRAIN + 24])
    assert labels.shape == (24, 1) and (labels == 1).mean() > 0.9
    last = det.last_time_
    det.fit(table.iloc[TRAIN + 24:TRAIN + 36], _reset_model=False)
    assert det.last_time_ > last and len(det.models_) == 1


@pytest.mark.parametrize("zone", [None, "Europe/Paris"])
def test_a_datetime_column_reads_like_its_utc_texts(co2, zone):
    stamps = co2.index[:TRAIN + 12]
    moments = stamps.tz_localize(zone).tz_convert("UTC") if zone else stamps
    texts = moments.strftime("%Y-%m-%d %H:%M:%S")
    values = co2.to_numpy()[:TRAIN + 12]
    by_text = BoundedPointDetector(ts_icol_loc=[0]).fit(pd.DataFrame({"t": texts, "v": values}).iloc[:TRAIN])
    by_time = BoundedPointDetector(ts_icol_loc=[0]).fit(
        pd.DataFrame({"t": stamps.tz_localize(zone), "v": values}).iloc[:TRAIN])
    assert by_time.last_time_ == by_text.last_time_
    later_text = pd.DataFrame({"t": texts, "v": values}).iloc[TRAIN:]
    later_time = pd.DataFrame({"t": stamps.tz_localize(zone), "v": values}).iloc[TRAIN:]
    np.testing.assert_array_equal(by_time.anomaly_score(later_time), by_text.anomaly_score(later_text))


def test_time_stamps_of_another_kind_are_refused_by_column():
    X = np.array([["x", 1.0]] * 48, dtype=object)
    with pytest.raises(TypeError, match=r"column 0 \(ts_icol_loc\)"):
        BoundedPointDetector(ts_icol_loc=[0]).fit(X)


def test_max_anomaly_count_accepts_a_level_shift(co2):
    y = co2.to_numpy()[:TRAIN + 30].copy()
    y[TRAIN:] += 20.0  # the series moves for good
    counts = {}
    for limit in (-1, 3):
        det = BoundedPointDetector(max_anomaly_count=limit, update_with_anomaly=False)
        det.fit(y[:TRAIN].reshape(-1, 1))
        counts[limit] = int((det.predict(y[TRAIN:].reshape(-1, 1)) == -1).sum())
    assert counts[-1] == 30 and counts[3] < 30


@pytest.mark.parametrize("settings, call, message", [
    (dict(confidence_interval=1.5), "fit", "confidence_interval"),
    (dict(algorithm="holt"), "fit", "algorithm"),
    (dict(algorithm="bats", use_full_error_history=True), "fit", "use_full_error_history"),
    (dict(ts_icol_loc=5), "fit", "ts_icol_loc"),
    (dict(lookback_win=True), "fit", "lookback_win"),
    (dict(max_anomaly_count=False), "fit", "max_anomaly_count"),
    (dict(target_column_indices=[3]), "fit", "target_column_indices"),
    (dict(log_transform=True), "log", "log_transform"),
    (dict(), "unfitted", "must be fitted"),
    (dict(), "none", "not None"),
])
def test_refusals(settings, call, message):
    det = BoundedPointDetector(**settings)
    X = np.linspace(1.0, 2.0, 48).reshape(-1, 1)
    with pytest.raises(ValueError, match=message):
        if call == "fit":
            det.fit(X)
        elif call == "log":
            det.fit(X - 1.5)
        elif call == "unfitted":
            det.predict(X)
        else:
            det.fit(X).predict(None)
    with pytest.raises(TypeError, match="'labels'"):
        BoundedPointDetector().fit(X, labels=1)


def test_clone_keeps_the_further_engine_settings():
    from sklearn.base import clone

    det = BoundedPointDetector(algorithm="arima", p_max=2)
    twin = clone(det.set_params(error_horizon_length=12, q_max=1))
    assert twin.engine_settings == {"p_max": 2, "q_max": 1} and twin.error_horizon_length == 12
    assert twin.get_params()["algorithm"] == "arima"


@pytest.mark.parametrize("algorithm", ["arimax", "arimax_palr"])
def test_exogenous_models_read_the_feature_columns(algorithm):
    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    y = 2 * x + rng.normal(scale=0.1, size=300)
    y[250] += 3.0  # small beside y's spread, large beside what x leaves unexplained
    det = BoundedPointDetector(algorithm=algorithm, target_column_indices=[0]).fit(np.column_stack([y, x])[:200])
    assert det.feature_columns_ == [1]
    scores = det.anomaly_score(np.column_stack([y, x])[200:]).ravel()
    assert np.nanargmax(scores) == 50 and np.sort(scores)[-2] < 5


def test_an_infinite_observation_is_an_anomaly_and_stays_out_of_the_model(co2):
    y = co2.to_numpy()
    for update in (True, False):
        later = y[TRAIN:TRAIN + 12].reshape(-1, 1).copy()
        later[3], later[6], later[9] = np.inf, -np.inf, np.nan
        det = BoundedPointDetector(update_with_anomaly=update).fit(y[:TRAIN].reshape(-1, 1))
        scores = det.anomaly_score(later).ravel()
        assert np.isposinf(scores[[3, 6]]).all() and np.isnan(scores[9])
        assert np.isfinite(scores[[4, 7, 10]]).all()  # the model is whole after them
        labels = det.fit(y[:TRAIN].reshape(-1, 1)).predict(later).ravel()
        assert list(labels[[3, 6, 9]]) == [-1, -1, 0]


@pytest.mark.parametrize("stamps, message", [
    (np.r_[np.nan, np.arange(47.0)], "time stamps .*finite"),
    (np.arange(48) * 0.5, "time stamps .*whole"),
])
def test_time_stamps_that_cannot_be_engine_times_are_refused(stamps, message):
    X = np.column_stack([stamps, np.linspace(1.0, 2.0, 48)])
    with pytest.raises(ValueError, match=message):
        BoundedPointDetector(ts_icol_loc=[0]).fit(X)


@pytest.mark.parametrize("value", [["a"], [1.5], [True], 0])
def test_time_stamp_column_must_be_one_column_index(value):
    with pytest.raises(ValueError, match="ts_icol_loc"):
        BoundedPointDetector(ts_icol_loc=value).fit(np.ones((48, 2)))


@pytest.mark.parametrize("season", [4, 7, 12])
def test_a_given_season_length_takes_effect(season):
    t = np.arange(80)
    quarterly = 10 + np.array([0.0, 2.0, -1.0, 1.0])[t % 4] + 0.1 * np.random.default_rng(0).normal(size=80)
    train, new = quarterly[:60].reshape(-1, 1), quarterly[60:].reshape(-1, 1)
    found = BoundedPointDetector(algorithm="hw").fit(train)
    given = BoundedPointDetector(algorithm="hw", samples_per_season=season).fit(train)
    assert found.models_[0].parameters["season_length"] == 4
    assert given.models_[0].parameters["season_length"] == season
    found_scores, given_scores = found.anomaly_score(new), given.anomaly_score(new)
    if season == 4:  # the season the detector finds itself: nothing else changes
        np.testing.assert_array_equal(given_scores, found_scores)
    else:
        assert not np.allclose(given_scores, found_scores)


class _NoForecastYet:
    """A model that has no forecast or error spread yet, as an uninitialised one."""

    def __init__(self, centre, variance):
        self.centre, self.error_variance = centre, variance

    def forecast_at(self, time):
        return self.centre

    def update_model(self, times, values):
        pass


@pytest.mark.parametrize("centre, variance", [(np.nan, np.nan), (5.0, np.nan), (5.0, np.inf),
                                              (np.inf, 1.0)])
def test_a_point_without_a_finite_bound_is_unknown_not_normal(centre, variance):
    """The toolbox scores a bound with a NaN or infinite end 0; the detector keeps
    such a point unknown (score NaN, label 0) rather than calling it normal."""
    det = BoundedPointDetector().fit(np.linspace(1.0, 2.0, 48).reshape(-1, 1))
    det.models_ = [_NoForecastYet(centre, variance)]
    X = np.full((3, 1), 5.0)
    assert np.isnan(det.anomaly_score(X)).all()
    assert (det.predict(X) == 0).all()
