"""A lag-window regression workflow of two blocks, importable by a test and by a child interpreter.

``SavedFlatten`` is the lag-window flattener block and ``RidgeBlock`` a ridge
regressor block, both saving their wrapped estimator as one pickle;
``LagRegression`` flattens a series into windows and predicts the next value
of every window.
"""
import os
import pickle

from sklearn.linear_model import Ridge

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
from tavori_ts_libs.deps.quelby_core.workflows.base import WorkflowBase, WorkflowSaver
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import SKLearnEstimatorMixin, SKLearnPredictorMixin
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.klav_flatten import Flatten

FLOW_ID = "5f1f6f0c-3f3b-4d55-9c53-0d1f4e9b7a11"
LOOKBACK = 6


class PickledModel:
    """``save`` and ``_load`` of a wrapped-estimator block: the wrapped model as ``model.pkl``."""

    def save(self, model_path):
        with ModuleSaver(model_path=model_path, module_id=self.MODULE_ID) as saver:
            with open(os.path.join(saver.model_path, "model.pkl"), "wb") as out:
                pickle.dump(self._wrapped_model, out)

    @classmethod
    def _load(cls, loader, *args, **kwargs):
        block = cls.__new__(cls)
        with open(loader.path("model.pkl"), "rb") as stream:
            block._wrapped_model = pickle.load(stream)
        return block


@quelby_core.block("1c0d9a57-58e7-4c8e-a7a4-6a2b3f0e8d21", "Saved lag-window flattener", "0.0.1")
class SavedFlatten(PickledModel, Flatten):
    pass


@quelby_core.block("7a3e2b94-0f6d-4b1c-8e57-2d9c4a6f1b32", "Ridge regressor", "0.0.1")
class RidgeBlock(PickledModel, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    _WRAPPED_CLASS = Ridge


@quelby_core.workflow(FLOW_ID, "Lag-window regression", "0.0.1")
class LagRegression(WorkflowBase):
    """Windows of ``LOOKBACK`` rows of column 0 -> ridge forecast of the next row."""

    def __init__(self, flatten=None, regressor=None, horizon=1):
        self.flatten = flatten if flatten is not None else SavedFlatten(
            feature_columns=[0], target_columns=[0], lookback_win=LOOKBACK, pred_win=1)
        self.regressor = regressor if regressor is not None else RidgeBlock(alpha=0.5)
        self.horizon = horizon

    def fit(self, X):
        windows, targets = self.flatten.fit(X).transform(X)
        self.regressor.fit(windows, targets)
        return self

    def run(self, X):
        windows, _ = self.flatten.transform(X)
        return self.regressor.predict(windows)

    def save(self, model_path):
        with WorkflowSaver(self, model_path=model_path, module_id=self.MODULE_ID) as saver:
            saver.save_module(self.flatten, "flatten")
            saver.save_module_list({"stages/regressor": self.regressor}, "predictors")
            saver.save_params(horizon=self.horizon)

    @classmethod
    def _load(cls, loader, *args, **kwargs):
        (regressor,) = loader.load_module_list("predictors")
        return cls(loader.load_module("flatten"), regressor, loader.config.horizon)
