"""The data library's forecasting facade: factories of the engine's online models.

Each factory checks its keywords and returns a new, untrained online
forecasting model of the C++ engine (``ForecastingModel``), reached through
the library context.  A model offers ``update_model`` (one time and value, or
two sequences; an exogenous model takes the values and their exogenous rows),
``is_initialized`` (a truth value, also callable),
``no_model_reason`` (why it has made no model yet: too few values for its
first fit, values its kind cannot take, or values whose arithmetic
overflows; empty once initialised), ``forecast_at``,
``forecast_ahead``, ``bounds_at``, ``reset_model``, ``last_time_updated``,
``average_interval`` (the mean spacing of its times) and ``grid_step`` (the
median spacing, the step ``forecast_at`` counts in), and survives pickling and
copying.  ``season_picker``
hands out the engine's season-length selector wrapped in a ``SeasonPicker``.

The sizes the factories take (``samples_per_season * initial_training_seasons``,
``min_training_data``, ``training_sample_size``) are the first training block.
A model then re-estimates on its latest values (5,000, or the training block
if longer): everything it searches (orders, trend, seasons) each time the
history it has taken since its last full estimation is as long as the block
that estimation used and, for Holt-Winters, ARIMA and BATS, the parameters of
the structure chosen (from the current ones) every quarter of the history or
season, whichever is longer, in between.  One ``update_model`` call with sequences is
one batch: a whole history passed at once is estimated once, on all of it.
Update times are integers: fractional, non-finite or out-of-range times raise
``ValueError``.  A fit whose next forecast is not finite (finite values whose
arithmetic overflowed) makes no model.

``bounds_at`` gives bounds symmetric about the forecast, from the model's
one-step errors and their growth with the horizon.  Where those errors are
significantly better told as proportional to the level than as of one size
(positive forecasts, a swing that grows with the level), the bounds scale
with the forecast they surround; otherwise they keep one width per horizon.
An ARIMA model fitted to the logarithm of the values (``log_scale`` 1 in its
``parameters``) makes errors proportional to the level by construction: its
bounds scale with the forecast unless its errors are significantly better
told as of one size.
"""
import functools
import math
from numbers import Real

import numpy as np

from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create as _get_context

_HWS_SEASON_FORM = ("samples_per_season", "initial_training_seasons", "algorithm_type",
                    "compute_seasonality", "error_history_length", "use_full_error_history",
                    "interpolator")
_HWS_SAMPLE_FORM = ("is_season_length", "number_of_samples", "algorithm_type", "interpolator")
_ARIMA_KEYS = ("error_horizon_length", "use_full_error_history", "force_model", "min_training_data",
               "p_min", "p_max", "d", "q_min", "q_max", "interpolator")
_ARMA_KEYS = ("min_training_data", "p_min", "p_max", "q_min", "q_max", "interpolator")
_BATS_KEYS = ("training_sample_size", "box_cox_transform", "interpolator")
_AUTO_KEYS = ("min_training_data", "error_history_length", "interpolator")
_ARIMAX_KEYS = ("disable_difference", "difference_all_data", "diff_eta")
# Order search of the ARIMAX family's ARMA errors.
_ARIMAX_ORDERS = {"p_min": 0, "p_max": 3, "q_min": 0, "q_max": 2}
# Training size of the automatic model when none is given.
_AUTO_MIN_TRAINING = 20
# Keyword of a factory -> setting of the engine, where the names differ.
_RENAMED = {"error_horizon_length": "error_history_length"}


def _engine(name):
    return getattr(_get_context().packages.series_prep.forecasting.models, name)


@functools.cache
def _setting_types():
    """Python type of every engine setting (bool, int or the engine's Interpolator), by name."""
    return _engine("ForecastingModel").setting_types()


def _count(name, value):
    """A whole number of samples or an order; a float is truncated toward zero."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (Real, np.number)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, not {value!r}")
    return int(value)


def _flag(name, value):
    if isinstance(value, (bool, np.bool_)) or (isinstance(value, (int, np.integer)) and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {value!r}")


def _interpolator(value):
    if value is not None and not isinstance(value, _engine("Interpolator")):
        raise TypeError(f"interpolator must come from interpolators.linear, not {type(value).__name__}")
    return value


def _algorithm_type(value):
    if value is None or value == "":
        return False
    if not isinstance(value, str) or value.lower() not in ("additive", "multiplicative"):
        raise ValueError(f"algorithm_type must be 'additive' or 'multiplicative', not {value!r}")
    return value.lower() == "multiplicative"


def _settings(factory, given, allowed):
    """Engine settings from a factory's keywords; None stands for the default."""
    unknown = sorted(set(given) - set(allowed))
    if unknown:
        raise TypeError(f"{factory}() got unexpected keyword argument(s): {', '.join(unknown)}")
    settings = {}
    for key, value in given.items():
        if value is None:
            continue
        if key == "algorithm_type":
            settings["multiplicative"] = _algorithm_type(value)
            continue
        name = _RENAMED.get(key, key)
        kind = _setting_types()[name]
        if kind is int:
            settings[name] = _count(key, value)
        elif kind is bool:
            settings[name] = _flag(key, value)
        else:
            settings[name] = _interpolator(value)
    return settings


def _model(kind, settings):
    """A new, untrained engine model of a kind."""
    return _engine("ForecastingModel")(kind, settings)


_RETURNS_MODEL = """
    Returns
    -------
    ForecastingModel

    Raises
    ------
    TypeError
        For {type_error}.
"""
_RAISES_VALUE_ERROR = """    ValueError
        For {value_error}.
"""


def _returns_model(type_error="an unknown keyword or a value of the wrong type",
                   value_error="a value out of range"):
    """Appends the Returns and Raises sections the model factories share to a docstring.

    ``value_error`` None leaves the ValueError entry out.
    """
    def document(factory):
        doc = factory.__doc__.rstrip(" ") + _RETURNS_MODEL.format(type_error=type_error)
        if value_error is not None:
            doc += _RAISES_VALUE_ERROR.format(value_error=value_error)
        factory.__doc__ = doc + "    "
        return factory
    return document


@_returns_model(type_error="an unknown keyword, keywords of both forms, or a value of the wrong type")
def hws(**kwargs):
    """Holt-Winters model with no, linear or damped trend and an additive or multiplicative season.

    The initial state is fitted with the smoothing parameters (for either
    season form), and the trend form is the one of least small-sample Akaike
    criterion among no trend (slope and its smoothing both zero), a linear
    trend and a damped one (damping ``phi`` in [0.8, 0.98]), so that a trend
    that does not pay for its parameters is not extrapolated.

    Takes one of two keyword forms, each with ``algorithm_type`` ("additive",
    the default, or "multiplicative") and an optional ``interpolator``:

    - ``samples_per_season`` (default 2), ``initial_training_seasons`` (default
      2, at least 2), ``compute_seasonality`` (the season length is then found
      in the training data, at most ``samples_per_season``),
      ``error_history_length`` and ``use_full_error_history``; the model first
      trains on ``samples_per_season * initial_training_seasons`` observations;
    - ``number_of_samples`` with ``is_season_length``: the season length (the
      model first trains on two seasons) when true, otherwise the number of training
      observations, in which the season length is found.
    """
    sample_form = any(kwargs.get(k) is not None for k in ("number_of_samples", "is_season_length"))
    if sample_form:
        mixed = sorted(k for k in set(kwargs) - set(_HWS_SAMPLE_FORM) if kwargs[k] is not None)
        if mixed:
            raise TypeError("hws() takes either number_of_samples and is_season_length or the season "
                            f"settings, not both (got {', '.join(mixed)})")
        if kwargs.get("number_of_samples") is None:
            raise TypeError("hws() with is_season_length needs number_of_samples")
    settings = _settings("hws", kwargs, _HWS_SAMPLE_FORM if sample_form else _HWS_SEASON_FORM + _HWS_SAMPLE_FORM)
    settings["sample_count_form"] = sample_form
    return _model("holt_winters", settings)


@_returns_model()
def arima(**kwargs):
    """Seasonal ARIMA model whose orders are chosen by AICc within the given bounds.

    The season is the one the engine's season picker finds in the training
    block; seasonal differencing (at most one) follows the strength of that
    season, measured on a decomposition whose season may change shape and
    scale over the years, and the seasonal AR and MA orders (up to 2 each) are searched
    together with ``p`` and ``q``.  A positive series whose season is far
    more regular in its logarithm (a swing growing with the level), or whose
    season changes shape (no fixed profile fits it) under a level that at
    least doubles over the block, is also modelled on the logarithm,
    seasonally differenced; the routes are compared on their
    one-step errors over the last fifth of the block, and the parameter
    ``log_scale`` is 1 when the logarithm won (the bounds then scale with
    the forecast, see above).  A fit whose
    one-step errors would grow without bound is refused.

    Keywords: ``p_min``, ``p_max`` (AR order bounds, default 0 and -1, a
    negative maximum meaning the largest order the training block supports),
    ``q_min``, ``q_max``
    (MA order bounds, default 0 and 0), ``d`` (differencing 0 to 2; default
    -1 chooses it by KPSS tests), ``min_training_data`` (observations before
    the first fit; non-positive derives it from the largest orders, at
    least 20; an automatic ``p_max`` asks for no more than that, as the search
    lowers the orders a short block cannot support),
    ``force_model`` (accept a fit that is not stationary or invertible, made
    stable, rather than waiting for more data), ``error_horizon_length`` and
    ``use_full_error_history`` (errors behind the prediction bounds: the
    latest ``error_horizon_length`` or all), ``interpolator``.
    """
    return _model("arima", _settings("arima", kwargs, _ARIMA_KEYS))


@_returns_model()
def arma(**kwargs):
    """ARMA model (no differencing) whose orders are chosen by AICc.

    Keywords: ``min_training_data``, ``p_min``, ``p_max``, ``q_min``,
    ``q_max`` and ``interpolator``, as for :func:`arima`.
    """
    return _model("arma", _settings("arma", kwargs, _ARMA_KEYS))


@_returns_model()
def bats(**kwargs):
    """BATS model: Box-Cox transform, damped trend, seasons and ARMA errors.

    The model first trains on ``training_sample_size`` observations (at least 8;
    fewer, zero or a negative count mean 8), detects up to two season lengths
    in them and chooses by the small-sample Akaike criterion among no trend,
    trend and damped trend (a trend whose slope is smoothed as fast as the
    level is not taken), without and with the seasons (plain states for
    seasons up to 24 samples, trigonometric ones for longer seasons, with as
    many harmonics, up to 12, as the criterion asks for), adding ARMA errors
    when they pay for themselves.  With ``box_cox_transform`` true and
    positive training data it also fits the Box-Cox transformed values
    (exponent in [0, 1] chosen by Guerrero's method) and keeps the transform
    when the likelihood of the original values prefers it.  ``interpolator``
    as for :func:`hws`.
    """
    return _model("bats", _settings("bats", kwargs, _BATS_KEYS))


@_returns_model(value_error="a value out of range (``min_training_data`` and\n        "
                            "``error_history_length`` must be at least 1)")
def auto(**kwargs):
    """Automatic model: Holt-Winters, ARIMA and BATS side by side.

    After ``min_training_data`` observations (default 20; all of them when
    they come in one call) the model holds back the last fifth, trains each
    member on the rest and chooses the one whose forecasts of the held-back
    values (from the cut and step by step) have the least mean absolute
    error; that member is trained again on all of them and forecasts.  The
    choice is made again each time the history has doubled; in between,
    after each value fed one per call, the member forecasting is re-chosen
    by the members' one-step errors over the latest fifth of the history.
    Holt-Winters
    takes the season length the engine's season picker finds, ARIMA and BATS
    search their own orders and seasons.  Every member takes every update,
    and ``parameters`` gives each one's running mean squared one-step error
    (over the latest ``error_history_length`` errors, all of them when it is
    not given) and its held-back error.  The prediction bounds are those of
    the member forecasting, from all of its one-step errors on record,
    whatever ``error_history_length``.  ``interpolator`` as for :func:`hws`.
    """
    settings = _settings("auto", kwargs, _AUTO_KEYS)
    settings.setdefault("min_training_data", _AUTO_MIN_TRAINING)
    settings["use_full_error_history"] = "error_history_length" not in settings
    return _model("auto", settings)


def _arimax(kind, kwargs):
    settings = _settings(kind, kwargs, _ARIMAX_KEYS)
    settings.update(_ARIMAX_ORDERS)
    return _model(kind, settings)


_ARIMAX_DOC = """{summary}

    The target is explained by the exogenous columns and ARMA terms (orders
    up to 3 and 2 chosen by AICc); the variants differ as the first line says.  ``update_model(values, exogenous_rows)``
    takes the values with one exogenous row each (an empty sequence for no
    exogenous columns); the first call fits on all its rows.
    ``forecast_ahead(steps, exogenous_row)`` forecasts ``steps`` after the
    last update with the exogenous row of that step.

    Differencing keywords (None or False: off): ``disable_difference`` keeps
    the data in levels; ``diff_eta`` chooses the differencing order on the
    errors of the regression in levels; ``difference_all_data`` chooses it on
    the target and every exogenous column; otherwise it is chosen on the
    target.  Target and exogenous columns are differenced alike.
    """


def _arimax_factory(kind, summary):
    """The factory of one ARIMAX variant: module-level name ``kind``, documented by ``summary``."""
    def factory(**kwargs):
        return _arimax(kind, kwargs)

    factory.__name__ = factory.__qualname__ = kind
    factory.__doc__ = _ARIMAX_DOC.format(summary=summary)
    return _returns_model(type_error="an unknown keyword or a value that is not a truth value",
                          value_error=None)(factory)


arimax = _arimax_factory(
    "arimax", "ARIMAX: regression with ARMA errors, estimated jointly (generalised least squares).")
arimax_palr = _arimax_factory(
    "arimax_palr", "ARIMAX, ARMA first: an ARMA on the target, then a regression of its errors on the exogenous columns.")
arimax_rsar = _arimax_factory(
    "arimax_rsar", "ARIMAX, regression first: the regression, then a stationary ARMA on its errors.")
arimax_rar = _arimax_factory(
    "arimax_rar", "ARIMAX with lagged targets: the target on its own lags, lagged innovations and the exogenous columns.")
arimax_dmlr = _arimax_factory(
    "arimax_dmlr", "ARIMAX with distributed lags: the current and two previous exogenous rows, with ARMA errors.")


def season_picker(sub_season_percent_delta):
    """Season-length selector of the engine, wrapped in a ``SeasonPicker``.

    Parameters
    ----------
    sub_season_percent_delta : float
        Tolerance, in percent of the longer season, within which a season
        whose length divides a stronger season's counts as its harmonic and
        is not reported (0: exact divisors only).

    Returns
    -------
    SeasonPicker

    Raises
    ------
    TypeError
        For a value that is not a number.
    ValueError
        For a negative or non-finite value.
    """
    from tavori_ts_libs.deps.zolt.data_structures.forecasting.SeasonPicker import SeasonPicker

    if isinstance(sub_season_percent_delta, (bool, np.bool_)) or not isinstance(
            sub_season_percent_delta, (Real, np.number)):
        raise TypeError(f"sub_season_percent_delta must be a number, not {type(sub_season_percent_delta).__name__}")
    tsc = _get_context()
    engine = tsc.packages.series_prep.forecasting.seasonality.SeasonPicker(float(sub_season_percent_delta))
    return SeasonPicker(tsc, engine)


class interpolators:
    """Factories of the interpolators that fill gaps in a model's times."""

    @staticmethod
    def linear(history_size, future_size):
        """Linear interpolation between the observations on both sides of a gap.

        ``history_size`` and ``future_size`` (at least 1) are the numbers of
        observations before and after a missing step the interpolator may
        consult; the line runs through the nearest one on each side.
        """
        return _engine("Interpolator")("linear", _count("history_size", history_size),
                                       _count("future_size", future_size))
