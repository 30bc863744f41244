"""
main entry point for all time-series expressions (fast lambdas)
"""
import decimal
import numbers

from tavori_ts_libs.deps.zolt import _get_context


def id(key=None):
    return None, key


def _number_constant(tsc, exp):
    """The engine's constant expression of the number ``exp``."""
    if isinstance(exp, decimal.Decimal) or (isinstance(exp, numbers.Rational)
                                            and not isinstance(exp, numbers.Integral)):
        exp = float(exp)  # the engine takes a Decimal or a Fraction as the float it stands for
    return tsc.packages.series_prep.transforms.utils.python.NumberExpressions.constant(exp)


def _wrap_double_expression(exp):
    tsc = _get_context()
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return tsc.packages.series_prep.transforms.utils.python.NumberExpressions.id()
        if isinstance(key, int):
            return tsc.packages.series_prep.transforms.utils.python.NumberExpressions.idIndex(key)
        return tsc.packages.series_prep.transforms.utils.python.NumberExpressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return _number_constant(tsc, exp)
    return exp


def _wrap_string_expression(exp):
    tsc = _get_context()
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return tsc.packages.series_prep.transforms.utils.python.StringExpressions.id()
        if isinstance(key, int):
            return tsc.packages.series_prep.transforms.utils.python.StringExpressions.idIndex(key)
        return tsc.packages.series_prep.transforms.utils.python.StringExpressions.idAttr(key)
    if isinstance(exp, str):
        return tsc.packages.series_prep.transforms.utils.python.StringExpressions.constant(exp)
    return exp


def _wrap_object_expression(exp):
    tsc = _get_context()
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return tsc.packages.series_prep.transforms.utils.python.Expressions.id()
        if isinstance(key, int):
            return tsc.packages.series_prep.transforms.utils.python.Expressions.idIndex(key)
        return tsc.packages.series_prep.transforms.utils.python.Expressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return _number_constant(tsc, exp)
    if isinstance(exp, str):
        return tsc.packages.series_prep.transforms.utils.python.StringExpressions.constant(exp)
    return exp


def _wrap_record_expression(exp):
    tsc = _get_context()
    if isinstance(exp, tuple) and exp[0] is None:
        key = exp[1]
        if key is None:
            return tsc.packages.series_prep.transforms.utils.python.RecordExpressions.id()
        return tsc.packages.series_prep.transforms.utils.python.Expressions.idAttr(key)
    if isinstance(exp, numbers.Number):
        return _number_constant(tsc, exp)
    if isinstance(exp, str):
        return tsc.packages.series_prep.transforms.utils.python.StringExpressions.constant(exp)
    return exp


def logical_not(exp):
    tsc = _get_context()
    return tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.not_(exp)


def logical_and(left_exp, right_exp):
    tsc = _get_context()
    return tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.and_(left_exp, right_exp)


def logical_or(left_exp, right_exp):
    tsc = _get_context()
    return tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.or_(left_exp, right_exp)


def lt(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.lessThan
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def lte(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.lessThanOrEqual
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gt(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.greaterThan
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def gte(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.greaterThanOrEqual
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def divisible_by(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.divisibleBy
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def contains(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.contains
    return op(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def starts_with(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.startsWith
    return op(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def ends_with(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.endsWith
    return op(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def matches(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.matches
    return op(_wrap_string_expression(left_exp), _wrap_string_expression(right_exp))


def eq(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.BooleanExpressions.equals
    return op(_wrap_object_expression(left_exp), _wrap_object_expression(right_exp))


def add(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.add
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def sub(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.subtract
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def div(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.divide
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def mul(left_exp, right_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.multiply
    return op(_wrap_double_expression(left_exp), _wrap_double_expression(right_exp))


def abs(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.abs
    return op(_wrap_double_expression(exp))


def exp(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.exp
    return op(_wrap_double_expression(exp))


def log(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.log
    return op(_wrap_double_expression(exp))


def log10(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.log10
    return op(_wrap_double_expression(exp))


def sqrt(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.sqrt
    return op(_wrap_double_expression(exp))


def sin(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.sin
    return op(_wrap_double_expression(exp))


def cos(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.cos
    return op(_wrap_double_expression(exp))


def tan(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.tan
    return op(_wrap_double_expression(exp))


def asin(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.asin
    return op(_wrap_double_expression(exp))


def acos(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.acos
    return op(_wrap_double_expression(exp))


def atan(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.atan
    return op(_wrap_double_expression(exp))


def sinh(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.sinh
    return op(_wrap_double_expression(exp))


def cosh(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.cosh
    return op(_wrap_double_expression(exp))


def tanh(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.tanh
    return op(_wrap_double_expression(exp))


def min(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.min
    return op(_wrap_object_expression(exp))


def max(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.max
    return op(_wrap_object_expression(exp))


def count(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.count
    return op(_wrap_object_expression(exp))


def sum(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.sum
    return op(_wrap_object_expression(exp))


def avg(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.avg
    return op(_wrap_object_expression(exp))


def stdev(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.standardDeviation
    return op(_wrap_object_expression(exp))


def var(exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.NumberExpressions.variance
    return op(_wrap_object_expression(exp))


def concat(exp_list):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.StringExpressions.concat
    to_java_list = tsc.java_bridge.convert_to_java_list
    wrapped = []
    for item in exp_list:
        wrapped.append(_wrap_string_expression(item))
    return op(to_java_list(wrapped))


def if_then_else(if_exp, then_exp, else_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.Expressions.ifThenElse
    return op(if_exp, _wrap_object_expression(then_exp), _wrap_object_expression(else_exp))


def if_then(if_exp, then_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.Expressions.ifThen
    return op(if_exp, _wrap_object_expression(then_exp))


def match_case(if_then_exp_list, otherwise_exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.Expressions.matchCase
    cases = tsc.java_bridge.convert_to_java_list(if_then_exp_list)
    return op(cases, _wrap_object_expression(otherwise_exp))


def with_attr(attr_name, exp):
    tsc = _get_context()
    op = tsc.packages.series_prep.transforms.utils.python.RecordExpressions.withAttribute
    return op(attr_name, _wrap_record_expression(exp))
