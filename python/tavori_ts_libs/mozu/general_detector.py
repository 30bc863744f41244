"""Operator of the toolkit's general anomaly detector `GeneralDetector`."""
from tavori_ts_libs.deps.klav.anomaly_detection.general_detector import GeneralDetector as model_to_be_wrapped
from sklearn.ensemble import IsolationForest

from tavori_ts_libs.mozu._common_schemas import x_y_input, x_input, data_output, combined_schemas

import mozu.docstrings
import mozu.operators


class _GeneralDetectorImpl:
    def __init__(self, base_learner=None, fit_function="fit", predict_function="predict", score_sign=-1):
        if base_learner is None:
            base_learner = IsolationForest()
        self._wrapped_model = model_to_be_wrapped(base_learner=base_learner, fit_function=fit_function,
                                                  predict_function=predict_function, score_sign=score_sign)

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X, y=None):
        return self._wrapped_model.predict(X, y)

    def anomaly_score(self, X, y=None):
        return self._wrapped_model.anomaly_score(X, y)

    def decision_function(self, X):
        return self._wrapped_model.decision_function(X)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["base_learner", "fit_function", "predict_function", "score_sign"],
            "relevantToOptimizer": [],
            "properties": {
                "base_learner": {
                    "description": "Base learning model instance to be used.",
                    "anyOf": [{"mozuType": "operator"}, {"enum": [None], "description": "IsolationForest()"}],
                    "default": None,
                },
                "fit_function": {
                    "description": "Fit function to be used while training.",
                    "enum": ["fit"],
                    "default": "fit",
                },
                "predict_function": {
                    "description": " Predict function to be used while prediction.",
                    "enum": ["predict", "klav_log_liklihood", "decision_function", "fit_predict_score"],
                    "default": "predict",
                },
                "score_sign": {
                    "description": "",
                    "enum": [1, -1],
                    "default": -1,
                },
            },
        }
    ]
}

_input_fit_schema = x_y_input(["X"])

_input_predict_schema = x_input()

_output_predict_schema = data_output()

_combined_schemas = combined_schemas(
    "general_detector",
    "tavori_ts_libs.deps.klav.anomaly_detection.general_detector",
    ["classifer", "regressor", "estimator"],
    {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
    line_feeds=1,
)

GeneralDetector = mozu.operators.make_operator(_GeneralDetectorImpl, _combined_schemas)

mozu.docstrings.set_docstrings(GeneralDetector)
