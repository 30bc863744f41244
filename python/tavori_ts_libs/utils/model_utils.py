"""Minimal local implementation of the library's model naming helpers."""

_FEATURE_ATTRS = ("feature_columns", "feature_col_index", "feature_column_indices")
_TARGET_ATTRS = ("target_columns", "target_col_index", "target_column_indices")
_LOOK_AHEAD_ATTRS = ("look_ahead_fcolumns", "look_ahead_fcol_index")


def _first_setting(obj, names):
    for name in names:
        try:
            value = getattr(obj, name)
        except Exception:  # a property may raise before fit
            continue
        if value is not None:
            return value
    return None


def _is_exogenous(obj):
    """True when ``obj`` (or a step of it) reads columns besides its targets."""
    try:
        flag = obj.is_exogenous_pipeline_
    except Exception:
        flag = None
    if flag is not None:
        return bool(flag)
    look_ahead = _first_setting(obj, _LOOK_AHEAD_ATTRS)
    if isinstance(look_ahead, (list, tuple)) and len(look_ahead) > 0:
        return True
    features = _first_setting(obj, _FEATURE_ATTRS)
    targets = _first_setting(obj, _TARGET_ATTRS)
    if isinstance(features, (list, tuple)) and isinstance(targets, (list, tuple)):
        if set(features) != set(targets):
            return True
    steps = getattr(obj, "steps", None)
    if isinstance(steps, (list, tuple)):
        return any(_is_exogenous(step[1]) for step in steps if isinstance(step, tuple))
    return False


class Model_utils:
    """Naming helpers for the library's estimators and pipelines."""

    @staticmethod
    def get_names_from_tavori_estimator(estimator):
        """Name an estimator's pipeline and its final model.

        Parameters
        ----------
        estimator : object
            A step estimator, possibly a pipeline with ``steps``.

        Returns
        -------
        pipeline_name : str
            The estimator's class name, prefixed with "Exogenous" when it (or
            one of its steps) takes exogenous or look-ahead columns.
        model_name : str
            The class name of the final estimator, found by following the last
            step of nested pipelines.
        """
        final = estimator
        while isinstance(getattr(final, "steps", None), (list, tuple)) and final.steps:
            final = final.steps[-1][1]
        pipeline_name = type(estimator).__name__
        if _is_exogenous(estimator):
            pipeline_name = "Exogenous" + pipeline_name
        return pipeline_name, type(final).__name__
