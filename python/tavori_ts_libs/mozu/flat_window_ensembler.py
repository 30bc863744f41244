"""Operator of the flat-window ensembling forecaster `FlatWindowEnsembler`."""
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    FlatWindowEnsembler as model_to_be_wrapped,
)

from tavori_ts_libs.mozu._common_schemas import (
    array_of_any,
    x_y_input,
    x_input,
    data_output,
    combined_schemas,
)

import mozu.docstrings
import mozu.operators

_NAMES = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
          "init_time_optimization", "data_transformation_scheme", "total_execution_time",
          "execution_time_per_pipeline", "dag_granularity", "execution_platform",
          "n_leaders_for_ensemble", "n_estimators_for_pred_interval", "max_samples_for_pred_interval",
          "multistep_prediction_strategy", "multistep_prediction_win", "ensemble_type",
          "store_lookback_history", "n_jobs", "look_ahead_fcolumns", "estimator")


class _FlatWindowEnsemblerImpl:
    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None, total_execution_time=2,
                 execution_time_per_pipeline=1, dag_granularity="default",
                 execution_platform="spark_node_random_search", n_leaders_for_ensemble=5,
                 n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
                 multistep_prediction_strategy=None, multistep_prediction_win=1, ensemble_type="voting",
                 store_lookback_history=False, n_jobs=-1, look_ahead_fcolumns=None, estimator=None):
        arguments = locals()
        self._hyperparams = {name: arguments[name] for name in _NAMES}
        if look_ahead_fcolumns is None:
            self._hyperparams["look_ahead_fcolumns"] = []
        # estimator goes on too, None included: the forecaster binds it as its final
        # regressor, and one of None is replaced by its own steps' regressor at fit.
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)

    def predict_proba(self, X=None):
        return self._wrapped_model.predict_proba(X)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": list(_NAMES),
            "relevantToOptimizer": ["lookback_win", "data_transformation_scheme"],
            "properties": {
                "feature_columns": {
                    "description": "Column indices for columns to be included as features in the model.",
                    "type": "array",
                    "items": {"type": "integer", "min": 0},
                },
                "target_columns": {
                    "description": "Column indices for columns to be forecasted.",
                    "type": "array",
                    "items": {"type": "integer", "min": 0},
                },
                "lookback_win": {
                    "description": "The number of time points to include in the generated feature windows.",
                    "type": "integer",
                },
                "pred_win": {
                    "description": "The number of time points to include in the generated target windows.",
                    "type": "integer",
                },
                "time_column": {
                    "description": "Column index for column containing timestamps for the time series data.",
                    "type": "integer",
                    "default": -1,
                },
                "init_time_optimization": {
                    "description": "Boolean indicating if optimization should occur only at the start of "
                                   "automation.",
                    "type": "boolean",
                    "default": False,
                },
                "data_transformation_scheme": {
                    "description": "Data transformation to be applied to input and output of the estimator.",
                    "enum": ["auto", "log", "mean_division", "mean_substraction", "mean_division_log",
                             "mean_substraction_log", "sqrt", "reciprocal", "anscombe", "fisher", None],
                    "default": None,
                },
                "total_execution_time": {
                    "description": "Approximate maximum runtime allowed.",
                    "type": "integer",
                    "default": 2,
                },
                "execution_time_per_pipeline": {
                    "description": "Maximum execution time per pipeline.",
                    "type": "number",
                    "default": 1,
                },
                "dag_granularity": {
                    "description": "Granularity for execution.",
                    "enum": ["default", "tiny", "flat", "multioutput_tiny", "multioutput_flat",
                             "optimised_multioutput_flat", "regression_chain_flat", "regression_chain_tiny",
                             "MIMO_flat", "MINO_complete_flat", "multi_xgboost", "multi_lgbm", "xgboost",
                             "lgbm"],
                    "default": "default",
                },
                "execution_platform": {
                    "description": "Platform for execution of klav pipeline.",
                    "enum": ["spark_node_random_search", "single_node_complete_search",
                             "single_node_random_search"],
                    "default": "spark_node_random_search",
                },
                "n_leaders_for_ensemble": {
                    "description": "Number of models to use when creating the ensemble model.",
                    "type": "integer",
                    "default": 5,
                },
                "n_estimators_for_pred_interval": {
                    "description": "Number of estimators to used to estimate prediction intervals.",
                    "type": "integer",
                    "default": 30,
                },
                "max_samples_for_pred_interval": {
                    "description": "Maximum number of samples to use when generating prediction intervals.",
                    "type": "number",
                    "default": 1.0,
                },
                "multistep_prediction_strategy": {
                    "description": "Strategy to apply for multistep predictions.",
                    "enum": [None, "recursive", "multioutput"],
                    "default": None,
                },
                "multistep_prediction_win": {
                    "description": "Multistep prediction window.",
                    "type": "integer",
                    "default": 1,
                },
                "ensemble_type": {
                    "description": "Ensemble method used to combine predictors.",
                    "enum": ["voting", "stacked"],
                    "default": "voting",
                },
                "store_lookback_history": {
                    "description": "Whether the last lookback window should be stored in the model.",
                    "type": "boolean",
                    "default": False,
                },
                "n_jobs": {
                    "description": "Number of CPU cores to use.",
                    "anyOf": [
                        {"description": "Use all processors.", "enum": [-1]},
                        {"description": "Number of CPU cores.", "type": "integer", "minimum": 1},
                    ],
                    "default": -1,
                },
                "look_ahead_fcolumns": {
                    "description": "Columns to be used for future exogenous feature transformations.",
                    "anyOf": [array_of_any(), {"enum": [None]}],
                    "default": [],
                },
                "estimator": {
                    "description": "Estimator object.",
                    "anyOf": [{"mozuType": "Any"}, {"enum": [None]}],
                    "default": None,
                },
            },
        }
    ]
}

_input_fit_schema = x_y_input(["X", "y"])

_input_predict_schema = x_input(allow_none=True)

_output_predict_schema = data_output()

_input_predict_proba_schema = x_input(allow_none=True)

_output_predict_proba_schema = data_output()

_combined_schemas = combined_schemas(
    "flat_window_ensembler",
    "tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators",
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

FlatWindowEnsembler = mozu.operators.make_operator(_FlatWindowEnsemblerImpl, _combined_schemas)

mozu.docstrings.set_docstrings(FlatWindowEnsembler)
