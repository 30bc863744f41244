"""Lag-window transformers saved by an earlier layout of the module still load
and transform as they did.

The fixture holds a fitted `TimeTensorTransformer` (with look-ahead columns), a
`DifferenceNormalizedFlatten` after a transform (with its kept per-row state),
a `LocalizedFlattenX` with its inner transformers and a `SummaryStatistics`,
pickled with the series they were fitted on and what they returned then.
"""
import pickle
from pathlib import Path

import numpy as np
import pytest

FIXTURE = Path(__file__).parent / "fixtures" / "lag_windows_saved.pkl"
PUBLIC = "tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms"


@pytest.fixture(scope="module")
def saved():
    with open(FIXTURE, "rb") as f:
        return pickle.load(f)


def _assert_same(got, want):
    assert type(got) is type(want)
    if isinstance(want, tuple):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            _assert_same(g, w)
    else:
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("name", ["TimeTensorTransformer", "DifferenceNormalizedFlatten",
                                  "LocalizedFlattenX", "SummaryStatistics"])
def test_saved_transformers_load_and_transform_identically(saved, name):
    obj = saved["objects"][name]
    assert type(obj).__module__ == PUBLIC
    _assert_same(obj.transform(saved["X"]), saved["expected"][name])


def test_saved_flattener_inverts_with_its_kept_state(saved):
    obj = saved["objects"]["DifferenceNormalizedFlatten"]
    targets = saved["expected"]["DifferenceNormalizedFlatten"][1]
    np.testing.assert_array_equal(obj.inverse_transform(targets), saved["inverse"])


def test_objects_pickle_under_the_public_path(saved):
    # new pickles name the public module only, so they load wherever it does
    for obj in saved["objects"].values():
        data = pickle.dumps(obj)
        assert PUBLIC.encode() in data and b"lag_feature_transforms._" not in data
        _assert_same(pickle.loads(data).transform(saved["X"]), obj.transform(saved["X"]))
