"""KLAVTimeSeriesEstimator: the estimator's own checks come before the checks
added for an unfitted estimator or a changed ``pred_win``; inputs that are no
arrays fail where the window predictions read them; the recursive
sliding-window prediction gives each window's own forecast also for a final
regressor whose predictions depend on their batch and for a class that
predicts windows its own way."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten
from tavori_ts_libs.utils.messages.messages import Messages


def catalogue(message_id, *args):
    return Messages.get_message(*args, message_id=message_id)


@pytest.fixture
def series():
    t = np.arange(40.0)
    return np.c_[5 + np.sin(t / 3) + 0.05 * t, 3 + np.cos(t / 4), 1 + 0.1 * t]


def make(cls=KLAVTimeSeriesEstimator, final=None, lookback=3, **kw):
    step = Flatten([0, 1], [0, 1], lookback_win=lookback, pred_win=kw.get("pred_win", 1))
    return cls([("w", step), ("r", final or LinearRegression())], [0, 1], [0, 1],
               lookback_win=lookback, **kw)


def _with_nan(series):
    bad = series.copy()
    bad[5, 0] = np.nan
    return bad


def _pred_win_zero(series):
    est = make().fit(series)
    est.pred_win = 0
    return est.predict(series, prediction_type="sliding_window")


def _pred_win_two_no_strategy(series):
    est = make().fit(series)
    est.pred_win = 2
    return est.predict(series, prediction_type="sliding_window")


def _look_ahead_list(series):
    step = Flatten([0], [0], look_ahead_fcol_index=[2], lookback_win=3, pred_win=2)
    est = KLAVTimeSeriesEstimator([("w", step), ("r", LinearRegression())], [0], [0],
                                  look_ahead_fcolumns=[2], lookback_win=3, pred_win=2,
                                  multistep_prediction_win=2,
                                  multistep_prediction_strategy="multioutput")
    return est.fit(series).predict(series, supporting_features=[[1.0], [2.0]])


def _proba_of_unfitted_plain_regressor(series):
    est = make(estimator=LinearRegression())
    return est.predict_proba(series)


# call on the series fixture, exception type, exact text (None: any)
@pytest.mark.parametrize("call, error, text", [
    pytest.param(_pred_win_zero, Exception,
                 catalogue("TAVORITSLIBS0046E", "sliding_window"), id="pred-win-0-sliding"),
    pytest.param(_pred_win_two_no_strategy, Exception, catalogue("TAVORITSLIBS0051E"),
                 id="pred-win-changed-no-strategy"),
    pytest.param(lambda s: make().predict(_with_nan(s)), Exception,
                 catalogue("TAVORITSLIBS0067E"), id="unfitted-nan"),
    pytest.param(lambda s: make().predict(s, prediction_type="bogus"), Exception,
                 catalogue("TAVORITSLIBS0046E", "bogus"), id="unfitted-unknown-type"),
    pytest.param(lambda s: make().predict(s[:2]), Exception,
                 catalogue("TAVORITSLIBS0047E", "3", "2"), id="unfitted-too-few-rows"),
    pytest.param(lambda s: make(multistep_prediction_win=3).predit_recursive_multi_step(
        _with_nan(s)[:6]), Exception, catalogue("TAVORITSLIBS0048E", "3", "6"),
        id="window-rows-before-nan"),
    pytest.param(_proba_of_unfitted_plain_regressor, Exception,
                 catalogue("TAVORITSLIBS0053E"), id="interval-final-step-first"),
    pytest.param(_look_ahead_list, AttributeError, None, id="look-ahead-values-list"),
    pytest.param(lambda s: make().fit(s).predict_sliding_window(s.tolist()), AttributeError,
                 None, id="sliding-window-list"),
    pytest.param(lambda s: make(multistep_prediction_win=2).fit(s)
                 .predit_recursive_multi_step(s[:3].tolist()), AttributeError, None,
                 id="recursive-window-list"),
])
def test_own_checks_first_and_arrays_only(series, call, error, text):
    with pytest.raises(error) as err:
        call(series)
    if text is not None:
        assert str(err.value) == text


def test_unfitted_recursive_sliding_is_not_fitted(series):
    est = make(multistep_prediction_strategy="recursive", multistep_prediction_win=2)
    with pytest.raises(TypeError):
        est.predict_multi_step_sliding_window(series)


def test_changed_pred_win_still_refused_at_prediction(series):
    est = make().fit(series)
    est.pred_win = 2
    est.multistep_prediction_strategy = "multioutput"
    with pytest.raises(ValueError, match="fitted with pred_win 1"):
        est.predict(series, prediction_type="sliding_window")


class BatchShiftedRegression(LinearRegression):
    """A regressor whose prediction of a row depends on the other rows predicted
    with it (shifted by the batch's mean first feature)."""

    def predict(self, X):
        return super().predict(X) + 0.1 * np.asarray(X)[:, :1].mean()


class OffsetSlidingWindow(KLAVTimeSeriesEstimator):
    """A class that predicts its windows its own way (offset by 1)."""

    def predict_sliding_window(self, X):
        out = np.array(super().predict_sliding_window(X), dtype=object)
        known = out != None  # noqa: E711
        out[known] = out[known] + 1.0
        return out


def window_by_window(est, X, n_steps, lookback):
    """Each window's recursive forecast, one window and step at a time."""
    rows = []
    for i in range(lookback, X.shape[0] - n_steps + 1):
        window = X[i - lookback:i].copy()
        for _ in range(n_steps):
            block = np.concatenate((window, np.zeros((1, X.shape[1]))))
            step = np.asarray(est.predict_sliding_window(block)[lookback:], dtype=float)[0]
            rows.append(step)
            fed = np.zeros((1, X.shape[1]))
            fed[0, [0, 1]] = step
            window = np.concatenate((window[1:], fed))
    return np.asarray(rows)


@pytest.mark.parametrize("cls, final", [
    pytest.param(KLAVTimeSeriesEstimator, BatchShiftedRegression(), id="batch-dependent-model"),
    pytest.param(OffsetSlidingWindow, LinearRegression(), id="own-window-predictions"),
])
def test_recursive_sliding_windows_each_forecast_alone(series, cls, final):
    X = series[:, :2]
    est = make(cls, final=final, multistep_prediction_strategy="recursive",
               multistep_prediction_win=3)
    est.steps[0][1].feature_col_index = [0, 1]
    est.fit(X)
    got = est.predict_multi_step_sliding_window(X)
    expected = window_by_window(est, X, 3, 3)
    assert got.shape == expected.shape
    np.testing.assert_allclose(np.asarray(got, dtype=float), expected, rtol=1e-10, atol=1e-10)
