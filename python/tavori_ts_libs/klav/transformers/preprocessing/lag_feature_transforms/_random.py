"""Lag windows at randomly drawn window ends, for training
(`RandomTimeTensorTransformer`), and their summary by a randomly drawn feature
bundle (`RandomTimeSeriesFeatures`)."""
from multiprocessing import cpu_count

import numpy as np
from sklearn.utils import check_random_state

from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.arguments import is_whole_number

from ._checks import _check_integer_settings, _data_shape, _fit_data, _validated
from ._features import _extractor_settings, _feature_rows
from ._gather import _flat_block, _index_array
from ._windows import TimeTensorTransformer, _window_span


def _draw_count(n_intervals, len_series):
    """Number of window ends drawn from a series of ``len_series`` rows (before
    the lower bound of 1)."""
    if isinstance(n_intervals, str) and n_intervals == "sqrt":
        return int(np.sqrt(len_series))
    if isinstance(n_intervals, str) and n_intervals == "log":
        return int(np.log(len_series))
    if np.issubdtype(type(n_intervals), np.floating) and 0 < n_intervals <= 1:
        return int(len_series * n_intervals)
    raise ValueError(Messages.get_message(format(n_intervals), message_id="TAVORITSLIBS0034E"))


class RandomTimeTensorTransformer(TimeTensorTransformer):
    """Lag windows at randomly drawn window ends, for training.

    Parameters
    ----------
    feature_col_index : list of int
        Columns cut into every window.
    target_col_index : list of int
        Columns whose rows after a window are its targets.
    lookback_win : int, default=1
        Rows per window (a single integer above 0).
    pred_win : int, default=1
        Target rows per window.
    n_intervals : "sqrt", "log" or float in (0, 1], default="sqrt"
        How many window ends are drawn: the square root or the natural
        logarithm of the series length, or that fraction of it (at least one).
    random_state : None, int or numpy.random.RandomState, default=None
        Source of the draw, resolved at every ``transform``.

    ``transform(X)`` returns ``(windows, targets)`` at the drawn ends (with
    repetition), in time order; ``predict_transform(X)`` returns the window
    triple of every window, as ``TimeTensorTransformer.transform`` does.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None):
        super(RandomTimeTensorTransformer, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        self.n_intervals = n_intervals
        self.random_state = random_state

    def predict_transform(self, X, y=None):
        """Windows, targets and look-ahead rows of every window of ``X``."""
        return super(RandomTimeTensorTransformer, self).transform(X, y)

    def transform(self, X, y=None):
        """Windows and targets at randomly drawn window ends (``y`` is ignored).

        Returns
        -------
        tuple
            ``(windows, targets)``: windows (n, lookback_win, features);
            targets (n, pred_win, targets) for ``pred_win`` above 1, else the
            row ``end + pred_win - 1`` as (n, targets).

        Raises
        ------
        Exception
            When the column lists are unset, ``X`` is too short, or
            ``lookback_win`` is not above 0.
        ValueError
            For another column count than at ``fit`` or an unsupported
            ``n_intervals``.
        """
        self._check_meta_data(_data_shape(X))
        X, n_intervals = _validated(
            self, X, dtype="numeric", positive_lookback=True,
            before_cutting=lambda data: np.maximum(1, _draw_count(self.n_intervals, data.shape[0])),
        )
        len_series = X.shape[0]
        lookback_win, pred_win = self.lookback_win, self.pred_win
        _rng = check_random_state(self.random_state)
        ind_value = _rng.randint(lookback_win, len_series - pred_win + 1, size=n_intervals)
        ind_value.sort()
        features = _index_array(self.feature_col_index, "feature_col_index")
        targets = _index_array(self.target_col_index, "target_col_index")
        rows = ind_value[:, None] + np.arange(-lookback_win, 0)[None, :]
        _x = X[rows[:, :, None], features[None, None, :]]
        if pred_win > 1:
            rows = ind_value[:, None] + np.arange(pred_win)[None, :]
            _y = X[rows[:, :, None], targets[None, None, :]]
        else:
            _y = X[(ind_value + pred_win - 1)[:, None], targets[None, :]]
        return _x, _y


class RandomTimeSeriesFeatures(RandomTimeTensorTransformer):
    """Summarise lag windows by a randomly drawn feature bundle.

    Parameters
    ----------
    feature_col_index, target_col_index, lookback_win, pred_win, n_intervals, random_state
        As for `RandomTimeTensorTransformer`; ``lookback_win`` must exceed 3.
        ``random_state`` drives the window draw only.
    n_random_features : int, default=3
        Number of features drawn (pandas aggregations and feature-map names)
        at the first ``fit``.
    baseline_feature : str or None, default="identity"
        Feature-map name always added to the drawn names (None: none).
    n_jobs : int, default=processor count - 1
        Parallel workers of the per-window path; values below 1 mean 1.

    The bundle (``pd_func_list``, ``func_list``) is drawn once and kept by
    later fits and pickles.  ``transform(X)`` summarises windows at random
    ends, ``predict_transform(X)`` every window; both return
    ``(rows, targets)``.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None, n_random_features=3,
                 baseline_feature="identity", n_jobs=cpu_count() - 1):
        super(RandomTimeSeriesFeatures, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win, n_intervals=n_intervals,
            random_state=random_state,
        )
        _extractor_settings(self, feature_col_index, n_jobs)
        self.n_random_features = n_random_features
        self.baseline_feature = baseline_feature
        self.func_list = None
        self.pd_func_list = None

    def _init_features_bundle(self):
        """Draw the feature bundle unless the object already has one."""
        if self.func_list or self.pd_func_list:
            return
        from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map \
            import get_random_featureset

        count = self.n_random_features
        if not is_whole_number(count) or count < 0:
            # named here: the draw would name its own argument
            raise ValueError(f"n_random_features must be an integer of at least 0, got {count!r}")
        # a draw result of another shape fails unpacking with its own error
        self.pd_func_list, self.func_list = get_random_featureset(count)
        if self.baseline_feature:
            if self.func_list:
                if self.baseline_feature not in self.func_list:
                    self.func_list.append(self.baseline_feature)
            else:
                self.func_list = [self.baseline_feature]

    def fit(self, X, y=None):
        """Check ``X``, record its column count and draw the bundle the first time.

        Returns
        -------
        self
        """
        _fit_data(self, X, dtype="numeric", integers=False)
        self._init_features_bundle()
        # after the draw, which the window settings do not take part in
        _check_integer_settings(self)
        return self

    def _transform(self, X, y=None, mode="train"):
        """Feature rows and targets of the training ("train") or all ("predict") windows."""
        self._check_window_params()
        lookback = None
        if mode == "train":
            cut = super(RandomTimeSeriesFeatures, self).transform(X)
        elif mode == "predict":
            # every window: kept as the rows they cover where the stock cut runs
            stock = (
                super(RandomTimeSeriesFeatures, self).predict_transform.__func__
                is RandomTimeTensorTransformer.predict_transform
                and super(RandomTimeTensorTransformer, self).transform.__func__
                is TimeTensorTransformer.transform
            )
            cut = _window_span(self, X) if stock else None
            if cut is None:
                cut = super(RandomTimeSeriesFeatures, self).predict_transform(X)
            else:
                cut, lookback = (cut[0], cut[2]), cut[1]
        else:
            raise Exception("Not Supported...")
        _x, _y = cut[0], cut[1]
        rows = _feature_rows(
            self, _x, {"func_list": self.func_list, "pd_func_list": self.pd_func_list}, lookback
        )
        return rows, _flat_block(_y, self.pred_win, len(self.target_col_index))

    def transform(self, X, y=None):
        """Feature rows and targets of windows at random ends of ``X``."""
        return self._transform(X, y, mode="train")

    def predict_transform(self, X, y=None):
        """Feature rows and targets of every window of ``X``."""
        return self._transform(X, y, mode="predict")
