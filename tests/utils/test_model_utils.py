from types import SimpleNamespace

import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.sklearn.tavori_ts_pipeline import TavoriTSPipeline
from tavori_ts_libs.utils.model_utils import Model_utils


class Window(SimpleNamespace):
    pass


@pytest.mark.parametrize(
    "estimator, expected",
    [
        (Ridge(), ("Ridge", "Ridge")),
        (Window(is_exogenous_pipeline_=True), ("ExogenousWindow", "Window")),
        (Window(is_exogenous_pipeline_=False, look_ahead_fcolumns=[3]), ("Window", "Window")),
        (Window(feature_columns=[0, 1], target_columns=[1, 0]), ("Window", "Window")),
        (Window(feature_columns=[0, 1], target_columns=[0]), ("ExogenousWindow", "Window")),
        (Window(feature_columns=[0], target_columns=[0], look_ahead_fcolumns=[2]),
         ("ExogenousWindow", "Window")),
        (Window(feature_col_index=[0, 2], target_col_index=[0]), ("ExogenousWindow", "Window")),
        (Pipeline([("s", StandardScaler()), ("r", Ridge())]), ("Pipeline", "Ridge")),
        (
            TavoriTSPipeline([("w", Window(feature_col_index=[0, 1], target_col_index=[0])),
                              ("inner", Pipeline([("r", Ridge())]))]),
            ("ExogenousTavoriTSPipeline", "Ridge"),
        ),
    ],
)
def test_names(estimator, expected):
    assert Model_utils.get_names_from_tavori_estimator(estimator) == expected
