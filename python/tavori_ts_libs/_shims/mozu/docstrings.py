"""Documentation of operators, written from their schemas."""

__all__ = ["set_docstrings"]

_METHODS = ("fit", "predict", "predict_proba", "transform")


def _kind(schema):
    """A short text of the values a property schema admits."""
    if "mozuType" in schema:
        return "any value" if schema["mozuType"] == "Any" else schema["mozuType"]
    if "enum" in schema:
        return "one of " + ", ".join(repr(v) for v in schema["enum"])
    if "anyOf" in schema:
        return " or ".join(_kind(alt) for alt in schema["anyOf"])
    kind = schema.get("type")
    if kind == "array" and isinstance(schema.get("items"), dict):
        return f"array of ({_kind(schema['items'])})"
    if kind is None:
        return "any value"
    bounds = [f">= {schema['minimum']}"] if "minimum" in schema else []
    bounds += [f"<= {schema['maximum']}"] if "maximum" in schema else []
    return kind + (f" ({', '.join(bounds)})" if bounds else "")


def _properties(schema):
    """(name, property schema) of a schema and of the members of its "allOf", first seen first."""
    seen = {}
    pending = [schema]
    while pending:
        current = pending.pop(0)
        for name, prop in current.get("properties", {}).items():
            seen.setdefault(name, prop)
        pending.extend(current.get("allOf", []))
    return list(seen.items())


def _section(title, schema):
    lines = [title, "-" * len(title)]
    for name, prop in _properties(schema):
        default = f", default {prop['default']!r}" if "default" in prop else ""
        lines.append(f"{name} : {_kind(prop)}{default}")
        text = (prop.get("description") or "").strip()
        if text:
            lines.extend("    " + line.strip() for line in text.splitlines())
    return lines


def _constraints(schema):
    notes = [part.get("description") for part in schema.get("allOf", [])[1:]]
    return [f"- {note}" for note in notes if note]


def set_docstrings(operator):
    """Write the operator's documentation from its combined schemas.

    The text holds the operator's description and documentation link, its
    hyperparameters (admitted values, default, description), the constraints
    between them and the arguments of each described method.  It becomes the
    operator's ``__doc__``, which operators made from it with hyperparameters
    keep.

    Parameters
    ----------
    operator : mozu.operators.IndividualOp

    Returns
    -------
    str
        The text written.
    """
    schemas = operator.schemas()
    props = schemas.get("properties", {})
    lines = [(schemas.get("description") or operator.name()).strip(), ""]
    if schemas.get("documentation_url"):
        lines += [f"Documentation: {schemas['documentation_url']}", ""]
    if "hyperparams" in props:
        lines += _section("Parameters", props["hyperparams"]) + [""]
        notes = _constraints(props["hyperparams"])
        if notes:
            lines += ["Constraints", "-----------"] + notes + [""]
    for method in _METHODS:
        if "input_" + method in props:
            lines += _section(f"Arguments of {method}", props["input_" + method])
            out = props.get("output_" + method)
            if out is not None:
                lines.append(f"Returns: {_kind(out)}. {out.get('description', '')}".rstrip())
            lines.append("")
    text = "\n".join(lines).rstrip() + "\n"
    operator.__doc__ = text
    return text
