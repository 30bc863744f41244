"""A forecasting block around a fitted trend-to-residual forecaster, saved as a pickle."""
import os
import pickle

import yaml

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core import ModuleBase

MODULE_ID = "5b0f3c1e-7a52-4d0e-9a43-2f1d7c9e0b11"


@quelby_core.block(MODULE_ID, "Trend residual forecaster", "0.0.1")
class TrendResidual(ModuleBase):
    """Forecasts with the wrapped forecaster's ``predict``."""

    def __init__(self, forecaster):
        self.forecaster = forecaster

    def run(self, X=None):
        return self.forecaster.predict(X)

    def save(self, model_path):
        """Write ``config.yml`` and the pickled forecaster ``model.pkl`` into ``model_path``."""
        os.makedirs(model_path, exist_ok=True)
        with open(os.path.join(model_path, "model.pkl"), "wb") as stream:
            pickle.dump(self.forecaster, stream)
        with open(os.path.join(model_path, "config.yml"), "w", encoding="utf-8") as stream:
            yaml.safe_dump({"module_id": self.MODULE_ID, "unique_hash": None}, stream)

    @classmethod
    def load(cls, model_path, *args, **kwargs):
        """Unpickle ``model.pkl`` of ``model_path``; unpickling runs code, so trusted folders only."""
        with open(os.path.join(model_path, "model.pkl"), "rb") as stream:
            return cls(pickle.load(stream))
