"""Every block of the block package on a real series with injected anomalies:
it fits, saves and loads through the module keeper, and the loaded block
answers like the fitted one; the anomaly blocks rank the injected rows above
the rest.

``BLOCK_CASES`` is the table: (module path, factory) pairs.  A factory gets
the spiked series and returns (fitted block, function of a block giving its
answer on the series, whether that answer is an anomaly score).
"""
import importlib
import os

import numpy as np
import pytest
from statsmodels.datasets import elnino

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.klav.series_prep.augmentor._spread_outlier import SpreadOutlier

N_SPIKES = 3
ROOT = "tavori_ts_libs.deps.quelby_ts."


@pytest.fixture(scope="module")
def spiked():
    """Monthly sea temperatures; the augmentor magnifies twelvefold the step
    into three rows (one-row segments at the largest steps of the later
    half), which makes them spikes."""
    y = elnino.load_pandas().data.iloc[:, 1:].values.ravel()[:240].astype(float)
    steps = np.abs(np.diff(y[120:]))
    rows = [120 + 1 + int(i) for i in np.argsort(steps)[::-1][:N_SPIKES]]
    x = SpreadOutlier(timestamps=[(r, r + 1) for r in rows], outlier_factor=12).transform(y[:, None])
    truth = np.zeros(len(y), dtype=bool)
    truth[rows] = True
    return x, truth


def _module(path):
    return importlib.import_module(ROOT + path)


def _flatten(x):
    block = _module("blocks.transformers.klav_flatten").Flatten(lookback_win=4).fit(x)
    return block, lambda b: np.hstack(b.transform(x)), False


def _summary(x):
    block = _module("blocks.transformers.klav_advanced_summary_statistics").AdvancedSummaryStatistics(
        feature_columns=[0], target_columns=[0], lookback_win=6).fit(x)
    return block, lambda b: np.hstack(b.transform(x)), False


def _linear_regression(x):
    block = _module("blocks.forecasting.qlix_linear_regression").LinearRegression(
        lookback_window=6, prediction_horizon=3).fit(x)
    return block, lambda b: b.predict(x), False


def _l2f(x):
    block = _module("blocks.forecasting.qlix_l2f").NormedL2F(
        lookback_window=6, prediction_horizon=3).fit(x)
    return block, lambda b: b.predict(x), False


def _window_ad(x):
    block = _module("workflows.anomaly_detection.klav_window_ad").WindowAD(lookback_win=2).fit(x)
    return block, lambda b: b.anomaly_score(x), True


def _z_score(x):
    block = _module("blocks.transformers.zolt_transformers").ZScore.train(x)
    return block, lambda b: np.asarray(b.run(x).materialize().values), True


def _segments(x):
    block = _module("blocks.transformers.zolt_segmenters").Regression(1.0, 1)
    return block, lambda b: np.array([s[:5] for s in b.run(x)]), False


# Extend with further blocks: (module path under quelby_ts, factory).
BLOCK_CASES = [
    ("blocks.transformers.klav_flatten", _flatten),
    ("blocks.transformers.klav_advanced_summary_statistics", _summary),
    ("blocks.forecasting.qlix_linear_regression", _linear_regression),
    ("blocks.forecasting.qlix_l2f", _l2f),
    ("workflows.anomaly_detection.klav_window_ad", _window_ad),
    ("blocks.transformers.zolt_transformers", _z_score),
    ("blocks.transformers.zolt_segmenters", _segments),
]


@pytest.mark.parametrize("path, factory", BLOCK_CASES, ids=[c[0] for c in BLOCK_CASES])
def test_block_fits_saves_loads_and_ranks(path, factory, spiked, tmp_path):
    x, truth = spiked
    block, answer, is_score = factory(x)
    loaded = quelby_core.load(block.save(str(tmp_path / "saved")))
    assert type(loaded) is type(block)
    np.testing.assert_allclose(answer(loaded), answer(block))
    if is_score:
        score = np.abs(np.asarray(answer(block), dtype=float).ravel())
        # every injected row scores above the 90th percentile of the others
        assert score[truth].min() > np.quantile(score[~truth], 0.9)


def test_window_workflow_saves_its_workflow_identity(spiked, tmp_path):
    from tavori_ts_libs.deps.quelby_core.module import ModuleConfig
    block, _, _ = _window_ad(spiked[0])
    config = ModuleConfig.load(block.save(str(tmp_path / "saved")))
    cls = type(block)
    assert {key: config[key] for key in ("module_id", "name", "version", "workflow_class", "workflow_id")} == {
        "module_id": cls.MODULE_ID, "name": cls.WORKFLOW_NAME, "version": "0.0.1",
        "workflow_class": cls.__module__ + ".WindowAD", "workflow_id": cls.WORKFLOW_ID}
    assert sorted(os.listdir(tmp_path)) == ["saved"]  # staged beside it, then renamed


@pytest.mark.parametrize("name, inject", [
    ("klav_extreme_outlier.ExtremeOutlier", lambda x, truth: x),
    ("klav_flat_line_outlier.FlatLineOutlier", None),
])
def test_cross_validators_rank_injected_rows(name, inject, spiked):
    x, truth = spiked
    if inject is None:  # a flat run is the anomaly of the flat-line labeller
        x = x.copy()
        truth = np.zeros(len(x), dtype=bool)
        truth[60:70] = True
        x[60:70] = x[60]
    module, cls = name.split(".")
    model = getattr(_module("toolkit.model_selection." + module), cls)().fit(x)
    score = model.anomaly_score(x)
    assert score[truth].min() > score[~truth].max()
    assert (model.predict(x)[truth] == -1).all()


def test_cross_validation_takes_labels_as_a_column_too(spiked):
    x, truth = spiked
    labels = np.where(truth, -1, 1)
    validator = _module("toolkit.model_selection.klav_extreme_outlier").ExtremeOutlier()
    scores = validator.cross_validate(x, labels)
    assert validator.cross_validate(x, labels[:, None]) == scores and all(0 <= s <= 1 for s in scores)
    with pytest.raises(ValueError, match="y: one label per row"):
        validator.cross_validate(x, np.stack([labels, labels], axis=1))


def test_window_workflow_scores_a_frame_read_by_its_source_keywords(spiked):
    import pandas as pd
    from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries
    from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG
    x, _ = spiked
    frame = pd.DataFrame({"month": np.arange(len(x)), "temp": x[:, 0]})
    sources = {VALUE_SOURCE_ARG: ["temp"], TIMESTAMP_SOURCE_ARG: "month"}
    workflow = _module("workflows.anomaly_detection.klav_window_ad").WindowAD(
        lookback_win=2, feature_columns=["temp"], target_columns=["temp"]).fit(frame, **sources)
    expected = workflow.anomaly_score(MultiTimeSeries(frame, timestamp_column="month", value_columns=["temp"]))
    np.testing.assert_array_equal(workflow.anomaly_score(frame, **sources), expected)
