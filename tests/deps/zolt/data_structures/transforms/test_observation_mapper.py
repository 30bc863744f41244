"""The observation mapper maps each observation of a range through a host callable."""
import numpy as np
import pytest

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.transforms import UnaryTransform
from tavori_ts_libs.deps.zolt.data_structures.transforms.ObservationMapper import ObservationMapper


@pytest.fixture
def ts():
    return zolt._get_context().java_bridge.converters.from_numpy_to_ts(np.array([1.0, 2.0, 3.0, 4.0, 5.0]))


def test_identity_keeps_the_observations_of_the_range(ts):
    mapper = ObservationMapper(lambda o: o)
    assert isinstance(mapper, UnaryTransform)
    result = mapper.evaluate(ts, 1, 3, True)
    assert [(o.time_tick, o.value) for o in result] == [(o.time_tick, o.value) for o in ts.materialize(1, 3, True)]
    assert [(o.time_tick, o.value) for o in result] == [(1, 2.0), (2, 3.0), (3, 4.0)]


def test_empty_range_gives_an_empty_collection(ts):
    assert len(ObservationMapper(lambda o: o).evaluate(ts, 10, 20, True)) == 0


def test_error_of_f_stops_after_the_failing_call(ts):
    calls = []

    def f(o):
        calls.append(o.time_tick)
        if len(calls) == 2:
            raise RuntimeError("bad observation")
        return o

    with pytest.raises(RuntimeError, match="bad observation"):
        ObservationMapper(f).evaluate(ts, None, None, False)
    assert calls == [0, 1]


def test_series_transform_makes_a_new_series_of_mapped_values(ts):
    out = ts.transform(ObservationMapper(lambda o: o(o.time_tick, str(o.value))))
    assert out.to_df()["value"].tolist() == ["1.0", "2.0", "3.0", "4.0", "5.0"]
    assert ts.to_df()["value"].tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
