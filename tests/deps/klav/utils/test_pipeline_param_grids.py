import logging

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.pipeline.klav_param_grid import KLAVParamGrid
from tavori_ts_libs.deps.klav.utils import pipeline_helpers as ph

LOGGER_NAME = "tavori_ts_libs.deps.klav.utils.pipeline_helpers"
NOT_A_LIST = ("Parameter grid for parameter (a) needs to be a list or numpy array, but got "
              "({0}). Single values need to be wrapped in a list with one element.")


class _Pipe:
    """Only ``get_params``, counting its calls."""

    def __init__(self, keys):
        self.keys, self.calls = keys, 0

    def get_params(self):
        self.calls += 1
        return {k: None for k in self.keys}


@pytest.mark.parametrize("value, message", [
    (5, NOT_A_LIST.format("<class 'int'>")),
    ("abc", NOT_A_LIST.format("<class 'str'>")),
    ("", NOT_A_LIST.format("<class 'str'>")),
    ({1, 2}, NOT_A_LIST.format("<class 'set'>")),
    ([], "Parameter values for parameter (a) need to be a non-empty sequence."),
    (np.ones((2, 2)), "Parameter array should be one-dimensional."),
    (np.empty((0, 3)), "Parameter array should be one-dimensional."),
])
def test_check_param_grid_refuses_with_its_messages(value, message):
    with pytest.raises(ValueError) as info:
        ph._check_param_grid({"a": value})
    assert str(info.value) == message


def test_check_param_grid_passes_sequences_and_checks_each_dict_of_a_list():
    assert ph._check_param_grid({"a": (1, 2), "b": range(3), "c": np.arange(2)}) is None
    with pytest.raises(ValueError, match=r"parameter \(a\) need"):
        ph._check_param_grid([{"b": [1]}, {"a": []}])


def test_generate_param_grid_keeps_true_candidates_in_get_params_order():
    grid = KLAVParamGrid(default_param_grid={"pca__n_components": np.array([2, 4]),
                                             "lr__alpha": [], "lr__fit_intercept": None})
    pipe = _Pipe(["lr__fit_intercept", "lr__alpha", "pca__n_components", "other"])
    out = ph.generate_param_grid(pipe, grid)
    assert out == {"pca__n_components": [2, 4]} and type(out["pca__n_components"]) is list
    with pytest.raises(ValueError, match="needs to be a list"):
        ph.generate_param_grid(_Pipe(["lr__alpha"]),
                               KLAVParamGrid(default_param_grid={"lr__alpha": 3}))


@pytest.mark.parametrize("grid", [None, KLAVParamGrid({"a__b": [1]}, default_param_grid={})])
def test_generate_param_grid_without_defaults_is_empty_and_reads_nothing(grid):
    pipe = _Pipe(["a__b"])
    assert ph.generate_param_grid(pipe, grid) == {} and pipe.calls == 0


@pytest.mark.parametrize("rule, val, params, expected", [
    (ph.trim_greater, 5, [2, 4, 8, 16], [2, 4, 5]),
    (ph.trim_greater, 5, [10, 20], [5]),
    (ph.trim_greater, 5, [4, 2, 2], [2, 4]),
    (ph.trim_greater, 0, [3], [1]),
    (ph.trim_greater, 5, [], []),
    (ph.trim_greater, True, [3], [1]),      # a bool bound is the number it stands for
    (ph.trim_greater_or_equal, True, [0, 3], [0, 1]),
    (ph.trim_greater_or_equal, 5, [2, 4, 5, 8], [2, 4]),
    (ph.trim_greater_or_equal, 2, [2, 3], [1]),
    (ph.trim_greater_or_equal, 5, [1, 2], [1, 2]),
])
def test_trimming_rules_clip_sort_and_merge(rule, val, params, expected):
    assert rule(val, params) == expected


# inputs the rules compare soundly although they are no list of numbers
@pytest.mark.parametrize("rule, val, params, expected", [
    (ph.trim_greater, 5, "", []),                       # no candidates at all
    (ph.trim_greater, 5, b"\x01\x09", [1, 5]),          # bytes iterate as numbers
    (ph.trim_greater, None, [], []),                    # the bound is never compared
    (ph.trim_greater, "m", ["a", "k"], ["a", "k"]),     # comparable, never clipped
    (ph.trim_greater_or_equal, np.array(5), [2, 3], [2, 3]),
])
def test_trimming_rules_take_what_they_can_compare(rule, val, params, expected):
    assert rule(val, params) == expected


def test_clean_param_grid_trims_each_group_by_its_bound_and_logs(caplog):
    grid = KLAVParamGrid(default_param_grid={"kmean__k": [2, 200], "other__k": [50],
                                             "truncatedsvd__n_components": [2, 3, 4],
                                             "selectkbest__k": [1, 5, 10]})
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        assert ph.clean_param_grid(grid, (100, 3)) is grid
    assert grid.get_param("selectkbest__k") == [1, 3]
    assert grid.get_param("truncatedsvd__n_components") == [2]
    assert grid.get_param("kmean__k") == [2, 100]
    assert grid.get_param("other__k") == [50]
    assert [r.getMessage() for r in caplog.records] == [
        "grid parameters for truncatedsvd__n_components updated from [2, 3, 4] to [2]",
        "grid parameters for selectkbest__k updated from [1, 5, 10] to [1, 3]",
        "grid parameters for kmean__k updated from [2, 200] to [2, 100]"]


@pytest.mark.parametrize("key, values, shape, expected", [
    ("pcaimputer__n_components", [None, 5, 50], (20, 10), [None, 5, 10]),
    ("kmean__k", [None], (4, 10), [None, 4]),
    ("kmean__k", [], (4, 10), [4]),
    ("kmean__k", [None, 0, 3], (2, 10), [None, 2]),
])
def test_clean_param_grid_keeps_none_in_front_and_fills_empty_lists(key, values, shape, expected):
    grid = KLAVParamGrid({key: values}, default_param_grid={})
    assert ph.clean_param_grid(grid, shape).get_param(key) == expected


def test_clean_param_grid_refuses_a_short_shape_before_touching_the_grid():
    grid = KLAVParamGrid()
    before = grid.get_param_grid()
    with pytest.raises(IndexError):
        ph.clean_param_grid(grid, (5,))
    assert grid.get_param_grid() == before


def test_param_grid_object_prefers_the_callers_values_and_refuses_single_values():
    grid = KLAVParamGrid({"ridge__alpha": (1.0,)})
    assert grid.get_param("ridge__alpha") == [1.0]
    assert grid.get_param("lasso__alpha") == grid.default_param_grid["lasso__alpha"]
    assert grid.get_param("no__such") is None
    with pytest.raises(ValueError, match="ridge__alpha"):
        grid.set_param("ridge__alpha", 3)
