"""Exogenous flatteners: per-series rows of the target series joined to the
flattened window of the other feature columns, or to the look-ahead values
over the horizon (`LocalizedFlattenX`, `DifferenceFlattenX`,
`NormalizedFlattenX`)."""
import numpy as np
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    TargetTransformer,
    _uses_stateless_pair,
)

from ._checks import _check_integer_settings, _check_lookback_length, _column_count
from ._flatteners import DifferenceFlatten, LocalizedFlatten, NormalizedFlatten
from ._windows import Flatten, TimeTensorTransformer


def _check_exogenous_columns(transformer):
    """Column checks of the exogenous flatteners."""
    if transformer.feature_col_index is None:
        raise Exception(
            "`feature_col_index` is set to `None`. Set the value for `feature_col_index`"
        )
    if transformer.target_col_index is None:
        raise Exception(
            "`target_col_index` is set to `None`. Set the value for `target_col_index`"
        )
    try:
        targets = set(transformer.target_col_index)
    except TypeError:
        # no collection of columns at all: the same error, naming the setting
        _column_count(transformer.target_col_index, "target_col_index")
        raise
    if not targets.issubset(set(transformer.feature_col_index)):
        raise Exception("1 or more `target_col_index` are not present in `feature_col_index`")
    # a text or mapping whose entries pass the subset test still selects no columns
    _column_count(transformer.target_col_index, "target_col_index")


def _split_exogenous(transformer, per_series_class, attribute, look_ahead):
    """Build the two inner transformers of an exogenous flattener.

    Sets ``diff_lookback_win_``, ``flatten_lookback_win_``, ``flatten_features_``,
    the per-series flattener under ``attribute`` and the exogenous ``Flatten``
    ``tmp_flatten_``.  Each inner transformer skips as many window positions as
    its own look-back falls short of the largest one, so both cut the same
    windows.  With look-ahead columns the exogenous block is their values over
    the horizon.
    """
    features = transformer.feature_col_index
    targets = transformer.target_col_index
    lookback_win = transformer.lookback_win
    transformer.diff_lookback_win_ = lookback_win
    transformer.flatten_lookback_win_ = lookback_win
    transformer.flatten_features_ = []
    has_look_ahead = len(look_ahead) > 0
    if not has_look_ahead:
        if len(features) > len(targets):
            transformer.flatten_features_.extend(f for f in features if f not in targets)
        else:
            raise Exception("feature columns should be larger")
    if isinstance(lookback_win, list):
        transformer.diff_lookback_win_ = [
            lookback_win[k] for k, f in enumerate(features) if f in targets
        ]
        transformer.flatten_lookback_win_ = [
            lookback_win[k] for k, f in enumerate(features) if f not in targets
        ]
    overall = get_max_lookback(lookback_win)
    target_lookback = get_max_lookback(transformer.diff_lookback_win_)
    target_skip = overall - target_lookback
    flatten_skip = overall - get_max_lookback(transformer.flatten_lookback_win_)
    if has_look_ahead:
        transformer.flatten_lookback_win_ = target_lookback
        flatten_skip = 0
    setattr(
        transformer,
        attribute,
        per_series_class(
            feature_col_index=targets,
            target_col_index=targets,
            pred_win=transformer.pred_win,
            lookback_win=transformer.diff_lookback_win_,
            skip_observation=target_skip,
        ),
    )
    transformer.tmp_flatten_ = Flatten(
        feature_col_index=transformer.flatten_features_,
        target_col_index=targets,
        look_ahead_fcol_index=look_ahead,
        pred_win=transformer.pred_win,
        lookback_win=transformer.flatten_lookback_win_,
        skip_observation=flatten_skip,
    )


# The operations of the three exogenous flatteners.  Each class names them as
# its own members; they differ only in the inner per-series flattener, which
# `_inner_step` looks up in _INNER_STEPS (end of module).

def _inner_step(transformer):
    """``(attribute, per-series class, reads look-ahead columns)`` of the inner
    per-series flattener of an exogenous flattener."""
    for cls in type(transformer).__mro__:
        if cls in _INNER_STEPS:
            return _INNER_STEPS[cls]
    raise TypeError(f"{type(transformer).__name__} is not an exogenous flattener")


def _exogenous_pre_fit(self, X, y=None):
    """Split the columns and look-backs and build the inner transformers."""
    attribute, per_series_class, reads_look_ahead = _inner_step(self)
    look_ahead = self.look_ahead_fcol_index if reads_look_ahead else []
    _split_exogenous(self, per_series_class, attribute, look_ahead)


def _check_same_windows(transformer):
    """Refuse look-ahead columns beside a non-target feature column whose
    look-back is longer than every target's: the exogenous block then takes the
    targets' look-back without skipping, so the two inner transformers would
    cut different numbers of windows and no ``transform`` could join them."""
    attribute = _inner_step(transformer)[0]
    target_skip = getattr(transformer, attribute).skip_observation
    if len(transformer.tmp_flatten_.look_ahead_fcol_index) and target_skip != 0:
        # leave no inner transformers that look fitted but cannot be joined
        delattr(transformer, attribute)
        del transformer.tmp_flatten_
        raise ValueError(
            f"{type(transformer).__name__}: with look-ahead columns the exogenous block "
            f"uses the target look-back {transformer.flatten_lookback_win_}, but "
            f"lookback_win {transformer.lookback_win!r} spans "
            f"{get_max_lookback(transformer.lookback_win)} rows through a feature column "
            "that is not a target, so the two blocks would cut different numbers of "
            "windows; give every non-target feature column a look-back no longer than "
            "the targets'"
        )


def _exogenous_fit(self, X, y=None):
    """Build and fit the per-series and exogenous transformers.

    The window settings each inner transformer gets are checked by its own
    ``fit`` (integers among them); the outer ``skip_observation`` is not used.

    Raises
    ------
    ValueError
        When look-ahead columns are given and a non-target feature column
        has a longer look-back than every target.
    """
    self._check_meta_data()
    self._check_window_params()
    self._pre_fit(X, y)
    try:
        getattr(self, _inner_step(self)[0]).fit(X, y)
        self.tmp_flatten_.fit(X, y)
    except TypeError:
        # an inner setting derived from a non-integer one: name the one given
        _check_integer_settings(self, counts=("pred_win",))
        raise
    _check_same_windows(self)
    self.n_features_in_ = self.tmp_flatten_.n_features_in_
    return self


def _joined_rows(transformer, X, y, with_state):
    """Per-series rows of the targets, each followed by its window's exogenous
    row, and the per-series targets.

    The per-series step's ``transform`` keeps its per-row state for
    ``inverse_transform``; with ``with_state`` its stateless pair runs instead
    and the result is ``((rows, targets), state)``.  A per-series step whose
    ``transform`` or ``inverse_transform`` is its own (a subclass's, or set on
    the object) is called through ``transform`` even then, with the state None:
    its inverse is then its ``inverse_transform``.
    """
    attribute = _inner_step(transformer)[0]
    check_is_fitted(transformer, attribute)
    check_is_fitted(transformer, "tmp_flatten_")
    inner = getattr(transformer, attribute)
    state = None
    if with_state and _uses_stateless_pair(inner):
        (_d_x, _d_y), state = inner._transform_with_state(X, y)
    else:
        _d_x, _d_y = inner.transform(X, y)
    _f_x, _ = transformer.tmp_flatten_.transform(X, y)
    _x = np.repeat(_f_x, len(transformer.target_col_index), axis=0)
    result = np.concatenate((_d_x, _x), axis=1), _d_y
    return (result, state) if with_state else result


def _exogenous_transform(self, X, y=None):
    """Joined rows and the per-series targets of ``X`` (``y`` is ignored)."""
    return _joined_rows(self, X, y, with_state=False)


def _exogenous_transform_with_state(self, X, y=None):
    """``((rows, targets), state)`` without changing the object (see
    `TargetTransformer._transform_with_state`)."""
    return _joined_rows(self, X, y, with_state=True)


def _exogenous_inverse_with_state(self, y, state):
    """Series values of predictions for the rows whose per-row ``state`` is
    given, or (None) for the rows of the latest ``transform``."""
    attribute = _inner_step(self)[0]
    check_is_fitted(self, attribute)
    inner = getattr(self, attribute)
    if state is None:
        return inner.inverse_transform(y)
    return inner._inverse_with_state(y, state)


def _exogenous_inverse_transform(self, y):
    """Series values of predictions for the rows of the latest ``transform``."""
    return _exogenous_inverse_with_state(self, y, None)


_EXOGENOUS_DOC = """
    Parameters
    ----------
    feature_col_index : list of int
        Input columns: the target columns and the exogenous columns.
    target_col_index : list of int
        Target series; each must be a feature column.
{look_ahead}    lookback_win : int or list, default=1
        One look-back for every feature column, or one entry per entry of
        ``feature_col_index``.
    pred_win : int, default=1
        Number of future values per target row.
    skip_observation : int, default=0
        Kept for the shared settings; the inner transformers' skips are derived
        from the look-backs, so it does not shift the windows.

    ``transform(X)`` returns ``(rows, targets)`` with one row per window and
    target series (window-major, series in ``target_col_index`` order): the
    series' per-series row followed by the window's flattened exogenous values.
    ``inverse_transform`` maps predictions for the rows of the latest
    ``transform`` back to series values.
"""

_LOOK_AHEAD_DOC = """    look_ahead_fcol_index : list of int or None, default=None
        Columns whose values over the horizon are known; when given, the
        exogenous block holds their values over the horizon instead of the
        history of the non-target feature columns.
"""


# The default of LocalizedFlattenX's look-ahead columns: an empty list, which
# the constructor never stores itself, so that no two objects share one list.
_NO_LOOK_AHEAD = []


# LocalizedFlattenX: `LocalizedFlatten` rows of the target series joined to the
# exogenous window.  Its published help text is a single blank; the settings
# are those described in _EXOGENOUS_DOC, with _LOOK_AHEAD_DOC.
class LocalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    " "

    def __init__(self, feature_col_index, target_col_index,
                 look_ahead_fcol_index=_NO_LOOK_AHEAD, lookback_win=1, pred_win=1,
                 skip_observation=0):
        if look_ahead_fcol_index is None or look_ahead_fcol_index is _NO_LOOK_AHEAD:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    _pre_fit = _exogenous_pre_fit
    _check_window_params = _check_lookback_length
    _check_meta_data = _check_exogenous_columns
    fit = _exogenous_fit
    transform = _exogenous_transform
    inverse_transform = _exogenous_inverse_transform
    _transform_with_state = _exogenous_transform_with_state
    _inverse_with_state = _exogenous_inverse_with_state


class DifferenceFlattenX(TimeTensorTransformer, TargetTransformer):
    __doc__ = (
        "`DifferenceFlatten` rows of the target series joined to the exogenous window.\n"
        + _EXOGENOUS_DOC.format(look_ahead=_LOOK_AHEAD_DOC)
    )

    def __init__(self, feature_col_index, target_col_index, look_ahead_fcol_index=None,
                 lookback_win=1, pred_win=1, skip_observation=0):
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    _pre_fit = _exogenous_pre_fit
    _check_meta_data = _check_exogenous_columns
    _check_window_params = _check_lookback_length
    fit = _exogenous_fit
    transform = _exogenous_transform
    inverse_transform = _exogenous_inverse_transform
    _transform_with_state = _exogenous_transform_with_state
    _inverse_with_state = _exogenous_inverse_with_state


# NormalizedFlattenX: `NormalizedFlatten` rows of the target series joined to
# the exogenous window.  Its published help text is a single blank; the
# settings are those described in _EXOGENOUS_DOC, without look-ahead columns.
class NormalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    " "

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    _pre_fit = _exogenous_pre_fit
    _check_meta_data = _check_exogenous_columns
    _check_window_params = _check_lookback_length
    fit = _exogenous_fit
    transform = _exogenous_transform
    inverse_transform = _exogenous_inverse_transform
    _transform_with_state = _exogenous_transform_with_state
    _inverse_with_state = _exogenous_inverse_with_state


# The inner per-series flattener of each exogenous flattener: the attribute it
# is kept under, its class, and whether it reads the look-ahead columns.
_INNER_STEPS = {
    LocalizedFlattenX: ("tmp_localized_flatten_", LocalizedFlatten, True),
    DifferenceFlattenX: ("tmp_difference_flatten_", DifferenceFlatten, True),
    NormalizedFlattenX: ("tmp_localized_flatten_", NormalizedFlatten, False),
}
