"""`ExtendedLocalOutlierFactor`: local outlier factors in one call, raw or
squashed by the logistic sigmoid `sig`."""
import numpy as np
from sklearn.neighbors import LocalOutlierFactor

__all__ = ["ExtendedLocalOutlierFactor", "sig"]


def sig(x):
    """Logistic sigmoid 1 / (1 + e^(-x)), element-wise on arrays.

    ``x`` is taken as given: anything that negates and that NumPy's ``exp``
    takes works (complex numbers too); a plain list fails where ``-x`` does.
    """
    return 1 / (1 + np.exp(-x))


class ExtendedLocalOutlierFactor(LocalOutlierFactor):
    """scikit-learn's `LocalOutlierFactor` with `fit_predict_score`.

    Parameters
    ----------
    n_neighbors, algorithm, leaf_size, metric, p, metric_params,
    contamination, novelty, n_jobs :
        As in `LocalOutlierFactor`.
    normalize_score : bool, default False
        `fit_predict_score` returns the scores squashed by `sig`.
    """

    def __init__(self, n_neighbors=20, *, algorithm="auto", leaf_size=30, metric="minkowski",
                 p=2, metric_params=None, contamination="auto", novelty=False, n_jobs=None,
                 normalize_score=False):
        super().__init__(n_neighbors=n_neighbors, algorithm=algorithm, leaf_size=leaf_size,
                         metric=metric, p=p, metric_params=metric_params,
                         contamination=contamination, novelty=novelty, n_jobs=n_jobs)
        self.normalize_score = normalize_score

    def fit_predict_score(self, X):
        """Fit on ``X`` and return one outlier score per row: the negated local
        outlier factor (lower is more outlying), or its sigmoid with
        ``normalize_score``."""
        LocalOutlierFactor.fit(self, X)
        if self.normalize_score:
            return sig(self.negative_outlier_factor_)
        return self.negative_outlier_factor_
