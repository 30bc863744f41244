"""The toolkit's pipeline search over stage lists, with a grid search per pipeline.

`KLAVPipeline` takes stages, a list of stage lists of (name, estimator)
choices, builds one scikit-learn pipeline per path through them (one choice of
each stage; the paths of the regression search, `regression_dag.stage_paths`),
gives each pipeline its grid from a `KLAVParamGrid` trimmed to the data, runs
`GridSearchCV` on it and keeps the best pipelines. It pickles whole when its
estimators do.
"""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.model_selection import GridSearchCV
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.deps.klav.pipeline.klav_param_grid import KLAVParamGrid
from tavori_ts_libs.deps.klav.utils import pipeline_helpers
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import path_steps, stage_paths

__all__ = ["KLAVPipeline"]


class KLAVPipeline(BaseEstimator):
    """Grid-searched pipelines of every path through ``stages``; the best are kept.

    Parameters
    ----------
    stages : list of lists of (name, estimator)
        One pipeline per combination of one choice from each stage, in stage order.
    param_grid : KLAVParamGrid or None, default=None
        Candidate values per "step__parameter" key; None takes a `KLAVParamGrid`
        with its defaults. A copy is trimmed to the training data's shape.
    sample : float, default=1.0
        Fraction of the paths tried, 0 < sample <= 1, chosen by the draws of
        the standard `random` module.
    cv : int or splitter, default=3
        Cross-validation of `GridSearchCV`.
    scoring : str, callable or None, default=None
        Scorer of `GridSearchCV` (greater is better); None is the estimator's ``score``.
    top_k : int, default=3
        Number of best pipelines kept in ``best_estimators``.
    pipeline_init_param : dict or None, default=None
        Keyword arguments of every `sklearn.pipeline.Pipeline` built.
    n_jobs : int or None, default=None
        Jobs of each `GridSearchCV`.
    verbosity : {"low", "medium", "high"}, default="low"
        Verbosity of each `GridSearchCV`.

    Attributes
    ----------
    best_estimator : Pipeline
        The best pipeline, refitted on all the data.
    best_estimators : list of Pipeline
        The ``top_k`` best pipelines, best first.
    best_scores : list of float
        Their cross-validated scores.
    results : pandas.DataFrame
        One row per pipeline tried: "model" (its name), "CV score" (missing
        when every option failed) and "params" (its best option).
    """

    def __init__(self, stages, param_grid=None, sample=1.0, cv=3, scoring=None, top_k=3,
                 pipeline_init_param=None, n_jobs=None, verbosity="low"):
        self.stages = stages
        self.param_grid = param_grid
        self.sample = sample
        self.cv = cv
        self.scoring = scoring
        self.top_k = top_k
        self.pipeline_init_param = pipeline_init_param
        self.n_jobs = n_jobs
        self.verbosity = verbosity

    def fit(self, X, y):
        """Search every sampled pipeline and keep the best; returns self."""
        pipeline_helpers.check_klav_pipeline_stages(self.stages)
        pipeline_helpers.check_custom_stage_random_state(self.stages)
        if not isinstance(self.top_k, (int, np.integer)) or self.top_k < 1:
            raise ValueError(f"top_k must be a positive integer, got {self.top_k!r}")
        grid = copy.deepcopy(self.param_grid) if self.param_grid is not None else KLAVParamGrid()
        grid = pipeline_helpers.clean_param_grid(grid, np.shape(X))
        paths = [path_steps(path) for path in stage_paths(self.stages)]
        rows, fitted = [], []
        for pipeline, p in pipeline_helpers.pipeline_and_grid_generator(
                paths, grid, self.sample, pipeline_init_param=self.pipeline_init_param or {}):
            search = GridSearchCV(pipeline, p, cv=self.cv, scoring=self.scoring, n_jobs=self.n_jobs,
                                  error_score=np.nan,
                                  verbose=pipeline_helpers.verbosity_to_verbose_mapping(
                                      self.verbosity))
            try:
                search.fit(X, y)
                score = float(search.best_score_)
            except Exception:  # every option failed on these data: the pipeline loses
                score = np.nan
            name = pipeline_helpers.get_pipeline_name(pipeline)
            rows.append({"model": name, "CV score": score,
                         "params": search.best_params_ if np.isfinite(score) else None})
            if np.isfinite(score):
                fitted.append((score, len(fitted), search.best_estimator_))
        if not fitted:
            raise ValueError("no pipeline could be fitted and scored on these data")
        fitted.sort(key=lambda item: (-item[0], item[1]))
        kept = fitted[: self.top_k]
        self.best_estimators = [est for _, _, est in kept]
        self.best_scores = [score for score, _, _ in kept]
        self.best_estimator = self.best_estimators[0]
        self.best_score = self.best_scores[0]
        self.results = pd.DataFrame(rows, columns=["model", "CV score", "params"])
        return self

    def predict(self, X):
        """Predictions of the best pipeline."""
        check_is_fitted(self, "best_estimator")
        return self.best_estimator.predict(X)

    def summary(self):
        """Print the kept pipelines with their scores as a grid table."""
        check_is_fitted(self, "best_estimator")
        pipeline_helpers.print_estimators_and_scores(self.best_estimators, self.best_scores)
