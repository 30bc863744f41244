"""Engine models by algorithm name, and their identifiers.

The one place that turns an estimator's keyword settings into a call of a
factory of the data library's forecasting facade (``zolt.forecasters``):
``plan_model`` picks the factory by the algorithm name (in any letter case),
turns sizes given as fractions of the training samples into sample counts,
fills in defaults, writes the defaults its callers keep into their settings
dictionary and names the model with ``model_id``.  It returns a
``ModelPlan``; the caller records the plan's name, identifier and
description on itself and calls ``ModelPlan.build`` with the facade.

The engine forecaster (``PelMoraForecaster``) and the engine anomaly toolbox
share it; the few points where their factories differ are the fields of
``Rules``.
"""
from dataclasses import dataclass, field
from typing import Callable, Optional

__all__ = ["ALGORITHMS", "ENGINE_SETTINGS", "EXOGENOUS_ALGORITHMS", "ModelPlan", "Rules", "SeasonLengthError", "model_id",
           "plan_model"]

EXOGENOUS_ALGORITHMS = ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr")
# In the order in which names are compared.
ALGORITHMS = EXOGENOUS_ALGORITHMS + ("hw", "arima", "arma", "bats", "autoforecaster")
# Settings the estimators' keywords may give the factories beside the algorithm
# ("log_transform" stands for the forecaster's ``log_transformed``).
ENGINE_SETTINGS = frozenset((
    "samples_per_season", "initial_training_seasons", "compute_seasonality", "error_history_length",
    "use_full_error_history", "is_season_length", "number_of_samples", "error_horizon_length", "force_model",
    "min_training_data", "p_min", "p_max", "d", "q_min", "q_max", "training_sample_size", "box_cox_transform",
    "log_transform"))
_DIFFERENCING = ("disable_difference", "difference_all_data", "diff_eta")
_HW_CAP = 1000000
_DEFAULT_FRACTION = 0.999999
_AUTO_FLOOR = 8


def _lower(value, what):
    """``value.lower()``; a value without that operation raises AttributeError naming ``what``."""
    lower = getattr(value, "lower", None)
    if lower is None:
        raise AttributeError(f"{what} must be a text, not {type(value).__name__}")
    return lower()


def _same(value, expected, strict):
    """``value is expected`` (strict) or ``value == expected``."""
    return value is expected if strict else value == expected


def model_id(algorithm_name, params, strict=True):
    """Identifier "st_" plus the digits of the preset configurations a model matches.

    Digits, each appended when its rule holds, in this order: Holt-Winters
    ("hw") 1 additive with ``compute_seasonality`` and
    ``use_full_error_history`` False, 2 multiplicative with
    ``compute_seasonality`` False and no ``use_full_error_history``, 6 and 7
    additive and multiplicative with ``is_season_length`` False and a
    ``number_of_samples``; 3 BATS with ``box_cox_transform`` False; 4 ARIMA
    with ``use_full_error_history`` and ``force_model`` True and
    ``min_training_data`` -1; 5 the automatic forecaster.

    Parameters
    ----------
    algorithm_name : str
        Algorithm name, any letter case.
    params : dict
        Model settings; a missing key reads as None.
    strict : bool, default True
        True: tests against False, True and None are identity tests (0 is not
        False); False: equality tests (0 equals False).

    Returns
    -------
    str

    Raises
    ------
    AttributeError
        When ``algorithm_name``, or for "hw" ``algorithm_type``, has no lower-case form (no text or bytes).
    """
    name = _lower(algorithm_name, "algorithm_name")
    get = params.get
    out = "st_"
    if name == "hw":
        cs, ufeh = get("compute_seasonality"), get("use_full_error_history")
        isl, nos = get("is_season_length"), get("number_of_samples")
        kind = _lower(get("algorithm_type"), "algorithm_type of a Holt-Winters model")
        if kind == "additive" and _same(cs, False, strict) and _same(ufeh, False, strict):
            out += "1"
        if kind == "multiplicative" and _same(cs, False, strict) and _same(ufeh, None, strict):
            out += "2"
        if kind == "additive" and _same(isl, False, strict) and nos is not None:
            out += "6"
        if kind == "multiplicative" and _same(isl, False, strict) and nos is not None:
            out += "7"
    if name == "bats" and _same(get("box_cox_transform"), False, strict):
        out += "3"
    if (name == "arima" and _same(get("use_full_error_history"), True, strict)
            and _same(get("force_model"), True, strict) and get("min_training_data") == -1):
        out += "4"
    if name == "autoforecaster":
        out += "5"
    return out


@dataclass(frozen=True)
class Rules:
    """Where the forecaster's and the anomaly toolbox's factories differ.

    Attributes
    ----------
    unknown_algorithm : callable
        Makes the exception raised for a name outside ``ALGORITHMS``.
    hw_type_if_true : bool
        Holt-Winters with ``min_training_data``: the given ``algorithm_type``
        is used only when it is true (True), or whenever its key is present
        (False); otherwise "additive".
    hw_type_from_caller : bool
        Holt-Winters without ``min_training_data``: ``algorithm_type`` is always
        the caller's (True), or the given one with "additive" as the default.
    hw_name_from_model_name : bool
        The new Holt-Winters model name is the caller's ``model_name`` (True)
        or its ``algorithm`` (False), then "_" and the algorithm type.
    auto_default : callable
        Total samples -> ``min_training_data`` of an automatic model given
        None for it (also written into the caller's settings).
    interpolator : bool
        Whether models outside the ARIMAX family get a linear interpolator.
    """

    unknown_algorithm: Callable[[], Exception]
    hw_type_if_true: bool = True
    hw_type_from_caller: bool = False
    hw_name_from_model_name: bool = False
    auto_default: Callable = field(default=lambda total: _AUTO_FLOOR)
    interpolator: bool = False


@dataclass
class ModelPlan:
    """What to build and what to record on the caller.

    ``model_name`` None: the caller's name stays; ``model_id`` None (the
    ARIMAX family): identifier and description stay.
    """

    factory: str
    kwargs: dict
    interpolator: bool = False
    model_name: Optional[str] = None
    model_id: Optional[str] = None
    model_description: Optional[str] = None

    def build(self, facade):
        """A new, untrained engine model from the facade module ``facade``."""
        kwargs = dict(self.kwargs)
        if self.interpolator:
            kwargs["interpolator"] = facade.interpolators.linear(2, 2)
        return getattr(facade, self.factory)(**kwargs)


class SeasonLengthError(ZeroDivisionError):
    """A Holt-Winters season length of 0 to divide the training samples by."""


def _scaled(value, total):
    """A fraction of the total samples as a count, rounded to 14 places then truncated."""
    return int(round(value * total, 14))


def _copy_keys(kw, settings, names, total, floors):
    """Copies the supplied keys (present, not None); fraction keys (``floors``) below 1 are scaled."""
    for name in names:
        value = kw.get(name)
        if value is None:
            continue
        if name in floors and value < 1 and total is not None:
            count = _scaled(value, total)
            floor = floors[name]
            settings[name] = floor if floor is not None and count <= 0 else count
        else:
            settings[name] = value


def _hw_sample_form(kw, total, rules):
    m = kw["min_training_data"]
    n = m
    if n < 1 and m >= 0.99:
        n = total
    if n < 1 and m < 0.99:
        n = int(total * n)
    if _HW_CAP < n:
        n = _HW_CAP
    if rules.hw_type_if_true:
        kind = kw["algorithm_type"] if kw.get("algorithm_type") else "additive"
    else:
        kind = kw["algorithm_type"] if "algorithm_type" in kw else "additive"
    settings = {"algorithm_type": kind, "number_of_samples": n, "min_training_data": m, "is_season_length": False}
    kwargs = {"is_season_length": False, "number_of_samples": int(n), "algorithm_type": kind}
    return settings, kwargs


def _hw_season_form(kw, total, all_args, algorithm_type, rules):
    settings = {}
    for name in ("samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
                 "error_history_length", "use_full_error_history"):
        value = kw.get(name)
        if value is None:
            continue
        if name in ("samples_per_season", "error_history_length") and value < 1 and total is not None:
            if value > 0.5:
                value = kw[name] = 0.5
            count = _scaled(value, total)
            settings[name] = 2 if count <= 0 else count
        else:
            settings[name] = value
    if "samples_per_season" not in settings:
        settings["samples_per_season"] = int(total * 0.25) if total is not None else 2
        all_args["samples_per_season"] = settings["samples_per_season"]
    if "initial_training_seasons" not in settings:
        season = settings["samples_per_season"]
        if total is not None and season is not None:
            if int(season) == 0:
                raise SeasonLengthError(
                    f"A Holt-Winters model cannot count the seasons of its {total} training "
                    "samples with a season length of 0 (a quarter of fewer than 4 samples); "
                    "give samples_per_season or initial_training_seasons")
            settings["initial_training_seasons"] = int(total / int(season))
        else:
            settings["initial_training_seasons"] = 2
        all_args["initial_training_seasons"] = settings["initial_training_seasons"]
    if rules.hw_type_from_caller:
        settings["algorithm_type"] = algorithm_type
    elif "algorithm_type" not in settings:
        settings["algorithm_type"] = "additive"
    return settings


def plan_model(kw_args, *, total, all_args, algorithm, model_name, rules, get_model_id,
               differencing=None, algorithm_type=None):
    """The engine factory call and the records for one model.

    Parameters
    ----------
    kw_args : dict
        The caller's keyword settings; "algorithm" is required.  Not changed
        (the defaults and caps go into a private copy).
    total : int or None
        Number of training samples, None when unknown: sizes below 1 are
        fractions of it.
    all_args : dict
        The caller's settings, which receive the defaults a caller keeps
        (Holt-Winters season length and training seasons, the automatic
        model's size), as they are chosen.
    algorithm, model_name : str
        The caller's algorithm and model name (model-name rule, description).
    rules : Rules
    get_model_id : callable
        ``get_model_id(algorithm_name, **settings)`` giving the identifier.
    differencing : dict, optional
        Defaults of "disable_difference", "difference_all_data" and
        "diff_eta" for the ARIMAX family (False when absent); a key present
        in ``kw_args`` wins, whatever its value.
    algorithm_type : str, optional
        The caller's algorithm type (``Rules.hw_type_from_caller``).

    Returns
    -------
    ModelPlan

    Raises
    ------
    KeyError
        Without "algorithm".
    AttributeError
        When the algorithm name has no lower-case form (no text or bytes).
    Exception
        ``rules.unknown_algorithm()`` for a name outside ``ALGORITHMS``.
    """
    kw = dict(kw_args)
    name = kw["algorithm"]
    flags = {key: (differencing or {}).get(key, False) for key in _DIFFERENCING}
    flags.update({key: kw[key] for key in _DIFFERENCING if key in kw})
    lowered = _lower(name, "algorithm")
    if lowered not in ALGORITHMS:
        raise rules.unknown_algorithm()
    if lowered in EXOGENOUS_ALGORITHMS:
        return ModelPlan(lowered, flags)

    new_name, factory, kwargs = None, lowered, None
    if lowered == "hw":
        factory = "hws"
        if "min_training_data" in kw:
            settings, kwargs = _hw_sample_form(kw, total, rules)
        else:
            settings = _hw_season_form(kw, total, all_args, algorithm_type, rules)
        base = model_name if rules.hw_name_from_model_name else algorithm
        if "_" not in algorithm or "_" not in model_name:
            suffix = "_" + settings["algorithm_type"]
            new_name = base + suffix
    elif lowered in ("arima", "arma"):
        kw.setdefault("min_training_data", _DEFAULT_FRACTION)
        settings = {}
        if lowered == "arima":
            names = ("error_horizon_length", "use_full_error_history", "force_model", "min_training_data",
                     "p_min", "p_max", "d", "q_min", "q_max")
            floors = {"min_training_data": -1, "error_horizon_length": 2}
        else:
            names = ("min_training_data", "p_min", "p_max", "q_min", "q_max")
            floors = {"min_training_data": -1}
        _copy_keys(kw, settings, names, total, floors)
    elif lowered == "bats":
        kw.setdefault("training_sample_size", _DEFAULT_FRACTION)
        settings = {}
        _copy_keys(kw, settings, ("training_sample_size", "box_cox_transform"), total,
                   {"training_sample_size": None})
        if "training_sample_size" not in settings:
            settings["training_sample_size"] = total if total is not None else 8
    else:
        factory = "auto"
        kw.setdefault("min_training_data", _DEFAULT_FRACTION)
        settings = {}
        _copy_keys(kw, settings, ("min_training_data", "error_history_length"), total,
                   {"min_training_data": 2, "error_history_length": 2})
        if "min_training_data" not in settings:
            settings["min_training_data"] = all_args["min_training_data"] = rules.auto_default(total)
        elif settings["min_training_data"] < _AUTO_FLOOR:
            settings["min_training_data"] = _AUTO_FLOOR

    identifier = get_model_id(name, **settings)
    description = algorithm + "_" + str(settings)
    return ModelPlan(factory, dict(settings) if kwargs is None else kwargs, rules.interpolator,
                     new_name, identifier, description)
