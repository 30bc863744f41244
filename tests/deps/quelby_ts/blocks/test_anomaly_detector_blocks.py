"""The seven anomaly-detector blocks: registration, fitting on a real series
with injected anomalies, saving and loading through the module keeper, and
what their ``fit`` hands to the wrapped detector."""
import importlib
import importlib.util
import pathlib

import numpy as np
import pytest

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_ts.blocks import anomaly_detection as ad

_spec = importlib.util.spec_from_file_location(
    "_anomaly_fixtures", pathlib.Path(__file__).with_name("_anomaly_fixtures.py"))
fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fixtures)

WRAPPED = "klav.anomaly_detection.algorithms."
# (block class, module, id, wrapped path, construction keywords)
BLOCKS = [
    (ad.KDE, "klav_kde", "24b2407e-0d21-474b-9582-87a57daf5f9a", "kde.KDE", {}),
    (ad.LOFNearestNeighborAnomalyModel, "klav_lof_nearest_neighbor",
     "6649b473-0e5a-40cd-be0c-ff7370a2ef35", "LOFNearestNeighborAnomalyModel", {"n_neighbors": 10}),
    (ad.SPAD, "klav_spad", "21a5ee6b-b96c-4d8d-a800-70013f3cc76d", "spad.SPAD", {}),
    (ad.ExtendedIsolationForest, "klav_extended_isolation_forest",
     "0373b6d5-45fb-45c8-b6a1-a470747ea7b5",
     "extended_isolation_forest.ExtendedIsolationForest", {"n_estimators": 50, "random_state": 0}),
    (ad.OOB, "klav_oob", "899d75f8-f096-4fc5-9da5-f0e53dd838c7", "oob.OOB",
     {"random_state": 0}),
    (ad.AnomalyEnsembler, "klav_anomaly_ensembler", "711e4fa0-bbf5-4069-91df-9a7a9a25d228",
     "anomaly_ensembler.AnomalyEnsembler", {"random_state": 0}),
    (ad.CovarianceAnomaly, "klav_covariance_anomaly", "926d83e9-1971-4a1b-a723-04b8d47eec12",
     "covariance_anomaly.CovarianceAnomaly", {"random_state": 0}),
]
IDS = [row[1] for row in BLOCKS]


@pytest.fixture(scope="module")
def injected():
    return fixtures.injected_macro()


@pytest.mark.parametrize("cls, module, block_id, wrapped, kwargs", BLOCKS, ids=IDS)
def test_block_is_registered_under_its_id(cls, module, block_id, wrapped, kwargs):
    path = "tavori_ts_libs.deps.quelby_ts.blocks.anomaly_detection." + module
    assert quelby_core.MODULE_REGISTRY[block_id] is cls
    assert cls.MODULE_ID == block_id
    assert cls.MODULE_NAME == "Block wrapper for " + WRAPPED + wrapped
    assert cls.BLOCK_CLASS == path + "." + cls.__name__
    assert cls.__doc__ == "\nBlock implementation that wraps " + WRAPPED + wrapped + "\n"
    assert cls.__doc__ == importlib.import_module(path).__doc__
    assert [base.__name__ for base in cls.__bases__] == [
        "KLAVAnomalyDetectorMixin", "SKLearnEstimatorMixin", "SKLearnPredictorMixin"]


@pytest.mark.parametrize("cls, module, block_id, wrapped, kwargs", BLOCKS, ids=IDS)
def test_block_ranks_injected_anomalies_first_and_survives_the_keeper(
        tmp_path, injected, cls, module, block_id, wrapped, kwargs):
    series, values, mask = injected
    block = cls(**kwargs)
    assert block.fit(series) is block
    assert {key: block.get_params()[key] for key in kwargs} == kwargs
    scores = block.run(series)
    assert scores.shape == (len(values),)
    assert fixtures.ranks_injected_first(scores, mask)
    # The series reaches the detector as its bare value matrix.
    np.testing.assert_allclose(block._wrapped_model.predict(values), scores)
    loaded = quelby_core.load(block.save(str(tmp_path / module)))
    assert type(loaded) is cls
    np.testing.assert_allclose(loaded.run(series), scores)


class Recorder:
    """Stand-in detector that records what its ``fit`` receives."""

    def __init__(self):
        self.calls = []

    def fit(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self


def _fit_call(cls, *args, **kwargs):
    recorder = Recorder()
    block = cls(model=recorder)
    assert block.fit(*args, **kwargs) is block
    (call,) = recorder.calls
    return call


FORWARDING = [ad.LOFNearestNeighborAnomalyModel, ad.SPAD, ad.ExtendedIsolationForest, ad.OOB,
              ad.AnomalyEnsembler]


def test_fit_hands_on_x_and_y_as_each_block_says():
    X, y = np.arange(6.0).reshape(3, 2), np.array([0, 1, 0])
    args, kwargs = _fit_call(ad.KDE, X, y)
    assert len(args) == 1 and args[0] is X and not kwargs
    for cls in FORWARDING:
        args, _ = _fit_call(cls, X)
        assert args[0] is X and args[1] is None and len(args) == 2
        by_keyword, _ = _fit_call(cls, X=X, y=y)
        by_position, _ = _fit_call(cls, X, y)
        assert by_keyword[0] is by_position[0] is X and by_keyword[1] is by_position[1] is y
    # Without an override of its own the covariance block hands on whatever follows X.
    args, kwargs = _fit_call(ad.CovarianceAnomaly, X, y, "third", flag=True)
    assert args == (X, y, "third") and kwargs == {"flag": True}


@pytest.mark.parametrize("cls", [ad.KDE] + FORWARDING, ids=lambda cls: cls.__name__)
def test_fit_refuses_a_third_argument(cls):
    block = cls(model=Recorder())
    with pytest.raises(TypeError):
        block.fit(np.zeros((3, 2)), None, "third")
    with pytest.raises(TypeError):
        block.fit(np.zeros((3, 2)), sample_weight=None)
    assert block._wrapped_model.calls == []


def test_construction_arguments_reach_the_detector_unchanged():
    block = ad.ExtendedIsolationForest(n_estimators=7, extension_level=0, random_state=3)
    assert block._wrapped_model.get_params() == {
        "n_estimators": 7, "max_samples": 256, "extension_level": 0, "random_state": 3}


def test_train_splits_construction_from_fit_keywords(injected):
    series, values, _ = injected
    trained = ad.SPAD.train(series, n_bins=5, y=None)
    assert isinstance(trained, ad.SPAD) and trained.get_params() == {"n_bins": 5}
    np.testing.assert_allclose(trained.run(series),
                               ad.SPAD(n_bins=5).fit(values).predict(values))
