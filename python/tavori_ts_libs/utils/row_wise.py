"""Which fitted models and transformers treat every row on its own.

A batched path that predicts or transforms many windows in one call gives each
window's own result only when the models on that path treat each row as they
would alone; for any other model (a caller's class, a subclass) the batch may
change the result, and the per-window path is taken.
"""
# Libraries whose fitted models and transformers predict (and transform) each
# row on its own, unless they wrap a caller's function or parts (checked below).
_ROW_WISE_LIBRARIES = ("sklearn.", "xgboost.", "lightgbm.")
# Classes of those libraries that call a caller's functions on the whole batch.
_CALLER_FUNCTION_CLASSES = ("FunctionTransformer", "TransformedTargetRegressor")


def _parts(model):
    """The estimators that ``model`` holds among its parameters (also in lists
    of estimators or of (name, estimator) pairs)."""
    get_params = getattr(model, "get_params", None)
    if not callable(get_params):
        return []
    parts = []
    for value in get_params(deep=False).values():
        values = value if isinstance(value, (list, tuple)) else [value]
        for item in values:
            if isinstance(item, tuple) and len(item) >= 2 and isinstance(item[0], str):
                item = item[1]
            if hasattr(item, "fit"):
                parts.append(item)
    return parts


def predicts_row_by_row(model):
    """True when ``model`` is known to predict (or transform) each row as it would
    alone, so that treating many windows in one call gives every window's own
    result.

    Known are the models of scikit-learn, XGBoost and LightGBM that wrap no
    function of the caller, holding only such parts, the package's
    pass-through search stage, and its `BlendRegressor` searching stages of
    them.  Anything else (a caller's own class, a subclass) may depend on its
    batch.
    """
    from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
    from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
    from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough

    kind = type(model)
    if kind is PassThrough:  # a search stage that hands its rows on unchanged
        return True
    if kind is BlendRegressor:
        if type(model.auto_regression) is not AutoRegression:
            return False
        stages = model.stages
        if stages is None:
            return True
        return all(predicts_row_by_row(_stage_estimator(choice))
                   for stage in stages for choice in stage)
    if not kind.__module__.startswith(_ROW_WISE_LIBRARIES) or \
            kind.__name__ in _CALLER_FUNCTION_CLASSES:
        return False
    return all(predicts_row_by_row(part) for part in _parts(model))


def _stage_estimator(choice):
    """The estimator of a search stage choice (a candidate, a (name, estimator)
    tuple or the estimator itself)."""
    estimator = getattr(choice, "estimator", None)
    if estimator is not None:
        return estimator
    if isinstance(choice, tuple) and len(choice) >= 2:
        return choice[1]
    return choice

