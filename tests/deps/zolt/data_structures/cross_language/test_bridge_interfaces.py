"""The abstract bridge interfaces and the context's implementations of them."""
import inspect
import types

import numpy as np
import pytest

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.cross_language.Converters import Converters
from tavori_ts_libs.deps.zolt.data_structures.cross_language.Packages import Packages

OPERATIONS = ["from_df_to_ts", "from_numpy_to_ts", "from_df_observations_to_mts", "from_df_instants_to_mts",
              "from_numpy_to_mts", "bound_ts_to_numpy", "bound_ts_to_df", "bound_mts_to_numpy", "bound_mts_to_df"]


def test_packages_needs_both_trees():
    class OnlyJava(Packages):
        java = property(lambda self: "java")

    class Both(OnlyJava):
        series_prep = property(lambda self: "series_prep")

    with pytest.raises(TypeError):
        Packages()
    with pytest.raises(TypeError):
        OnlyJava()
    assert (Both().java, Both().series_prep) == ("java", "series_prep")
    assert isinstance(zolt._get_context().packages, Packages)


def test_converters_needs_all_nine_and_keeps_the_bridge():
    with pytest.raises(TypeError):
        Converters(types.SimpleNamespace(_tsc="tsc"))
    Full = type("Full", (Converters,), {name: lambda self, *a, **k: None for name in OPERATIONS})
    bridge = types.SimpleNamespace(_tsc="tsc")
    c = Full(bridge)
    assert c._java_bridge is bridge and c._tsc == "tsc"
    with pytest.raises(AttributeError):
        Full(object())


def test_abstract_bodies_return_none_and_check_arguments():
    assert Converters.bound_mts_to_df(None, "mts") is None
    assert Converters.from_df_to_ts(None, "df", value_column="v") is None
    with pytest.raises(TypeError):
        Converters.from_df_observations_to_mts(None, "df")


def test_context_converters_and_multi_series_not_offered_yet():
    converters = zolt._get_context().java_bridge.converters
    assert isinstance(converters, Converters) and converters._tsc is zolt._get_context()
    with pytest.raises(NotImplementedError, match="from_numpy_to_mts: multiple time series"):
        converters.from_numpy_to_mts(np.zeros((2, 2)))
    bound = converters.from_numpy_to_ts(np.array([3.0, 4.0])).materialize()
    np.testing.assert_array_equal(converters.bound_ts_to_numpy(bound), [3.0, 4.0])


@pytest.mark.parametrize("name", OPERATIONS)
def test_context_converters_take_the_argument_lists_of_the_interface(name):
    implementation = type(zolt._get_context().java_bridge.converters)
    assert inspect.signature(getattr(implementation, name)) == inspect.signature(getattr(Converters, name))
    with pytest.raises(TypeError):
        getattr(implementation, name)(None, None, *[None] * 6, surplus=None)


def test_engine_classes_below_series_prep():
    from tavori_ts_libs._native import series as native
    core = zolt._get_context().packages.series_prep.core
    assert core.observation.Observation is native.Observation
    assert (core.utils.Pair, core.utils.TRS) == (native.Pair, native.TRS)
    assert core.stats.SummaryStatistics is native.SummaryStatistics
