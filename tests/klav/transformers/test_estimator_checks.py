"""scikit-learn's estimator checks, run one by one on every public transformer
family of the lag-window and value-transformer modules.

Windowed time-series transformers differ from scikit-learn's transformers on
purpose: rows are time steps, a window transformer gives one row per window
(fewer rows than X) as a pair or triple of arrays, and several errors and
defaults are part of the modules' contracts.  Each check that does not apply is
listed below with the reason; every other check must pass.
"""
import warnings

import pytest
from sklearn.utils.estimator_checks import check_estimator

from tavori_ts_libs.deps.klav.preprocessing import transformer as vt
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft

# Reasons shared by the lag-window families.
TIME_ORDER = ("rows are time steps: a window depends on its neighbouring rows, so shuffling "
              "or taking subsets of the rows changes the result")
WINDOW_ROWS = ("transform gives one row per window, fewer than the rows of X, as a pair or "
               "triple of arrays")
TUPLE_OUTPUT = "transform returns a tuple of arrays of different shapes, not one array"
LAG_WINDOWS = {
    "check_no_attributes_set_in_init": "the constructors set the shape pairs "
    "_input_data_dim/_output_data_dim (the extractors also their window limits)",
    "check_parameters_default_constructible": "the column roles feature_col_index and "
    "target_col_index have no default",
    "check_dtype_object": "windows copy values of any element type, text included; "
    "cutting windows does no arithmetic",
    "check_estimators_empty_data_messages": "too few rows for one window raise the catalogue "
    "error TAVORITSLIBS0029E (an Exception), the error the module's contract gives",
    "check_fit2d_1sample": "one row holds no window: TAVORITSLIBS0029E",
    "check_transformer_general": WINDOW_ROWS,
    "check_transformer_data_not_an_array": WINDOW_ROWS,
    "check_methods_sample_order_invariance": TIME_ORDER,
    "check_methods_subset_invariance": TIME_ORDER,
    "check_fit_idempotent": TUPLE_OUTPUT,
}
PAIRS_OF_OTHER_SHAPES = {
    "check_pipeline_consistency": TUPLE_OUTPUT,
    "check_estimators_pickle": TUPLE_OUTPUT,
}

# Reasons shared by the value transformers and the stationarizer.
COLUMN_DEFAULTS = {
    "check_parameters_default_constructible": "feature_columns and target_columns default "
    "to the list [0]",
    "check_fit1d": "a 1-D X raises IndexError (with a message saying how to reshape), the "
    "error the module's contract gives",
    "check_fit2d_predict1d": "a 1-D X raises IndexError, as above",
    "check_transformer_data_not_an_array": "X is read as the NumPy array it is given: an "
    "array-like that is no array fails where its columns are read",
}
OTHER_WIDTHS = {
    "check_transformer_general": "transform reads only the fitted columns, so an X of another "
    "number of columns that holds them is taken, as the module's contract gives",
}
LEARNS_NOTHING = "learns nothing: fit reads and validates nothing, and transform works " \
                 "without fit on any number of columns"

FAMILIES = {
    "TimeTensorTransformer": (lft.TimeTensorTransformer([0], [0], lookback_win=1),
                              {**LAG_WINDOWS, **PAIRS_OF_OTHER_SHAPES}),
    "Flatten": (lft.Flatten([0], [0], lookback_win=1), LAG_WINDOWS),
    "LocalizedFlatten": (lft.LocalizedFlatten([0], [0], lookback_win=1), LAG_WINDOWS),
    "NormalizedFlatten": (lft.NormalizedFlatten([0], [0], lookback_win=2), {
        **LAG_WINDOWS, **PAIRS_OF_OTHER_SHAPES,
        "check_dict_unchanged": "transform keeps the per-row statistics of its rows for "
        "inverse_transform, as direct callers expect"}),
    "DifferenceFlattenX": (lft.DifferenceFlattenX([0, 1], [0], lookback_win=2),
                           {**LAG_WINDOWS, **PAIRS_OF_OTHER_SHAPES}),
    "SummaryStatistics": (lft.SummaryStatistics([0], [0], lookback_win=4, n_jobs=1), {
        **LAG_WINDOWS, **PAIRS_OF_OTHER_SHAPES,
        "check_dict_unchanged": "transform records the width of its feature rows in "
        "_output_data_dim",
        "check_fit2d_predict1d": "a window of more than 3 rows needs more rows than the "
        "check's data hold"}),
    "Log": (vt.Log(), {
        **COLUMN_DEFAULTS,
        **{name: LEARNS_NOTHING for name in (
            "check_complex_data", "check_dtype_object", "check_estimators_empty_data_messages",
            "check_estimators_nan_inf", "check_transformer_general",
            "check_transformers_unfitted", "check_fit_check_is_fitted", "check_n_features_in",
            "check_fit1d")}}),
    "MeanDivision": (vt.MeanDivision(), {**COLUMN_DEFAULTS, **OTHER_WIDTHS}),
    "TSStandardScaler": (vt.TSStandardScaler(), {**COLUMN_DEFAULTS, **OTHER_WIDTHS}),
    "DataStationarizer": (vt.DataStationarizer(), {
        **COLUMN_DEFAULTS,
        "check_estimators_empty_data_messages": "X without columns fails at the column "
        "selection with IndexError, as for every column position outside X",
        "check_transformer_general": "fit_transform drops the first row when it differences "
        "a column, and transform returns the rows that follow the training data",
        "check_transformer_data_not_an_array": "as check_transformer_general",
        "check_methods_sample_order_invariance": TIME_ORDER,
        "check_methods_subset_invariance": TIME_ORDER,
        "check_fit2d_1sample": "the unit-root tests need more than one row; the error is "
        "statsmodels' own"}),
}


@pytest.mark.parametrize("family", FAMILIES)
def test_scikit_learn_checks_that_apply_pass(family):
    estimator, not_applicable = FAMILIES[family]
    failures = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for checked, check in check_estimator(estimator, generate_only=True):
            name = getattr(check, "func", check).__name__
            if name in not_applicable:
                continue
            try:
                check(checked)
            except Exception as err:  # noqa: BLE001 - collect every failing check
                failures.append(f"{name}: {type(err).__name__}: {err}")
    assert not failures, "\n".join(failures)
