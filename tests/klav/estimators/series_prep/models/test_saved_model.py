"""A model saved by an earlier version of the windowed-estimator module still
loads and predicts exactly as it did when it was saved."""
import pickle
from pathlib import Path

import numpy as np

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    FlatWindowEnsembler,
)

FIXTURE = Path(__file__).parent / "fixtures" / "flat_window_ensembler.pkl"


def test_saved_flat_window_ensembler_loads_and_predicts_as_saved():
    # written with a fitted FlatWindowEnsembler (two targets, look-back 4,
    # mean-division scheme, stored history, a two-leader ensemble with intervals)
    with open(FIXTURE, "rb") as f:
        saved = pickle.load(f)
    model, X = saved["model"], saved["X"]
    assert type(model) is FlatWindowEnsembler
    np.testing.assert_array_equal(model.predict(), saved["forecast"])
    window = model.predict(X[-10:], prediction_type="sliding_window")
    np.testing.assert_array_equal(window, saved["window"])
    np.testing.assert_array_equal(model.predict_proba(X[-6:]), saved["bounds"])


def test_public_classes_report_the_public_module():
    from tavori_ts_libs.klav.estimators.series_prep.models import klav_estimators
    for name in klav_estimators.__all__:
        cls = getattr(klav_estimators, name)
        assert cls.__module__ == klav_estimators.__name__
        assert pickle.loads(pickle.dumps(cls)) is cls
