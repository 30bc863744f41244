"""Bad column and ensemble settings given to the windowed estimators and to
BlendRegressor raise errors that name the setting."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler, FlatWindowEnsembler, KLAVTimeSeriesEstimator,
    LocalizedFlatWindowEnsembler)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten

SERIES = np.c_[5 + np.sin(np.arange(60.0) / 3), 3 + np.cos(np.arange(60.0) / 4)]


def plain(**settings):
    columns = dict(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4)
    columns.update(settings)
    return KLAVTimeSeriesEstimator([("w", Flatten([0, 1], [0, 1], lookback_win=4)),
                                    ("r", LinearRegression())], **columns)


# call, exception, message fragment
CASES = [
    pytest.param(lambda: plain(target_columns=None).fit(SERIES), TypeError,
                 "target_columns must be a list of column positions", id="targets-None"),
    pytest.param(lambda: plain(target_columns=5).fit(SERIES), TypeError,
                 "target_columns must be a list .* got 5", id="targets-int"),
    pytest.param(lambda: plain(look_ahead_fcolumns="a").fit(SERIES), TypeError,
                 "look_ahead_fcolumns must be None or a list", id="look-ahead-text"),
    pytest.param(lambda: DifferenceFlatWindowEnsembler(None, [0, 1], 4, 1), TypeError,
                 "feature_columns must be a list of column positions", id="ensembler-features-None"),
    pytest.param(lambda: LocalizedFlatWindowEnsembler([0, 1], [0, 1], None, 1), TypeError,
                 "lookback_win must be an integer", id="ensembler-lookback-None"),
    pytest.param(lambda: FlatWindowEnsembler([0, 1], [0, 1], None, 1), TypeError,
                 "lookback_win must be an integer", id="flat-ensembler-lookback-None"),
    pytest.param(lambda: BlendRegressor(n_leaders_for_ensemble=0).fit(SERIES, SERIES[:, 0]),
                 ValueError, "n_leaders_for_ensemble must be a positive integer, got 0",
                 id="blend-leaders-0"),
    pytest.param(lambda: BlendRegressor(n_leaders_for_ensemble="a").fit(SERIES, SERIES[:, 0]),
                 ValueError, "n_leaders_for_ensemble must be a positive integer", id="blend-leaders-text"),
    pytest.param(lambda: BlendRegressor(n_estimators_for_pred_interval=0).fit(SERIES, SERIES[:, 0]),
                 ValueError, "n_estimators_for_pred_interval must be a positive integer",
                 id="blend-estimators-0"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_settings_name_the_setting(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


@pytest.mark.parametrize("cls", [FlatWindowEnsembler, LocalizedFlatWindowEnsembler,
                                 DifferenceFlatWindowEnsembler])
def test_ensemblers_are_built_without_target_columns(cls):
    ensembler = cls([0, 1], [], 4, 2)
    assert ensembler.target_columns == [] and ensembler.steps[0][1].target_col_index == []


def test_no_target_columns_fail_where_per_series_predictions_are_regrouped():
    # the steps forecast both series; with no target columns of its own the
    # estimator fits, and a forecast of several steps cannot regroup its rows
    from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
        LocalizedFlatten)
    est = KLAVTimeSeriesEstimator(
        [("w", LocalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=2)),
         ("r", LinearRegression())], [0, 1], [], lookback_win=4, pred_win=2).fit(SERIES)
    with pytest.raises(ZeroDivisionError):
        est.predict(SERIES)


def _model(steps, **settings):
    columns = dict(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4)
    columns.update(settings)
    return KLAVTimeSeriesEstimator(steps, **columns)


FLATTEN = ("w", Flatten([0, 1], [0, 1], lookback_win=4))
WITH_NAN = np.where(np.arange(60)[:, None] == 7, np.nan, SERIES)


# the model's own checks of a fit (value scheme name, steps) come before the
# checks of its column and window settings and of missing values
@pytest.mark.parametrize("make, X, code", [
    pytest.param(lambda: _model([("r", LinearRegression())], target_columns=None), SERIES,
                 "TAVORITSLIBS0043E", id="no-step-before-targets-None"),
    pytest.param(lambda: _model([FLATTEN, ("r", 5)], look_ahead_fcolumns="a"), SERIES,
                 "TAVORITSLIBS0044E", id="bad-regressor-before-look-ahead-text"),
    pytest.param(lambda: _model([FLATTEN, ("r", LinearRegression())], lookback_win=-1,
                                data_transformation_scheme="cube"), SERIES,
                 "TAVORITSLIBS0042E", id="unknown-scheme-before-lookback"),
    pytest.param(lambda: _model([("r", LinearRegression())]), WITH_NAN,
                 "TAVORITSLIBS0043E", id="no-step-before-nan"),
    pytest.param(lambda: FlatWindowEnsembler([0, 1], [0, 1], 4, 1, data_transformation_scheme="cube",
                                             ).set_params(lookback_win=None), SERIES,
                 "TAVORITSLIBS0042E", id="ensembler-unknown-scheme-before-lookback"),
])
def test_fit_runs_the_models_own_checks_first(make, X, code):
    with pytest.raises(Exception, match=code):
        make().fit(X)
