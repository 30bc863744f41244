"""Engine anomaly toolbox: what engine-based anomaly detectors share.

``PelMoraADUtils`` is a namespace of class-level operations that an engine
anomaly detector calls with itself as the caller object (``caller_self``):
it builds one engine forecasting model and one min-max scaler per target
column (labelled anomalies replaced, initial sizes taken from the seasons of
the series), names and describes the models, copies them and reads their
update state, turns an engine prediction interval and the observed value
into an anomaly score, votes over anomaly labels and converts time stamps.
The toolbox keeps nothing; what it builds lands on the caller object.

The models come from the data library's forecasting facade
(``zolt.forecasters``) through the factory shared with the engine
forecaster (``tavori_ts_libs.pelmora._engine_models``); season lengths and
initial sizes come from ``PelMoraUtils``.
"""
import datetime
import logging
import math  # noqa: F401  (bound for get_init_samples, which PelMoraUtils lends)
import numbers
import pickle

import numpy as np
import pandas as pd
from pandas.errors import InvalidIndexError
from scipy.special import ndtri
from sklearn.preprocessing import MinMaxScaler

import tavori_ts_libs.deps.zolt as zolt
from tavori_ts_libs.pelmora import _engine_models
from tavori_ts_libs.pelmora.pelmora_utils import PelMoraUtils, pick_seasons

__all__ = ["EXOGENOUS_MODELS", "PelMoraADUtils"]

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

# Engine algorithm names of the exogenous (ARIMAX) models; exact, case-sensitive.
EXOGENOUS_MODELS = frozenset(_engine_models.EXOGENOUS_ALGORITHMS)

_RULES = _engine_models.Rules(
    unknown_algorithm=lambda: ValueError("Unknown Algorithm"), hw_type_if_true=False, hw_type_from_caller=True,
    hw_name_from_model_name=True, auto_default=lambda total: total, interpolator=True)

_TIME_LAYOUT = "%Y-%m-%d %H:%M:%S"
_INTERVAL_LENGTH_MESSAGE = "Prediction Interval array should be lenght 2, provided prediction_interval="


class _Staged:
    """The caller object as ``create_model`` sees it during model generation.

    Reads fall through to the caller; writes stay here, and ``all_args`` is a
    private copy, until ``commit`` hands them over.
    """

    def __init__(self, caller):
        object.__setattr__(self, "_caller", caller)
        object.__setattr__(self, "_writes", {"all_args": dict(caller.all_args)})

    def __getattr__(self, name):
        writes = object.__getattribute__(self, "_writes")
        if name in writes:
            return writes[name]
        return getattr(object.__getattribute__(self, "_caller"), name)

    def __setattr__(self, name, value):
        self._writes[name] = value

    def commit(self):
        for name, value in self._writes.items():
            if name == "all_args":
                self._caller.all_args.update(value)  # the caller's dictionary, changed in place
            else:
                setattr(self._caller, name, value)


class _LabelLayoutError(ValueError, IndexError):
    """Labels not laid out like X: reading a label column by the column's position fails or
    reads the labels of other rows."""


class _NoArrayError(ValueError, AttributeError):
    """X is no array: it has no shape to read the column count from."""


class _TooFewDimensionsError(ValueError, IndexError):
    """X has fewer than two dimensions: its shape holds no column count."""


class _FrameIndexError(ValueError, InvalidIndexError):
    """X is a data frame: reading a column as ``X[:, i]`` is no valid frame index."""


def _running_sum(values):
    """Sum of ``values`` added one by one from the integer 0, in order (so the same number,
    to the last bit, as a plain loop gives)."""
    if values.dtype.kind in "biufc":
        return np.cumsum(values, dtype=np.asarray(0 + values[0]).dtype)[-1]
    total = 0
    for value in values:
        total = total + value
    return total


def _target_columns(caller_self, X, ts_col, labels):
    """(column values, whether labelled anomalies were replaced) per target column of ``X``.

    The values are a copy of the column: the caller's ``X`` is never changed.
    """
    if not isinstance(X, np.ndarray) or X.ndim != 2:
        message = f"X must be a two-dimensional NumPy array, not {type(X).__name__}"
        if not hasattr(X, "shape"):
            raise _NoArrayError(message)  # no shape to count the columns by
        message += f" of {len(X.shape)} dimensions"
        if len(X.shape) < 2:
            raise _TooFewDimensionsError(message)  # no column count in the shape
        if isinstance(X, pd.DataFrame):
            raise _FrameIndexError(message)  # a frame takes no (rows, column) position pair
        raise ValueError(message)
    if labels is not None:
        labels = np.asarray(labels)
        if labels.ndim != 2 or (labels.shape[0] > 0 and labels.shape != X.shape):
            raise _LabelLayoutError(f"labels must be None or laid out like X {X.shape}, not of shape "
                                    f"{labels.shape}")
    anomaly = PelMoraADUtils.ANOMALY
    for val_ind in range(X.shape[1]):
        targets = caller_self.target_column_indices
        every = np.ndim(targets) == 0 and targets == -1
        if not ((every and val_ind != ts_col) or (not every and val_ind in targets)):
            continue
        vals = X[:, val_ind].copy()
        replaced = False
        if not caller_self.update_with_anomaly and labels is not None and labels.shape[0] > 0:
            lbs = labels[:, val_ind]
            marked = lbs == anomaly
            if marked.any():
                # Every replaced value is the same mean, so it is computed once;
                # with ``debug`` on, its diagnostic lines still come once per
                # replaced value.
                calls = int(np.count_nonzero(marked)) if PelMoraADUtils.debug else 1
                for _ in range(calls):
                    fill = PelMoraADUtils.get_anomaly_fill_val(vals, lbs)
                vals[marked] = fill
                replaced = True
        yield val_ind, vals, replaced


def _initial_size(per, n_values):
    """Initial training size from a season length: four seasons, at most the series, all of it without one."""
    if per != 1:
        size = int(PelMoraADUtils.INIT_SAMPLES_PER_MULTIPLIER * per)
        if size < 1:
            raise ValueError(f"Season length {per} gives no initial training size: the column has too few "
                             f"values ({n_values}) to find its seasons")
        return n_values if size > n_values else size
    return n_values if n_values <= PelMoraADUtils.MAX_BATS else PelMoraADUtils.MAX_BATS


def _given_season(all_args, total):
    """The Holt-Winters season length the caller set in ``samples_per_season``, or None.

    A whole number is the length itself; a fraction below 1 is that share of
    ``total`` (at most half of it; 2 samples when the share comes to none), as
    the model factory reads it.
    """
    value = all_args.get("samples_per_season")
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real) or not value > 0 or (
            value >= 1 and value != int(value)):
        raise ValueError(f"samples_per_season must be a whole number of samples of at least 1 or a "
                         f"fraction of the series between 0 and 1, not {value!r}")
    if value >= 1:
        return int(value)
    count = _engine_models._scaled(min(value, 0.5), total)
    return count if count > 0 else 2


# Settings that the Holt-Winters model sized by a sample count does not take: a
# model on a given season leaves them out as well, so that the season is all
# that changes (its errors are measured alike).
_HW_SAMPLE_FORM_OMITS = ("min_training_data", "error_history_length", "use_full_error_history")


def _hw_season_settings(all_args, season, size):
    """Model settings of a Holt-Winters model on a given season: the initial training size
    ``size`` laid out as whole seasons (at least the two a season needs), unless the caller
    set the number of training seasons."""
    settings = {k: v for k, v in all_args.items() if k not in _HW_SAMPLE_FORM_OMITS}
    settings["samples_per_season"] = season
    if settings.get("initial_training_seasons") is None:
        settings["initial_training_seasons"] = max(size // season, 2)
    return settings


class PelMoraADUtils:
    """Class-level helpers of the engine anomaly detectors; never instantiated.

    Labels: ``ANOMALY`` -1, ``NON_ANOMALY`` 1, ``UNKNOWN_ANOMALY`` 0.
    """

    debug = False
    ANOMALY = -1
    NON_ANOMALY = 1
    UNKNOWN_ANOMALY = 0
    MAX_ANOMALY_SCORE = 10000000000
    SCORE_NOISE = 1e-07
    MAX_CAP = 300000
    MAX_BATS = 2200
    INIT_SAMPLES_PER_MULTIPLIER = 4

    @classmethod
    def get_anomaly_label(cls, flag):
        """``ANOMALY`` when ``flag`` is true, else ``NON_ANOMALY`` (of the class called on)."""
        return cls.ANOMALY if flag else cls.NON_ANOMALY

    @classmethod
    def get_exogenous_modelnames(cls):
        """The exogenous (ARIMAX) algorithm names, an immutable set."""
        return EXOGENOUS_MODELS

    # ----------------------------------------------------------------- models

    @classmethod
    def create_model(cls, caller_self, **kw_args):
        """A new, untrained engine model for the settings ``kw_args``.

        ``kw_args["algorithm"]`` (any letter case) picks the model: "arimax",
        "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr", "hw",
        "arima", "arma", "bats" or "autoforecaster".  Sizes below 1 are
        fractions of ``caller_self._totalsamples``.  Outside the ARIMAX family
        the model gets a linear interpolator, and the caller object records
        ``model_id`` and ``model_description`` (and, for Holt-Winters,
        ``model_name`` with the algorithm type appended once, and the season
        sizes chosen into ``all_args``).  The caller object is written only
        once the model exists.

        Raises
        ------
        KeyError
            Without "algorithm".
        ValueError
            "Unknown Algorithm" for another name.
        ZeroDivisionError
            A Holt-Winters model sized by seasons from fewer than 4 total
            samples (a season length of 0).
        """
        name = kw_args["algorithm"]
        lowered = name.lower() if isinstance(name, str) else None
        total = algorithm = model_name = algorithm_type = None
        if lowered not in EXOGENOUS_MODELS:
            # Only what the chosen model reads of the caller object.
            total, algorithm = caller_self._totalsamples, caller_self.algorithm
            if lowered == "hw":
                model_name = caller_self.model_name
                if "min_training_data" not in kw_args:
                    algorithm_type = caller_self.algorithm_type
        drafts = {}
        plan = _engine_models.plan_model(
            kw_args, total=total, all_args=drafts, algorithm=algorithm, model_name=model_name, rules=_RULES,
            get_model_id=cls.get_model_id, algorithm_type=algorithm_type)
        model = plan.build(zolt.forecasters)
        caller_self.all_args.update(drafts)
        if plan.model_name is not None:
            caller_self.model_name = plan.model_name
        if plan.model_id is not None:
            caller_self.model_id = plan.model_id
            caller_self.model_description = plan.model_description
        return model

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        """Identifier "st_" plus the digits of the preset configurations the settings match.

        Settings are compared by value (0 equals False); see
        ``_engine_models.model_id``.
        """
        return _engine_models.model_id(algorithm_name, params, strict=False)

    @classmethod
    def get_anomaly_fill_val(cls, vals, labels):
        """Mean of the values whose label is not ``ANOMALY``.

        Raises
        ------
        ZeroDivisionError
            When every label marks an anomaly (no value to average).
        """
        labels = np.asarray(labels)
        values = np.asarray(vals)[:len(labels)]
        keep = labels != cls.ANOMALY
        count = int(np.count_nonzero(keep))
        if count == 0:
            raise ZeroDivisionError("labels mark every value as an anomaly: no value is left to average")
        total = _running_sum(values[keep])
        if cls.debug:
            running_sum, running_count = 0, 0
            for value, label in zip(values[keep], labels[keep]):
                running_sum += value
                running_count += 1
                print("Count=", running_count, " sum=", running_sum, " value ", value, " AnomalyFlag=", label)
            print("Mean Vaue ====== " + str(total / count))
        return total / count

    def populate_data(caller_self, X, ts_col, vals_df_array, labels=None):
        """Appends to ``vals_df_array`` the values of each target column, anomalies replaced.

        Target columns: every column but ``ts_col`` when
        ``caller_self.target_column_indices`` is -1, else the listed ones, in
        ascending order.  Unless ``caller_self.update_with_anomaly``, values
        that ``labels`` (laid out like ``X``) mark as ``ANOMALY`` become the
        mean of the others, and ``caller_self.anomalies_replaced`` is set.
        ``X`` is not changed; the appended values are copies.

        Raises
        ------
        ZeroDivisionError
            When a target column is labelled anomalous throughout (no value
            is left to replace its anomalies with); nothing is appended.
        """
        columns = list(_target_columns(caller_self, X, ts_col, labels))
        vals_df_array.extend(vals for _, vals, _ in columns)
        if any(replaced for _, _, replaced in columns):
            caller_self.anomalies_replaced = True

    def generate_ad_models(caller_self, X, ts_col, vals_df_array, labels=None):
        """One engine model and one min-max scaler per target column of ``X``.

        Collects the columns as ``populate_data`` does, sizes each model's
        initial training from the column's season length (four seasons, at
        most the column; without a season all of it, at most ``MAX_BATS``),
        writes the sizes into ``caller_self.all_args`` and creates the model
        with ``create_model``.  A Holt-Winters model takes the season length
        that ``all_args`` sets in "samples_per_season" (a count, or a share
        of the column below 1) instead of finding one, and trains first on
        that size in whole seasons, at least two ("initial_training_seasons"
        when set).  Models go to ``caller_self.model``, scalers to
        ``caller_self.scalers`` when it exists, values to ``vals_df_array``.
        Nothing is written unless every model is made.

        Raises
        ------
        Exception
            With the text of the error that made model creation fail (kept
            as its cause).
        """
        staged = _Staged(caller_self)
        all_args = staged.all_args
        columns, models, scalers = [], [], []
        # Column by column: a column's values, then its model, so that the first
        # failure is the one of the first column that fails.
        for column in _target_columns(caller_self, X, ts_col, labels):
            columns.append(column)
            vals = column[1]
            n_times = len(caller_self._timestamps)
            if caller_self.algorithm.lower() in ("autoforecaster", "bats"):
                _, season, _, _ = PelMoraADUtils.get_init_samples(list(vals), upper_limit=200, lower_limit=8)
                all_args["samples_per_season"] = season
                all_args["initial_training_seasons"] = int(n_times / season)
            all_args.setdefault("error_history_length", 2)
            all_args.setdefault("error_horizon_length", 2)
            try:
                per, _ = PelMoraADUtils.get_regular_season_periodicity(vals)
                season, name = None, all_args.get("algorithm")
                if isinstance(name, str) and name.lower() == "hw":
                    season = _given_season(all_args, len(vals))
                if season is not None:
                    per = season
                size = _initial_size(per, len(vals))
                all_args["min_training_data"] = size
                all_args["training_sample_size"] = size
                settings = all_args
                if season is not None:
                    # A training size alone would have the model find its own season.
                    settings = _hw_season_settings(all_args, season, size)
                _ = caller_self.model  # the caller must hold a model list
                models.append(PelMoraADUtils.create_model(caller_self=staged, **settings))
                scalers.append(MinMaxScaler())
            except Exception as error:
                raise Exception(str(error)) from error
        staged.commit()
        vals_df_array.extend(vals for _, vals, _ in columns)
        if any(replaced for _, _, replaced in columns):
            caller_self.anomalies_replaced = True
        caller_self.model.extend(models)
        if hasattr(caller_self, "scalers"):
            caller_self.scalers.extend(scalers)

    # ------------------------------------------------------- sizes, seasons

    @classmethod
    def get_regular_season_periodicity(cls, X, pm_context=None, sub_season_percent_delta=0.0, max_num_seasons=2):
        """Longest season length of a series and all the lengths found.

        Asks the data library's season picker; a failure is logged on this
        module's logger as the warning "Cannot find seasons" and gives the
        defaults.

        Returns
        -------
        tuple
            (period, season lengths): the longest season (1 when none was
            found) and the ascending list of lengths (None when the picker
            could not be asked).
        """
        return pick_seasons(zolt.forecasters, X, sub_season_percent_delta, max_num_seasons, logger)

    get_init_samples = classmethod(PelMoraUtils.get_init_samples.__func__)

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        """Initial training size of a BATS model (see ``PelMoraUtils.get_bats_init_samples``)."""
        return PelMoraUtils.get_bats_init_samples(num_data_samples, all_seasson_lens)

    @classmethod
    def get_arima_init_size(cls, trial_ind, data_len):
        """Initial training size of ARIMA attempt ``trial_ind`` on ``data_len`` samples.

        All the data, at most 300000 samples, at attempt 0, less a quarter of
        ``data_len`` at each further attempt, and -1 (the engine sizes the model
        from its orders) at attempt 4; other attempt numbers follow the same
        formula.  Sizes of 0 or below are returned as they are, for the caller
        to decide on.
        """
        return PelMoraUtils.get_arima_init_size(trial_ind, data_len)

    # ----------------------------------------------------------------- scores

    @classmethod
    def compute_PI_multiplier(cls, conf_interval=0.95):
        """Standard deviations on each side of a two-sided interval of level ``conf_interval``."""
        return ndtri((1 + conf_interval) / 2)

    @classmethod
    def compute_score_from_interval(cls, prediction_interval, ground_truth, conf_interval=0.95):
        """Distance of the observation from the interval's centre, in standard deviations.

        Parameters
        ----------
        prediction_interval : array-like
            Lower and upper bound (either order: the centre and the last bound
            are used).  The centre is the interval's ``mean``: a NumPy array,
            of a subclass too, is used as given, anything else as
            ``np.asarray`` reads it.
        ground_truth : float or array-like
            The observed value(s).
        conf_interval : float, default 0.95
            Confidence level of the interval(s).

        Returns
        -------
        score : int, float or ndarray
            ``|y - centre| / sigma`` with sigma the half-width over
            ``compute_PI_multiplier(conf_interval)``.  A zero-width interval
            scores ``MAX_ANOMALY_SCORE`` when it misses the observation and 0
            when it holds it; an interval with an infinite bound, or whose last
            bound is NaN, scores 0.  A NaN first bound beside a number scores
            NaN: the centre is unknown, so no distance from it can be given.

        Raises
        ------
        TypeError
            For a single number in place of an interval.
        ValueError
            When the interval does not hold exactly two bounds (and none is
            infinite); NumPy's ambiguous truth value for an interval of two or
            more dimensions.
        """
        # An array (of a subclass too) is used as given, so that its own ``mean`` gives the centre.
        interval = prediction_interval if isinstance(prediction_interval, np.ndarray) \
            else np.asarray(prediction_interval)
        if any(np.isinf(prediction_interval)):
            return 0
        if len(interval) != 2:
            raise ValueError(_INTERVAL_LENGTH_MESSAGE, interval)
        if np.isnan(interval[0]) and not np.isnan(interval[-1]):
            return np.float64(np.nan)
        mean = interval.mean()
        if np.isnan(mean):
            mean = 0
        with np.errstate(invalid="ignore", divide="ignore"):
            sigma = np.abs(interval[-1] - mean) / cls.compute_PI_multiplier(conf_interval)
            if sigma == 0 and np.abs(mean - ground_truth) != 0:
                return PelMoraADUtils.MAX_ANOMALY_SCORE
            if sigma == 0 or np.isnan(sigma):
                return 0
            return np.abs(ground_truth - mean) / sigma

    # ----------------------------------------------------------------- votes

    @classmethod
    def majority_vote(cls, anomaly_labels):
        """The label that occurs most often, in a one-element list; None for no labels.

        Ties go to ``ANOMALY``; between ``NON_ANOMALY`` and
        ``UNKNOWN_ANOMALY`` to the one that reached the top count first.

        Raises
        ------
        ValueError
            ("Unknown label label=", label, " in the input array") at the
            first label that is none of the three.
        """
        if anomaly_labels is None or len(anomaly_labels) == 0:
            return None
        kinds = (cls.ANOMALY, cls.NON_ANOMALY, cls.UNKNOWN_ANOMALY)
        labels = np.asarray(anomaly_labels)
        if labels.ndim == 1 and labels.dtype.kind in "biuf":
            is_kind = [labels == kind for kind in kinds]
        else:  # texts, mixed or nested labels: compared one by one
            labels = list(anomaly_labels)
            is_kind = [np.array([bool(label == kind) for label in labels], dtype=bool) for kind in kinds]
        known = is_kind[0] | is_kind[1] | is_kind[2]
        if not known.all():
            # The label as the input holds it (a NumPy scalar in an array, an int in a list).
            bad = (labels if isinstance(labels, list) else list(anomaly_labels))[int(np.argmin(known))]
            raise ValueError("Unknown label label=", bad, " in the input array")
        # A label counted as the first kind it equals (ANOMALY, then NON_ANOMALY).
        is_normal = is_kind[1] & ~is_kind[0]
        is_unknown = is_kind[2] & ~is_kind[0] & ~is_kind[1]
        n_anomaly, n_normal, n_unknown = (int(np.count_nonzero(m)) for m in (is_kind[0], is_normal, is_unknown))
        if n_anomaly >= max(n_normal, n_unknown):
            return [cls.ANOMALY]
        if n_normal != n_unknown:
            return [cls.NON_ANOMALY if n_normal > n_unknown else cls.UNKNOWN_ANOMALY]
        last_normal = len(labels) - 1 - int(np.argmax(is_normal[::-1]))
        last_unknown = len(labels) - 1 - int(np.argmax(is_unknown[::-1]))
        return [cls.NON_ANOMALY if last_normal < last_unknown else cls.UNKNOWN_ANOMALY]

    @classmethod
    def average_listoflists(cls, listoflist):
        """Position-wise means of several lists, as long as the shortest."""
        return [sum(group) / len(group) for group in zip(*listoflist)]

    # ---------------------------------------------------------- model state

    @classmethod
    def get_models_copy(cls, model, verbose=False):
        """Independent copies of an engine model or a list of them (None for None).

        A single model that cannot be copied gives None and the error record
        "Model Copy failed"; in a list the copy error propagates.
        """
        if model is None:
            logger.error("No model defined")
            return None
        if isinstance(model, list):
            return [pickle.loads(pickle.dumps(m)) for m in model]
        try:
            return pickle.loads(pickle.dumps(model))
        except Exception:
            logger.error("Model Copy failed")
            return None

    def get_last_updated(caller_self, inmodle_array=None):
        """Time of the detector's last update, or -1.

        The last time stamp for exogenous models or a detector without models;
        otherwise ``last_time_updated`` of the last initialized model of
        ``inmodle_array`` (default: the detector's models).
        """
        if _served_from_timestamps(caller_self):
            stamps = caller_self._timestamps
            return stamps[-1] if len(stamps) > 0 else -1
        result = -1
        for m in caller_self.model if inmodle_array is None else inmodle_array:
            if _initialized(m):
                result = m.last_time_updated
        return result

    def get_train_interval(caller_self):
        """Spacing of the detector's training time stamps, or -1.

        The last two time stamps' difference for exogenous models or a
        detector without models; otherwise ``average_interval`` of its last
        initialized model.
        """
        if _served_from_timestamps(caller_self):
            stamps = caller_self._timestamps
            return stamps[-1] - stamps[-2] if len(stamps) > 1 else -1
        result = -1
        for m in caller_self.model:
            if _initialized(m):
                result = m.average_interval
        return result

    # ------------------------------------------------------------ time stamps

    @classmethod
    def get_unixtimestamp(cls, datetime_timestamp):
        """Whole seconds since the Unix epoch.

        Numbers and texts of a whole number are taken as time stamps
        (truncated); a text "YYYY-mm-dd HH:MM:SS" is read as local time of
        the machine (so "1970-01-02 00:00:00" gives 86400 where the local
        zone is UTC).

        Raises
        ------
        TypeError
            "Data format conversion not supported" for anything else.
        """
        try:
            return int(datetime_timestamp)
        except Exception:
            pass
        try:
            moment = datetime.datetime.strptime(datetime_timestamp, _TIME_LAYOUT)
        except Exception:
            raise TypeError("Data format conversion not supported") from None
        return int(moment.timestamp())

    @classmethod
    def get_vectorize_unixts(cls):
        """``get_unixtimestamp`` applied element-wise to an array (integer results)."""
        return np.vectorize(cls.get_unixtimestamp, otypes=[np.int64])


def _served_from_timestamps(caller_self):
    """Whether the detector's update state comes from its time stamps rather than its models."""
    if caller_self.model_name in PelMoraADUtils.get_exogenous_modelnames():
        return True
    try:
        caller_self.model
    except Exception:
        return True
    return False


def _initialized(model):
    # ``is_initialized`` is an operation of the engine model: it is called.
    return model.is_initialized()
