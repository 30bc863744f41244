import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs import Inputdata, mts, tes


def test_new_containers():
    seq = tes()
    assert list(seq.get_datadict().items()) == [("dm", None), ("ts", None)]
    with pytest.raises(KeyError, match="eid"):
        seq.get_eid()
    for cls in (mts, Inputdata):
        c = cls()
        assert c.get_datadict() == {"dm": None} and not hasattr(c, "get_ts")
    assert tes().get_datadict() is not seq.get_datadict()


@pytest.mark.parametrize("make,shape,dtype", [
    (lambda c: c.create_dm(4, 3), (4, 3), np.float64),
    (lambda c: c.create_dm(4, 3, 2), (4, 6), np.float64),
    (lambda c: c.create_dm3d(4, 3, 2), (4, 3, 2), np.float64),
    (lambda c: c.create_dm(4, 3, dtype=int), (4, 3), np.int_),
])
def test_allocators(make, shape, dtype):
    c = tes()
    make(c)
    assert c.get_dm().shape == shape and c.get_dm().dtype == dtype and not c.get_dm().any()


def test_columns():
    seq = tes()
    seq.create_ts(5)
    seq.create_eid(5)
    assert seq.get_ts().shape == (5, 1) and seq.get_eid().dtype == np.int_
    seq.set_ts([])
    assert seq.get_ts().shape == (0, 1) and seq.get_ts().dtype == np.float64
    seq.set_ts(np.array([[1, 2, 3], [4, 5, 6]]))
    np.testing.assert_array_equal(seq.get_ts()[:, 0], [1, 2, 3, 4, 5, 6])
    source = np.array([1.0, 2.0])
    seq.set_ts(source)
    source[0] = 9.0
    assert seq.get_ts()[0, 0] == 9.0
    seq.set_eid([1, 2, 3])
    with pytest.raises(AttributeError):
        seq.set_eid((1, 2))
    assert seq.get_eid().shape == (3, 1)
