"""Mixins that turn a scikit-learn-style estimator into a framework block.

A block class names the estimator it wraps in ``_WRAPPED_CLASS``; building the
block builds that estimator from the same arguments (or adopts a ready one
given as ``model``) and keeps it as ``_wrapped_model``.  Parameters are the
wrapped estimator's: `get_params` and `set_params` reach it, so scikit-learn's
``clone`` and a pipeline that pushes settings into its steps work on the block
as on the estimator itself.  ``fit``, ``transform`` and ``predict`` hand their
input to the wrapped estimator inside `_convert_to_internal_timeseries_type`,
which turns a data-model series into the block's internal form; arrays and
frames reach the estimator unchanged.  All of this comes from
``deps.quelby_ts.estimator_adapters``; these mixins join it with
scikit-learn's estimator conventions and the framework's saved form.

Class attributes a block sets: ``_WRAPPED_CLASS``; ``_INTERNAL_TIMESERIES_IMPL``
("numpy", "pandas" or "spark") and ``_INTERNAL_TIMESERIES_TYPE`` (a
`TimeSeriesType`), the form the wrapped estimator takes; ``_VAL_COLS_PARAM``,
``_KEY_COLS_PARAM`` and ``_TS_COL_PARAM``, the names of the wrapped
estimator's value, key and time column parameters; ``_WRAPPED_DEFAULTS``,
values of arguments the wrapped class requires, used when a block is built
without them.

Saved form (``block.save(path)``, loaded by ``quelby_core.load(path)`` or
``BlockClass.load(path)``): the directory ``path`` holds ``config.yml`` with
the block's ``module_id`` and, under ``model_binary``, the path of the saved
estimator, ``artifacts/model.pkl`` (the estimator's own ``save_model`` format
when it has one, else a pickle).
"""
import inspect
import os

from sklearn.base import BaseEstimator

from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)
from tavori_ts_libs.deps.quelby_ts.estimator_adapters import (
    SKLearnEstimatorBaseMixin,
    SKLearnPredictorBaseMixin,
    SKLearnTransformerBaseMixin,
)

__all__ = ["SKLearnEstimatorMixin", "SKLearnPredictorMixin", "SKLearnTransformerMixin"]

_SOURCE_ARGS = (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG)


class SKLearnEstimatorMixin(SKLearnEstimatorBaseMixin, BaseEstimator):
    """Block over the estimator class ``_WRAPPED_CLASS``: construction,
    parameters, printing, ``train``, ``fit``, ``save`` and ``load``."""

    # Values of arguments the wrapped class requires, for a block built
    # without them (its settings are then pushed in later, by a pipeline).
    _WRAPPED_DEFAULTS = {}

    def __init__(self, *args, **kwargs):
        if not args and kwargs.get("model") is None:
            kwargs = {**type(self)._WRAPPED_DEFAULTS, **kwargs}
        super().__init__(*args, **kwargs)

    @classmethod
    def _get_param_names(cls):
        wrapped = cls._WRAPPED_CLASS
        if hasattr(wrapped, "_get_param_names"):
            return wrapped._get_param_names()
        parameters = list(inspect.signature(wrapped.__init__).parameters.values())[1:]
        return sorted(p.name for p in parameters
                      if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD))

    def __repr__(self, N_CHAR_MAX=700):
        try:
            inner = self._wrapped_model.__repr__(N_CHAR_MAX=N_CHAR_MAX)
        except TypeError:
            inner = repr(self._wrapped_model)
        start = inner.find("(")
        return type(self).__name__ + (inner[start:] if start >= 0 else f"({inner})")

    def save(self, model_path):
        """Save the block into the directory ``model_path`` (module docstring).

        Returns
        -------
        str
            The absolute directory.
        """
        with self._saver(model_path) as saver:
            relative, full = saver.add_dir(self._ARTIFACTS_DIR)
            self._save_artifacts(os.path.join(full, self._MODEL_FILE))
            saver.config[self._MODEL_BIN_KEY] = os.path.join(relative, self._MODEL_FILE)
        return saver.model_path

    def _saver(self, model_path):
        """The saver of ``save``: a plain module saver for a block."""
        return ModuleSaver(model_path=model_path, module_id=self.MODULE_ID)

    @classmethod
    def _load(cls, loader, *args, **kwargs):
        """A block of this class around the estimator saved in ``loader``'s directory."""
        model_file = loader.path(loader.config[cls._MODEL_BIN_KEY])
        return cls(**cls._load_artifacts(model_file))


class SKLearnTransformerMixin(SKLearnTransformerBaseMixin):
    """``transform``, ``run`` and ``fit_transform`` of a transformer block."""

    def fit_transform(self, X, y=None, **kwargs):
        """Fit on ``X`` (and ``y``), then transform ``X``; the source keywords that say
        how to read a data frame reach both steps, the other keywords only ``fit``."""
        sources = {key: kwargs[key] for key in _SOURCE_ARGS if key in kwargs}
        return self.fit(X, y, **kwargs).transform(X, **sources)


class SKLearnPredictorMixin(SKLearnPredictorBaseMixin):
    """``predict`` and ``run`` of a predictor block."""
