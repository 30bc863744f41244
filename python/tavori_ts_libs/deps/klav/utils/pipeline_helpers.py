"""Helpers of the toolkit's pipeline search.

Parameter grids: `_check_param_grid` validates a grid, `generate_param_grid`
derives the grid of one pipeline from a `KLAVParamGrid`, and `clean_param_grid`
trims component counts to the shape of the training data (with the rules
`trim_greater` and `trim_greater_or_equal`).

Enumeration: `pipeline_and_grid_generator` and `gen_pipeline_and_grid` build a
pipeline and its grid for each path (the steps of one candidate pipeline);
`check_klav_pipeline_stages` and `check_custom_stage_random_state` test stage
lists.

Names and reports: `get_pipeline_description`, `get_pipeline_name`,
`get_pipeline_str`, `create_pipeline_id`; `rank_pipelines` ranks pipelines over
several experiments, `print_paths` and `print_estimators_and_scores` print grid
tables, and `verbosity_to_verbose_mapping` turns a verbosity word into a
scikit-learn ``verbose`` level.
"""
import numbers
import warnings
import logging
import random
import uuid
import io
from enum import Enum
import numpy as np
import pandas as pd
import copy
from sklearn.pipeline import Pipeline
from tavori_ts_libs.deps.klav.utils.klav_tabulate import tabulate
from collections.abc import Sequence

LOGGER = logging.getLogger(__name__)

_SEPARATOR = "-" * 80


class PathsTextError(TypeError, ValueError):
    """Paths given as one text: each character would become a pipeline of no steps."""


# ------------------------------------------------------------- parameter grids
def _check_param_grid(param_grid):
    """Check that every parameter of a grid has a non-empty one-dimensional list of values.

    Parameters
    ----------
    param_grid : dict or iterable of dicts
        {parameter key: candidate values}, or several such grids.

    Raises
    ------
    ValueError
        At the first value that is a numpy array of more than one dimension,
        that is text or not a sequence, or that is empty.
    """
    try:
        has_items = hasattr(param_grid, "items")
    except Exception:
        has_items = False
    if has_items:
        param_grid = [param_grid]

    for grid in param_grid:
        for name, value in grid.items():
            if isinstance(value, np.ndarray) and value.ndim > 1:
                raise ValueError("Parameter array should be one-dimensional.")

            if isinstance(value, str) or not isinstance(value, (np.ndarray, Sequence)):
                raise ValueError(
                    "Parameter grid for parameter ({0}) needs to be a list or numpy array, "
                    "but got ({1}). Single values need to be wrapped in a list with one "
                    "element.".format(name, type(value)))

            if len(value) == 0:
                raise ValueError(
                    "Parameter values for parameter ({0}) need to be a non-empty "
                    "sequence.".format(name))


def generate_param_grid(pipeline, param_grid):
    """The grid of ``pipeline``: the candidates ``param_grid`` holds for its parameters.

    Parameters
    ----------
    pipeline : object with ``get_params``
        A scikit-learn pipeline, for example.
    param_grid : KLAVParamGrid or None
        None, or an object whose ``default_param_grid`` is empty, gives an empty grid.

    Returns
    -------
    dict
        {parameter key: list of candidates}, keys in the order of ``get_params``.

    Raises
    ------
    ValueError
        When a candidate value found is not a list, tuple or numpy array.
    """
    result = {}
    if param_grid and not hasattr(param_grid, "default_param_grid"):
        raise AttributeError("param_grid must be None or a parameter-grid object with "
                             f"default_param_grid, got {type(param_grid).__name__}")
    if param_grid and param_grid.default_param_grid:
        for key in pipeline.get_params():
            values = param_grid.get_param(key)
            if isinstance(values, np.ndarray):
                values = values.tolist()
            if values:
                result[key] = values
    if result:
        _check_param_grid(result)
    return result


def _trim(val, params, exceeds, clipped):
    """The candidates of ``params``, each replaced by ``clipped(val)`` where
    ``exceeds(param, val)``, sorted and each once.

    A comparison that fails raises its TypeError; where the bound is no number or
    the candidates are text, the TypeError names the argument."""
    try:
        candidates = iter(params)
    except TypeError:
        raise TypeError(f"params must be a list of candidate values, got {params!r}") from None
    trimmed = set()
    try:
        for param in candidates:
            trimmed.add(clipped(val) if exceeds(param, val) else param)
    except TypeError as exc:
        if not isinstance(val, numbers.Number):
            raise TypeError(
                f"val must be a number (the bound of the candidates), got {val!r}") from exc
        if isinstance(params, str):
            raise TypeError(f"params must be a list of candidate values, got {params!r}") from exc
        raise
    return sorted(trimmed)


def _steps_of(pipeline, name):
    """The ``steps`` of a pipeline; an object without them raises the AttributeError
    of the missing attribute, naming the argument."""
    try:
        return pipeline.steps
    except AttributeError:
        raise AttributeError(
            f"{name} must be a pipeline with steps, got {type(pipeline).__name__}") from None


def trim_greater(val, params):
    """Candidates clipped to at most ``val`` (and at least 1 when clipped), sorted, each once."""
    return _trim(val, params, lambda param, bound: param > bound,
                 lambda bound: bound if bound > 1 else 1)


def trim_greater_or_equal(val, params):
    """Candidates clipped to below ``val`` (and at least 1 when clipped), sorted, each once."""
    return _trim(val, params, lambda param, bound: param >= bound,
                 lambda bound: bound - 1 if bound - 1 > 1 else 1)


def clean_param_grid(param_grid, shape):
    """Trim the component counts of ``param_grid`` to what data of ``shape`` allow.

    Column-bounded keys (selectkbest, truncatedsvd, locallylinearembedding,
    featureagglomeration) are trimmed to the number of columns, the imputers'
    component counts to the smaller of rows and columns, and "kmean__k" to
    the number of rows. A None candidate stays in front of the trimmed list.

    Parameters
    ----------
    param_grid : KLAVParamGrid
        Changed in place through ``set_param``.
    shape : sequence of at least two numbers
        The training data's shape, rows first.

    Returns
    -------
    KLAVParamGrid
        ``param_grid`` itself.
    """
    if not hasattr(param_grid, "get_param_grid"):
        raise AttributeError("param_grid must be a parameter-grid object with get_param_grid "
                             f"and set_param, got {type(param_grid).__name__}")
    ori_grid = copy.deepcopy(param_grid.get_param_grid())
    columns = shape[1]
    rows = shape[0]
    smallest = min(shape)

    column_grid_filter_config = {
        "selectkbest__k": trim_greater,
        "truncatedsvd__n_components": trim_greater_or_equal,
        "locallylinearembedding__n_components": trim_greater,
        "featureagglomeration__n_clusters": trim_greater,
    }
    row_column_grid_filter_config = {
        "pcaimputer__n_components": trim_greater,
        "kernelpcaimputer__n_components": trim_greater,
        "truncatedsvdimputer__n_components": trim_greater,
        "nmfimputer__n_components": trim_greater,
        "incrementalpcaimputer__n_components": trim_greater,
    }
    row_grid_filter_config = {"kmean__k": trim_greater}

    for config, bound in ((column_grid_filter_config, columns),
                          (row_column_grid_filter_config, smallest),
                          (row_grid_filter_config, rows)):
        grid = copy.deepcopy(param_grid.get_param_grid())
        for key in grid.keys():
            if key not in config:
                continue
            values = grid[key]
            include_none = None in values
            if include_none:
                values = [v for v in values if v]
            if len(values) == 0:
                values.append(bound)
            new = config[key](bound, values)
            if include_none:
                new.insert(0, None)
            param_grid.set_param(key, new)
            LOGGER.info("grid parameters for {0} updated from {1} to {2}".format(
                key, ori_grid[key], new))
    return param_grid


# ------------------------------------------------------------------ enumeration
def pipeline_and_grid_generator(paths, grid, sample=1.0, pipeline_type=Pipeline,
                                pipeline_init_param={}):
    """Lazily build a pipeline and its grid for a random selection of ``paths``.

    Parameters
    ----------
    paths : iterable
        Each path is handed to ``pipeline_type`` as its first argument (for a
        scikit-learn `Pipeline`, a list of (name, estimator) steps).
    grid : KLAVParamGrid or None
        Source of the grids (see `generate_param_grid`).
    sample : float, default=1.0
        random fraction to sample 0 < sample <= 1.0: a path is taken when a
        draw of `random.random` is at most ``sample``.
    pipeline_type : callable, default=Pipeline
        Called as ``pipeline_type(path, **pipeline_init_param)``.
    pipeline_init_param : mapping, default={}
        Keyword arguments of every construction; a copy is passed each time.

    Yields
    ------
    tuple
        (pipeline, grid dict), in path order.

    Raises
    ------
    Exception
        At the first request, when ``sample`` is outside (0, 1].
    """
    try:
        in_range = 0 < sample <= 1
    except TypeError:
        raise TypeError(f"sample must be a number in (0, 1], got {sample!r}") from None
    if not in_range:
        raise Exception("sample must be between in range (0,1]")
    if paths is None:
        raise TypeError(f"paths must be a list of pipeline paths, got {paths!r}")
    if isinstance(paths, (str, bytes)):
        raise PathsTextError(f"paths must be a list of pipeline paths, got {paths!r}")
    for path in paths:
        if random.random() > sample:
            continue
        pipeline = pipeline_type(path, **dict(**pipeline_init_param))
        yield pipeline, generate_param_grid(pipeline=pipeline, param_grid=grid)


def gen_pipeline_and_grid(paths, grid, pipeline_type=Pipeline, pipeline_init_param={}):
    """Build a pipeline and its grid for every path.

    Steps that no key of their pipeline's grid mentions (no key holds the step
    name and "__"; a key of "kernelpca" counts for a step "pca") are logged at
    info level; a warning follows when no pipeline got any grid parameter.

    Parameters
    ----------
    paths, grid, pipeline_type, pipeline_init_param
        As for `pipeline_and_grid_generator`; ``grid`` must have
        ``default_param_grid``.

    Returns
    -------
    tuple of two lists
        (pipelines, param_grids), one entry per path, in path order.
    """
    pipelines = []
    param_grids = []
    labels = set()
    for pipeline, p in pipeline_and_grid_generator(paths, grid, 1.0, pipeline_type=pipeline_type,
                                                   pipeline_init_param=pipeline_init_param):
        pipelines.append(pipeline)
        param_grids.append(p)
        for step in pipeline.named_steps:
            step_with_seperator = step + "__"
            if not any(step_with_seperator in key for key in p):
                labels.add(step)
    if grid.default_param_grid and labels:
        LOGGER.info("No grid parameter matched for the following stages: %s", ", ".join(labels))
    if grid.default_param_grid and param_grids and all(not p for p in param_grids):
        LOGGER.warning("None of the grid parameters matched for the given stages.")
    return pipelines, param_grids


def check_klav_pipeline_stages(stages):
    """Raise unless ``stages`` is a non-empty list of non-empty lists.

    Raises
    ------
    Exception
        "Stages should be a list of lists or list of lists of tuples and it
        should be non-empty."
    """
    message = ("Stages should be a list of lists or list of lists of tuples and it should be "
               "non-empty.")
    if isinstance(stages, list) and stages:
        for stage in stages:
            if not isinstance(stage, list) or not stage:
                raise Exception(message)
    else:
        raise Exception(message)


def check_custom_stage_random_state(stages):
    """Warn (`UserWarning`) for every stage estimator whose ``random_state`` is None.

    Entries that are not (name, estimator) pairs, or whose estimator has no
    ``get_params``, are passed over.
    """
    try:
        stage_lists = iter(stages)
    except TypeError:
        raise TypeError(f"stages must be a list of stage lists, got {stages!r}") from None
    for stage in stage_lists:
        try:
            entries = iter(stage)
        except TypeError:
            raise TypeError(f"stages must be a list of stage lists, got the stage {stage!r}") from None
        for entry in entries:
            try:
                estimator = entry[1]
                params = estimator.get_params()
                if "random_state" in params and params["random_state"] is None:
                    warnings.warn("random_state argument not set for {0}".format(
                        type(estimator).__name__), UserWarning)
            except Exception:
                continue


# ----------------------------------------------------------------------- names
def get_pipeline_description(pipeline):
    """get pipeline description in string"""
    text = "["
    for step in _steps_of(pipeline, "pipeline"):
        text += str(step) + ","
    text += "]"
    return text.replace("\n", "").replace("\t", "").replace(" ", "")


def get_pipeline_name(pipeline):
    """get pipeline name in string"""
    name = ""
    for step in _steps_of(pipeline, "pipeline"):
        name += step[0] + ","
    return name.rstrip(",")


def get_pipeline_str(best_estimator):
    """Given the best estimator and its corresponding score

    Parameters
    ----------
    best_estimator : Pipeline
        A pipeline estimator object
    best_score : float
        Not taken: the text names the steps only.

    Returns
    -------
    str
        "Pipeline(steps=[(name),(name),])" for the step names, in order.
    """
    buffer = io.StringIO()
    buffer.write("Pipeline(steps=[")
    for step in _steps_of(best_estimator, "best_estimator"):
        buffer.write("(%s)," % step[0])
    buffer.write("])")
    return buffer.getvalue()


def create_pipeline_id():
    """create pipeline id"""
    return uuid.uuid4().hex


# ------------------------------------------------------ ranking and printing
class NotAFrameError(TypeError, AttributeError):
    """An experiment result that is no data frame (it has no ``dropna``)."""


def rank_pipelines(pipeline_exp_results):
    """Rank pipelines by their mean dense rank over several experiments.

    Each experiment ranks its pipelines by "CV score" (greatest first, equal
    scores sharing a rank; rows without a score take no part). Pipelines
    scored in more experiments come first; among them, the smaller mean rank.
    The caller's frames are left as they are.

    Parameters
    ----------
    pipeline_exp_results : list of pandas.DataFrame
        One frame per experiment, with the columns "model" and "CV score".

    Returns
    -------
    pandas.DataFrame
        Columns "model", "rank_sum", "counter", "rank_mean", "final_rank",
        sorted by "final_rank".

    Raises
    ------
    KeyError
        When a frame lacks "model" or "CV score".
    TypeError
        When ``pipeline_exp_results`` cannot be walked; `NotAFrameError`
        (also an AttributeError) when one of its items is no data frame.
    """
    message = ("pipeline_exp_results must be a list of data frames with the columns "
               f"'model' and 'CV score', got {pipeline_exp_results!r}")
    # a text or a single frame would be walked as its characters or column labels
    if isinstance(pipeline_exp_results, (str, bytes, pd.DataFrame)):
        raise NotAFrameError(message)
    try:
        pipeline_exp_results = list(pipeline_exp_results)  # read once: the check must not use up a generator
    except TypeError:
        raise TypeError(message) from None
    ranked = []
    models = set()
    for frame in pipeline_exp_results:
        # each item is looked at in its turn: a fault of an earlier frame comes first
        if not isinstance(frame, pd.DataFrame):
            raise NotAFrameError(message)
        frame = frame.dropna(subset=["CV score"]).copy()
        frame["rank"] = frame["CV score"].rank(method="dense", ascending=False)
        ranked.append(frame)
        models.update(frame["model"])

    models = list(models)
    rank_tuples = []
    for model in models:
        ranks = []
        for frame in ranked:
            hits = frame["model"] == model
            if hits.any():
                ranks.append(frame.loc[hits, "rank"].iloc[0])
        rank_tuples.append(ranks)

    result = pd.DataFrame({"model": models,
                           "rank_sum": [float(sum(r, 0)) for r in rank_tuples],
                           "counter": [len(r) for r in rank_tuples]})
    result = result.sort_values(["counter", "rank_sum"], ascending=[False, True])
    result["rank_mean"] = result["rank_sum"] / result["counter"]
    result["final_rank"] = result["rank_mean"].rank(method="dense", ascending=True)
    result.sort_values("final_rank", inplace=True, kind="stable")
    return result


def print_paths(paths):
    """Print the steps of every path as a grid table between two separator lines.

    Errors are logged on `LOGGER`, not raised.
    """
    try:
        rows = []
        for number, path in enumerate(paths, 1):
            rows.append(["Model#", str(number)])
            for stage, step in enumerate(path, 1):
                detail = step[0] if isinstance(step, tuple) else type(step).__name__
                rows.append(["Stage " + str(stage), str(detail)])
        print(_SEPARATOR)
        print(tabulate(rows, headers=["Pipeline", "Detail"], tablefmt="grid", stralign=None))
        print(_SEPARATOR)
    except Exception as exc:
        LOGGER.error("Error while printing pipeline paths" + str(exc))


def print_estimators_and_scores(best_estimators, best_scores):
    """Print the steps and the score of each pipeline as a grid table.

    Parameters
    ----------
    best_estimators : Pipeline or list of Pipeline
    best_scores : score or list of scores
        One score per pipeline; anything but a list counts as one score.

    Errors are logged on `LOGGER`, not raised.
    """
    try:
        rows = []
        if not isinstance(best_estimators, list):
            best_estimators = [best_estimators]
        if not isinstance(best_scores, list):
            best_scores = [best_scores]
        headers = ["Model", "Stages", "Score"]
        for i, pipeline in enumerate(best_estimators):
            rows.append([[str(i + 1)],
                         [step[1] for step in pipeline.steps],
                         ["Score", str(best_scores[i])]])
        print(_SEPARATOR)
        print(tabulate(rows, headers, tablefmt="grid", stralign=None))
        print(_SEPARATOR)
    except Exception as exc:
        LOGGER.error("Error while printing a list of estimators and scores.")
        LOGGER.debug("The printing failed with: %s", exc)


def verbosity_to_verbose_mapping(verbosity="low"):
    """The scikit-learn ``verbose`` level of a verbosity word: low 0, medium 2, high 3, else 0."""
    if verbosity == "low":
        return 0
    if verbosity == "medium":
        return 2
    if verbosity == "high":
        return 3
    return 0


class ModelOutput(Enum):
    """Capture the model output"""
    Timeout = 0
    Success = 1
    Failed = -1


class GraphType(Enum):
    """Capture the graph type"""
    Default = 1
    Functional = 2
