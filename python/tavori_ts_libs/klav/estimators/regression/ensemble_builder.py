"""The automatic ensembling regressor: a pipeline search whose leading pipelines
answer alone or as a voting or stacked ensemble with prediction intervals."""
import decimal
import numbers
from abc import ABC

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils.validation import _num_samples

from tavori_ts_libs.klav.estimators.utils.keywords import warn_unused_keywords
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.utils.messages.messages import Messages

__all__ = ["KLAVEnsemble", "BlendRegressor"]

# The settings of the regressor that configure its pipeline search, in the
# order of the search's constructor.
_SEARCH_SETTINGS = ("level", "save_prefix", "execution_platform", "cv", "scoring", "stages",
                    "execution_time_per_pipeline", "num_options_per_pipeline_for_random_search",
                    "num_option_per_pipeline_for_intelligent_search", "total_execution_time",
                    "param_grid")


class _NoData(ValueError, AttributeError):
    """X is None: no rows to search on (the search's ValueError, and the
    AttributeError of reading the shape of None)."""


class KLAVEnsemble(ABC):
    """Marker base of the toolkit's ensembling estimators."""


class BlendRegressor(BaseEstimator, RegressorMixin, KLAVEnsemble):
    """Regressor that searches regression pipelines and ensembles the leaders.

    With ``n_leaders_for_ensemble`` and ``n_estimators_for_pred_interval`` both
    1 it answers from the best pipeline alone and gives no intervals; otherwise
    the ``n_leaders_for_ensemble`` leading pipelines form a voting
    (``ensemble_type`` "voting") or stacked (any other value) ensemble, whose
    ``n_estimators_for_pred_interval`` resampled copies give the intervals of
    `predict_proba`.

    Parameters
    ----------
    level, save_prefix, execution_platform, cv, scoring, stages,
    execution_time_per_pipeline, num_options_per_pipeline_for_random_search,
    num_option_per_pipeline_for_intelligent_search, total_execution_time, param_grid
        Settings of the pipeline search `AutoRegression`, built here; the two
        times are in minutes.
    n_estimators_for_pred_interval : int, default=30
        Resampled copies of the ensemble behind the intervals.
    bootstrap_for_pred_interval : bool, default=True
        Draw the copies' rows with replacement.
    prediction_percentile : float, default=95
        Coverage of the intervals, in percent.
    aggr_type_for_pred_interval : {"median", "mean"}, default="median"
        Centre of the copies' predictions.
    n_leaders_for_ensemble : int, default=5
        Leading pipelines combined.
    max_samples_for_pred_interval : int or float, default=1.0
        Rows per copy: a count, or a fraction of the rows of X.
    ensemble_type : str, default="voting"
        "voting", or anything else for a stacked ensemble.
    **kwarg
        ``auto_regression`` replaces the search object built here; other keywords
        are ignored with a warning naming them.

    `fit` hands the search object the current search settings, so settings changed through `set_params` (or a
    grid search) take effect at the next fit.
    """

    def __init__(self, level="default", save_prefix="auto_regression_output_",
                 execution_platform="spark_node_random_search", cv=5, scoring=None, stages=None,
                 execution_time_per_pipeline=2, num_options_per_pipeline_for_random_search=10,
                 num_option_per_pipeline_for_intelligent_search=30, total_execution_time=10,
                 param_grid=None, n_estimators_for_pred_interval=30,
                 bootstrap_for_pred_interval=True, prediction_percentile=95,
                 aggr_type_for_pred_interval="median", n_leaders_for_ensemble=5,
                 max_samples_for_pred_interval=1.0, ensemble_type="voting", **kwarg):
        self.auto_regression = AutoRegression(
            level=level, save_prefix=save_prefix, execution_platform=execution_platform, cv=cv,
            scoring=scoring, stages=stages, execution_time_per_pipeline=execution_time_per_pipeline,
            num_options_per_pipeline_for_random_search=num_options_per_pipeline_for_random_search,
            num_option_per_pipeline_for_intelligent_search=(
                num_option_per_pipeline_for_intelligent_search),
            total_execution_time=total_execution_time, param_grid=param_grid)
        self.level = level
        self.save_prefix = save_prefix
        self.execution_platform = execution_platform
        self.cv = cv
        self.scoring = scoring
        self.stages = stages
        self.execution_time_per_pipeline = execution_time_per_pipeline
        self.num_options_per_pipeline_for_random_search = num_options_per_pipeline_for_random_search
        self.num_option_per_pipeline_for_intelligent_search = \
            num_option_per_pipeline_for_intelligent_search
        self.total_execution_time = total_execution_time
        self.param_grid = param_grid
        self.n_estimators_for_pred_interval = n_estimators_for_pred_interval
        self.bootstrap_for_pred_interval = bootstrap_for_pred_interval
        self.prediction_percentile = prediction_percentile
        self.aggr_type_for_pred_interval = aggr_type_for_pred_interval
        self.n_leaders_for_ensemble = n_leaders_for_ensemble
        self.max_samples_for_pred_interval = max_samples_for_pred_interval
        self.ensemble_type = ensemble_type
        if kwarg and "auto_regression" in kwarg:
            self.auto_regression = kwarg["auto_regression"]
        warn_unused_keywords(self, kwarg, ("auto_regression",))

    def _single_model(self):
        return self.n_leaders_for_ensemble == 1 and self.n_estimators_for_pred_interval == 1

    def _sync_search_settings(self):
        """Hand the current search settings to a search object of the system's own
        kind (another object given as ``auto_regression`` is used as it is)."""
        if isinstance(self.auto_regression, AutoRegression):
            self.auto_regression.set_params(**{k: getattr(self, k) for k in _SEARCH_SETTINGS})

    def fit(self, X, y):
        """Run the search (and build the ensemble) on X, y; returns the regressor.

        Raises
        ------
        ValueError, AttributeError
            When X is None (one error of both kinds).
        TypeError
            When X is not array-like and an integer
            ``max_samples_for_pred_interval`` needs its row count.
        """
        if X is None:
            raise _NoData("X must be an array-like of shape (n_samples, n_features); got None")
        for name in ("n_leaders_for_ensemble", "n_estimators_for_pred_interval"):
            value = getattr(self, name)
            # a float holding a whole number (1.0), a bool or a Decimal is taken
            # as the count it equals (True is one)
            if (not isinstance(value, (numbers.Real, np.number, np.bool_, decimal.Decimal))
                    or not value >= 1):
                raise ValueError(f"{name} must be a positive integer, got {value!r}")
        self._sync_search_settings()
        if self._single_model():
            self.auto_regression.fit(X, y)
            self._check_n_features(X, reset=True)
            return self
        max_samples = self.max_samples_for_pred_interval
        # Only the built-in integer counts as a row count; more than the rows means all of them.
        if type(max_samples) is int and max_samples > _num_samples(X):
            max_samples = 1.0
        fit_ensemble = (self.auto_regression.fit_voting_ensemble if self.ensemble_type == "voting"
                        else self.auto_regression.fit_stacked_ensemble)
        fit_ensemble(X, y, self.n_leaders_for_ensemble,
                     n_estimators=self.n_estimators_for_pred_interval,
                     aggr_type=self.aggr_type_for_pred_interval,
                     bootstrap=self.bootstrap_for_pred_interval, max_samples=max_samples)
        self._check_n_features(X, reset=True)
        return self

    def predict(self, X):
        """Predictions of the best pipeline or of the ensemble, as the search gives them."""
        if self._single_model():
            return self.auto_regression.predict(X)
        if self.ensemble_type == "voting":
            return self.auto_regression.predict_voting_ensemble(X)
        return self.auto_regression.predict_stacked_ensemble(X)

    def predict_proba(self, X):
        """Lower and upper bounds of the ensemble's predictions at ``prediction_percentile``.

        Raises
        ------
        Exception
            TAVORITSLIBS0052E when the regressor keeps a single model.
        """
        if self._single_model():
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0052E"))
        if self.ensemble_type == "voting":
            return self.auto_regression.predict_voting_ensemble_interval(
                X, prediction_percentile=self.prediction_percentile)
        return self.auto_regression.predict_stacked_ensemble_interval(
            X, prediction_percentile=self.prediction_percentile)

    def get_params(self, deep=True):
        """The eighteen constructor parameters and the search object under "auto_regression"."""
        params = super().get_params(deep=deep)
        params["auto_regression"] = self.auto_regression
        return params
