"""Default settings of the feature calculators.

`ComprehensiveFCParameters` maps every calculator name of the calculator
module `functions` to its settings: None for a calculator without settings,
otherwise a list of keyword dicts (one feature per dict).  It is the full
calculator-parameter mapping from which smaller grids are cut.
"""

_WIDTHS = (2, 5, 10, 20)


def _settings():
    r_steps = [0.05 * i for i in range(1, 20)]
    return {
        "variance_larger_than_standard_deviation": None,
        "has_duplicate_max": None,
        "has_duplicate_min": None,
        "has_duplicate": None,
        "sum_values": None,
        "abs_energy": None,
        "mean_abs_change": None,
        "mean_change": None,
        "mean_second_derivative_central": None,
        "median": None,
        "mean": None,
        "length": None,
        "standard_deviation": None,
        "variance": None,
        "skewness": None,
        "kurtosis": None,
        "absolute_sum_of_changes": None,
        "longest_strike_below_mean": None,
        "longest_strike_above_mean": None,
        "count_above_mean": None,
        "count_below_mean": None,
        "last_location_of_maximum": None,
        "first_location_of_maximum": None,
        "last_location_of_minimum": None,
        "first_location_of_minimum": None,
        "percentage_of_reoccurring_datapoints_to_all_datapoints": None,
        "percentage_of_reoccurring_values_to_all_values": None,
        "sum_of_reoccurring_values": None,
        "sum_of_reoccurring_data_points": None,
        "ratio_value_number_to_series_prep_length": None,
        "maximum": None,
        "minimum": None,
        "sample_entropy": None,
        "time_reversal_asymmetry_statistic": [{"lag": lag} for lag in range(1, 4)],
        "c3": [{"lag": lag} for lag in range(1, 4)],
        "cid_ce": [{"normalize": True}, {"normalize": False}],
        "symmetry_looking": [{"r": r} for r in r_steps],
        "large_standard_deviation": [{"r": r} for r in r_steps[:-1]],
        "quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
        "autocorrelation": [{"lag": lag} for lag in range(10)],
        "agg_autocorrelation": [{"f_agg": f, "maxlag": 40} for f in ("mean", "median", "var")],
        "partial_autocorrelation": [{"lag": lag} for lag in range(10)],
        "number_cwt_peaks": [{"n": n} for n in (1, 5)],
        "number_peaks": [{"n": n} for n in (1, 3, 5, 10, 50)],
        "binned_entropy": [{"max_bins": 10}],
        "index_mass_quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
        "cwt_coefficients": [{"widths": _WIDTHS, "coeff": c, "w": w}
                             for c in range(15) for w in _WIDTHS],
        "spkt_welch_density": [{"coeff": c} for c in (2, 5, 8)],
        "ar_coefficient": [{"coeff": c, "k": 10} for c in range(11)],
        "change_quantiles": [{"ql": ql, "qh": qh, "isabs": b, "f_agg": f}
                             for ql in (0.0, 0.2, 0.4, 0.6, 0.8)
                             for qh in (0.2, 0.4, 0.6, 0.8, 1.0) if ql < qh
                             for b in (False, True) for f in ("mean", "var")],
        "fft_coefficient": [{"coeff": k, "attr": a} for a in ("real", "imag", "abs", "angle")
                            for k in range(100)],
        "fft_aggregated": [{"aggtype": s} for s in ("centroid", "variance", "skew", "kurtosis")],
        "value_count": [{"value": v} for v in (0, 1, -1)],
        "range_count": [{"min": -1, "max": 1}],
        "approximate_entropy": [{"m": 2, "r": r} for r in (0.1, 0.3, 0.5, 0.7, 0.9)],
        "friedrich_coefficients": [{"coeff": c, "m": 3, "r": 30} for c in range(4)],
        "max_langevin_fixed_point": [{"m": 3, "r": 30}],
        "linear_trend": [{"attr": a} for a in ("pvalue", "rvalue", "intercept", "slope",
                                               "stderr")],
        "agg_linear_trend": [{"attr": a, "chunk_len": c, "f_agg": f}
                             for a in ("rvalue", "intercept", "slope", "stderr")
                             for c in (5, 10, 50) for f in ("max", "min", "mean", "var")],
        "augmented_dickey_fuller": [{"attr": a} for a in ("teststat", "pvalue", "usedlag")],
        "number_crossing_m": [{"m": m} for m in (0, -1, 1)],
        "energy_ratio_by_chunks": [{"num_segments": 10, "segment_focus": i} for i in range(10)],
        "ratio_beyond_r_sigma": [{"r": r} for r in (0.5, 1, 1.5, 2, 2.5, 3, 5, 6, 7, 10)],
        "lempel_ziv_complexity": [{"bins": b} for b in (2, 3, 5, 10, 100)],
    }


class ComprehensiveFCParameters(dict):
    """Every feature calculator with its default settings.

    A dict from calculator name to None (no settings) or a list of keyword
    dicts, one per feature; every key names a calculator of `functions`.
    Each instance is built afresh, so callers may change theirs freely.
    """

    def __init__(self):
        super().__init__(_settings())


__all__ = ["ComprehensiveFCParameters"]
