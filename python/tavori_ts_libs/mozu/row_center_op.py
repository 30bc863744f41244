"""Operator of the row-mean-centring window transformer `RowCenterOp`."""
from tavori_ts_libs.sklearn.small_data_standard_row_mean_center_transformers import (
    RowCenterOp as model_to_be_wrapped,
)

from tavori_ts_libs.mozu._common_schemas import array_of_any, x_y_input, combined_schemas

import mozu.docstrings
import mozu.operators


class _RowCenterOpImpl:
    def __init__(self, lookback_window=None):
        self._hyperparams = {"lookback_window": lookback_window}
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def transform(self, X, y=None):
        return self._wrapped_model.transform(X, y)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["lookback_window"],
            "relevantToOptimizer": [],
            "properties": {
                "lookback_window": {
                    "description": "The number of time points to include in each of the generated feature "
                                   "windows.",
                    "anyOf": [{"type": "integer"}, {"enum": [None]}],
                    "default": None,
                },
            },
        }
    ]
}

_input_fit_schema = x_y_input(["X"])

_input_transform_schema = x_y_input(["X"])

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "type": "array",
    "items": array_of_any(),
}

_combined_schemas = combined_schemas(
    "row_center_op",
    "tavori_ts_libs.sklearn.small_data_standard_row_mean_center_transformers",
    ["transformer"],
    {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
)

RowCenterOp = mozu.operators.make_operator(_RowCenterOpImpl, _combined_schemas)

mozu.docstrings.set_docstrings(RowCenterOp)
