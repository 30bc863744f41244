"""Operator of the automatic ensembling regressor `BlendRegressor`."""
from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor as model_to_be_wrapped

from tavori_ts_libs.mozu._common_schemas import array_of_any, array_of_arrays_of_any, data_schema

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

_input_fit_schema = {
    "type": "object",
    "required": ["X", "y"],
    "additionalProperties": False,
    "properties": {"X": data_schema(), "y": {"mozuType": "Any"}},
}

_input_predict_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {"X": data_schema(allow_none=True)},
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [array_of_any(), array_of_arrays_of_any()],
}

_input_predict_proba_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {"X": data_schema(allow_none=True)},
}

_output_predict_proba_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [array_of_any(), array_of_arrays_of_any()],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `tavori_ts_libs`_.\n\n"
                   ".. _`tavori_ts_libs`: https://pypi.org/project/tavori-ts-libs",
    "documentation_url": "https://tavori-ts-libs.readthedocs.io/en/latest/modules/"
                         "tavori_ts_libs.mozu.blend_regressor.html",
    "import_from": "tavori_ts_libs.klav.estimators.regression.ensemble_builder",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "forecaster"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
}

BlendRegressor = mozu.operators.make_operator(model_to_be_wrapped, _combined_schemas)

mozu.docstrings.set_docstrings(BlendRegressor)
