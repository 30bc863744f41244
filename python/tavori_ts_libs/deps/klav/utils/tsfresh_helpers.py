"""A collection of utilities for working with the tsfresh package."""
import functools
import logging
import time

import pandas as pd
from inspect import getmembers, isfunction

import tavori_ts_libs.deps.klav as klav
from tavori_ts_libs.deps.klav.feature_engineering.timeseries import functions

logger = logging.getLogger(__name__)

extractors_list = getmembers(functions, isfunction)

AVOID_FUNC = [
    "set_property",
    "_fft_aggregated",
    "_tmp_acf",
    "_time_delay_embed",
    "_revese_time_delay_embed",
    "_multivariate_time_delay_embed",
    "_multivariate_reverse_time_delay_embed",
    "_estimate_friedrich_coefficients",
    "_get_length_sequences_where",
    "_into_subchunks",
    "_roll",
]

FEATURE_CALC_MAPPER = {name: func for name, func in extractors_list if name not in AVOID_FUNC}

EXPENSIVE_FEATURES = ["augmented_dickey_fuller", "partial_autocorrelation"]
ENTROPY_FEATUES = ["approximate_entropy", "sample_entropy", "binned_entropy"]
CWT_FEATURES = ["cwt_coefficients", "number_cwt_peaks"]
QUANTILE_FEATURES = ["quantile", "index_mass_quantile", "change_quantiles"]
FFT_FEATURES = ["fft_coefficient", "fft_aggregated"]
STATISTICAL_FEATURES = [
    "variance_larger_than_standard_deviation",
    "lempel_ziv_complexity",
    "count_below_mean",
    "last_location_of_maximum",
    "first_location_of_maximum",
    "last_location_of_minimum",
    "first_location_of_minimum",
    "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "count_above_mean",
    "percentage_of_reoccurring_values_to_all_values",
    "sum_of_reoccurring_data_points",
    "has_duplicate_min",
    "has_duplicate",
    "maximum",
    "minimum",
    "max_langevin_fixed_point",
    "sum_of_reoccurring_values",
    "longest_strike_above_mean",
    "ratio_value_number_to_series_prep_length",
    "absolute_sum_of_changes",
    "sum_values",
    "has_duplicate_max",
    "mean_change",
    "mean_second_derivative_central",
    "mean_abs_change",
    "mean",
    "length",
    "standard_deviation",
    "variance",
    "skewness",
    "kurtosis",
    "median",
    "longest_strike_below_mean",
    "cid_ce",
    "spkt_welch_density",
    "range_count",
    "agg_autocorrelation",
    "time_reversal_asymmetry_statistic",
    "c3",
    "value_count",
    "number_crossing_m",
    "friedrich_coefficients",
    "linear_trend",
    "number_peaks",
    "ar_coefficient",
    "autocorrelation",
    "energy_ratio_by_chunks",
    "ratio_beyond_r_sigma",
    "large_standard_deviation",
    "symmetry_looking",
    "abs_energy",
    "agg_linear_trend",
]


def get_feature_calc_mapper():
    """Return a one-line description of every attribute of the calculator module.

    The description is the docstring's second line (the text between its first
    and second line break, unstripped), or "" for a one-line docstring.

    Returns
    -------
    dict
        Attribute name to description, in ``dir`` order.
    """
    mapper = {}
    for name in dir(functions):
        doc = getattr(functions, name).__doc__
        lines = doc.split("\n")
        mapper[name] = lines[1] if len(lines) > 1 else ""
    return mapper


def generate_param_grid(feature_set):
    """Cut the full calculator-parameter mapping down to the named calculators.

    Parameters
    ----------
    feature_set : container of str
        Calculator names (anything answering ``in``).

    Returns
    -------
    dict
        Calculator name to its settings, in the full mapping's order.
    """
    full = klav.feature_engineering.timeseries.episode_feature_extractor \
        .ComprehensiveFCParameters()
    keys = full if type(full) is dict else full.keys()
    grid = {}
    for key in keys:
        if key in feature_set:
            grid[key] = full[key]
    return grid


def breakdown_tsfresh_params(fc_params):
    """Split a calculator-parameter mapping into single-setting pieces.

    A list value gives one piece per element (``{name: [element]}``); any other
    value gives one piece ``{name: value}``.

    Parameters
    ----------
    fc_params : dict or mapping with ``keys``

    Returns
    -------
    list of dict
        The pieces, in key order and, within a key, in list order.
    """
    keys = fc_params if type(fc_params) is dict else fc_params.keys()
    pieces = []
    for key in keys:
        value = fc_params[key]
        if isinstance(value, list):
            for element in value:
                pieces.append({key: [element]})
        else:
            pieces.append({key: value})
    return pieces


def split_params_and_execute(func):
    """Decorator to split the parameters of TSFresh and execcute feature extraction"""

    def save_intermediate_results_csv(result, path):
        result.to_csv(path)

    @functools.wraps(func)
    def wrapper_split_params_and_execute(*args, **kwargs):
        instance = args[0]
        if not instance.intermediate_feature_extraction:
            kwargs.pop("fc_params")
            return func(*args, fc_params=instance.fc_params, **kwargs)

        pieces = breakdown_tsfresh_params(instance.fc_params)
        rest = {key: value for key, value in kwargs.items() if key != "fc_params"}
        joined = None
        timing = None
        for piece in pieces:
            try:
                start = time.time()
                frame = func(*args, fc_params=piece, **rest)
                elapsed = time.time() - start
                count = len(frame.columns)
            except Exception:
                # a failed piece leaves its timing row; the cause is only for debugging
                logger.debug("feature extraction failed for %r", piece, exc_info=True)
                frame, elapsed, count = None, -1, 0
            if frame is not None:
                joined = frame if joined is None else pd.concat([joined, frame], axis=1)
            if joined is not None:
                save_intermediate_results_csv(joined, instance.result_file_name)
            row = pd.DataFrame([[piece, elapsed, count]],
                               columns=["param", "time", "num_features_added"])
            timing = row if timing is None else pd.concat([timing, row], ignore_index=True)
            save_intermediate_results_csv(timing, instance.time_file_name)
        return joined

    return wrapper_split_params_and_execute
