"""The data library's package root and its process-wide context."""
import subprocess
import sys

import numpy as np
import pytest

from tavori_ts_libs._native import forecasting as native
from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures import context


def test_package_root_imports_without_side_effects():
    code = ("import sys, os; before = dict(os.environ); "
            "import tavori_ts_libs.deps.zolt as z; "
            "assert dict(os.environ) == before; "
            "assert 'tavori_ts_libs._native' not in sys.modules, 'engine loaded at import'; "
            "assert callable(z.forecasters.hws) and callable(z._get_context)")
    subprocess.run([sys.executable, "-c", code], check=True)


def test_one_context_per_process():
    tsc = zolt._get_context()
    assert tsc is zolt._get_context() is context.get_or_create()
    assert tsc.java_bridge._tsc is tsc
    assert tsc.java_bridge_is_default is True


def test_package_tree_resolves_engine_classes():
    models = zolt._get_context().packages.series_prep.forecasting.models
    assert models.ForecastingModel is native.ForecastingModel
    assert models.Interpolator is native.Interpolator
    assert zolt._get_context().packages.series_prep.forecasting.seasonality.SeasonPicker is native.SeasonPicker
    assert "models" in dir(zolt._get_context().packages.series_prep.forecasting)
    assert zolt._get_context().packages.java.util.ArrayList is list
    with pytest.raises(AttributeError, match="forecasting.nothing"):
        zolt._get_context().packages.series_prep.forecasting.nothing


def test_bridge_converts_host_values():
    bridge = zolt._get_context().java_bridge
    arr = bridge.convert_to_primitive_java_array([1, 2.5, np.float32(3)], float)
    assert arr.dtype == np.float64 and arr.flags.c_contiguous
    np.testing.assert_array_equal(arr, [1.0, 2.5, 3.0])
    assert list(bridge.convert_to_primitive_java_array(["a", 1], str)) == ["a", "1"]
    converted = bridge.convert_to_java_map({"k": [np.int64(1), {"x": np.float64(2.0)}]})
    assert converted == {"k": [1, {"x": 2.0}]} and type(converted["k"][0]) is int
    assert bridge.convert_to_java_set([1, 1, 2]) == {1, 2}
    with pytest.raises(TypeError):
        bridge.convert_to_primitive_java_array([1], complex)
    # a single row or column is one array; a table is not silently laid end to end
    np.testing.assert_array_equal(bridge.convert_to_primitive_java_array(np.ones((3, 1)), float), np.ones(3))
    with pytest.raises(ValueError, match=r"one-dimensional .* got shape \(3, 2\)"):
        bridge.convert_to_primitive_java_array(np.ones((3, 2)), float)


@pytest.mark.parametrize("values, element_type, match", [
    ([1.7, 2.0], int, "values: 1.7 is not a whole number"),
    ([2**64], int, "values: .* do not fit"),
    ([np.nan], int, "values: nan is not a whole number"),
    (["a"], float, "values: could not convert"),
])
def test_primitive_array_refuses_values_it_would_change(values, element_type, match):
    with pytest.raises(ValueError, match=match):
        zolt._get_context().java_bridge.convert_to_primitive_java_array(values, element_type)


def test_bridge_instance_test_and_callbacks():
    bridge = zolt._get_context().java_bridge
    model = zolt.forecasters.arma()
    name = "com.xqv.research.series_prep.forecasting.models.ForecastingModel"
    assert bridge.is_instance_of_java_class(model, name)
    assert not bridge.is_instance_of_java_class(object(), name)
    assert not bridge.is_instance_of_java_class(model, "com.xqv.research.series_prep.no.Such")
    impl = bridge.java_implementations
    assert impl.FilterFunction(lambda v: v > 1)(2) is True
    assert impl.UnaryMapFunction(lambda v: v * 2)(3) == 6
    with pytest.raises(TypeError):
        impl.UnaryMapFunction(3)
