"""The toolkit's lag-window module.

Every name is the library's own lag-window module's
(``tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms``),
read from it on use, except `Flatten` and `AdvancedSummaryStatistics`: the
toolkit's versions of these take their columns under the framework's names
(``feature_columns``, ``target_columns``, and for `Flatten` also
``look_ahead_fcolumns``, ``id_column`` and ``time_column``), so the block
package's data-model conversion can point them at the columns of a converted
series.  A table may hold non-numeric key and timestamp columns: only the
columns a window reads are taken as numbers.
"""
import numpy as np

from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as _library

__all__ = list(_library.__all__)


def __getattr__(name):
    return getattr(_library, name)


def _as_list(value):
    if value is None:
        return []
    return [value] if np.isscalar(value) else list(value)


class _FrameworkColumns:
    """Resolves the framework's column settings against a table and hands the
    library transformer a numeric matrix of just the columns it reads."""

    def _excluded(self):
        return set(_as_list(getattr(self, "id_column", None))
                   + _as_list(getattr(self, "time_column", None)))

    def _compact(self, X):
        """(numeric matrix of the read columns, features, targets, look-ahead) as
        positions in that matrix."""
        X = np.asarray(X)
        if X.ndim == 1:
            X = X.reshape(-1, 1)
        if X.ndim != 2:
            raise ValueError(f"X must be a 2-D table, got {X.ndim} dimensions")
        excluded = self._excluded()
        features = (_as_list(self.feature_columns) if self.feature_columns is not None
                    else [c for c in range(X.shape[1]) if c not in excluded])
        targets = _as_list(self.target_columns) if self.target_columns is not None else features
        look_ahead = _as_list(getattr(self, "look_ahead_fcolumns", None))
        used = list(dict.fromkeys(features + targets + look_ahead))
        bad = [c for c in used if not isinstance(c, (int, np.integer)) or not -X.shape[1] <= c < X.shape[1]]
        if bad:
            raise ValueError(f"columns {bad} are not column positions of X ({X.shape[1]} columns)")
        position = {c: i for i, c in enumerate(used)}
        matrix = X[:, used].astype(np.float64)
        return (matrix, [position[c] for c in features], [position[c] for c in targets],
                [position[c] for c in look_ahead])

    def _groups(self, X):
        """Row groups of X, one per key of ``id_column`` (first-seen order), or all rows."""
        keys = _as_list(getattr(self, "id_column", None))
        X = np.asarray(X)
        if not keys or X.ndim != 2:
            return [X]
        ids = [tuple(row) for row in X[:, keys].tolist()]
        order = {}
        for i, key in enumerate(ids):
            order.setdefault(key, []).append(i)
        return [X[rows] for rows in order.values()]

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Replace the feature and target columns (None gives an empty list)."""
        self.feature_columns = [] if feature_columns is None else feature_columns
        self.target_columns = [] if target_columns is None else target_columns


class Flatten(_FrameworkColumns, _library.Flatten):
    """The library's `Flatten` under the framework's column names.

    Parameters
    ----------
    feature_columns : list of int or None, default None
        Columns read by the windows; None takes every column that is neither
        the id nor the time column.
    target_columns : list of int or None, default None
        Target columns; None takes the feature columns.
    look_ahead_fcolumns : list of int or None, default None
    lookback_win, pred_win, skip_observation : as for the library's `Flatten`.
    id_column : int, list of int or None, default None
        Key column(s) of a table of several series: each series is windowed
        on its own and the rows are joined in first-seen key order.
    time_column : int or None, default None
        Timestamp column, never read by a window.
    """

    def __init__(self, feature_columns=None, target_columns=None, look_ahead_fcolumns=None,
                 lookback_win=1, pred_win=1, skip_observation=0, id_column=None,
                 time_column=None):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.look_ahead_fcolumns = look_ahead_fcolumns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.id_column = id_column
        self.time_column = time_column

    def _library_flatten(self, X):
        matrix, features, targets, look_ahead = self._compact(X)
        flatten = _library.Flatten(features, targets, look_ahead_fcol_index=look_ahead,
                                   lookback_win=self.lookback_win, pred_win=self.pred_win,
                                   skip_observation=self.skip_observation)
        return flatten, matrix

    def fit(self, X, y=None):
        """Check the settings against every series of ``X``; returns self."""
        for part in self._groups(X):
            flatten, matrix = self._library_flatten(part)
            flatten.fit(matrix)
        return self

    def transform(self, X, y=None):
        """``(rows, targets)`` of every window of every series of ``X``; ``y`` is ignored."""
        rows, targets = [], []
        for part in self._groups(X):
            flatten, matrix = self._library_flatten(part)
            r, t = flatten.fit(matrix).transform(matrix)
            rows.append(r)
            targets.append(t)
        return np.concatenate(rows), np.concatenate(targets)


class AdvancedSummaryStatistics(_FrameworkColumns, _library.AdvancedSummaryStatistics):
    """The library's `AdvancedSummaryStatistics` under the framework's column
    names (``feature_columns`` None: every column; ``target_columns`` None: the
    feature columns); ``lookback_win`` must exceed 3."""

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=4, pred_win=1,
                 n_jobs=1):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.n_jobs = n_jobs

    def _library_extractor(self, X):
        matrix, features, targets, _ = self._compact(X)
        return _library.AdvancedSummaryStatistics(
            features, targets, lookback_win=self.lookback_win, pred_win=self.pred_win,
            n_jobs=self.n_jobs), matrix

    def fit(self, X, y=None):
        """Check the settings against ``X``; returns self."""
        extractor, matrix = self._library_extractor(X)
        extractor.fit(matrix)
        return self

    def transform(self, X, y=None):
        """``(feature rows, targets)`` of every window of ``X``; ``y`` is ignored."""
        extractor, matrix = self._library_extractor(X)
        return extractor.fit(matrix).transform(matrix)
