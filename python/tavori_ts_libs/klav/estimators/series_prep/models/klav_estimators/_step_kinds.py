"""Which steps and models the windowed estimator may treat in batches.

The per-series flatteners make one regression row per window and series: the
estimator regroups their predictions into one row per window, and encodes the
series of each row when asked to.  The recursive predictions batch many
windows into one call only for flatteners and models known to treat every
window and row on its own.
"""
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)

# Per-series flatteners: one regression row per window and target series.
_PER_SERIES_FLATTENERS = (NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten,
                          DifferenceFlatten)
_PER_SERIES_FLATTENERS_X = _PER_SERIES_FLATTENERS + (LocalizedFlattenX, DifferenceFlattenX)


# The lag-window flatteners of the package: each cuts every window of a series
# on its own, so windows cut from blocks laid one after another are those of
# each block.  Exact classes only: a subclass may cut otherwise.
_WINDOW_BY_WINDOW_STEPS = _PER_SERIES_FLATTENERS_X + (Flatten,)
