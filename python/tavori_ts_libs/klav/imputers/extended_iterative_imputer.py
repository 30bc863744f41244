"""`ExtendedIterativeImputer`: scikit-learn's iterative (round-robin
regression) imputer, extended for lag rows: it keeps every column, an
entirely missing one included (filled with 0, as the initial imputer keeps
empty columns), so that its output always has the shape of its input, while
the other columns are imputed round by round as usual; and it takes
one-dimensional input as a single column.

The installed scikit-learn marks every non-empty column as wholly missing
when asked to keep empty columns, which silently turns the imputation into
the initial mean fill; the mask is rebuilt here from the true missing cells."""
import numpy as np
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer

__all__ = ["ExtendedIterativeImputer"]


def _as_table(X):
    return X.reshape(-1, 1) if getattr(X, "ndim", 2) == 1 else X


class ExtendedIterativeImputer(IterativeImputer):
    """Iterative imputer whose output keeps the input's shape.

    Parameters are those of scikit-learn's `IterativeImputer`; only the
    default of ``keep_empty_features`` differs (True).
    """

    def __init__(self, estimator=None, *, missing_values=np.nan, sample_posterior=False,
                 max_iter=10, tol=1e-3, n_nearest_features=None, initial_strategy="mean",
                 imputation_order="ascending", skip_complete=False, min_value=-np.inf,
                 max_value=np.inf, verbose=0, random_state=None, add_indicator=False,
                 keep_empty_features=True):
        super().__init__(estimator=estimator, missing_values=missing_values,
                         sample_posterior=sample_posterior, max_iter=max_iter, tol=tol,
                         n_nearest_features=n_nearest_features,
                         initial_strategy=initial_strategy, imputation_order=imputation_order,
                         skip_complete=skip_complete, min_value=min_value, max_value=max_value,
                         verbose=verbose, random_state=random_state,
                         add_indicator=add_indicator, keep_empty_features=keep_empty_features)

    def _initial_imputation(self, X, in_fit=False):
        Xt, X_filled, mask, X_missing_mask = super()._initial_imputation(X, in_fit=in_fit)
        if self.keep_empty_features:
            if in_fit:
                self.empty_features_ = X_missing_mask.all(axis=0)
            # Impute the missing cells of the columns that had values in
            # fitting; the empty ones keep the initial fill.
            mask = X_missing_mask.copy()
            mask[:, self.empty_features_] = False
        return Xt, X_filled, mask, X_missing_mask

    def _fill_empty(self, Xt):
        empty = getattr(self, "empty_features_", None)
        if self.keep_empty_features and empty is not None and empty.any():
            Xt = np.array(Xt, dtype=np.float64, copy=True)
            columns = np.flatnonzero(empty)
            Xt[:, columns] = np.nan_to_num(self.initial_imputer_.statistics_[columns])
        return Xt

    def fit_transform(self, X, y=None, **fit_params):
        Xt = super().fit_transform(_as_table(np.asarray(X) if not hasattr(X, "iloc") else X),
                                   y, **fit_params)
        return self._fill_empty(Xt)

    def fit(self, X, y=None, **fit_params):
        self.fit_transform(X, y, **fit_params)
        return self

    def transform(self, X):
        Xt = super().transform(_as_table(np.asarray(X) if not hasattr(X, "iloc") else X))
        return self._fill_empty(Xt)
