"""The toolkit's name for the lag-window module: this module object is the
library's own ``tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms``,
so both names give the same classes."""
import sys

from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as _lag_feature_transforms

sys.modules[__name__] = _lag_feature_transforms
