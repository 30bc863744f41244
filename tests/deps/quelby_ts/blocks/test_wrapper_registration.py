"""Registration of the wrapper modules, the runtime exclusion list and the
z-score block's statistics."""
import numpy as np
import pytest

from tavori_ts_libs.deps.quelby_core import MODULE_REGISTRY
from tavori_ts_libs.deps.quelby_core.module_keeper import WORKFLOW_REGISTRY
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting import qlix_l2f, qlix_linear_regression
from tavori_ts_libs.deps.quelby_ts.blocks.transformers import (
    klav_advanced_summary_statistics,
    klav_flatten,
    zolt_segmenters,
    zolt_transformers,
)
from tavori_ts_libs.deps.quelby_ts.toolkit import runtime_catalog
from tavori_ts_libs.deps.quelby_ts.toolkit.model_selection import (
    klav_extreme_outlier,
    klav_flat_line_outlier,
)
from tavori_ts_libs.deps.quelby_ts.workflows.anomaly_detection import klav_window_ad

ZSCORE_ID = "99f002b3-9a6d-4fbf-b89f-be276d2364by"


@pytest.mark.parametrize("module, name, module_id", [
    (klav_flatten, "Flatten", "36c9b8bd-7c8c-4c59-9629-1d961f7359e3"),
    (klav_advanced_summary_statistics, "AdvancedSummaryStatistics",
     "45b1e6bb-8a62-4f32-8d4d-7f519686e6e4"),
    (qlix_linear_regression, "LinearRegression", "27757ceb-876b-42ae-8976-bc16a1a7f672"),
    (qlix_l2f, "NormedL2F", "a73fa4e8-5c41-11ec-8cef-acde48001122"),
    (zolt_transformers, "ZScore", ZSCORE_ID),
    (zolt_segmenters, "Regression", "99f002b3-9a6d-4fbf-b89f-be276d2364bz"),
    (klav_window_ad, "WindowAD", "2621e121-16d9-4384-82c8-3228a165bb9e"),
])
def test_registered_under_its_id(module, name, module_id):
    cls = getattr(module, name)
    assert MODULE_REGISTRY[module_id] is cls
    assert (getattr(cls, "BLOCK_CLASS", None) or cls.WORKFLOW_CLASS) == f"{module.__name__}.{name}"


def test_workflow_and_cross_validators():
    assert WORKFLOW_REGISTRY[klav_window_ad.WindowAD.MODULE_ID] is klav_window_ad.WindowAD
    assert klav_window_ad.RANDOM_STATE == 42
    for cls in (klav_extreme_outlier.ExtremeOutlier, klav_flat_line_outlier.FlatLineOutlier):
        assert not hasattr(cls, "MODULE_ID") and cls not in MODULE_REGISTRY.values()
        assert cls._WRAPPED_CLASS.__name__ == cls.__name__
    assert klav_flatten.Flatten.__doc__.startswith("\nBlock implementation that wraps ")


def test_runtime_exclusion_list():
    assert runtime_catalog.get_excluded_modules() == []
    assert runtime_catalog.get_excluded_modules(exclude_id=[ZSCORE_ID], return_detail=True) == [
        (ZSCORE_ID, "transformers", zolt_transformers.ZScore.BLOCK_CLASS, "Z normalization")]
    excluded = runtime_catalog.get_excluded_modules(exclude_prefix=runtime_catalog.EXCLUDE_PREFIX)
    kept = runtime_catalog.get_excluded_modules(exclude_prefix=runtime_catalog.EXCLUDE_PREFIX,
                                                complement=True)
    assert klav_flatten.Flatten.MODULE_ID in excluded
    assert qlix_l2f.NormedL2F.MODULE_ID in excluded
    for cls in (zolt_transformers.ZScore, klav_window_ad.WindowAD,
                klav_advanced_summary_statistics.AdvancedSummaryStatistics):
        assert cls.MODULE_ID in kept
    assert set(excluded).isdisjoint(kept)
    assert runtime_catalog.get_excluded_modules(exclude_task=runtime_catalog.EXCLUDE_TASK,
                                                exclude_id=["not registered"]) == [
        entry[0] for entry in runtime_catalog.get_excluded_modules(complement=True,
                                                                   return_detail=True)
        if entry[1] in runtime_catalog.EXCLUDE_TASK]


@pytest.mark.parametrize("attribute", ["BLOCK_CLASS", "WORKFLOW_CLASS"])
def test_runtime_exclusion_list_refuses_a_class_path_of_none(monkeypatch, attribute):
    # None is read like any other path that is not text.
    monkeypatch.setitem(MODULE_REGISTRY, "none-path", type("Odd", (), {attribute: None}))
    with pytest.raises(TypeError):
        runtime_catalog.get_excluded_modules()


LEARNT = "learnt"
# One series learns its deviation through the library's reducer (sample form); a
# multi-series pools its values (population form).
SERIES = {"single": (np.array([1.0, 2, 3, 4]), np.std([1, 2, 3, 4], ddof=1)),
          "multi": (np.array([[1.0, 3], [2, 4]]), np.std([1, 2, 3, 4]))}


@pytest.mark.parametrize("kind", sorted(SERIES))
@pytest.mark.parametrize("given, want", [
    ({}, (2.5, LEARNT)),
    ({"mean": 0}, (0, LEARNT)),                      # a given 0 is not replaced by the data's mean
    ({"mean": 5.0, "sd": 0.0}, (5.0, 0.0)),          # nor a given deviation of 0
    ({"mean": "", "sd": []}, (2.5, LEARNT)),         # other false values are learnt
    ({"mean": None, "sd": ()}, (2.5, LEARNT)),
])
def test_zscore_keeps_a_given_zero_instead_of_ignoring_it(kind, given, want):
    series, learnt_sd = SERIES[kind]
    block = zolt_transformers.ZScore.train(series, **given)
    want = (want[0], learnt_sd if want[1] == LEARNT else want[1])
    assert (block.get_params()["mean"], block.get_params()["sd"]) == pytest.approx(want)


def test_zscore_pools_a_multi_series_and_centres_a_constant_one():
    pooled = zolt_transformers.ZScore.train(np.array([[1.0, 3], [2, 5]]))
    assert pooled.get_params() == pytest.approx({"mean": 2.75, "sd": 1.479019945774904})
    constant = zolt_transformers.ZScore.train(np.full(4, 7.0))
    assert constant.get_params()["sd"] == 0
    np.testing.assert_array_equal(constant.run(np.full(4, 7.0)).materialize().values, 0)
    with pytest.raises(ValueError, match="sd must be zero or positive"):
        zolt_transformers.ZScore(mean=0, sd=-1).run(np.ones(3))


@pytest.mark.parametrize("args, extra, use_relative", [
    ((0.5, 2), (), False),
    ((0.5, 2, True, 7), (7,), True),
])
def test_regression_passes_extra_positional_arguments_to_the_base(args, extra, use_relative, tmp_path):
    from tavori_ts_libs.deps import quelby_core
    block = zolt_segmenters.Regression(*args)
    assert block._args == extra
    assert block.get_params() == {"max_error": 0.5, "skip": 2, "use_relative": use_relative}
    loaded = quelby_core.load(block.save(str(tmp_path / "saved")))
    assert type(loaded) is zolt_segmenters.Regression
    assert (loaded._args, loaded.get_params()) == (block._args, block.get_params())


@pytest.mark.parametrize("make", [lambda: zolt_segmenters.Regression(1.0, 1),
                                  lambda: zolt_transformers.ZScore(mean=1.0, sd=2.0)],
                         ids=["Regression", "ZScore"])
def test_blocks_pickled_before_positional_arguments_were_kept_still_run(make):
    import pickle
    block = make()
    series = np.sin(np.arange(40) / 4.0)
    expected = repr(block), str(block.run(series))
    del block._args  # the state an earlier release pickled
    restored = pickle.loads(pickle.dumps(block))
    assert (repr(restored), str(restored.run(series))) == expected


def test_settings_the_segmenter_does_not_take_are_named_when_it_runs():
    with pytest.raises(TypeError, match=r"Regression: the settings do not fit regression\(max_error, skip, "
                                        r"use_relative=False\): multiple values for argument 'max_error'"):
        zolt_segmenters.Regression(0.5, 2, True, 7).transform(np.arange(10.0))
