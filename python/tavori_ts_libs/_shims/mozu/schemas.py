"""JSON-schema checks of operators: draft 4 plus the library's own keywords.

Schemas are JSON Schema draft 4 with these additions:

- "mozuType": "Any" admits every value; "operator" admits an operator of this
  library or an estimator (an object with a callable ``fit``);
- "relevantToOptimizer", "tags", "import_from", "documentation_url": notes
  for optimisers and documentation; they restrict nothing;
- "min": a note on the items of column-index lists (the lowest index counted
  from the start); it restricts nothing, so indices counted from the end
  (negative ones) pass.

``check_schema`` refuses a schema that is not valid draft 4 or that uses a
keyword neither draft 4 nor this library knows (a misspelt keyword such as
"minimun" would otherwise restrict nothing).  ``validate`` checks a value,
reading NumPy arrays and pandas objects as lists, tuples as arrays and
NumPy scalars as numbers; ``with_defaults`` fills in the "default" of every property that
is missing, so that "required" is checked after the defaults are in.
"""
import copy
import numbers

import jsonschema
import numpy as np

__all__ = ["KEYWORDS", "SchemaError", "ValidationError", "check_schema", "validate", "with_defaults"]

_DRAFT4 = jsonschema.Draft4Validator
_LIBRARY_KEYWORDS = frozenset(("mozuType", "relevantToOptimizer", "tags", "import_from", "documentation_url",
                               "min"))
KEYWORDS = frozenset(_DRAFT4.META_SCHEMA["properties"]) | {"$schema", "id", "$ref", "format"} | _LIBRARY_KEYWORDS
# Keywords whose value is a schema, a list of schemas, or a mapping of names to schemas.
_ONE_SCHEMA = ("additionalItems", "additionalProperties", "not", "items")
_SCHEMA_LISTS = ("allOf", "anyOf", "oneOf", "items")
_SCHEMA_MAPS = ("properties", "patternProperties", "definitions", "dependencies")


class SchemaError(ValueError):
    """A schema that is not valid draft 4 or uses an unknown keyword."""


class ValidationError(ValueError):
    """A value refused by a schema; ``path`` names where (a hyperparameter or argument first)."""

    def __init__(self, message, path=()):
        super().__init__(message)
        self.path = tuple(path)


def _is_array(checker, instance):
    if isinstance(instance, np.ndarray):
        return instance.ndim >= 1
    return isinstance(instance, (list, tuple))


def _is_integer(checker, instance):
    if isinstance(instance, (bool, np.bool_)):
        return False
    return isinstance(instance, (numbers.Integral, np.integer))


def _is_number(checker, instance):
    return not isinstance(instance, (bool, np.bool_)) and isinstance(instance, (numbers.Real, np.number))


def _is_boolean(checker, instance):
    return isinstance(instance, (bool, np.bool_))


def _is_operator(value):
    from mozu.operators import Operator  # the module that imports this one

    return isinstance(value, Operator) or callable(getattr(value, "fit", None))


def _mozu_type(validator, kind, instance, schema):
    if kind == "Any":
        return
    if kind == "operator":
        if not _is_operator(instance):
            yield jsonschema.ValidationError(f"{instance!r} is not an operator or an estimator")
        return
    yield jsonschema.ValidationError(f"unknown mozuType {kind!r}")


_TYPES = _DRAFT4.TYPE_CHECKER.redefine_many(
    {"array": _is_array, "integer": _is_integer, "number": _is_number, "boolean": _is_boolean})
_Validator = jsonschema.validators.extend(_DRAFT4, {"mozuType": _mozu_type}, type_checker=_TYPES)


def _subschemas(schema):
    for key in _ONE_SCHEMA:
        value = schema.get(key)
        if isinstance(value, dict):
            yield key, value
    for key in _SCHEMA_LISTS:
        value = schema.get(key)
        if isinstance(value, list):
            for i, item in enumerate(value):
                yield f"{key}[{i}]", item
    for key in _SCHEMA_MAPS:
        value = schema.get(key)
        if isinstance(value, dict):
            for name, item in value.items():
                if isinstance(item, dict):
                    yield f"{key}.{name}", item


def _unknown_keywords(schema, where):
    for key in schema:
        if key not in KEYWORDS:
            yield f"{where}: {key!r}" if where else repr(key)
    for step, sub in _subschemas(schema):
        yield from _unknown_keywords(sub, f"{where}.{step}" if where else step)


def check_schema(schema):
    """Check that ``schema`` is draft 4 and uses only known keywords.

    Raises
    ------
    SchemaError
        Naming the first fault: the draft-4 fault, or every unknown keyword
        with where it stands.
    """
    try:
        _DRAFT4.check_schema(schema)
    except jsonschema.SchemaError as error:
        raise SchemaError(f"not a draft-4 schema: {error.message}") from None
    unknown = list(_unknown_keywords(schema, ""))
    if unknown:
        raise SchemaError("unknown schema keyword(s), which would restrict nothing: " + ", ".join(unknown))


def with_defaults(schema, value):
    """A copy of the mapping ``value`` with the "default" of each missing property filled in.

    Properties are those of ``schema`` and of the members of its "allOf";
    defaults are copied, so no two values share one.
    """
    if not isinstance(value, dict):
        return value
    filled = dict(value)
    pending = [schema]
    while pending:
        current = pending.pop(0)
        if not isinstance(current, dict):
            continue
        for name, prop in current.get("properties", {}).items():
            if name not in filled and isinstance(prop, dict) and "default" in prop:
                filled[name] = copy.deepcopy(prop["default"])
        pending.extend(current.get("allOf", []))
    return filled


def _checkable(value):
    """Value as the validator reads it: NumPy arrays and pandas objects become (nested) lists."""
    to_numpy = getattr(value, "to_numpy", None)
    if callable(to_numpy) and hasattr(value, "ndim"):
        value = to_numpy()
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, dict):
        return {k: _checkable(v) for k, v in value.items()}
    return value


def _unexpected(schema, instance):
    """Names of ``instance`` that an "additionalProperties": false refuses."""
    allowed = set(schema.get("properties", {}))
    return [name for name in instance if name not in allowed]


def _short(value, limit=80):
    text = repr(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _describe(error, what):
    """One message for a refused value, naming the key at fault, and that key's path."""
    path = list(error.absolute_path)
    if error.validator == "additionalProperties" and isinstance(error.instance, dict):
        names = _unexpected(error.schema, error.instance)
        where = "".join(f"[{p!r}]" for p in path)
        return f"{what}{where}: unexpected key(s) {', '.join(map(repr, names))}", path + names[:1]
    if error.validator == "required":
        return f"{what}: {error.message}", path
    if not path:
        # A constraint object that fails as a whole: its description says why.
        note = error.schema.get("description") if isinstance(error.schema, dict) else None
        return f"{what}: {note or _short(error.message, 200)}", path
    if error.context:  # an anyOf or oneOf
        detail = f"{_short(error.instance)} matches none of the allowed forms"
    else:
        detail = _short(error.message, 200)
    return f"{what}: invalid value for {path[0]!r}: {detail}", path


def validate(schema, value, what="value"):
    """Check ``value`` against ``schema``.

    Parameters
    ----------
    schema : dict
        A draft-4 schema with the library's keywords.
    value : object
        The value; pandas objects are read as arrays.
    what : str
        Names the value in the message ("hyperparameters of X", ...).

    Raises
    ------
    ValidationError
        With a message that names the key at fault, for the most relevant
        fault found.
    """
    errors = list(_Validator(schema).iter_errors(_checkable(value)))
    if not errors:
        return
    error = max(errors, key=jsonschema.exceptions.relevance)
    message, path = _describe(error, what)
    raise ValidationError(message, path)
