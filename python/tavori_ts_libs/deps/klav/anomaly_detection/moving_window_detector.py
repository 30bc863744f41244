"""`MovingWindowDetector`: an anomaly scorer that re-trains a base learner
window by window.

A window is a training block of ``train_window_size`` rows, a buffer of
``buffer_window_size`` rows that is never used and a test block of
``test_window_size`` rows.  For every window start the detector fits a clone
of the base learner (a member-wise copy of a learner that is no scikit-learn
estimator) on the training block (or, in the fit-once mode, uses the
learner fitted once by `fit`), scores the test block and keeps the mean score.
The windows run on a pool of threads.
"""
import copy
import multiprocessing

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, ClassifierMixin, clone
from sklearn.ensemble import IsolationForest

from tavori_ts_libs.utils.overrides import is_own_method

__all__ = ["MovingWindowDetector"]

_SCORE_METHODS = ("anomaly_score", "decision_function", "predict_proba")


def _window_learner(learner):
    """The learner a window fits: a clone of a scikit-learn estimator (its
    sub-models are then its own), a member-wise copy of any other learner
    (one without ``get_params``, or one that scikit-learn cannot clone)."""
    if hasattr(learner, "get_params"):
        try:
            return clone(learner)
        except (TypeError, RuntimeError):
            pass
    return copy.copy(learner)


class _DefaultLearner:
    """Marker of the default base learner: each detector builds its own
    `IsolationForest`."""

    def __repr__(self):
        return "IsolationForest()"


_DEFAULT_LEARNER = _DefaultLearner()


class MovingWindowDetector(BaseEstimator, ClassifierMixin):
    """Anomaly scorer re-trained on a moving window.

    Parameters
    ----------
    base_learner : estimator, default: a new ``IsolationForest()`` per detector
        Model each window copies; it needs ``fit`` and one of ``predict``,
        ``anomaly_score``, ``decision_function``, ``predict_proba``.
    train_window_size : int, default 100
        Rows of the training block (T).
    buffer_window_size : int, default 7
        Rows between the training and the test block, never used (B).
    test_window_size : int, default 30
        Rows of the test block (S).
    jump : int, default 1
        Rows between the starts of successive windows (J).
    min_size : int, default 10
        Least number of complete training rows for a window to be scored.
    n_jobs : int, default -1
        Worker threads; a negative value means the processor count.
    prediction_score : bool, default True
        Score test rows with ``predict``; False: with the first of
        ``anomaly_score``, ``decision_function``, ``predict_proba``.
    fit_once : bool, default False
        `fit` trains the base learner once and the windows only score.
    verbose : int, default 1
        Progress messages of the thread pool (joblib's verbosity, on
        standard error); 0 prints nothing.
    """

    def __init__(self, base_learner=_DEFAULT_LEARNER, train_window_size=100,
                 buffer_window_size=7, test_window_size=30, jump=1, min_size=10, n_jobs=-1,
                 prediction_score=True, fit_once=False, verbose=1):
        if base_learner is _DEFAULT_LEARNER:
            base_learner = IsolationForest()
        self.base_learner = base_learner
        self.train_window_size = train_window_size
        self.buffer_window_size = buffer_window_size
        self.test_window_size = test_window_size
        self.jump = jump
        self.min_size = min_size
        self.n_jobs = n_jobs
        self.prediction_score = prediction_score
        self.fit_once = fit_once
        self.verbose = verbose
        if self.n_jobs < 0:
            self.n_jobs = multiprocessing.cpu_count()

    def fit(self, X, y=None):
        """Fit method.

        In the fit-once mode trains the base learner on ``X`` (and ``y``);
        otherwise every window trains its own copy during `predict`.

        Returns
        -------
        self

        Raises
        ------
        RuntimeError
            "You must have model for training!" without a base learner.
        """
        if self.base_learner is None:
            raise RuntimeError("You must have model for training!")
        if self.fit_once:
            self.base_learner.fit(X, y)
        return self

    def _window_span(self):
        return self.train_window_size + self.buffer_window_size + self.test_window_size

    def predict(self, X):
        """Predict anomaly target for X.

        Returns
        -------
        list
            ceil(W / J) NaN values (W = T + B + S), then the mean test score of
            each window in start order, the windows starting at 0, J, 2J, ...
            while the start stays below len(X) - W.  With J = 1 and more than
            W rows that is one entry per row: entry r >= W is the score of the
            test rows r - S to r - 1, so a row's entry never reads the row
            itself.  A window without a score (too few complete rows, or a
            learner that failed on it) is None.

        Raises
        ------
        RuntimeError
            "You must have provided base learner for prediction!".
        Exception
            "Base learner does not have predict method", "Base learner does
            not have required function for anomaly score".
        """
        if self.base_learner is None:
            raise RuntimeError("You must have provided base learner for prediction!")
        if self.prediction_score:
            if not hasattr(self.base_learner, "predict"):
                raise Exception("Base learner does not have predict method")
        elif not any(hasattr(self.base_learner, name) for name in _SCORE_METHODS):
            raise Exception("Base learner does not have required function for anomaly score")
        from joblib import Parallel, delayed

        self.DataP = X
        span = self._window_span()
        arg_instances = list(range(0, len(X) - span, self.jump))
        task = self.train_and_get_anomaly_score
        if is_own_method(self, "train_and_get_anomaly_score", MovingWindowDetector):
            # The windows read this call's X, not `DataP`: another thread's
            # predict may replace `DataP` while these windows run.
            windows = (delayed(task)(arg, X) for arg in arg_instances)
        else:
            # a task of a subclass (or set on the object) takes the start alone
            # and reads `DataP`
            windows = (delayed(task)(arg) for arg in arg_instances)
        results = Parallel(n_jobs=self.n_jobs, verbose=self.verbose, backend="threading")(windows)
        results = list(results)
        for _ in range(0, span, self.jump):
            results.insert(0, np.nan)
        return results

    def train_and_get_anomaly_score(self, arg, data=None):
        """Used as a part of parallelization: the mean test score of the window
        starting at row ``arg`` of ``data`` (None: `DataP`), None when it has none."""
        train_start = arg
        train_end = arg + self.train_window_size
        test_start = train_end + self.buffer_window_size
        test_end = test_start + self.test_window_size
        if data is None:
            data = self.DataP
        if np.ndim(data) > 1:
            train_data = data[train_start:train_end]
            test_data = data[test_start:test_end]
        elif np.ndim(data) == 1:
            train_data = np.reshape(np.asarray(data[train_start:train_end]), (-1, 1))
            test_data = np.reshape(np.asarray(data[test_start:test_end]), (-1, 1))
        else:
            raise Exception("Error with number of column of Data")
        train_data = pd.DataFrame(train_data).dropna().values
        test_data = pd.DataFrame(test_data).dropna().values
        if len(train_data) == 0 or len(test_data) == 0 or len(train_data) < self.min_size:
            return None
        if self.fit_once:
            # scoring only reads the learner that `fit` trained
            tmp_learner = copy.copy(self.base_learner)
        else:
            tmp_learner = _window_learner(self.base_learner)
        try:
            if not self.fit_once:
                tmp_learner.fit(train_data)
            if self.prediction_score:
                score = tmp_learner.predict(test_data)
            else:
                method = next((name for name in _SCORE_METHODS
                               if hasattr(self.base_learner, name)), None)
                if method is None:
                    return None
                score = getattr(tmp_learner, method)(test_data)
            return float(np.nanmean(np.asarray(score, dtype=np.float64)))
        except Exception:
            return None

    def __setstate__(self, state):
        # a detector pickled before its progress became a setting reports it, as by default
        state.setdefault("verbose", 1)
        super().__setstate__(state)

    def set_params(self, **kwargs):
        """Set the parameters of this estimator.

        Keys "base_learner__<name>" set the base learner's parameter <name>;
        the other keys are the detector's own settings (``base_learner``
        itself included).  Returns the detector.

        Raises
        ------
        AttributeError
            The detector has no base learner (None) to pass its keys to.
        """
        own = {k: v for k, v in kwargs.items() if "base_learner__" not in k}
        if own:
            super().set_params(**own)
            if "n_jobs" in own and self.n_jobs < 0:
                # as the constructor does, so that a copy built from the
                # parameters keeps the count it reports
                self.n_jobs = multiprocessing.cpu_count()
        base_learner_params = {}
        for d_item in kwargs:
            if "base_learner__" in d_item:
                base_learner_params[d_item.split("base_learner__")[1]] = kwargs[d_item]
        self.base_learner.set_params(**base_learner_params)
        return self
