"""Operator of the automatic ensembling regressor `BlendRegressor`."""
from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor as model_to_be_wrapped

from tavori_ts_libs.mozu._common_schemas import x_y_input, x_input, data_output, combined_schemas

import mozu.docstrings
import mozu.operators


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": True,
            "relevantToOptimizer": [],
            "properties": {},
        }
    ]
}

_input_fit_schema = x_y_input(["X", "y"])

_input_predict_schema = x_input(allow_none=True)

_output_predict_schema = data_output()

_input_predict_proba_schema = x_input(allow_none=True)

_output_predict_proba_schema = data_output()

_combined_schemas = combined_schemas(
    "blend_regressor",
    "tavori_ts_libs.klav.estimators.regression.ensemble_builder",
    ["estimator", "forecaster"],
    {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
)

BlendRegressor = mozu.operators.make_operator(model_to_be_wrapped, _combined_schemas)

mozu.docstrings.set_docstrings(BlendRegressor)
