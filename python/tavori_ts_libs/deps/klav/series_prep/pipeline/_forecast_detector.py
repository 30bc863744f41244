"""The forecast-residual anomaly detector `ForecastDetector`.

The detector's forecasting pipeline (its base `Forecaster`) learns to forecast
the target columns of a series from its recent past.  Forecast by forecast,
the detector measures how far the forecast lies from the values that
followed (the residuals), turns the residuals into anomaly scores with a
scoring method, and labels rows +1 (normal) or -1 (anomaly).
"""
import copy
import logging
import warnings

import numpy as np
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.deps.klav.series_prep.pipeline import Forecaster
from tavori_ts_libs.deps.klav.series_prep.utils.anomaly import (
    contextual_score, chi_square_score, q_score, adaptive_window_score, window_score,
    spread_intervals)
from tavori_ts_libs.deps.klav.pipeline.anomaly_pipeline import AnomalyPipeline
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.utils.overrides import is_own_method

LOGGER = logging.getLogger(__name__)

_DISTANCE_METRICS = ("mse", "euclidean")

# Scoring methods of the score route, each with a per-row threshold.
_SCORE_METHODS = ("iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
                  "Contextual-Anomaly")

# Threshold families, each with its function of `AnomalyPipeline` and whether
# the function takes `scoring_threshold`.
_FAMILIES = {
    "otsu": ("_otsu_threshold", False),
    "contamination": ("_contamination_threshold", True),
    "adaptivecontamination": ("_adaptive_contamination_threshold", True),
    "qfunction": ("_qfunction_threshold", True),
    "medianabsolutedev": ("_medianabsolutedev_threshold", True),
    "std": ("_std_threshold", True),
    "max": ("_max_threshold", True),
}

# Endings of a threshold-family name: the bare family, then the label methods
# in their three reference modes (per point, one-shot, train-and-test).
_FAMILY_ENDINGS = ("", "_label", "_oneshot_label", "_traintestshot_label")

_BATCH_TYPES = ("training", "batch")


def _family(scoring_method):
    """The threshold family named by ``scoring_method``, or None."""
    if not isinstance(scoring_method, str):
        return None
    for ending in _FAMILY_ENDINGS:
        if ending and not scoring_method.endswith(ending):
            continue
        stem = scoring_method[:len(scoring_method) - len(ending)] if ending else scoring_method
        if stem in _FAMILIES:
            return stem
    return None


def _is_label_method(scoring_method):
    return isinstance(scoring_method, str) and "_label" in scoring_method


def _check_distance_metric(distance_metric):
    if not (isinstance(distance_metric, str) and distance_metric in _DISTANCE_METRICS):
        raise ValueError(
            f"Allowed distance metrics in ForecastDetector are {list(_DISTANCE_METRICS)}")


def _as_column(array):
    array = np.asarray(array, dtype=np.float64)
    return array.reshape(-1, 1) if array.ndim == 1 else array


class ForecastDetector(Forecaster):
    """Prediction-based anomaly detector.

    Uses the forecasts of its forecasting pipeline to find anomalous
    observations: the residuals between forecasts and the values that
    followed are scored, and rows whose scores exceed their thresholds are
    labelled -1 (anomaly), the others 1.

    Parameters
    ----------
    steps : list of (str, object)
        Stages of the forecasting pipeline (see `Forecaster`).
    feature_columns : list of int or None, default=None
        Feature column indices in the input data.
    target_columns : list of int or None, default=None
        Target column indices in the input data.
    lookback_win : int, list or None, default=None
        Look-back window of the forecasting model, also used to keep history
        from the training data for later data.
    pred_win : int, default=1
        Look-ahead window (forecast horizon) of the forecasting model.
    time_column : int or None, default=None
        Time column index in the input data.
    store_lookback_history : bool, default=False
        Keep the look-back window of the training data for later data; then
        every row of the data scored gets a forecast.
    distance_metric : {"mse", "euclidean"}, default="mse"
        Measure of the forecasting residuals: "mse" gives squared errors per
        forecast column for one target column and, for several, the row mean
        of the symmetric absolute percentage errors (between 0 and 2);
        "euclidean" the length of the row's error vector.
    observation_window : int, default=10
        Window used by the scoring method.
    scoring_method : str, default="Chi-Square"
        Anomaly scoring method applied to the residuals: "iid" (residuals
        against ``scoring_threshold``), "Chi-Square", "Q-Score",
        "Sliding-Window", "Adaptive-Sliding-Window", "Contextual-Anomaly", or
        a threshold family label method "<family>_label" (per-point
        threshold), "<family>_oneshot_label" (threshold of the training
        residuals) or "<family>_traintestshot_label" (threshold of training
        and scored residuals together), the family one of "otsu",
        "contamination", "adaptivecontamination", "qfunction",
        "medianabsolutedev", "std" and "max".
    scoring_threshold : float, default=10
        Threshold that separates anomalous from normal scores; its meaning is
        the method's.  Typical values: 10 for "Chi-Square", 0.00001 for
        "Q-Score", 4 for the window thresholds.
    scoring_noise_adjustment : float or None, default=None
        Noise floor of the label methods: when the largest residual scored
        is not above it, every point is normal.
    reverse_windowing : bool, default=False
        Kept for compatibility; not used.

    Attributes
    ----------
    training_error_ : ndarray of shape (n_rows, n_error_columns)
        Residuals of the training forecasts, one row per training row, NaN
        rows in front where no forecast exists.
    EPSILON : float
        Floor of squared residuals and guard of denominators, 1e-10.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None,
                 pred_win=1, time_column=None, store_lookback_history=False,
                 distance_metric="mse", observation_window=10, scoring_method="Chi-Square",
                 scoring_threshold=10, scoring_noise_adjustment=None, reverse_windowing=False):
        super().__init__(steps, feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history)
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.EPSILON = 1e-10
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing

    # ------------------------------------------------------------------
    # Ground truth, residuals and fitting
    # ------------------------------------------------------------------

    def _generate_ground_truth(self, X, target_columns, pred_win):
        """The values each forecast row covers: row t holds the target values of
        rows t to t + pred_win - 1 of ``X``, step by step; len(X) - pred_win + 1 rows.

        Raises
        ------
        ValueError
            When ``pred_win`` is not at least 1.
        """
        if pred_win < 1:
            raise ValueError(f"pred_win must be at least 1; got {pred_win!r}")
        Y = np.array(np.asarray(X)[:, target_columns], dtype=np.float64)
        rows = max(Y.shape[0] - pred_win + 1, 0)
        return np.hstack([Y[i:i + rows] for i in range(pred_win)])

    def _n_targets(self):
        targets = getattr(self, "target_columns_", None)
        return len(self.target_columns if targets is None else targets)

    def _compute_residuals(self, predictions, ground_truth, distance_metric="mse"):
        """Residuals of forecast rows against the ground truth, aligned at the end.

        "mse": with one target column, squared errors (never below
        ``EPSILON``), one column per forecast column; with several, the row
        mean of the symmetric absolute percentage errors
        2 |g - f| / (|g| + |f| + ``EPSILON``), a fraction between 0 and 2 (one
        column), so that targets of different scales weigh alike;
        "euclidean": the length of each row's error vector (one column).

        Raises
        ------
        ValueError
            For another ``distance_metric``, and for more forecast rows than
            ground-truth rows.
        """
        _check_distance_metric(distance_metric)
        predictions = np.asarray(predictions, dtype=np.float64)
        ground_truth = np.asarray(ground_truth, dtype=np.float64)
        if predictions.shape[0] > ground_truth.shape[0]:
            raise ValueError(f"{predictions.shape[0]} forecast rows but only "
                             f"{ground_truth.shape[0]} ground-truth rows: every forecast must "
                             "cover rows of the series")
        ground_truth = ground_truth[ground_truth.shape[0] - predictions.shape[0]:]
        difference = ground_truth - predictions
        if distance_metric == "euclidean":
            return np.linalg.norm(difference, axis=1).reshape(-1, 1)
        if self._n_targets() != 1:
            # a scale-free error, so that no target swamps the others by its units
            percentage = 2.0 * np.abs(difference) / (
                np.abs(ground_truth) + np.abs(predictions) + self.EPSILON)
            return percentage.mean(axis=1).reshape(-1, 1)
        squared = difference * difference
        with np.errstate(invalid="ignore"):
            return np.where(squared < self.EPSILON, self.EPSILON, squared)

    def fit(self, X, y=None):
        """Train the forecasting pipeline on ``X`` and keep the residuals of its
        forecasts of ``X`` as `training_error_`.

        Returns
        -------
        self

        Raises
        ------
        ValueError
            For an unknown ``distance_metric`` (before any training, unless a
            subclass computes the residuals its own way), and as
            `Forecaster.fit`.
        """
        if is_own_method(self, "_compute_residuals", ForecastDetector):
            # refused before the training; a class of its own measures its own metrics
            _check_distance_metric(self.distance_metric)
        Forecaster.fit(self, X, y)
        X = self._check_input(X)
        forecasts = _as_column(Forecaster.predict(self, X, prediction_type="training"))
        truth = self._generate_ground_truth(X, self.target_columns_, self.pred_win)
        residuals = self._compute_residuals(forecasts, truth, distance_metric=self.distance_metric)
        missing = X.shape[0] - residuals.shape[0]
        if missing > 0:
            residuals = np.concatenate(
                (np.full((missing,) + residuals.shape[1:], np.nan), residuals), axis=0)
        self.training_error_ = _as_column(residuals)
        return self

    # ------------------------------------------------------------------
    # Prediction errors and anomaly scores
    # ------------------------------------------------------------------

    def _training_error(self):
        error = getattr(self, "training_error_", None)
        if error is None:
            raise NotFittedError(f"This {type(self).__name__} instance is not fitted yet; call "
                                 "'fit' with a series matrix before scoring.")
        return error

    def prediction_error(self, X, append_training_error=False):
        """Residuals of the forecasts of ``X`` (prediction type "sliding"), one row
        per forecast; with ``append_training_error``, `training_error_` in front.

        Raises
        ------
        ValueError
            For ``X`` None, and for fewer rows than one forecast window when
            no look-back history is kept (``store_lookback_history`` false).
        """
        training_error = self._training_error()
        if X is None:
            raise ValueError("X must be a series matrix to score (None only with the prediction "
                             "types 'training' and 'batch', which score the training residuals)")
        X = self._check_input(X)
        self._check_rows_to_forecast(X)
        forecasts = _as_column(Forecaster.predict(self, X, prediction_type="sliding"))
        truth = self._generate_ground_truth(X, self.target_columns_, self.pred_win)
        truth = truth[truth.shape[0] - forecasts.shape[0]:]
        residuals = _as_column(self._compute_residuals(forecasts, truth,
                                                       distance_metric=self.distance_metric))
        if append_training_error:
            return np.concatenate((training_error, residuals), axis=0)
        return residuals

    def _check_rows_to_forecast(self, X):
        """Refuse new rows too few for one forecast window when no look-back
        history of the training series is kept to go in front of them."""
        if self.store_lookback_history and getattr(self.model_, "lookback_data_X", None) is not None:
            return
        needed = get_max_lookback(self.lookback_win_) + self.pred_win
        rows = X.shape[0]
        if rows < needed:
            raise ValueError(
                f"X has {rows} row{'' if rows == 1 else 's'}, too few for one forecast window "
                f"(lookback_win {self.lookback_win_} + pred_win {self.pred_win} = {needed} rows), "
                "and no look-back history of the training series is kept: construct the "
                "detector with store_lookback_history=True and fit it again to forecast new "
                "rows from the end of the training series (the prediction type 'recent' labels "
                f"one row and needs it), or pass at least {needed} rows")

    def set_anomaly_scoring_params(self, observation_window, scoring_method, scoring_threshold):
        """Replace the three scoring settings; nothing is refitted."""
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _chisquare_score(self, train_test_errors, observation_window):
        return chi_square_score(train_test_errors, observation_window, self.scoring_threshold)

    def _Q_score(self, train_test_errors, observation_window):
        return q_score(train_test_errors, observation_window, self.scoring_threshold)

    def _adaptive_window_threshold(self, train_test_errors, observation_window):
        return adaptive_window_score(train_test_errors, observation_window,
                                     self.scoring_threshold)

    def _window_threshold(self, train_test_errors, observation_window):
        return window_score(train_test_errors, observation_window, self.scoring_threshold)

    def _contextual_anomaly(self, train_test_errors, observation_window=None):
        return contextual_score(train_test_errors, observation_window)

    def _spread_intervals(self, errors):
        """Scores of "Contextual-Anomaly": each interval's value on its rows."""
        records = self._contextual_anomaly(errors, self.observation_window)
        score = spread_intervals(records, errors.shape[0]).reshape(-1, 1)
        return score, np.zeros_like(score)

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Anomaly scores of the rows the prediction type selects.

        Parameters
        ----------
        X : array-like or None
            Data to score; must be None for "training" and "batch", which
            score the training residuals.
        return_threshold : bool, default=False
            Also return the per-row thresholds.
        prediction_type : str, default="recent"
            "recent": the last row; "sliding": one row per row of ``X``;
            "training", "batch" and any other type: every row scored (the
            training rows, then those of ``X``).

        Returns
        -------
        ndarray, or (ndarray, ndarray) with ``return_threshold``
            Scores (and thresholds) of the selected rows.  "iid" derives no
            threshold: its residuals are given as both (``predict`` compares
            them with ``scoring_threshold``).  A label method scores with the
            residuals themselves and has no thresholds.

        Raises
        ------
        Exception
            "X is not used but passed, check the prediction_type argument".
        ValueError
            For thresholds asked of a method that defines none: a label method,
            or a name that is no scoring method (whose scores are the residuals
            themselves).
        """
        method = self.scoring_method
        if prediction_type in _BATCH_TYPES:
            if X is not None:
                raise Exception("X is not used but passed, check the prediction_type argument")
            errors = copy.deepcopy(self._training_error())
        else:
            errors = _as_column(self.prediction_error(X, append_training_error=True))
        # thresholds are refused once the errors are chosen, so that a wrong X or
        # an error of the forecasts is reported first
        if return_threshold and method not in _SCORE_METHODS:
            raise ValueError(f"scoring_method {method!r} has no per-row thresholds; the "
                             f"methods with thresholds are {list(_SCORE_METHODS)}")
        threshold = None
        if method == "iid":
            # the method derives no threshold: the errors stand for both
            score = threshold = errors
        elif method == "Chi-Square":
            score, threshold = self._chisquare_score(errors, self.observation_window)
        elif method == "Q-Score":
            score, threshold = self._Q_score(errors, self.observation_window)
        elif method == "Sliding-Window":
            score, threshold = self._window_threshold(errors, self.observation_window)
        elif method == "Adaptive-Sliding-Window":
            score, threshold = self._adaptive_window_threshold(errors, self.observation_window)
        elif method == "Contextual-Anomaly":
            score, threshold = self._spread_intervals(errors)
        else:
            score = errors
        if prediction_type == "recent":
            rows = slice(score.shape[0] - 1, None)
        elif prediction_type == "sliding":
            n_rows = len(X)
            rows = slice(max(score.shape[0] - n_rows, 0), None) if n_rows else slice(0, 0)
        else:
            rows = slice(None)
        if return_threshold:
            if threshold is score:
                selected = score[rows]
                return selected, selected  # the same array, standing for both
            threshold = np.asarray(threshold)
            return score[rows], (threshold[rows] if threshold.ndim else threshold)
        return score[rows]

    # ------------------------------------------------------------------
    # Thresholds and labels
    # ------------------------------------------------------------------

    def _get_threshold(self, anomaly_scores):
        """One threshold of a value set (NaN left out), by the threshold family of
        ``scoring_method``; the largest value when the name has no family."""
        values = np.asarray(anomaly_scores, dtype=np.float64).ravel()
        values = values[~np.isnan(values)]
        if values.size == 0:
            raise ValueError("a threshold needs at least one residual that is not NaN; the "
                             "reference holds none (fit on a longer series)")
        family = _family(self.scoring_method)
        if family is None:
            return np.max(values)
        function_name, takes_setting = _FAMILIES[family]
        function = getattr(AnomalyPipeline(), function_name)
        return function(values, self.scoring_threshold) if takes_setting else function(values)

    def _predict_anomaly_label(self, X, prediction_type):
        """Labels (-1 anomaly, 1 normal) of the rows of ``X`` by the threshold
        family of a label method; a float array of shape (len(X), 1).

        A point is an anomaly when the largest residual of its row is above
        its threshold.  The threshold's reference is, by mode: the training
        residuals ("_oneshot"); the training residuals and every residual
        scored ("_traintestshot"); or, per point, the training residuals and
        the residuals scored up to the point, the point included (before it
        for the largest value: no family or "max").
        """
        if X is None:
            # the error len(None) gives, with what the label methods need
            raise TypeError("the label methods score new data: X must be a series matrix; "
                            f"got None (prediction_type {prediction_type!r})")
        test_len = len(X)
        scores = self.anomaly_score(X, prediction_type=prediction_type)
        if test_len > scores.shape[0]:
            raise Exception("Wrong value")
        scores = _as_column(scores)
        labels = np.ones(test_len)
        if self.scoring_noise_adjustment is not None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN scores: no floor passed
                largest = np.nanmax(scores)  # no scores at all: numpy's error
            if not largest > self.scoring_noise_adjustment:
                return labels.reshape(-1, 1)
        if test_len == 0:
            return labels.reshape(-1, 1)
        training_error = self._training_error()
        # the points of X are the last rows scored (all of them for "recent" and "sliding")
        point_scores = scores[scores.shape[0] - test_len:]
        with np.errstate(invalid="ignore"):
            row_max = point_scores.max(axis=1)
        if "_oneshot" in self.scoring_method:
            threshold = self._get_threshold(training_error)
            labels[threshold < row_max] = -1.0
        elif "_traintestshot" in self.scoring_method:
            threshold = self._get_threshold(np.concatenate((training_error, scores), axis=0))
            labels[threshold < row_max] = -1.0
        else:
            reference = np.concatenate((training_error, scores), axis=0)
            family = _family(self.scoring_method)
            # The reference of a point ends with the point itself, except for the
            # largest value (no family, "max"): that never lies below a point it
            # holds, so such a point could never be flagged.
            end = reference.shape[0] - test_len + (0 if family in (None, "max") else 1)
            thresholds = None
            if self._own_threshold():
                thresholds = AnomalyPipeline._prefix_thresholds(
                    family, reference.ravel(), (end + np.arange(test_len)) * reference.shape[1],
                    self.scoring_threshold)
            if thresholds is None:
                # a family of order statistics, or an own `_get_threshold`: one call per point
                thresholds = np.array([self._get_threshold(reference[:end + i])
                                       for i in range(test_len)], dtype=np.float64)
            elif family != "max":
                # Running moments round differently from each prefix's own mean and
                # deviation (about 1e-15 of the values): a point that close to its
                # threshold is decided by the prefix's own threshold.
                with np.errstate(invalid="ignore"):
                    scale = np.abs(thresholds) + np.nanmax(np.abs(reference))
                    close = np.flatnonzero(np.abs(thresholds - row_max) <= 1e-8 * scale)
                for i in close:
                    thresholds[i] = self._get_threshold(reference[:end + i])
            labels[thresholds < row_max] = -1.0
        return labels.reshape(-1, 1)

    def _own_threshold(self):
        """Whether `_get_threshold` is this class's own, which the running-moment
        thresholds reproduce; an override is called once per point."""
        return is_own_method(self, "_get_threshold", ForecastDetector)

    def _iid_threshold(self):
        try:
            return float(self.scoring_threshold)
        except (TypeError, ValueError):
            raise ValueError("scoring_threshold of the 'iid' method must be a number; "
                             f"got {self.scoring_threshold!r}") from None

    def predict(self, X, prediction_type="recent"):
        """Anomaly labels: -1 for an anomaly, 1 for a normal point.

        Score methods label each score against its threshold ("Contextual-
        Anomaly": against 0, "iid": its residuals against
        ``scoring_threshold``); the result has the scores' shape.  Label methods
        give one label per row of ``X`` (see `_predict_anomaly_label`).
        Scores equal to their thresholds, and NaN scores, are normal.
        """
        if _is_label_method(self.scoring_method):
            return self._predict_anomaly_label(X, prediction_type=prediction_type)
        score, threshold = self.anomaly_score(X, return_threshold=True,
                                              prediction_type=prediction_type)
        if self.scoring_method == "iid" and threshold is score:
            # the errors compared with themselves flag nothing: the setting is the threshold
            threshold = self._iid_threshold()
        if isinstance(threshold, np.ndarray):
            threshold = threshold.reshape(score.shape)
        with np.errstate(invalid="ignore"):
            if self.scoring_method == "Contextual-Anomaly":
                anomalous = score > 0
            else:
                anomalous = score > threshold
        score[anomalous] = -1
        score[~anomalous] = 1
        return score
