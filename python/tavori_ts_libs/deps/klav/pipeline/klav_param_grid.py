"""Candidate values of pipeline parameters for the toolkit's pipeline search.

A `KLAVParamGrid` maps parameter keys in the nested form of a scikit-learn
pipeline ("step__parameter", for example "selectkbest__k") to lists of
candidate values. It holds a default grid, whose keys use the lower-case class
names that `sklearn.pipeline.make_pipeline` gives its steps, and the values the
caller sets, which take precedence. The pipeline helpers read it through
`default_param_grid`, `get_param`, `get_param_grid` and `set_param`.
"""
import copy

import numpy as np

__all__ = ["DEFAULT_PARAM_GRID", "KLAVParamGrid"]

#: Default candidates, ordered from small to large.
DEFAULT_PARAM_GRID = {
    "selectkbest__k": [5, 10, 20, 50],
    "truncatedsvd__n_components": [2, 5, 10, 20],
    "locallylinearembedding__n_components": [2, 5, 10],
    "featureagglomeration__n_clusters": [2, 5, 10],
    "pca__n_components": [0.8, 0.9, 0.95, 0.99],
    "pcaimputer__n_components": [2, 5, 10],
    "kernelpcaimputer__n_components": [2, 5, 10],
    "truncatedsvdimputer__n_components": [2, 5, 10],
    "nmfimputer__n_components": [2, 5, 10],
    "incrementalpcaimputer__n_components": [2, 5, 10],
    "kmean__k": [2, 5, 10],
    "ridge__alpha": [0.01, 0.1, 1.0, 10.0, 100.0],
    "lasso__alpha": [0.0001, 0.001, 0.01, 0.1, 1.0],
    "elasticnet__alpha": [0.0001, 0.001, 0.01, 0.1, 1.0],
    "elasticnet__l1_ratio": [0.1, 0.5, 0.9],
    "kneighborsregressor__n_neighbors": [3, 5, 10, 20],
    "decisiontreeregressor__max_depth": [3, 5, 10, None],
    "randomforestregressor__n_estimators": [50, 100, 200],
    "randomforestregressor__max_depth": [5, 10, 20, None],
    "extratreesregressor__n_estimators": [50, 100, 200],
    "extratreesregressor__max_depth": [5, 10, 20, None],
    "svr__C": [0.1, 1.0, 10.0, 100.0],
}


def _as_list(key, values):
    if isinstance(values, np.ndarray):
        values = values.tolist()
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise ValueError(f"the candidates of {key!r} must be a list of values, got {values!r}")
    return list(values)


class KLAVParamGrid:
    """Candidate values per parameter key: the caller's values over a default grid.

    Parameters
    ----------
    param_grid : dict or None, default=None
        {parameter key: candidate values}; these keys take precedence over the
        defaults.
    default_param_grid : dict or None, default=None
        The default grid; None takes `DEFAULT_PARAM_GRID`. An empty dict asks
        for no grids at all: the pipeline helpers then give every pipeline an
        empty grid, whatever ``param_grid`` holds.
    """

    def __init__(self, param_grid=None, default_param_grid=None):
        self.default_param_grid = copy.deepcopy(
            DEFAULT_PARAM_GRID if default_param_grid is None else dict(default_param_grid))
        self.param_grid = {}
        for key, values in (param_grid or {}).items():
            self.set_param(key, values)

    def get_param(self, key):
        """The candidate values of ``key`` (the caller's, else the default), or None."""
        if key in self.param_grid:
            return self.param_grid[key]
        return self.default_param_grid.get(key)

    def get_param_grid(self):
        """The whole grid as a new dict: the defaults overlaid with the caller's values."""
        return {**self.default_param_grid, **self.param_grid}

    def set_param(self, key, values):
        """Replace the candidate values of ``key`` by the list of ``values``."""
        if not isinstance(key, str):
            raise ValueError(f"a parameter key must be text, got {key!r}")
        self.param_grid[key] = _as_list(key, values)

    def __repr__(self):
        return f"{type(self).__name__}(param_grid={self.param_grid!r})"
