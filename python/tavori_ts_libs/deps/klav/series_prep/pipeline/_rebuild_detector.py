"""`RebuildDetector`: a windowed pipeline that scores anomalies by how badly
its last step reconstructs the windows cut by the steps before it."""
import inspect
import logging
import warnings

import numpy as np
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import TimeTensorTransformer
from tavori_ts_libs.deps.klav.series_prep.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    spread_intervals,
    window_score,
)
from tavori_ts_libs.deps.klav.utils.estimator_utils import check_model_type_is_dl
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)

_PUSHED_SETTINGS = ("lookback_win", "target_columns", "feature_columns", "time_column", "distance_metric")
_PREDICTION_TYPES = ("recent", "sliding", "batch")
# prediction type -> (look-back rows and training errors put in front, start index);
# a start index of None means "as many newest entries as X has rows"
_SCORE_ROWS = {
    "recent": (True, -1),
    "sliding": (True, None),
    "batch": (False, 0),
    "training": (False, 0),
}
_OTHER_SCORE_ROWS = (True, 0)


def _nanmean(values, axis):
    """``numpy.nanmean`` without the warning for all-NaN slices (their mean,
    NaN, is the wanted result)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(values, axis=axis)


def _reconstruction_error(T, R):
    """Signed reconstruction error of every row of the transformed input ``T``
    under its reconstruction ``R``, as a column (rows of T, 1).

    2-D ``T``: the mean of ``T - R`` over the columns; 3-D ``T`` (windows x
    positions x features): the mean over the positions, then over the
    features (two successive means), after bringing a reconstruction of
    single-feature windows that has another shape (2-D, as a rule) to ``T``'s
    shape.  NaN differences are skipped; a row of NaN only has the error NaN.
    """
    T, R = np.asarray(T), np.asarray(R)
    if T.ndim == 2:
        error = _nanmean(T - R, axis=1)
    elif T.ndim == 3:
        if R.shape != T.shape and T.shape[2] == 1:
            R = R.reshape(T.shape)
        error = _nanmean(_nanmean(T - R, axis=1), axis=1)
    else:
        raise Exception("Reshape input data")
    return np.array(error).reshape(-1, 1)


def _label(scores, threshold):
    """-1 where a score is strictly above its threshold, +1 elsewhere (NaN and
    ties included), written over a copy of the scores."""
    labels = np.array(scores, copy=True)
    with np.errstate(invalid="ignore"):
        anomalous = labels > threshold
    labels[...] = 1
    labels[anomalous] = -1
    return labels


def _iid_threshold(threshold):
    """An ``int`` threshold as given, anything else as a flat array."""
    if isinstance(threshold, int):
        return threshold
    threshold = np.asarray(threshold)
    return threshold.flatten() if threshold.ndim > 1 else threshold


def _flat_pair(scores, threshold):
    """Flatten multi-dimensional scores, and then a multi-dimensional
    non-``int`` threshold."""
    if np.ndim(scores) > 1:
        scores = np.asarray(scores).flatten()
        if not isinstance(threshold, int) and np.ndim(threshold) > 1:
            threshold = np.asarray(threshold).flatten()
    return scores, threshold


class RebuildDetector(Pipeline):
    """Encoder-decoder anomaly detector over lag windows.

    Every step but the last transforms the series, one of them cutting it into
    lag windows (the toolkit's ``TimeTensorTransformer``); the last step is a
    model that learns to reconstruct those windows.  The anomaly score of a row
    is the reconstruction error of the window ending there.

    The reconstruction error is signed: the mean of *input minus
    reconstruction* over the window (and its features).  No absolute value or
    square is taken, so a window reconstructed too low scores positive and one
    reconstructed too high negative; thresholds of callers are set on this
    signed value, and the scoring methods other than "iid" turn it into
    scores of their own.

    Parameters
    ----------
    steps : list of (str, estimator)
        Transformer steps, then the reconstructing model.  A deep-learning
        model (as ``check_model_type_is_dl`` tells) is fitted on the
        transformed windows as input and target, and told their size through
        ``input_dimension`` when it has that parameter; any other model is
        fitted on the transformed windows alone.  Its ``predict`` returns the
        reconstruction: the windows' shape, or 2-D for single-feature windows.
    feature_columns : list of int, default=None
        Feature column indices, handed to every step with a parameter of this
        name.
    target_columns : list of int, default=None
        Target column indices, handed on likewise.
    lookback_win : int or list, default=None
        Look-back window, handed on likewise (the windowing step takes it);
        also the number of last training rows kept as look-back history (for
        a per-feature list, the rows its longest entry spans).  Needed when
        ``store_lookback_history`` is true.
    time_column : int, default=None
        Time column, handed on likewise.
    pred_win : int, default=0
        Kept for reference; windowing steps always get ``pred_win`` 0, so the
        windows reach the last row.
    store_lookback_history : bool, default=True
        Keep the last ``lookback_win`` training rows (a copy) and put them in
        front of later data, which is taken to continue the training series.
    distance_metric : object, default=None
        Handed to every step with a parameter of this name; not used here.
    observation_window : int, default=10
        Window of the scoring methods.
    scoring_method : str, default="iid"
        "iid" (the raw errors), "Chi-Square", "Q-Score", "Sliding-Window",
        "Adaptive-Sliding-Window" or "Contextual-Anomaly".
    scoring_threshold : int, float or array, default=10
        Threshold of the scoring method; under "iid" the errors themselves
        are compared with it.
    scoring_noise_adjustment : object, default=None
        Kept for reference; not used.
    reverse_windowing : bool, default=False
        Kept for reference; not used.

    Attributes
    ----------
    training_error_ : ndarray of shape (n_rows, 1)
        Reconstruction error of every training row, aligned with the rows from
        the end, NaN in front where no window ends.
    lookback_data_X_ : ndarray or None
        Copy of the last ``lookback_win`` training rows (with
        ``store_lookback_history``), None when ``lookback_win`` is not above 0.
    n_features_in_ : int
        Number of columns seen by ``fit``.
    """

    def __init__(
        self,
        steps,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        time_column=None,
        pred_win=0,
        store_lookback_history=True,
        distance_metric=None,
        observation_window=10,
        scoring_method="iid",
        scoring_threshold=10,
        scoring_noise_adjustment=None,
        reverse_windowing=False,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.time_column = time_column
        self.pred_win = pred_win
        self.store_lookback_history = store_lookback_history
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.steps = steps
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing
        super().__init__(steps=steps)

    @property
    def n_features_in_(self):
        """Number of columns of the data given to ``fit`` (the detector's own
        count, not its first step's)."""
        try:
            return self.__dict__["_n_features_in"]
        except KeyError:
            raise AttributeError("n_features_in_ is set by fit") from None

    @n_features_in_.setter
    def n_features_in_(self, value):
        self.__dict__["_n_features_in"] = value

    # -- set-up and forward passes ------------------------------------------

    def _forward_fit_data_transformation(self, X, y=None):
        """Fit every step but the last on ``X`` and return the transformed X.

        A step returning a tuple hands its first item on as X and its second as
        the target of the next step's fit.
        """
        Xt, yt = X.copy(), y
        for _, transformer in self.steps[:-1]:
            if hasattr(transformer, "fit_transform"):
                result = transformer.fit_transform(Xt, yt)
            else:
                result = transformer.fit(Xt, yt).transform(Xt)
            if isinstance(result, tuple):
                Xt, yt = result[0], result[1]
            else:
                Xt = result
        return Xt

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Replace the scoring method and threshold; no refit is needed."""
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        """Apply the fitted steps but the last to ``X`` and return the result.

        Steps whose ``transform`` names ``is_lookback_appended`` or
        ``lookback_win`` are told whether, and how many, leading rows of ``X``
        are look-back history.
        """
        Xt = X.copy()
        for _, transformer in self.steps[:-1]:
            kwargs = {}
            if "is_lookback_appended" in inspect.signature(transformer.transform).parameters:
                kwargs["is_lookback_appended"] = is_lookback_appended
            if "lookback_win" in inspect.signature(transformer.transform).parameters:
                kwargs["lookback_win"] = lookback_win
            result = transformer.transform(Xt, **kwargs) if kwargs else transformer.transform(Xt)
            Xt = result[0] if isinstance(result, tuple) else result
        return Xt

    def _set_steps_for_fit(self):
        """Hand the detector's column, window, time and distance settings to
        every step that takes them, and set windowing steps to ``pred_win`` 0."""
        for _, estimator in self.steps:
            settings = {}
            for name in _PUSHED_SETTINGS:
                if name in estimator.get_params().keys():
                    settings[name] = getattr(self, name)
            if settings:
                estimator.set_params(**settings)
        for _, estimator in self.steps:
            if isinstance(estimator, TimeTensorTransformer) and "pred_win" in estimator.get_params().keys():
                estimator.set_params(pred_win=0)

    # -- fitting --------------------------------------------------------------

    def fit(self, X, y=None, val_data=None):
        """Fit the steps and the reconstructing model on ``X`` and record the
        reconstruction error of every training row in ``training_error_``.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Training series, rows in time order.
        y : ignored
        val_data : array-like, default=None
            Validation series, transformed by the fitted steps (no look-back
            rows) and handed to a deep-learning model's ``fit`` as ``val_data``.

        Returns
        -------
        self
        """
        self._set_steps_for_fit()
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        T = self._forward_fit_data_transformation(X.copy())
        if np.ndim(T) not in (2, 3):
            raise Exception("Reshape input data")
        model = self.steps[-1][1]
        setter = getattr(model, "set_params", None)
        if (
            setter is not None
            and callable(setter)
            and "input_dimension" in model.get_params()
            and check_model_type_is_dl(model)
        ):
            model.set_params(
                input_dimension=np.shape(T)[1] if np.ndim(T) == 2 else (np.shape(T)[1], np.shape(T)[2])
            )
        V = None
        if val_data is not None:
            V = self._forward_data_transformation(val_data.copy(), is_lookback_appended=False, lookback_win=0)
        if check_model_type_is_dl(model):
            model.fit(T, T, val_data=V)
        else:
            model.fit(T)
        errors = _reconstruction_error(T, model.predict(T))
        if errors.shape[0] != X.shape[0]:
            padding = np.full((X.shape[0] - errors.shape[0], errors.shape[1]), np.nan)
            errors = np.concatenate((padding, errors), axis=0)
        if np.ndim(X) == 2:
            self.n_features_in_ = np.shape(X)[1]
        self.training_error_ = errors
        return self

    # -- look-back history ----------------------------------------------------

    def _store_lookback_history_X(self, X):
        """Keep a copy of the last ``lookback_win`` rows of ``X`` (None when
        ``lookback_win`` is not above 0)."""
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        rows = self._history_rows()
        if rows > 0:
            # a copy: the caller may change its array after fit
            self.lookback_data_X_ = np.array(X[-rows:, :], copy=True)
        else:
            self.lookback_data_X_ = None

    def _add_lookback_history_to_X(self, X):
        """``X`` with the stored look-back rows in front (a new array), the
        history alone (a copy) for ``X`` None, or ``X`` itself when
        ``lookback_win`` is not above 0."""
        if not self.store_lookback_history:
            raise Exception("Lookback information is not stored inside model")
        if X is None:
            return self.lookback_data_X_.copy() if self._history_rows() > 0 else None
        if self._history_rows() > 0:
            return np.concatenate([self.lookback_data_X_, X])
        return X

    def _history_rows(self):
        """Number of look-back rows: ``lookback_win``, or the span of a
        per-feature list (as the windowing step reads it)."""
        if self.lookback_win is None:
            raise TypeError(
                "lookback_win must be an integer or a per-feature list when "
                "store_lookback_history is true; got None"
            )
        return get_max_lookback(self.lookback_win)

    # -- labels ---------------------------------------------------------------

    def _iid_labels(self, X, with_history=True):
        """Labels of every row of the transformed ``X`` against
        ``scoring_threshold``; with ``with_history``, the stored look-back rows
        go in front of ``X`` first."""
        is_lookback_appended, lookback_win = False, 0
        if self.store_lookback_history and with_history:
            rows = X.shape[0]
            X = self._add_lookback_history_to_X(X)
            lookback_win = X.shape[0] - rows
            is_lookback_appended = True
        T = self._forward_data_transformation(X, is_lookback_appended, lookback_win)
        if np.ndim(T) not in (2, 3):
            raise Exception("Reshape input data")
        errors = _reconstruction_error(T, self.steps[-1][1].predict(T)).flatten()
        return _label(errors, _iid_threshold(self.scoring_threshold))

    def _predict_batch(self, X, prediction_type="batch"):
        """Labels of the whole data set (``prediction_type`` "batch" or
        "training"; None for any other)."""
        if prediction_type not in ("batch", "training"):
            return None
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        if self.scoring_method == "iid":
            # the batch scores cover the windows of X alone; the labels follow
            # them, so no look-back rows go in front
            return self._iid_labels(X, with_history=False)
        if self.scoring_method == "Contextual-Anomaly":
            scores = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return _label(scores, 0)
        scores, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        scores, threshold = _flat_pair(scores, threshold)
        return _label(scores, threshold)

    def _predict_sliding(self, X, prediction_type="sliding"):
        """One label per row of ``X`` (per training row when ``X`` is None)."""
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=0)
        if self.scoring_method == "iid":
            # the look-back rows make one window more than X has rows: the
            # first ends on the last training row
            labels = self._iid_labels(X)
        else:
            scores, threshold = self.anomaly_score(X, return_threshold=True,
                                                   prediction_type=prediction_type)
            if self.scoring_method == "Contextual-Anomaly":
                threshold = 0
            labels = _label(*_flat_pair(scores, threshold))
        return labels[len(labels) - min(X.shape[0], len(labels)):]

    def _predict_recent(self, X, prediction_type="recent"):
        """The label of the newest row, as a one-element array."""
        if X is None:
            return self._predict_empty_test(None, prediction_type=prediction_type, start_index=-1)
        if self.scoring_method == "iid":
            return self._iid_labels(X)[-1:]
        scores, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if self.scoring_method == "Contextual-Anomaly":
            threshold = 0
        return _label(scores, threshold)

    def _predict_empty_test(self, X, prediction_type, start_index):
        """Labels made from the training errors."""
        if self.scoring_method == "Contextual-Anomaly":
            return _label(self.training_error_.copy(), 0)
        if self.scoring_method == "iid":
            errors = self.training_error_[start_index:].copy().flatten()
            return _label(errors, _iid_threshold(self.scoring_threshold))
        scores, threshold = self.anomaly_score(X=X, return_threshold=True, prediction_type=prediction_type)
        scores, threshold = _flat_pair(scores, threshold)
        return _label(scores, threshold)

    def predict(self, X, prediction_type="recent"):
        """Anomaly labels, -1.0 for an anomaly and +1.0 for a normal row.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            Rows to label, taken to continue the training series; None labels
            the training rows.
        prediction_type : {"recent", "sliding", "batch"}, default="recent"
            "recent" labels the newest row, "sliding" every row of ``X``,
            "batch" every window of the data.

        Returns
        -------
        ndarray of float

        Raises
        ------
        ValueError
            For another prediction type.
        NotFittedError
            Before ``fit``.
        """
        if isinstance(prediction_type, str) and prediction_type in _PREDICTION_TYPES:
            check_is_fitted(self, "training_error_")
            if prediction_type == "recent":
                return self._predict_recent(X, prediction_type=prediction_type)
            if prediction_type == "sliding":
                return self._predict_sliding(X, prediction_type=prediction_type)
            return self._predict_batch(X, prediction_type=prediction_type)
        raise ValueError(
            Messages.get_message(repr(prediction_type), message_id="TAVORITSLIBS0011E")
            + " Allowed prediction types: " + ", ".join(repr(p) for p in _PREDICTION_TYPES) + "."
        )

    # -- scores ---------------------------------------------------------------

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Anomaly scores of the rows that ``prediction_type`` selects.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            Rows to score, taken to continue the training series; None scores
            the stored training errors.
        return_threshold : bool, default=False
            Also return the thresholds of the scoring method.
        prediction_type : str, default="recent"
            "recent": the newest row; "sliding": one score per row of ``X``
            (per training row when ``X`` is None); "batch" and "training":
            every window of ``X`` alone.  With "recent", "sliding" and any
            other value, look-back rows go in front of ``X`` and the training
            errors in front of its errors before scoring (the other value
            keeps every entry).

        Returns
        -------
        ndarray, or (scores, thresholds)
            Under "iid" the signed reconstruction errors (input minus
            reconstruction), given twice with ``return_threshold``.

        Raises
        ------
        Exception
            "Wrong option for scoring method" for an unknown scoring method;
            "Reshape input data" when the transformed data is neither 2-D
            nor 3-D.
        """
        check_is_fitted(self, "training_error_")
        with_history, start = (
            _SCORE_ROWS.get(prediction_type, _OTHER_SCORE_ROWS)
            if isinstance(prediction_type, str) else _OTHER_SCORE_ROWS
        )
        if X is not None:
            Xt, n, appended = X.copy(), 0, False
            if self.store_lookback_history and with_history:
                Xt = self._add_lookback_history_to_X(X.copy())
                n, appended = Xt.shape[0] - X.shape[0], True
            T = self._forward_data_transformation(Xt, is_lookback_appended=appended, lookback_win=n)
            if np.ndim(T) not in (2, 3):
                raise Exception("Reshape input data")
            errors = _reconstruction_error(T, self.steps[-1][1].predict(T))
        else:
            errors = self.training_error_.copy()

        if self.scoring_method not in ("iid", "Contextual-Anomaly"):
            # the training errors lead the new ones; without new data they are
            # the errors themselves and go in once
            if with_history and X is not None:
                errors = np.concatenate((self.training_error_, errors.reshape(-1, 1)), axis=0)
            errors = self._post_process_anomaly(errors, return_threshold)
        elif self.scoring_method == "Contextual-Anomaly":
            rows = self._post_process_anomaly(errors, return_threshold)
            errors = spread_intervals(rows, X.shape[0] if X is not None else len(errors))

        if start is None:
            # "sliding": as many newest entries as X has rows (none for no
            # rows); without X, every training row
            paired = return_threshold and self.scoring_method not in ("iid", "Contextual-Anomaly")
            entries = len(errors[0]) if paired else len(errors)
            start = entries - min(X.shape[0], entries) if X is not None else 0
        if not return_threshold:
            return errors[start:]
        if self.scoring_method == "iid":
            return errors[start:], errors[start:]
        if self.scoring_method == "Contextual-Anomaly":
            return errors[start:], np.zeros(len(errors[start:]))
        return errors[0][start:], errors[1][start:]

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        """Score the error column by ``scoring_method``: the scorer's whole
        result with ``return_threshold``, its scores alone otherwise (the
        contextual scorer's stretches in both cases)."""
        return_threshold = bool(return_threshold)
        method = self.scoring_method
        if method == "Chi-Square":
            result = chi_square_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Q-Score":
            result = q_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Sliding-Window":
            result = window_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Adaptive-Sliding-Window":
            result = adaptive_window_score(anomaly_score, self.observation_window, self.scoring_threshold)
        elif method == "Contextual-Anomaly":
            return contextual_score(
                anomaly_score,
                scoring_threshold=self.scoring_threshold,
                observation_window=self.observation_window,
            )
        else:
            raise Exception("Wrong option for scoring method")
        return result if return_threshold else result[0]
