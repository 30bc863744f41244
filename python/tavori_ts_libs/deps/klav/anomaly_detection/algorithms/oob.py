"""`OOB`: anomaly scores from out-of-bag regression residuals.

For every column j a bagged ensemble of regression trees learns column j
from the other columns; a single column is learnt from nothing, its
prediction being the training median.  The residual scale of column j is
the median absolute deviation (times 1.4826) of its out-of-bag residuals on
the training rows; a zero scale is taken as 1.  A row equal to a training
row is predicted, as in fitting, only by the trees whose bootstrap sample
left out every copy of that training row (out of bag), so that the trees that saw it do
not hide its anomaly; any other row by all trees.  The score of a row is the root mean
square of its residuals over the columns, each divided by its scale.

Every tree learns from a bootstrap sample of min(n, ``max_samples``) rows, so
that over many rows the fit grows linearly with them and the trees keep a
bounded size; up to ``max_samples`` rows the sample has n rows, as in plain
bagging.
"""
import numbers

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.ensemble import BaggingRegressor
from sklearn.utils.validation import check_array, check_is_fitted

from ._checks import as_floats

__all__ = ["OOB"]

_MAD_TO_SD = 1.4826


def robust_scale(residuals):
    """Median absolute deviation times 1.4826; 1 for a zero deviation."""
    residuals = as_floats(residuals, "residuals")
    scale = _MAD_TO_SD * float(np.median(np.abs(residuals - np.median(residuals))))
    return scale if scale > 0 else 1.0


class OOB(BaseEstimator):
    """Out-of-bag residual anomaly detector.

    Parameters
    ----------
    n_estimators : int, default=50
        Trees per column.
    random_state : int or None, default=None
        Seed of the bootstrap samples.
    max_samples : int, default=4096
        Rows drawn (with replacement) for each tree, at most the training rows.

    Attributes
    ----------
    models_ : list
        Per column a fitted `BaggingRegressor`, or the training median of a
        single column.
    scales_ : ndarray of shape (n_columns,)
        Residual scale per column.
    """

    def __init__(self, n_estimators=50, random_state=None, max_samples=4096):
        self.n_estimators = n_estimators
        self.random_state = random_state
        self.max_samples = max_samples

    def __setstate__(self, state):
        # a detector pickled before the cap existed drew n rows per tree
        state.setdefault("max_samples", 4096)
        super().__setstate__(state)

    def fit(self, X, y=None):
        """Fit one bagged regressor per column of ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float, ensure_min_samples=2)
        if (isinstance(self.max_samples, bool) or not isinstance(self.max_samples, numbers.Integral)
                or self.max_samples < 1):
            raise ValueError(f"max_samples must be a positive int, not {self.max_samples!r}")
        n, d = X.shape
        unique, self.train_groups_ = np.unique(X, axis=0, return_inverse=True)
        self.train_groups_ = self.train_groups_.ravel()
        self.train_rows_ = {row.tobytes(): g for g, row in enumerate(unique)}
        self.models_, scales = [], []
        for j in range(d):
            if d == 1:
                median = float(np.median(X[:, 0]))
                self.models_.append(median)
                scales.append(robust_scale(X[:, 0] - median))
                continue
            model = BaggingRegressor(n_estimators=self.n_estimators, oob_score=True,
                                     max_samples=min(n, int(self.max_samples)),
                                     random_state=self.random_state)
            model.fit(np.delete(X, j, axis=1), X[:, j])
            self.models_.append(model)
            scales.append(robust_scale(X[:, j] - model.oob_prediction_))
        self.scales_ = np.array(scales)
        return self

    def residuals(self, X):
        """Residual of every value of ``X`` against its column's model, in units of its scale."""
        check_is_fitted(self, "scales_")
        X = check_array(X, dtype=float)
        if X.shape[1] != len(self.models_):
            raise ValueError(f"X has {X.shape[1]} columns; the detector was fitted on {len(self.models_)}")
        out = np.empty_like(X)
        groups = np.array([self.train_rows_.get(row.tobytes(), -1) for row in X])
        for j, model in enumerate(self.models_):
            if np.isscalar(model):
                predicted = model
            else:
                predicted = self._out_of_bag_predict(model, np.delete(X, j, axis=1), groups)
            out[:, j] = (X[:, j] - predicted) / self.scales_[j]
        return out

    def _out_of_bag_predict(self, model, features, groups):
        """Mean prediction of the trees that drew no training copy of a row
        (of all trees for a row without copies, or when every tree drew one);
        ``groups`` holds the training copies' group of every row, -1 for none."""
        known = groups >= 0
        n_groups = len(self.train_rows_)
        use = np.ones((len(model.estimators_), features.shape[0]), dtype=bool)
        for t, sample in enumerate(model.estimators_samples_):
            in_bag = np.bincount(self.train_groups_[sample], minlength=n_groups) > 0
            use[t, known] = ~in_bag[groups[known]]
        use[:, ~use.any(axis=0)] = True
        # summed tree by tree, in the order and with the values of a sum over stacked predictions
        total = np.zeros(features.shape[0])
        for t, tree in enumerate(model.estimators_):
            total += tree.predict(features) * use[t]
        return total / use.sum(axis=0)

    def predict(self, X):
        """Anomaly score of every row of ``X``: root mean square scaled residual."""
        return np.sqrt(np.mean(self.residuals(X) ** 2, axis=1))
