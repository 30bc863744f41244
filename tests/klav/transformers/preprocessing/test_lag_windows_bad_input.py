"""Bad data and settings given to the lag-window transformers, flatteners and
window feature extractors raise errors that name the argument."""
import numpy as np
import pytest

from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten, DifferenceFlattenX, Flatten, LocalizedFlatten, RandomTimeSeriesFeatures,
    SummaryStatistics, TimeTensorTransformer)

X = np.random.default_rng(0).normal(size=(30, 2))

# call, exception, message fragment
CASES = [
    pytest.param(lambda: Flatten([0], [0], lookback_win=3).fit(None), TypeError,
                 "X must be a 2-D array or data frame .* got NoneType", id="fit-None"),
    pytest.param(lambda: TimeTensorTransformer([0], [0], lookback_win=3).fit(X).transform("abc"),
                 TypeError, "X must be a 2-D array or data frame .* got str", id="transform-text"),
    pytest.param(lambda: SummaryStatistics([0], [0], lookback_win=4, n_jobs=1).fit(3.0), TypeError,
                 "X must be a 2-D array or data frame .* got float", id="extractor-number"),
    # the shape is read before any conversion: rows given as a list have none
    pytest.param(lambda: RandomTimeSeriesFeatures([0], [1], lookback_win=4).fit(X.tolist()),
                 AttributeError, "X must be a 2-D array or data frame .* got list", id="fit-list"),
    pytest.param(lambda: Flatten([0], [0], lookback_win=3).fit(X).transform(X.tolist()),
                 AttributeError, "got list", id="transform-list"),
    pytest.param(lambda: Flatten(None, [0], lookback_win=3), TypeError,
                 "feature_col_index must be a list of column indices", id="features-None"),
    pytest.param(lambda: TimeTensorTransformer(5, [0]), TypeError,
                 "feature_col_index must be a list .* got 5", id="features-int"),
    # text or a mapping has a length but selects no columns: numpy's IndexError
    pytest.param(lambda: TimeTensorTransformer("ab", [0]), IndexError,
                 "feature_col_index must be a list .* got 'ab'", id="features-text-list"),
    pytest.param(lambda: Flatten({0: 1}, [0]), IndexError,
                 "feature_col_index must be a list .* got {0: 1}", id="features-mapping"),
    pytest.param(lambda: LocalizedFlatten([0], None, lookback_win=3), TypeError,
                 "target_col_index must be a list", id="per-series-targets-None"),
    # the per-series flatteners compare the two lists first
    pytest.param(lambda: LocalizedFlatten([0, 1], "ab", lookback_win=3), Exception,
                 "TAVORITSLIBS0035E", id="per-series-targets-text"),
    pytest.param(lambda: DifferenceFlattenX([0, 1], 5, lookback_win=3).fit(X), TypeError,
                 "target_col_index must be a list .* got 5", id="exogenous-targets-int"),
    pytest.param(lambda: Flatten([0], [0], lookback_win=None), TypeError,
                 "lookback_win must be an integer, or a list .* got None", id="flatten-lookback-None"),
    pytest.param(lambda: DifferenceFlatten([0], [0], lookback_win=None), TypeError,
                 "lookback_win must be an integer", id="per-series-lookback-None"),
    # IndexError stays the error of a non-integer column index, as numpy's indexing raises
    pytest.param(lambda: Flatten([0], [1.5], lookback_win=3).fit(X).transform(X), IndexError,
                 r"target_col_index must be a list of integers, got \[1\.5\]", id="targets-float"),
    pytest.param(lambda: Flatten(["a"], [0], lookback_win=3).fit(X).transform(X), IndexError,
                 "feature_col_index must be a list of integers", id="features-text"),
    pytest.param(lambda: RandomTimeSeriesFeatures([0], [0], lookback_win=5, n_random_features=-1,
                                                  random_state=0, n_jobs=1).fit(X), ValueError,
                 "n_random_features must be an integer of at least 0, got -1", id="random-features-neg"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()
