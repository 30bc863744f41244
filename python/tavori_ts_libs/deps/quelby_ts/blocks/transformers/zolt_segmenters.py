# Data-library segmenter blocks: regression-based segmentation.
from tavori_ts_libs.deps.quelby_core import block
import tavori_ts_libs.deps.zolt as zolt
import tavori_ts_libs.deps.zolt.functions.segmenters  # noqa: F401  (binds zolt.functions.segmenters)
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.zolt_transform_base import ZoltSegmenterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2364bz", "Regression Based Segmentation", "0.0.1")
class Regression(ZoltSegmenterBase):

    def __init__(self, max_error, skip, use_relative=False, *args, **kwargs):
        super().__init__(*args, max_error=max_error, skip=skip, use_relative=use_relative, **kwargs)

    @property
    def _get_transform(self):
        return zolt.functions.segmenters.regression
