"""Estimators of the project and of scikit-learn wrapped as blocks: fitted and
queried on data-model series made from statsmodels data sets, they give the
bare estimators' numbers, and their parameters and saved estimators survive a
round trip."""
import numpy as np
import pytest
import statsmodels.api as sm
from sklearn.base import clone
from sklearn.linear_model import Ridge

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.klav.preprocessing import transformer
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting import T2RForecaster as T2RForecasterBlock
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors.klav_drift_outlier import DriftOutlier as DriftOutlierBlock
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors.klav_noise import Noise as NoiseBlock
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.klav_ts_standard_scaler import (
    TSStandardScaler as TSStandardScalerBlock,
)
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnPredictorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries, TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG
from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import FlatWindowEnsembler

# A search that finishes well inside its budget: one pipeline option, one model.
QUICK = dict(total_execution_time=0.2, execution_time_per_pipeline=0.1, dag_granularity="tiny",
             n_jobs=1, n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
             execution_platform="single_node_random_search")
ONE_OPTION = {"AutoEnsemble__num_options_per_pipeline_for_random_search": 1}


@block("3e5b8a10-6c2d-4f7e-9a41-0d8c2b6e7f01", "Flat window ensembler block", "0.0.1")
class FlatWindowEnsemblerBlock(SKLearnEstimatorMixin, SKLearnPredictorMixin):
    """Windowed ensembling forecaster of one series, columns named by label."""

    _WRAPPED_CLASS = FlatWindowEnsembler
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _TS_COL_PARAM = "time_column"


@block("3e5b8a10-6c2d-4f7e-9a41-0d8c2b6e7f02", "Standard scaler block", "0.0.1")
class ScalerBlock(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    """Standard scaling of labelled columns of one series."""

    _WRAPPED_CLASS = transformer.TSStandardScaler
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]


@block("3e5b8a10-6c2d-4f7e-9a41-0d8c2b6e7f03", "Ridge block", "0.0.1")
class RidgeBlock(SKLearnEstimatorMixin, SKLearnPredictorMixin):
    """Ridge regression on every value column of one series."""

    _WRAPPED_CLASS = Ridge
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = []


def settings(estimator):
    """Parameters by their text form (estimator-valued parameters are objects)."""
    return {key: repr(value) for key, value in estimator.get_params(deep=False).items()}


@pytest.fixture(scope="module")
def sunspots():
    return sm.datasets.sunspots.load_pandas().data.iloc[:120]


@pytest.fixture(scope="module")
def macro():
    return sm.datasets.macrodata.load_pandas().data


@pytest.fixture(scope="module")
def ensembler(sunspots):
    series = MultiTimeSeries(sunspots, timestamp_column="YEAR")
    fitted = FlatWindowEnsemblerBlock(feature_columns=["SUNACTIVITY"],
                                      target_columns=["SUNACTIVITY"], lookback_win=8, pred_win=3,
                                      **QUICK)
    fitted.set_params(**ONE_OPTION)
    return fitted.fit(series), series


def test_ensembler_block_forecasts_like_the_bare_estimator(ensembler, sunspots):
    fitted, series = ensembler
    assert isinstance(fitted, FlatWindowEnsemblerBlock)
    # Columns are named by label outside the call and by position inside it.
    assert fitted.get_params()["feature_columns"] == ["SUNACTIVITY"]
    assert fitted.get_params()["time_column"] == -1
    bare = FlatWindowEnsembler([1], [1], 8, 3, time_column=0, **QUICK)
    bare.set_params(**ONE_OPTION)
    bare.fit(sunspots.to_numpy())
    forecast = fitted.run(series)
    assert forecast.shape == (3, 1) and np.all(np.isfinite(forecast))
    np.testing.assert_allclose(forecast, bare.predict(sunspots.to_numpy()))
    assert fitted.block_value_col_name(None) == ["SUNACTIVITY"]


def test_blocks_clone_with_their_parameters(ensembler):
    fitted, _ = ensembler
    copy = clone(fitted)
    assert type(copy) is FlatWindowEnsemblerBlock
    assert settings(copy) == settings(fitted)
    assert copy._wrapped_model is not fitted._wrapped_model


def test_value_transformer_block_scales_like_the_bare_transformer(sunspots):
    series = MultiTimeSeries(sunspots, timestamp_column="YEAR")
    scaler = ScalerBlock(feature_columns=["SUNACTIVITY"], target_columns=["SUNACTIVITY"])
    scaled = scaler.fit(series).run(series)
    bare = transformer.TSStandardScaler(feature_columns=[0], target_columns=[0])
    values = sunspots[["SUNACTIVITY"]].to_numpy()
    np.testing.assert_allclose(scaled, bare.fit(values).transform(values))
    column = values[:, 0]
    np.testing.assert_allclose(scaled[:, 0], (column - column.mean()) / column.std())


def test_ridge_block_regresses_like_ridge(macro):
    features = MultiTimeSeries(macro, value_columns=["realcons", "realinv"])
    target = macro["realgdp"].to_numpy()
    fitted = RidgeBlock.train(features, alpha=0.5, y=target)
    assert fitted.get_params()["alpha"] == 0.5
    bare = Ridge(alpha=0.5).fit(macro[["realcons", "realinv"]].to_numpy(), target)
    np.testing.assert_allclose(fitted.predict(features),
                               bare.predict(macro[["realcons", "realinv"]].to_numpy()))


@pytest.mark.parametrize("name", ["ensembler", "ridge"])
def test_saved_estimator_artifact_round_trip(tmp_path, ensembler, macro, name):
    if name == "ensembler":
        fitted, series = ensembler
    else:
        series = MultiTimeSeries(macro, value_columns=["realcons", "realinv"])
        fitted = RidgeBlock(alpha=2.0).fit(series, y=macro["realgdp"].to_numpy())
    path = str(tmp_path / "model.pkl")
    fitted._save_artifacts(path)
    loaded = type(fitted)(**type(fitted)._load_artifacts(path))
    assert settings(loaded) == settings(fitted)
    np.testing.assert_array_equal(loaded.predict(series), fitted.predict(series))


def test_blocks_save_and_load_through_the_module_keeper(tmp_path, ensembler, macro, sunspots):
    fitted, series = ensembler
    scaler = ScalerBlock(feature_columns=["SUNACTIVITY"], target_columns=["SUNACTIVITY"])
    scaler.fit(series)
    features = MultiTimeSeries(macro, value_columns=["realcons", "realinv"])
    ridge = RidgeBlock.train(features, alpha=0.5, y=macro["realgdp"].to_numpy())
    for original, data, run in [(fitted, series, "predict"), (scaler, series, "transform"),
                                (ridge, features, "predict")]:
        directory = tmp_path / type(original).__name__
        original.save(str(directory))
        assert (directory / "artifacts" / "model.pkl").is_file()
        loaded = quelby_core.load(str(directory))
        assert type(loaded) is type(original)
        assert settings(loaded) == settings(original)
        np.testing.assert_array_equal(getattr(loaded, run)(data), getattr(original, run)(data))


def test_t2r_forecaster_block_on_a_labelled_series_round_trips(tmp_path):
    nile = sm.datasets.nile.load_pandas().data
    series = MultiTimeSeries(nile, timestamp_column="year")
    fitted = T2RForecasterBlock(target_columns=["volume"], lookback_win=5, prediction_win=2)
    forecast = fitted.fit(series).predict(series)
    bare = T2RForecaster(target_columns=[0], lookback_win=5, prediction_win=2, trend="Difference")
    values = nile[["volume"]].to_numpy()
    np.testing.assert_allclose(forecast, bare.fit(values).predict(values))
    np.testing.assert_allclose(fitted.predict_multi_step_sliding_window(series, 2),
                               bare.predict_multi_step_sliding_window(values, 2))
    loaded = quelby_core.load(fitted.save(str(tmp_path / "t2r")))
    assert loaded.get_params() == fitted.get_params()
    np.testing.assert_array_equal(loaded.predict(series), forecast)


@pytest.mark.parametrize("block_class", [TSStandardScalerBlock, NoiseBlock, DriftOutlierBlock])
def test_column_transformer_blocks_take_a_labelled_series(block_class, sunspots):
    # the wrapped transformers take one series: no key column is added to what they see
    series = MultiTimeSeries(sunspots, timestamp_column="YEAR")
    block_ = block_class(feature_columns=["SUNACTIVITY"], target_columns=["SUNACTIVITY"])
    out = block_.fit(series).transform(series)
    bare = block_class._WRAPPED_CLASS(feature_columns=[0], target_columns=[0])
    values = sunspots[["SUNACTIVITY"]].to_numpy()
    np.testing.assert_allclose(out, bare.fit(values).transform(values))
    assert block_.get_params()["feature_columns"] == ["SUNACTIVITY"]


def test_scaler_block_reads_a_frame_by_its_source_keywords_in_fit_and_transform(sunspots):
    sources = {VALUE_SOURCE_ARG: ["SUNACTIVITY"], TIMESTAMP_SOURCE_ARG: "YEAR"}
    scaler = TSStandardScalerBlock(feature_columns=["SUNACTIVITY"], target_columns=["SUNACTIVITY"])
    scaled = scaler.fit(sunspots, **sources).transform(sunspots, **sources)
    expected = scaler.transform(MultiTimeSeries(sunspots, timestamp_column="YEAR"))
    np.testing.assert_array_equal(scaled, expected)
    np.testing.assert_array_equal(scaler.run(sunspots, **sources), expected)
    refit = TSStandardScalerBlock(feature_columns=["SUNACTIVITY"], target_columns=["SUNACTIVITY"])
    np.testing.assert_array_equal(refit.fit_transform(sunspots, **sources), expected)
