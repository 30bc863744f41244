"""Which lag-window flatteners make one regression row per window and series.

The windowed estimator regroups the predictions of these per-series rows into
one row per window, and encodes the series of each row when asked to.
"""
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)

# Per-series flatteners: one regression row per window and target series.
_PER_SERIES_FLATTENERS = (NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten,
                          DifferenceFlatten)
_PER_SERIES_FLATTENERS_X = _PER_SERIES_FLATTENERS + (LocalizedFlattenX, DifferenceFlattenX)
