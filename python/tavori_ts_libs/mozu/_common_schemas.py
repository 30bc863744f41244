"""Property schemas shared by the operator modules.

The functions in ``__all__`` return a new property schema (draft 4 with the
operator library's keywords) for one kind of setting, with the default given.
The functions below them, imported by name, build the data arguments, method
arguments and results that recur in the method schemas of every operator
module; each call returns new objects, so every module keeps its own.
"""

__all__ = ["get_schema_lookback_win", "get_schema_target_columns", "get_schema_feature_columns"]


def _columns(description, default):
    return {
        "description": description,
        "anyOf": [
            {"type": "array", "items": {"type": "integer", "minimum": 0}},
            {"enum": [-1]},
        ],
        "default": default,
    }


def get_schema_lookback_win(default):
    """Schema of a look-back window: a count of past time points, at least 1."""
    return {
        "description": "The number of past time points the model looks back on.",
        "type": "integer",
        "minimum": 1,
        "default": default,
    }


def get_schema_target_columns(default):
    """Schema of target column indices: a list of indices, or -1 for every value column."""
    return _columns("Column indices of the columns to model; -1 takes every column but the time stamps.",
                    default)


def get_schema_feature_columns(default):
    """Schema of feature column indices: a list of indices, or -1 for every column."""
    return _columns("Column indices of the columns used as features; -1 takes every column but the time "
                    "stamps.", default)


def array_of_any():
    """An array of any items."""
    return {"type": "array", "items": {"mozuType": "Any"}}


def array_of_arrays_of_any():
    """An array whose items are arrays of any items."""
    return {"type": "array", "items": array_of_any()}


def data_schema(allow_none=False):
    """A data argument X: an array of any, or an array of arrays of any, with
    None as the first alternative where ``allow_none``."""
    alternatives = [array_of_any(), array_of_arrays_of_any()]
    return {"anyOf": ([{"enum": [None]}] if allow_none else []) + alternatives}


def x_y_input(required):
    """Arguments of a method taking X (a data argument) and y (anything), the
    names in ``required`` (a list) being required."""
    return {
        "type": "object",
        "required": required,
        "additionalProperties": False,
        "properties": {"X": data_schema(), "y": {"mozuType": "Any"}},
    }


def x_input(allow_none=False):
    """Arguments of a method taking X alone, which is required (None allowed
    where ``allow_none``; those schemas name additionalProperties first)."""
    if allow_none:
        return {
            "type": "object",
            "additionalProperties": False,
            "required": ["X"],
            "properties": {"X": data_schema(allow_none=True)},
        }
    return {
        "type": "object",
        "required": ["X"],
        "additionalProperties": False,
        "properties": {"X": data_schema()},
    }


def data_output():
    """Result of a predicting method: an array of any or an array of arrays of any."""
    return {
        "description": "Features; the outer array is over samples.",
        "anyOf": [array_of_any(), array_of_arrays_of_any()],
    }


def combined_schemas(module, import_from, op, properties, line_feeds=2):
    """The dictionary an operator module hands to the operator library:
    ``module`` names its documentation page (the module's name in this
    package), ``import_from`` the module of the wrapped class, ``op`` the
    operator's tags and ``properties`` its hyperparameter and method schemas
    (kept as given, not copied).  ``line_feeds`` separate the two lines of
    the description."""
    return {
        "$schema": "http://json-schema.org/draft-04/schema#",
        "description": "Operator from `tavori_ts_libs`_." + "\n" * line_feeds
                       + ".. _`tavori_ts_libs`: https://pypi.org/project/tavori-ts-libs",
        "documentation_url": "https://tavori-ts-libs.readthedocs.io/en/latest/modules/"
                             "tavori_ts_libs.mozu." + module + ".html",
        "import_from": import_from,
        "type": "object",
        "tags": {"pre": [], "op": op, "post": []},
        "properties": properties,
    }
