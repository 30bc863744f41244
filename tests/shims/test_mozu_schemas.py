"""The operator library's schema checks, operators and documentation."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.ensemble import IsolationForest

import tavori_ts_libs  # noqa: F401  (puts the local stand-ins on the path)
from mozu.docstrings import set_docstrings
from mozu.operators import IndividualOp, Operator, make_operator
from mozu.schemas import SchemaError, ValidationError, check_schema, validate, with_defaults

HYPER = {
    "allOf": [
        {"type": "object", "additionalProperties": False, "required": ["k", "mode"],
         "relevantToOptimizer": ["k"],
         "properties": {
             "k": {"description": "Window.", "type": "integer", "minimum": 1, "default": 3},
             "mode": {"description": "Mode.", "enum": ["a", "b"], "default": "a"},
             "learner": {"anyOf": [{"mozuType": "operator"}, {"enum": [None]}], "default": None},
             "cols": {"type": "array", "items": {"type": "integer", "minimum": 0}, "default": []},
         }},
        {"description": "mode b needs k of at least 2",
         "anyOf": [{"type": "object", "properties": {"mode": {"enum": ["a"]}}},
                   {"type": "object", "properties": {"k": {"minimum": 2}}}]},
    ]
}


class _ToyImpl:
    def __init__(self, k=3, mode="a", learner=None, cols=()):
        self.k = k

    def fit(self, X, y=None):
        self.mean_ = float(np.asarray(X, dtype=float).mean())
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


SCHEMAS = {
    "$schema": "http://json-schema.org/draft-04/schema#", "description": "Toy.", "type": "object",
    "documentation_url": "https://example.org/toy", "import_from": __name__,
    "tags": {"pre": [], "op": ["estimator"], "post": []},
    "properties": {
        "hyperparams": HYPER,
        "input_fit": {"type": "object", "required": ["X"], "additionalProperties": False,
                      "properties": {"X": {"type": "array", "items": {"mozuType": "Any"}},
                                     "y": {"mozuType": "Any"}}},
        "input_predict": {"type": "object", "required": ["X"], "additionalProperties": False,
                          "properties": {"X": {"type": "array"}}},
        "output_predict": {"type": "array", "items": {"type": "number"}},
    },
}


@pytest.mark.parametrize("settings, key", [
    ({"k": 0}, "k"),                      # minimum enforced
    ({"k": 2.0}, "k"),                    # draft 4: a float is no integer
    ({"k": True}, "k"),                   # nor is a truth value
    ({"mode": "c"}, "mode"),
    ({"colour": 1}, "colour"),            # additionalProperties false
    ({"cols": [0, -2]}, "cols"),
    ({"learner": 5}, "learner"),          # neither operator nor estimator
])
def test_refusals_name_the_key(settings, key):
    with pytest.raises(ValidationError, match=repr(key)) as refused:
        validate(HYPER, with_defaults(HYPER, settings), "hyperparameters of Toy")
    assert refused.value.path[0] == key


def test_defaults_are_filled_before_required_and_constraints_speak_for_themselves():
    filled = with_defaults(HYPER, {})
    assert filled == {"k": 3, "mode": "a", "learner": None, "cols": []}
    validate(HYPER, filled)  # "required" met by the defaults
    with pytest.raises(ValidationError, match="'k' is a required property"):
        validate(HYPER, {"mode": "a"})  # not filled: refused
    assert with_defaults(HYPER, {})["cols"] is not with_defaults(HYPER, {})["cols"]
    with pytest.raises(ValidationError, match="mode b needs k of at least 2"):
        validate(HYPER, with_defaults(HYPER, {"mode": "b", "k": 1}))
    validate(HYPER, with_defaults(HYPER, {"mode": "b", "k": 2, "learner": IsolationForest(),
                                          "cols": np.array([0, 3])}))


@pytest.mark.parametrize("schema, word", [
    ({"type": "array", "items": {"type": "integer", "minimun": 0}}, "'minimun'"),
    ({"properties": {"a": {"anyOf": [{"type": "integer", "maximun": 3}]}}}, "'maximun'"),
    ({"type": "integr"}, "draft-4"),
])
def test_schemas_with_keywords_that_restrict_nothing_are_refused(schema, word):
    with pytest.raises(SchemaError, match=word):
        check_schema(schema)
    with pytest.raises(SchemaError):
        make_operator(_ToyImpl, {"properties": {"hyperparams": schema}})


def test_min_on_column_items_is_a_note_that_restricts_nothing():
    schema = {"type": "array", "items": {"type": "integer", "min": 0}}
    check_schema(schema)
    validate(schema, [0, -3])
    with pytest.raises(ValidationError):
        validate(schema, [0, 1.5])


def test_operator_checks_its_calls_and_keeps_its_documentation():
    toy = make_operator(_ToyImpl, SCHEMAS)
    assert toy.name() == "Toy" and isinstance(toy, Operator)
    text = set_docstrings(toy)
    assert toy.__doc__ == text and "k : integer (>= 1), default 3" in text and "mode b needs k" in text
    op = toy(k=4)
    assert isinstance(op, IndividualOp) and op.k == 4 and op.hyperparams() == {"k": 4}
    assert op.hyperparams_all() == {"k": 4, "mode": "a", "learner": None, "cols": []}
    assert op.__doc__ == text
    with pytest.raises(NotFittedError, match="must be fitted"):  # also a ValueError
        op.predict([[1.0]])
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    assert op.fit(frame) is op and op.impl().k == 4
    np.testing.assert_allclose(op.predict(frame), [2.5, 2.5])
    with pytest.raises(ValidationError, match="arguments of fit of Toy: unexpected key.*'sample_weight'"):
        op.fit(frame, sample_weight=[1, 1])
    with pytest.raises(ValidationError, match="'X'"):
        op.predict("rows")
    twin = pickle.loads(pickle.dumps(op))
    np.testing.assert_allclose(twin.predict([[1.0], [2.0]]), [2.5, 2.5])


def test_results_are_checked_against_the_output_schema():
    class _Texts(_ToyImpl):
        def predict(self, X):
            return ["x"] * len(X)

    op = make_operator(_Texts, SCHEMAS)().fit([[1.0]])
    with pytest.raises(ValidationError, match="result of predict"):
        op.predict([[1.0]])
