"""Minimal local implementation of the toolkit's lag-window module: the library's own module under this name."""
import sys

from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as _lag_feature_transforms

sys.modules[__name__] = _lag_feature_transforms
