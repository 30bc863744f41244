"""Sparse Hawkes learner of causal influence between event types, and its input adapter."""
import numpy as np
import pandas as pd
from sklearn.exceptions import NotFittedError

import tavori_ts_libs.deps.zolt
from tavori_ts_libs.deps.zolt.multi_series_prep import multi_series_prep  # noqa: F401 - the data library's factories
from tavori_ts_libs.deps.zolt.series_prep import series_prep  # noqa: F401
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkeslib
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkes_views
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs import tes  # noqa: F401

_ACCEPTED_FORMS = ("a pandas DataFrame, a 2-D numpy array, a tuple of arrays, a tes event sequence "
                   "or a data-library TimeSeries")


def _timeseries_class():
    """The data library's ``TimeSeries`` class, or None where the series engine is not available."""
    root = tavori_ts_libs
    try:
        return root.deps.zolt.data_structures.series_prep.TimeSeries.TimeSeries
    except AttributeError:
        import importlib
        try:
            importlib.import_module("tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries")
        except ImportError:
            return None
        return root.deps.zolt.data_structures.series_prep.TimeSeries.TimeSeries


def _scaled_timestamps(timestamps, scaling_factor):
    """The time stamps divided by ``scaling_factor``, refused when the quotient is no usable time."""
    # A bool divides as the number it is (True as 1).
    factor = int(scaling_factor) if isinstance(scaling_factor, bool) else scaling_factor
    factor = sparse_hawkeslib._number("scaling_factor", factor, 0, True)
    with np.errstate(over="ignore", under="ignore"):
        scaled = timestamps / factor
    if not np.all(np.isfinite(scaled)):
        raise ValueError("the time stamps divided by scaling_factor={!r} must be finite".format(scaling_factor))
    if scaled.ndim == 1 and scaled.shape[0] >= 2:
        sparse_hawkeslib.check_time_scale(scaled, "the time stamps divided by scaling_factor={!r}"
                                          .format(scaling_factor))
    return scaled


def _selector(name, position, what):
    """A column or item position given as an integer or its text, converted with ``int``."""
    try:
        return int(position)
    except ValueError:
        raise ValueError(_selector_message(name, position, what)) from None
    except TypeError:
        raise TypeError(_selector_message(name, position, what)) from None


def _selector_message(name, position, what):
    return "{} must be a position among the {} (an integer), got {!r}".format(name, what, position)


def _check_position(name, index, size, what):
    """IndexError unless ``index`` lies among ``size`` places (negative counts from the end)."""
    if not -size <= index < size:
        raise IndexError(_selector_message(name, index, "{} {}".format(size, what)))


def _float_times(values):
    """Time stamps as float64; NumPy's ValueError or TypeError, saying they must be numbers.

    None is refused like any other non-number (NumPy would turn it into NaN).
    """
    if values.dtype == object and any(v is None for v in values.flat):
        raise TypeError("the time stamps must be numbers: None is no time stamp")
    try:
        return values.astype(np.dtype(float))
    except ValueError as exc:
        raise ValueError("the time stamps must be numbers: {}".format(exc)) from None
    except TypeError as exc:
        raise TypeError("the time stamps must be numbers: {}".format(exc)) from None


class _NotFittedQuery(NotFittedError, TypeError):
    """A query before ``fit``: scikit-learn's not-fitted error, and the TypeError
    that reading the empty result (None) would give."""


class SparseHawkesInputDatatypeAdapter:
    """Namespace of static methods that, given a representation of a series and the
    location of the time stamps and event types in it, return the two arrays
    (time stamps, event types) that the sparse Hawkes routines take as their data.
    """

    @staticmethod
    def from_dataframe(data, ts_column, value_column):
        """Event pair of the frame columns labelled ``ts_column`` and ``value_column``."""
        ts = data[ts_column]
        values = data[value_column]
        return _float_times(np.array(ts)), np.array(values)

    @staticmethod
    def from_timeseries(data, ts_column, value_column):
        """Event pair of the columns "timestamp" and "value" of the series' frame (the selectors are ignored)."""
        data = data.to_df()
        ts, values = SparseHawkesInputDatatypeAdapter.from_dataframe(data, ts_column="timestamp",
                                                                     value_column="value")
        return ts, values

    @staticmethod
    def from_tes(data, ts_column, value_column):
        """Event pair of the container's time stamps and event ids (the selectors are ignored)."""
        ts = _float_times(np.array(data.get_ts())).squeeze()
        values = np.array(data.get_eid()).squeeze()
        return ts, values

    @staticmethod
    def from_multitimeseries(data, ts_column, value_column):
        """Multi-series are not converted: returns None."""
        return None

    @staticmethod
    def from_array(data, ts_column, value_column):
        """Event pair of the columns at positions ``ts_column`` and ``value_column`` of a 2-D array."""
        ts_column = _selector("ts_column", ts_column, "columns of the array")
        value_column = _selector("value_column", value_column, "columns of the array")
        if data.ndim < 2:
            raise IndexError("data as an array must be 2-D (one row per event), got {} dimension(s)"
                             .format(data.ndim))
        _check_position("ts_column", ts_column, data.shape[1], "columns of the array")
        ts = _float_times(data[:, ts_column])
        _check_position("value_column", value_column, data.shape[1], "columns of the array")
        values = data[:, value_column]
        return ts, values

    @staticmethod
    def from_tuple(data, ts_column, value_column):
        """Event pair of the items at positions ``ts_column`` and ``value_column`` of a tuple."""
        ts_column = _selector("ts_column", ts_column, "items of the tuple")
        value_column = _selector("value_column", value_column, "items of the tuple")
        _check_position("ts_column", ts_column, len(data), "items of the tuple")
        ts = _float_times(np.array(data[ts_column]))
        _check_position("value_column", value_column, len(data), "items of the tuple")
        values = np.array(data[value_column])
        return ts, values

    @staticmethod
    def from_data(data, ts_column, value_column):
        """Event pair (time stamps as float64, event types) of any of the accepted forms.

        Raises
        ------
        TypeError
            When ``data`` is none of: a pandas DataFrame, a 2-D numpy array, a
            tuple of arrays, a ``tes`` event sequence or a data-library TimeSeries.
        """
        adapter = SparseHawkesInputDatatypeAdapter
        if isinstance(data, pd.DataFrame):
            convert = adapter.from_dataframe
        elif isinstance(data, np.ndarray):
            convert = adapter.from_array
        elif isinstance(data, tuple):
            convert = adapter.from_tuple
        else:
            series_class = _timeseries_class()
            if series_class is not None and isinstance(data, series_class):
                convert = adapter.from_timeseries
            elif isinstance(data, tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.hawkes_inputs.tes):
                convert = adapter.from_tes
            else:
                raise TypeError("data must be {}, not {}".format(_ACCEPTED_FORMS, type(data).__name__))
        ts, values = convert(data, ts_column, value_column)
        return ts, values

    def show_multivariate_points(data, ts_column, value_column, **kwargs):
        """Draw the events of ``data`` as an event raster (see ``sparse_hawkes_views.show_multivariate_points``)."""
        ts, values = SparseHawkesInputDatatypeAdapter.from_data(data, ts_column, value_column)
        return sparse_hawkes_views.show_multivariate_points(ts, values, **kwargs)


def _position(variable_names, variable_name):
    """Index of ``variable_name`` in ``variable_names``, or ValueError naming the names there are."""
    try:
        return variable_names.index(variable_name)
    except ValueError:
        raise ValueError("variable_name {!r} is not a variable of the fitted model; the names are the event types "
                         "as strings: {}".format(variable_name, ", ".join(map(repr, variable_names)))) from None


class SparseHawkesNh(CausalityEstimator):
    """Sparse Hawkes learner: causal influence between the event types of a timestamped event sequence.

    Every event instance is triggered either by itself (its type's base
    intensity ``mu``) or by one of the ``Nh`` instances before it, through a
    kernel of decay ``beta`` and an impact matrix ``A`` kept sparse by an L0
    penalty.  ``decayfunc`` names the kernel, power or exponential (only the
    first three letters count, "pow" or "exp", in any case); ``prior`` puts
    on ``mu`` and ``beta`` "gamma" priors (``a_mu``, ``b_mu``, ``a_beta``,
    ``b_beta``), "gauss" L2 penalties (``nu_mu``, ``nu_beta``) or "gg" both;
    ``nu_A`` is the L2 weight of ``A`` whatever the prior.  The settings are
    checked by the optimiser when ``fit`` runs.

    After ``fit``, ``result`` holds the optimiser's result dict:

    - "event_list": 1-D array, entry i names the event type numbered i;
    - "learned_params": "mu", "beta" (per type), "A" (rows effects, columns
      causes; the final solution), "A_epsilon" (before post-processing),
      "l0norm", "qself" and "qhist" (instance triggering probabilities, entry
      and row 0 NaN), "l0l2sol" and "loglik" (one value per MM iteration);
    - "regularizer_params": the settings the optimiser ran with;
    - "training_data": "timestamps" (scaled), "event_types", "event_types_idx".
    """

    def __init__(self, Nh=None, sparse_level=0.75, decayfunc="power", prior="gg", itr_max=50,
                 err_threshold=0.0001, reporting_interval=10, nu_mu=0.1, nu_beta=0.1, nu_A=0.1,
                 epsilon=0.01, a_mu=1.001, b_mu=0.01, a_beta=1.01, b_beta=0.01, eta=2):
        super(SparseHawkesNh, self).__init__()
        self.Nh = Nh
        self.sparse_level = sparse_level
        self.decayfunc = decayfunc
        self.prior = prior
        self.itr_max = itr_max
        self.err_threshold = err_threshold
        self.reporting_interval = reporting_interval
        self.nu_mu = nu_mu
        self.nu_beta = nu_beta
        self.nu_A = nu_A
        self.epsilon = epsilon
        self.a_mu = a_mu
        self.b_mu = b_mu
        self.a_beta = a_beta
        self.b_beta = b_beta
        self.eta = eta
        self.valid_keys = ["Nh", "sparse_level", "decayfunc", "prior", "itr_max", "err_threshold",
                           "reporting_interval", "nu_mu", "nu_beta", "nu_A", "epsilon", "a_mu", "b_mu",
                           "a_beta", "b_beta", "eta"]
        self.variable_names = None
        self.weighted_causal_array = None
        self.result = None

    def fit(self, data, ts_column="timestamp", value_column="value", scaling_factor=1.0):
        """Learn the model from an event sequence.

        Parameters
        ----------
        data : DataFrame, 2-D ndarray, tuple of arrays, tes or TimeSeries
            The events; ``ts_column`` and ``value_column`` locate the time
            stamps and the event types (labels of a frame, positions in an
            array or tuple; ignored for a ``tes`` or a ``TimeSeries``).
        scaling_factor : float
            The time stamps are divided by it: integer time stamps made from
            float times multiplied by a factor (1000 by default for a benchmark
            record's series) come back with the same factor; 1.0 changes nothing.

        Returns
        -------
        self
            The fitted learner.

        Raises
        ------
        TypeError
            When ``scaling_factor`` is not a real number.
        ValueError
            When ``scaling_factor`` is not finite and positive, or the scaled
            time stamps are not finite or lie at a scale the fit cannot
            represent (see ``sparse_hawkeslib.check_time_scale``).
        """
        optimiser = sparse_hawkeslib.SparseHawkesNh
        timestamps, event_types = SparseHawkesInputDatatypeAdapter.from_data(data, ts_column, value_column)
        timestamps = _scaled_timestamps(timestamps, scaling_factor)
        Nh = len(timestamps) - 1 if self.Nh is None else self.Nh
        self.effective_Nh = Nh
        self.result = optimiser(
            timestamps, event_types, Nh, sparse_level=self.sparse_level, decayfunc=self.decayfunc,
            prior=self.prior, itr_max=self.itr_max, err_threshold=self.err_threshold,
            reporting_interval=self.reporting_interval, nu_mu=self.nu_mu, nu_beta=self.nu_beta,
            nu_A=self.nu_A, epsilon=self.epsilon, a_mu=self.a_mu, b_mu=self.b_mu, a_beta=self.a_beta,
            b_beta=self.b_beta, eta=self.eta)
        self.variable_names = [str(e) for e in self.result["event_list"]]
        self.weighted_causal_array = self.result["learned_params"]["A"]
        self.raw_weighted_causal_array = self.result["learned_params"]["A_epsilon"]
        return self

    def _fitted_result(self):
        """The result dict of the last fit.

        Raises
        ------
        NotFittedError
            Before ``fit`` has returned; the error is also a TypeError.
        """
        if self.result is None or self.variable_names is None:
            raise _NotFittedQuery("This {} is not fitted yet; call fit with the event data first"
                                  .format(type(self).__name__))
        return self.result

    def get_weighted_causes(self, variable_name=None, sparse=True):
        """Weights of every cause of ``variable_name`` (all effects when None): {effect: {cause: weight}}.

        Raises
        ------
        NotFittedError
            Before ``fit``.
        ValueError
            When ``variable_name`` is not one of ``variable_names`` (strings).
        """
        self._fitted_result()
        if variable_name is None:
            causes = {}
            for name in self.variable_names:
                causes.update(self._get_single_variable_weighted_causes(name, sparse))
            return causes
        return self._get_single_variable_weighted_causes(variable_name, sparse)

    def _get_single_variable_weighted_causes(self, variable_name, sparse=True):
        """{variable_name: {cause: weight}} from row ``variable_name`` of A (or of A_epsilon when not ``sparse``)."""
        self._fitted_result()
        causes = {}
        i = _position(self.variable_names, variable_name)
        row = (self.weighted_causal_array if sparse else self.raw_weighted_causal_array)[i, :]
        for j in range(len(row)):
            causes[self.variable_names[j]] = row[j]
        return {variable_name: causes}

    def get_decay_parameters(self):
        """Decay parameter ``beta`` of every event type, by name."""
        self._fitted_result()
        decays = {}
        for name in self.variable_names:
            decays[name] = self.result["learned_params"]["beta"][self.variable_names.index(name)]
        return decays

    def get_base_intensities(self):
        """Base intensity ``mu`` of every event type, by name."""
        self._fitted_result()
        intensities = {}
        for name in self.variable_names:
            intensities[name] = self.result["learned_params"]["mu"][self.variable_names.index(name)]
        return intensities

    def get_instance_triggering_probabilities(self, n):
        """Row ``n`` of "qhist": the probabilities that the events of n's history triggered it."""
        return self._fitted_result()["learned_params"]["qhist"][n]

    def get_instance_self_triggering_probability(self, n):
        """Entry ``n`` of "qself": the probability that instance n was triggered by itself."""
        return self._fitted_result()["learned_params"]["qself"][n]

    def show_causal_triggers_of(self, n, **kwargs):
        """Bar chart of what triggered instance ``n`` (``sparse_hawkes_views.show_causal_triggers_of``)."""
        self._fitted_result()
        qself = self.result["learned_params"]["qself"]
        qhist = self.result["learned_params"]["qhist"]
        timestamps = self.result["training_data"]["timestamps"]
        event_types = self.result["training_data"]["event_types"]
        return sparse_hawkes_views.show_causal_triggers_of(n, qself, qhist, timestamps, event_types, **kwargs)

    def show_model(self, **kwargs):
        """Figures of the fitted model (``sparse_hawkes_views.show_model``)."""
        return sparse_hawkes_views.show_model(self._fitted_result(), **kwargs)


SparseHawkes = SparseHawkesNh
