"""Bad arguments of the pipeline helpers and of Score raise their errors
naming the argument; where the error type is the interpreter's (an object
without steps, settings or a grid), the type stays and the message says more."""
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from tavori_ts_libs.deps.klav.utils import pipeline_helpers as ph
from tavori_ts_libs.utils.score import Score

PIPE = Pipeline([("r", LinearRegression())])

# call, exception, message fragment
CASES = [
    pytest.param(lambda: ph.trim_greater(None, [1, 2]), TypeError, "val must be a number", id="trim-val-None"),
    pytest.param(lambda: ph.trim_greater(3, None), TypeError, "params must be a list", id="trim-params-None"),
    pytest.param(lambda: ph.trim_greater_or_equal(3, "abc"), TypeError, "params must be a list",
                 id="trim-ge-params-text"),
    pytest.param(lambda: ph.clean_param_grid({"a": [1]}, (10, 2)), AttributeError,
                 "param_grid must be a parameter-grid object", id="clean-grid-dict"),
    pytest.param(lambda: ph.generate_param_grid(PIPE, "abc"), AttributeError,
                 "param_grid must be None or a parameter-grid object", id="generate-grid-text"),
    pytest.param(lambda: next(ph.pipeline_and_grid_generator(None, None)), TypeError,
                 "paths must be a list of pipeline paths", id="generator-paths-None"),
    pytest.param(lambda: next(ph.pipeline_and_grid_generator([[("r", LinearRegression())]], None, "a")),
                 TypeError, "sample must be a number", id="generator-sample-text"),
    pytest.param(lambda: ph.gen_pipeline_and_grid("abc", None), TypeError,
                 "paths must be a list of pipeline paths", id="gen-paths-text"),
    pytest.param(lambda: ph.check_custom_stage_random_state(None), TypeError,
                 "stages must be a list of stage lists", id="stages-None"),
    pytest.param(lambda: ph.check_custom_stage_random_state([1, 2]), TypeError,
                 "stages must be a list of stage lists, got the stage 1", id="stages-ints"),
    pytest.param(lambda: ph.get_pipeline_name("abc"), AttributeError,
                 "pipeline must be a pipeline with steps, got str", id="name-text"),
    pytest.param(lambda: ph.get_pipeline_str(None), AttributeError,
                 "best_estimator must be a pipeline with steps", id="str-None"),
    pytest.param(lambda: ph.rank_pipelines([{"model": 1}]), TypeError,
                 "pipeline_exp_results must be a list of data frames", id="rank-dicts"),
    pytest.param(lambda: ph.rank_pipelines(None), TypeError,
                 "pipeline_exp_results must be a list of data frames", id="rank-None"),
    pytest.param(lambda: ph.rank_pipelines(5), TypeError,
                 "pipeline_exp_results must be a list of data frames", id="rank-int"),
    pytest.param(lambda: Score.get_lookback_win(3), AttributeError,
                 "pipeline_obj's estimator \\(int\\) has no lookback_win or lookback_window",
                 id="score-lookback"),
    pytest.param(lambda: Score.get_target_columns(None), AttributeError,
                 "has no target_column_indices or target_columns setting", id="score-targets"),
    pytest.param(lambda: Score.load(None), TypeError, "file_path must be the path", id="score-load-None"),
]


@pytest.mark.parametrize("paths", ["abc", b"abc"])
def test_paths_given_as_one_text_are_refused_as_the_steps_error_would_be(paths):
    # Each character would be built into a pipeline without steps, whose
    # named_steps fail with a ValueError; the refusal says so up front.
    with pytest.raises(ValueError, match="paths must be a list of pipeline paths"):
        ph.gen_pipeline_and_grid(paths, None)


@pytest.mark.parametrize("results", [
    [{"model": 1}],
    "abc",
    pd.DataFrame({"model": ["a"], "CV score": [1.0]}),
    [pd.DataFrame({"model": ["a"], "CV score": [1.0]}), None],
], ids=["dicts", "text", "one-frame", "frame-and-None"])
def test_results_that_are_no_frames_raise_the_missing_dropna_error(results):
    # walked as the Part walks them, each such item fails on its missing dropna
    with pytest.raises(AttributeError, match="pipeline_exp_results must be a list of data frames"):
        ph.rank_pipelines(results)


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_an_empty_list_of_results_still_ranks_to_an_empty_frame():
    assert list(ph.rank_pipelines([]).columns) == ["model", "rank_sum", "counter", "rank_mean",
                                                   "final_rank"]
    assert ph.rank_pipelines([pd.DataFrame({"model": ["a"], "CV score": [1.0]})])["model"].tolist() == ["a"]


def test_results_handed_over_by_a_generator_are_ranked_like_a_list():
    frames = [pd.DataFrame({"model": ["a", "b"], "CV score": [1.0, 2.0]}),
              pd.DataFrame({"model": ["a", "b"], "CV score": [3.0, 1.0]})]
    pd.testing.assert_frame_equal(ph.rank_pipelines(frame for frame in frames), ph.rank_pipelines(frames))
