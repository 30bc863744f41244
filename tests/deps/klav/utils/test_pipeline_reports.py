import logging
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.deps.klav.utils import pipeline_helpers as ph
from tavori_ts_libs.deps.klav.utils.klav_tabulate import tabulate

LOGGER_NAME = "tavori_ts_libs.deps.klav.utils.pipeline_helpers"
SEPARATOR = "-" * 80


class _Steps:
    def __init__(self, steps):
        self.steps = steps


# ------------------------------------------------------------------------ names
def test_names_of_a_two_step_pipeline():
    pipe = Pipeline([("my scaler", StandardScaler()),
                     ("lr", Ridge(alpha=1.5, solver="sparse_cg", positive=False, tol=1e-5,
                                  max_iter=100, copy_X=False, fit_intercept=False))])
    description = ph.get_pipeline_description(pipe)
    assert description.startswith("[('myscaler',StandardScaler()),('lr',Ridge(")
    assert description.endswith("),]") and not re.search(r"[\s]", description)
    assert ph.get_pipeline_name(pipe) == "my scaler,lr"
    assert ph.get_pipeline_str(pipe) == "Pipeline(steps=[(my scaler),(lr),])"


def test_names_of_an_empty_pipeline_and_trailing_commas():
    assert ph.get_pipeline_description(_Steps([])) == "[]"
    assert ph.get_pipeline_name(_Steps([])) == ""
    assert ph.get_pipeline_str(_Steps([])) == "Pipeline(steps=[])"
    assert ph.get_pipeline_name(_Steps([("a", 1), ("b,,", 2)])) == "a,b"


def test_pipeline_ids_are_fresh_hex_texts():
    first, second = ph.create_pipeline_id(), ph.create_pipeline_id()
    assert first != second and re.fullmatch("[0-9a-f]{32}", first)


# ---------------------------------------------------------------------- ranking
def test_ranking_over_two_experiments_leaves_the_callers_frames_alone():
    first = pd.DataFrame({"model": ["p1", "p2", "p3", "p4"], "CV score": [0.9, 0.8, 0.8, np.nan]})
    second = pd.DataFrame({"model": ["p1", "p2", "p2", "p4"], "CV score": [0.5, 0.7, 0.1, None]})
    kept = [first.copy(), second.copy()]
    out = ph.rank_pipelines([first, second])
    assert list(out.columns) == ["model", "rank_sum", "counter", "rank_mean", "final_rank"]
    rows = {m: tuple(r) for m, *r in out.itertuples(index=False)}
    assert rows == {"p1": (3.0, 2, 1.5, 1.0), "p2": (3.0, 2, 1.5, 1.0), "p3": (2.0, 1, 2.0, 2.0)}
    assert out["model"].iloc[-1] == "p3"
    pd.testing.assert_frame_equal(first, kept[0])
    pd.testing.assert_frame_equal(second, kept[1])


def test_ranking_of_no_experiments_is_an_empty_frame_with_the_columns():
    out = ph.rank_pipelines([])
    assert out.empty
    assert list(out.columns) == ["model", "rank_sum", "counter", "rank_mean", "final_rank"]


@pytest.mark.parametrize("experiments", [
    [pd.DataFrame({"model": ["p1"]})],
    # the frames are taken in turn: the first frame's fault comes before a later item's
    [pd.DataFrame({"model": ["p1"]}), "not a frame"],
])
def test_ranking_refuses_a_frame_without_scores(experiments):
    with pytest.raises(KeyError):
        ph.rank_pipelines(experiments)


# --------------------------------------------------------------------- printing
def _table_lines(text):
    """Lines of the printed table between the two separators."""
    lines = text.splitlines()
    assert lines[0] == SEPARATOR and lines[-1] == SEPARATOR
    return lines[1:-1]


def _cells(lines):
    return [[c.strip() for c in line.strip("|").split("|")] for line in lines
            if line.startswith("|")]


def test_print_paths_numbers_paths_on_and_steps_afresh(capsys):
    ph.print_paths([[("scaler", StandardScaler()), ("lr", Ridge())],
                    [StandardScaler(), ["lr", Ridge()]]])
    lines = _table_lines(capsys.readouterr().out)
    assert len({len(line) for line in lines}) == 1  # the grid's borders line up
    assert _cells(lines) == [["Pipeline", "Detail"], ["Model#", "1"], ["Stage 1", "scaler"],
                             ["Stage 2", "lr"], ["Model#", "2"], ["Stage 1", "StandardScaler"],
                             ["Stage 2", "list"]]


def test_print_paths_of_nothing_prints_the_titles(capsys):
    ph.print_paths([])
    assert _cells(_table_lines(capsys.readouterr().out)) == [["Pipeline", "Detail"]]


def test_print_estimators_and_scores_shows_steps_and_score_texts(capsys):
    pipe = Pipeline([("scaler", StandardScaler()), ("lr", LinearRegression())])
    ph.print_estimators_and_scores(pipe, np.array([0.5, 0.25]))
    rows = _cells(_table_lines(capsys.readouterr().out))
    assert rows == [["Model", "Stages", "Score"],
                    ["['1']", "[StandardScaler(), LinearRegression()]",
                     "['Score', '[0.5  0.25]']"]]


@pytest.mark.parametrize("call, message", [
    (lambda: ph.print_paths([[("a", 1)], 5]),
     "Error while printing pipeline paths'int' object is not iterable"),
    (lambda: ph.print_estimators_and_scores([_Steps([]), _Steps([])], [0.1]),
     "Error while printing a list of estimators and scores."),
])
def test_printers_log_the_error_they_caught(call, message, caplog, capsys):
    with caplog.at_level(logging.ERROR, logger=LOGGER_NAME):
        assert call() is None
    assert [r.getMessage() for r in caplog.records] == [message]
    assert capsys.readouterr().out == ""


def test_grid_tables_keep_score_digits_and_multi_line_cells():
    table = tabulate([["0.123456789", "a\nbb"]], ["Score", "Detail"], tablefmt="grid",
                     stralign=None)
    lines = table.splitlines()
    assert "0.123456789" in table and len({len(line) for line in lines}) == 1
    assert _cells(lines)[1:] == [["0.123456789", "a"], ["", "bb"]]


# -------------------------------------------------------------------- verbosity
@pytest.mark.parametrize("args, level", [((), 0), (("low",), 0), (("medium",), 2),
                                         (("high",), 3), (("High",), 0), ((None,), 0)])
def test_verbosity_words_map_to_levels(args, level):
    assert ph.verbosity_to_verbose_mapping(*args) == level


def test_enumerations_offered_to_callers():
    assert [(m.name, m.value) for m in ph.ModelOutput] == [("Timeout", 0), ("Success", 1),
                                                           ("Failed", -1)]
    assert [(m.name, m.value) for m in ph.GraphType] == [("Default", 1), ("Functional", 2)]
    assert ph.ModelOutput.__doc__ == "Capture the model output"
