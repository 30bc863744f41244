"""The toolkit path of the lag-window module hands out the library's own classes."""
from tavori_ts_libs.deps.klav.preprocessing import lag_feature_transforms as toolkit
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms


def test_toolkit_path_is_the_same_module():
    assert toolkit is lag_feature_transforms
    assert toolkit.AdvancedSummaryStatistics is lag_feature_transforms.AdvancedSummaryStatistics
    assert toolkit.Flatten.__module__ == lag_feature_transforms.__name__
