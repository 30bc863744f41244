"""Multi-target forecaster: column roles, job counts, per-target pairing,
prediction dispatch and layouts, and forecasts of statsmodels' macrodata."""
import pickle
import re
from concurrent.futures import ThreadPoolExecutor
from unittest import mock

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from joblib import parallel_backend
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.estimators.series_prep.models import CrossTargetForecaster as ctf_module
from tavori_ts_libs.klav.estimators.series_prep.models.CrossTargetForecaster import (
    CrossTargetForecaster,
)
from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster
from tavori_ts_libs.utils.messages.messages import Messages


def _msg(message_id, *args):
    """The catalogue text as a pattern that matches it literally."""
    return re.escape(Messages.get_message(*args, message_id=message_id))


@pytest.fixture(scope="module")
def macro():
    """Logs of four quarterly macro series; the last 24 quarters held out."""
    data = sm.datasets.macrodata.load_pandas().data
    X = np.log(data[["realgdp", "realcons", "realinv", "cpi"]].to_numpy())
    return X[:-24], X[-24:]


@pytest.fixture
def series():
    rng = np.random.default_rng(0)
    t = np.arange(80.0)
    return np.column_stack([0.1 * t + rng.normal(size=80).cumsum() * 0.3 + k
                            for k in range(5)])


def test_defaults():
    f = CrossTargetForecaster()
    assert (f.target_columns, f.feature_columns, f.time_column, f.prediction_win) == \
        ([0], None, -1, 12)
    assert f.lookback_win == "auto" and f.trained_models == []
    assert f.name() == "CrossTargetForecaster"
    assert isinstance(f.base_model, T2RForecaster) and f.base_model.lookback_win == "auto"


@pytest.mark.parametrize("cpus, n_jobs, targets, resolved", [
    (8, -1, [0, 1, 2], 3),
    (8, -1, list(range(10)), 7),
    (8, 0, [0, 1], 1),
    (8, -2, [0, 1], 1),
    (8, 5, [0, 1], 2),
    (8, -1, [], 1),
    (8, 3, [], 1),
    (1, -1, [0, 1], 1),
])
def test_job_count_is_kept_and_resolved_when_work_runs(cpus, n_jobs, targets, resolved):
    f = CrossTargetForecaster(target_columns=targets, n_jobs=n_jobs)
    assert f.get_params()["n_jobs"] == n_jobs
    with mock.patch.object(ctf_module, "cpu_count", return_value=cpus):
        assert f._resolved_n_jobs() == resolved


def test_pickled_forecaster_resolves_jobs_on_its_new_machine(series):
    with mock.patch.object(ctf_module, "cpu_count", return_value=8):
        f = CrossTargetForecaster(target_columns=[0, 1, 2], n_jobs=-1)
    restored = pickle.loads(pickle.dumps(f))
    with mock.patch.object(ctf_module, "cpu_count", return_value=2):
        assert restored._resolved_n_jobs() == 1
        restored.fit(series)  # sequential on a two-processor machine
    assert len(restored.trained_models) == 3


@pytest.mark.parametrize("lookback", [24.0, "AUTO", np.int64(24), None, [2, 3]])
def test_bad_lookback_is_refused(lookback):
    with pytest.raises(Exception, match=_msg("TAVORITSLIBS0086E")):
        CrossTargetForecaster(lookback_win=lookback)
    with pytest.raises(Exception, match=_msg("TAVORITSLIBS0086E")):
        CrossTargetForecaster().set_params(lookback_win=lookback)


@pytest.mark.parametrize("lookback", ["auto", 3])
def test_clone_of_a_fitted_forecaster_fits_as_the_original(series, lookback):
    # get_params gave the look-back an "auto" fit resolved: the clone fixed it for
    # every target and forecast otherwise
    f = CrossTargetForecaster(target_columns=[0, 1], lookback_win=lookback, prediction_win=3,
                              n_jobs=1).fit(series)
    assert f.get_params()["lookback_win"] == lookback
    copy = clone(f).fit(series)
    np.testing.assert_array_equal(copy.predict(series[:20]), f.predict(series[:20]))
    assert copy.lookback_win == f.lookback_win


def test_lookback_readback(series):
    assert CrossTargetForecaster(lookback_win=True).lookback_win is True
    fixed = CrossTargetForecaster(target_columns=[0, 1], lookback_win=3, n_jobs=1)
    assert fixed.lookback_win == 3 and fixed.fit(series).lookback_win == 3
    auto = CrossTargetForecaster(target_columns=[0, 1], n_jobs=1)
    assert auto.lookback_win == "auto"
    auto.fit(series)
    assert auto.lookback_win == max(m.lookback_win_ for m in auto.trained_models)
    with pytest.raises(AttributeError):
        auto.lookback_win = 4
    auto.lookback_window = 2.5  # unvalidated setter; reading refuses it
    with pytest.raises(Exception, match=_msg("TAVORITSLIBS0086E")):
        auto.lookback_win


@pytest.mark.parametrize("features, targets, exogenous, exog_cols", [
    (None, [0], False, None),
    ([0, 1, 2], [0], True, [1, 2]),
    ([1, 2], [0], False, [1, 2]),
    ([0, 1], [1, 0], False, []),
    ([0, 0, 1], [0], True, [1]),
    ([3, 0, 5], [0], True, [3, 5]),
    ([3, 3, 0], [0], True, [3, 3]),
])
def test_column_roles(features, targets, exogenous, exog_cols):
    f = CrossTargetForecaster(feature_columns=features, target_columns=targets)
    assert f.is_exogenous_pipeline_ is exogenous
    assert f.is_future_exogenous_pipeline_ is exogenous
    if features is not None:
        assert f._get_exogenous_cols() == exog_cols


def test_adjust_indices():
    f = CrossTargetForecaster(target_columns=[0, 1], n_jobs=2)
    f._adjust_indices()
    assert (f.target_columns, f.feature_columns, f.n_jobs) == ([], [], 2)
    assert f._resolved_n_jobs() == 1  # a job count a joblib pool accepts
    g = CrossTargetForecaster(feature_columns=[0, 1, 2], target_columns=[0])
    with pytest.raises(RuntimeError, match="Should not call adjust_indices"):
        g._adjust_indices([1], [1])
    assert (g.target_columns, g.feature_columns) == ([0], [0, 1, 2])


def test_old_state_is_upgraded():
    f = CrossTargetForecaster(lookback_win=3)
    state = dict(f.__dict__)
    for name in ("feature_columns", "time_column", "lookback_window_", "is_auto_lookback_win_"):
        del state[name]
    old = CrossTargetForecaster.__new__(CrossTargetForecaster)
    old.__setstate__(state)
    assert (old.feature_columns, old.time_column, old.lookback_win) == (None, -1, "auto")


@pytest.mark.parametrize("features, targets", [([0, 1], [0, 2]), ([], [0])])
def test_targets_outside_features_are_refused(series, features, targets):
    f = CrossTargetForecaster(feature_columns=features, target_columns=targets, n_jobs=1)
    with pytest.raises(Exception, match="1 or more `target_col_index`"):
        f.fit(series)
    assert f.trained_models == []


def test_models_learn_their_own_column_blocks(series):
    f = CrossTargetForecaster(feature_columns=[0, 1, 2, 3], target_columns=[1, 3],
                              lookback_win=2, prediction_win=5, trend="Difference", n_jobs=1)
    assert f.fit(series, y=np.zeros(3)) is f
    for model, t in zip(f.trained_models, [1, 3]):
        assert (model.target_columns, model.feature_columns) == ([0], [0, 1, 2])
        assert (model.trend, model.lookback_win, model.prediction_win) == ("Difference", 2, 5)
        assert model.n_features_in_ == 3
        np.testing.assert_array_equal(model.history_, series[-3:, t])
    plain = CrossTargetForecaster(target_columns=[2, 4], n_jobs=1).fit(series)
    for model, t in zip(plain.trained_models, [2, 4]):
        assert model.n_features_in_ == 1 and model is not plain.base_model
        np.testing.assert_array_equal(model.history_, series[-len(model.history_):, t])


def test_auto_lookback_reaches_every_model(series):
    """Every model of an automatic look-back chooses its own order."""
    f = CrossTargetForecaster(feature_columns=[0, 1, 2, 3], target_columns=[0, 1, 2],
                              n_jobs=1).fit(series)
    assert [m.lookback_win for m in f.trained_models] == ["auto"] * 3
    reference = [T2RForecaster().fit(series[:, [t, 3]]).lookback_win_ for t in range(3)]
    assert [m.lookback_win_ for m in f.trained_models] == reference


def test_second_fit_rebuilds_models_with_new_settings(series):
    f = CrossTargetForecaster(target_columns=[0, 1], n_jobs=1).fit(series)
    first = list(f.trained_models)
    f.set_params(trend="Difference", lookback_win=2, prediction_win=4)
    assert f.lookback_win == 2
    f.fit(series)
    assert all(a is not b for a, b in zip(first, f.trained_models))
    assert [(m.trend_, m.lookback_win_) for m in f.trained_models] == [("Difference", 2)] * 2
    assert f.predict().shape == (4, 2)


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_failed_refit_keeps_the_fitted_models(series, n_jobs):
    f = CrossTargetForecaster(target_columns=[0, 1], prediction_win=3, n_jobs=n_jobs).fit(series)
    models, base, forecast = list(f.trained_models), f.base_model, f.predict()
    with pytest.raises(IndexError):
        f.fit(series[:, :1])  # the first target fits, the second column is missing
    assert f.base_model is base and all(a is b for a, b in zip(f.trained_models, models))
    assert len(f.trained_models) == 2
    np.testing.assert_array_equal(f.predict(), forecast)


def test_forecast_columns_follow_target_order(series):
    ab = CrossTargetForecaster(target_columns=[3, 0], n_jobs=1).fit(series)
    ba = CrossTargetForecaster(target_columns=[0, 3], n_jobs=1).fit(series)
    np.testing.assert_array_equal(ab.predict(), ba.predict()[:, ::-1])
    one = CrossTargetForecaster(target_columns=[2], n_jobs=1).fit(series)
    assert one.predict().shape == (12, 1)
    np.testing.assert_array_equal(one.predict()[:, 0], one.trained_models[0].predict())


@pytest.mark.parametrize("prediction_type, prediction_win, shape", [
    (None, 3, (3, 2)),
    ("forecast", 3, (3, 2)),
    ("FORECAST", 3, (3, 2)),
    ("Sliding_Window", 1, (6, 2)),
    ("sliding_window", 3, (18, 2)),
])
def test_prediction_type_dispatch(series, prediction_type, prediction_win, shape):
    f = CrossTargetForecaster(target_columns=[0, 1], prediction_win=prediction_win, n_jobs=1)
    f.fit(series[:70])
    assert f.predict(series[70:76], prediction_type=prediction_type).shape == shape


@pytest.mark.parametrize("prediction_type, prediction_win", [
    ("", 3), ("recursive", 3), ("sliding_window", 0), ("sliding_window", -1),
])
def test_unknown_prediction_type(series, prediction_type, prediction_win):
    f = CrossTargetForecaster(target_columns=[0, 1], prediction_win=prediction_win, n_jobs=1)
    f.fit(series)
    with pytest.raises(Exception, match=_msg("TAVORITSLIBS0046E", prediction_type)):
        f.predict(series[:5], prediction_type=prediction_type)


@pytest.mark.parametrize("prediction_type, error, match", [
    (3, AttributeError, "prediction_type must be a text, not int"),
    (["forecast"], AttributeError, "prediction_type must be a text, not list"),
    (b"forecast", Exception, _msg("TAVORITSLIBS0046E", b"forecast")),  # lower-cased bytes match no kind
])
def test_prediction_type_that_is_not_text(series, prediction_type, error, match):
    f = CrossTargetForecaster(target_columns=[0], n_jobs=1).fit(series)
    with pytest.raises(error, match=match):
        f.predict(series[:5], prediction_type=prediction_type)


@pytest.mark.parametrize("convert, error", [
    (lambda a: pd.DataFrame(a, index=np.arange(len(a))[::-1] * 3), pd.errors.InvalidIndexError),
    (lambda a: a.tolist(), TypeError),
], ids=["data frame with odd index", "nested lists"])
def test_columns_are_selected_from_arrays_as_given(series, convert, error):
    """Only the forecast converts its data; every other method takes the columns of X by
    array indexing, which a data frame or nested lists refuse."""
    settings = dict(feature_columns=[0, 1, 4], target_columns=[1, 0], prediction_win=3, n_jobs=1)
    with pytest.raises(error):
        CrossTargetForecaster(**settings).fit(convert(series[:70]))
    f = CrossTargetForecaster(**settings).fit(series[:70])
    new = convert(series[70:])
    np.testing.assert_array_equal(f.predict(new), f.predict(series[70:]))
    for call in (lambda: f.predict_sliding_window(new), lambda: f.predict_proba(new),
                 lambda: f.predict_multi_step_sliding_window(new, 2)):
        with pytest.raises(error):
            call()


def test_nan_is_refused_before_the_prediction_type(series):
    f = CrossTargetForecaster(target_columns=[0], n_jobs=1).fit(series)
    bad = series[:5].copy()
    bad[2, 0] = np.nan
    with pytest.raises(Exception, match=_msg("TAVORITSLIBS0067E")):
        f.predict(bad, prediction_type="nonsense")


def test_sequential_failures_carry_the_model_error(series):
    f = CrossTargetForecaster(target_columns=[0, 1], n_jobs=1)
    with pytest.raises(Exception, match="TAVORITSLIBS0055E.*not fitted"):
        f.predict(series[:5])
    with pytest.raises(NotFittedError):
        f.predict()
    with pytest.raises(IndexError):
        f.predict_sliding_window(series[:5])
    with pytest.raises(IndexError):
        f.predict_proba()
    assert not hasattr(f, "ret_ans")
    f.fit(series)
    with pytest.raises(Exception, match="TAVORITSLIBS0055E") as raised:
        f.predict(series[:5, 0])  # 1-D data fails at the column selection
    assert isinstance(raised.value.__cause__, IndexError)


def test_multi_step_layout(series):
    f = CrossTargetForecaster(feature_columns=[0, 1, 4], target_columns=[1, 0],
                              prediction_win=3, n_jobs=1).fit(series[:70])
    new = series[70:]
    result = f.predict_multi_step_sliding_window(new, 3)
    assert result.shape == (len(new) * 3, 2)
    for k, t in enumerate([1, 0]):
        answer = f.trained_models[k].predict_multi_step_sliding_window(new[:, [t, 4]], 3)
        np.testing.assert_array_equal(result[:, k], answer.ravel())
        np.testing.assert_array_equal(f.ret_ans[k], answer)
    np.testing.assert_array_equal(f.predict_multi_step_sliding_window(new, 1),
                                  f.predict_sliding_window(new))


@pytest.mark.parametrize("predict", [
    lambda f, new, win: f.predict(new),
    lambda f, new, win: f.predict(new, prediction_type="sliding_window"),
    lambda f, new, win: f.predict_proba(new),
    lambda f, new, win: f.predict_multi_step_sliding_window(new, win),
], ids=["forecast", "sliding window", "intervals", "multi-step"])
@pytest.mark.parametrize("true", [True, np.True_])
def test_a_true_step_count_works_as_one(series, predict, true):
    def run(win):
        f = CrossTargetForecaster(target_columns=[0, 1], prediction_win=win, n_jobs=1)
        return predict(f.fit(series[:70]), series[70:], win)

    np.testing.assert_array_equal(run(true), run(1))


@pytest.mark.parametrize("prediction_win", [None, 2.0, "2"])
def test_multi_step_count_that_is_no_integer_is_a_type_error(series, prediction_win):
    f = CrossTargetForecaster(target_columns=[0, 1], prediction_win=2, n_jobs=1).fit(series[:70])
    with pytest.raises(TypeError, match="prediction_win"):
        f.predict_multi_step_sliding_window(series[70:], prediction_win)


@pytest.mark.parametrize("targets", [[0, 1], np.array([0, 1]), []])
@pytest.mark.parametrize("prediction_win", [None, 2.0, "2"])
def test_multi_step_before_fit_fails_at_the_model_lookup(series, targets, prediction_win):
    f = CrossTargetForecaster(target_columns=targets, n_jobs=1)
    with pytest.raises(IndexError):
        f.predict_multi_step_sliding_window(series, prediction_win)


def test_prediction_intervals(series):
    f = CrossTargetForecaster(target_columns=[3, 1], prediction_win=5, n_jobs=1)
    f.fit(series[:70])
    bounds = f.predict_proba()
    centre = f.predict()
    assert bounds.shape == (5, 2, 2)
    assert np.all(bounds[..., 0] < centre) and np.all(centre < bounds[..., 1])
    with_data = f.predict_proba(series[70:])
    np.testing.assert_array_equal(with_data[:, 0, :],
                                  f.trained_models[0].predict_interval(series[70:, 3]))


def test_predicts_from_several_threads(series):
    f = CrossTargetForecaster(target_columns=[0, 1, 2], prediction_win=4, n_jobs=1)
    f.fit(series[:60])
    windows = [series[60:60 + k] for k in range(1, 20)]
    expected = [f.predict(w) for w in windows]
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda w: f.predict(w), windows))
    for a, b in zip(expected, got):
        np.testing.assert_array_equal(a, b)


def test_macrodata_beats_last_value_and_parallel_matches_sequential(macro):
    train, test = macro
    runs = {}
    for n_jobs in (1, 2):
        f = CrossTargetForecaster(target_columns=[0, 1, 2, 3], trend="Difference",
                                  prediction_win=12, n_jobs=n_jobs).fit(train)
        assert len(f.trained_models) == 4
        assert all(hasattr(m, "lookback_win_") for m in f.trained_models)
        runs[n_jobs] = (f.predict(), f.predict_sliding_window(test),
                        f.predict(test, prediction_type="sliding_window"), f.predict_proba(),
                        f.predict(test[:8]))
    for sequential, parallel in zip(runs[1], runs[2]):
        np.testing.assert_array_equal(sequential, parallel)

    forecast, one_step = runs[1][0], runs[1][1]
    last_value = np.vstack([train[-1:], test[:-1]])
    one_step_wins = (np.abs(one_step - test).mean(axis=0)
                     < np.abs(last_value - test).mean(axis=0))
    horizon_wins = (np.abs(forecast - test[:12]).mean(axis=0)
                    < np.abs(train[-1] - test[:12]).mean(axis=0))
    assert one_step_wins.sum() >= 3 and horizon_wins.sum() >= 3


def test_parallel_path_under_the_threading_backend(series):
    """The per-target tasks run under the active joblib backend."""
    sequential = CrossTargetForecaster(target_columns=[0, 2, 4], n_jobs=1).fit(series)
    with parallel_backend("threading"):
        parallel = CrossTargetForecaster(target_columns=[0, 2, 4], n_jobs=3).fit(series)
        got = parallel.predict(series[:4]), parallel.predict_proba()
    np.testing.assert_array_equal(got[0], sequential.predict(series[:4]))
    np.testing.assert_array_equal(got[1], sequential.predict_proba())
    assert clone(parallel).get_params()["n_jobs"] == 3
