"""The engine's conversion of expressions into the functions its stages call.

An expression is any object with an ``evaluate`` method taking one value
(the expression builders make them).  Reached by the library as
``packages.series_prep.transforms.utils.python.Expressions``.
"""
from tavori_ts_libs.deps.zolt.data_structures.context import FilterFunction, UnaryMapFunction

__all__ = ["Expressions"]


def _evaluate_of(expression, role):
    evaluate = getattr(expression, "evaluate", None)
    if not callable(evaluate):
        raise TypeError(f"{role} must be callable or an expression with an evaluate method, "
                        f"not {type(expression).__name__}")
    return evaluate


class Expressions:
    """Static conversions of expressions into engine functions."""

    @staticmethod
    def toFilterFunction(expression):
        """A filter function answering the truth of ``expression.evaluate(value)``."""
        return FilterFunction(_evaluate_of(expression, "a condition"))

    @staticmethod
    def toMapFunction(expression):
        """A map function answering ``expression.evaluate(value)``."""
        return UnaryMapFunction(_evaluate_of(expression, "a map function"))
