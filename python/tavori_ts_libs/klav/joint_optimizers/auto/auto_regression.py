"""The budgeted search over regression pipelines.

`AutoRegression` builds one pipeline per combination of the choices of its stages
(see `regression_dag`), scores hyperparameter options of each by cross-validation,
and keeps the best within its time budgets. Its ensembles average (voting) or
stack the leading pipelines; their prediction intervals come from bootstrap copies
of the ensemble combined with out-of-bag residuals. The execution platform sets
where the work runs: in this process, on joblib workers or on a Dask cluster
(see `_task_runner`).
"""
import bisect
import itertools
import logging
import math
import numbers
import time
import warnings
from collections import deque

import numpy as np
from joblib import delayed
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer, mean_absolute_error
from sklearn.model_selection import TimeSeriesSplit
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from sklearn.pipeline import Pipeline
from sklearn.utils import check_array, check_consistent_length, check_random_state
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.joint_optimizers.auto._task_runner import TaskRunner, one_thread
from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["AutoRegression"]

logger = logging.getLogger(__name__)

_SEARCH_KINDS = ("random_search", "complete_search", "intelligent_search")
_LOCAL_NODE = "single_node"
_RESIDUAL_LEVELS = 100   # quantiles of the residual pool used by the intervals
_KEPT_PREDICTIONS = 20   # results whose out-of-fold predictions are kept during a search
_REFIT_MARGIN = 2.0      # final refits also predict every row and grow faster than linearly


# --------------------------------------------------------------------------- models
def _final_step(model):
    return model.steps[-1][1] if isinstance(model, Pipeline) else model


def _needs_2d_target(model):
    return isinstance(_final_step(model), (MultiOutputRegressor, RegressorChain))


def _handles_multi_output(model):
    final = _final_step(model)
    if _needs_2d_target(model):
        return True
    tags = final._get_tags() if hasattr(final, "_get_tags") else {}
    return bool(tags.get("multioutput", False))


class _ShapedRegressor(BaseEstimator, RegressorMixin):
    """Fits a regressor on a target of any width and predicts (rows, outputs).

    A final step that handles one output only is fitted once per output when the
    target has several columns; a one-column target reaches a single-output
    model as a vector. ``random_state``, when given, seeds every nested
    parameter of that name.
    """

    def __init__(self, estimator, random_state=None):
        self.estimator = estimator
        self.random_state = random_state

    def fit(self, X, y):
        Y = np.asarray(y, dtype=float).reshape(len(y), -1)
        model = clone(self.estimator)
        if self.random_state is not None:
            seeds = {k: self.random_state for k in model.get_params(deep=True)
                     if k == "random_state" or k.endswith("__random_state")}
            model.set_params(**seeds)
        if Y.shape[1] > 1 and not _handles_multi_output(model):
            if isinstance(model, Pipeline):
                name, final = model.steps[-1]
                model.steps = model.steps[:-1] + [(name, MultiOutputRegressor(final))]
            else:
                model = MultiOutputRegressor(model)
        if Y.shape[1] == 1 and not _needs_2d_target(model):
            model.fit(X, Y[:, 0])
        else:
            model.fit(X, Y)
        self.model_ = model
        self.n_outputs_ = Y.shape[1]
        return self

    def predict(self, X):
        return np.asarray(self.model_.predict(X), dtype=float).reshape(-1, self.n_outputs_)


def _as_candidate(item):
    """A stage choice as a `Candidate`: given as one, as (name, estimator[, space]) or bare."""
    if isinstance(item, Candidate):
        return item
    if isinstance(item, tuple) and 2 <= len(item) <= 4 and isinstance(item[0], str):
        return Candidate(*item)
    if hasattr(item, "fit"):
        return Candidate(type(item).__name__.lower(), item)
    raise ValueError(f"a stage choice must be an estimator or a (name, estimator[, space]) "
                     f"tuple, got {item!r}")


def _checked_space(candidate):
    """The hyperparameter space of a stage choice as {parameter: list of values or
    distribution}, one-dimensional arrays and ranges of values turned into lists."""
    space = candidate.space
    if not isinstance(space, dict):
        raise ValueError(f"the space of the stage choice {candidate.name!r} must be a dict "
                         f"from parameter names to lists of values, got {space!r}")
    checked = {}
    for key, values in space.items():
        if isinstance(values, (np.ndarray, range)) and np.ndim(values) == 1:
            values = list(values)
        if not (hasattr(values, "rvs") or isinstance(values, (list, tuple)) and len(values)):
            raise ValueError(f"the space of the stage choice {candidate.name!r} must give "
                             f"{key!r} a non-empty list of values or a distribution, "
                             f"got {values!r}")
        checked[key] = values
    return checked


def _spec_name(spec):
    return " > ".join(c.name for c in spec)


def _build_pipeline(spec, params, seed=None):
    """The pipeline of ``spec`` with ``params``; ``seed`` fills every unset ``random_state``."""
    pipe = Pipeline([(name, clone(est)) for name, est in regression_dag.path_steps(spec)])
    if params:
        pipe.set_params(**params)
    if seed is not None:
        unset = {k: seed for k, v in pipe.get_params(deep=True).items()
                 if v is None and (k == "random_state" or k.endswith("__random_state"))}
        if unset:
            pipe.set_params(**unset)
    return pipe


# ------------------------------------------------------------------------ options
def _option_key(params):
    return tuple(sorted((k, repr(v)) for k, v in params.items()))


class _OptionSource:
    """Hands out the hyperparameter options of one pipeline, its defaults first.

    "random_search" draws options at random, "complete_search" walks the whole
    grid and "intelligent_search" draws a third of its options at random, then
    moves one parameter at a time to a neighbouring value of the best so far.
    """

    def __init__(self, space, kind, limit, rng):
        self.space = space
        self.kind = kind
        self.rng = rng
        self.tried = set()
        self.count = 0
        self.best = None
        if kind == "complete_search":
            if any(not isinstance(v, (list, tuple)) for v in space.values()):
                raise ValueError("a complete search needs lists of values in every space")
            self.grid = itertools.product(*space.values())  # walked lazily: it can be huge
            self.limit = 1 + math.prod(len(v) for v in space.values()) if space else 1
        else:
            sizes = [len(v) if isinstance(v, (list, tuple)) else float("inf")
                     for v in space.values()]
            self.limit = min(max(int(limit), 1), 1 + int(min(math.prod(sizes), 1e9))) if space else 1

    def report(self, params, score):
        if np.isfinite(score) and (self.best is None or score > self.best[1]):
            self.best = (params, score)

    def next(self):
        if self.count >= self.limit:
            return None
        params = self._propose()
        if params is None:
            self.count = self.limit
            return None
        self.count += 1
        self.tried.add(_option_key(params))
        return params

    def _propose(self):
        if self.count == 0:
            return {}
        if self.kind == "complete_search":
            return dict(zip(self.space, next(self.grid)))
        if self.kind == "intelligent_search" and self.best and self.count > self.limit // 3:
            for _ in range(20):
                params = self._neighbour(self.best[0])
                if _option_key(params) not in self.tried:
                    return params
        for _ in range(50):
            params = {k: self._draw(v) for k, v in self.space.items()}
            if _option_key(params) not in self.tried:
                return params
        return None

    def _draw(self, values):
        if hasattr(values, "rvs"):
            return values.rvs(random_state=self.rng)
        return values[self.rng.randint(len(values))]

    def _neighbour(self, params):
        params = dict(params)
        steppable = [k for k, v in self.space.items() if isinstance(v, (list, tuple)) and len(v) > 1]
        if not steppable:
            return {k: self._draw(v) for k, v in self.space.items()}
        for k, v in self.space.items():
            params.setdefault(k, self._draw(v))
        key = steppable[self.rng.randint(len(steppable))]
        values = list(self.space[key])
        pos = next((i for i, v in enumerate(values) if repr(v) == repr(params[key])),
                   self.rng.randint(len(values)))
        pos = min(max(pos + (1 if self.rng.rand() < 0.5 else -1), 0), len(values) - 1)
        params[key] = values[pos]
        return params


# --------------------------------------------------------------------- evaluation
def _new_result(spec_index, spec, params, row_seconds, error=None):
    """The record of one option: unscored and incomplete until its folds are done."""
    return {"spec": spec_index, "pipeline": _spec_name(spec), "params": params,
            "fold_scores": [], "complete": False, "error": error, "oof": None,
            "seconds": 0.0, "row_seconds": row_seconds, "score": -np.inf}


def _evaluate(spec_index, spec, params, seed, X, Y, splits, scorer, deadline, row_seconds):
    """Cross-validates one option of one pipeline.

    Stops before a fold that, at ``row_seconds`` per training row, would end past
    ``deadline`` (a wall-clock time); such a result is marked incomplete.
    """
    result = _new_result(spec_index, spec, params, row_seconds)
    oof = np.full(Y.shape, np.nan)
    start = time.perf_counter()
    try:
        with warnings.catch_warnings(), one_thread():
            warnings.simplefilter("ignore")
            for train, test in splits:
                if time.time() + (result["row_seconds"] or 0.0) * len(train) > deadline:
                    break
                fold_start = time.perf_counter()
                model = _ShapedRegressor(_build_pipeline(spec, params, seed))
                model.fit(X[train], Y[train])
                pred = model.predict(X[test])
                score = (scorer(model, X[test], Y[test]) if scorer is not None
                         else -mean_absolute_error(Y[test], pred))
                if not np.all(np.isfinite(pred)) or not np.isfinite(score):
                    raise ValueError("the pipeline gave non-finite predictions or scores")
                oof[test] = pred
                result["fold_scores"].append(float(score))
                # seconds per training row of the latest, largest fold (fit, predict, score)
                result["row_seconds"] = (time.perf_counter() - fold_start) / max(len(train), 1)
            else:
                result["complete"] = True
    except Exception as exc:  # a failing option loses, the search goes on
        result["error"] = f"{type(exc).__name__}: {exc}"
        result["complete"] = False
        result["fold_scores"] = []
    result["seconds"] = time.perf_counter() - start
    result["score"] = float(np.mean(result["fold_scores"])) if result["fold_scores"] else -np.inf
    if result["complete"]:
        result["oof"] = oof
    return result


def _fit_shaped(template, X, Y, seed=None, rows=None):
    """`_ShapedRegressor` of ``template`` fitted on ``rows`` (default all) of X, Y."""
    if rows is not None:
        X, Y = X[rows], Y[rows]
    with warnings.catch_warnings(), one_thread():
        warnings.simplefilter("ignore")
        return _ShapedRegressor(template, random_state=seed).fit(X, Y)


def _fold_rows(rows, n_rows, part):
    """The row positions of one part of a cross-validation fold, checked against X."""
    rows = np.asarray(rows)
    if rows.dtype == bool and rows.shape == (n_rows,):
        rows = np.flatnonzero(rows)
    if rows.ndim != 1 or not len(rows) or not np.issubdtype(rows.dtype, np.integer) \
            or rows.min() < 0 or rows.max() >= n_rows:
        raise ValueError(f"cv gave a fold whose {part} part is not a non-empty list of "
                         f"positions among the {n_rows} rows of X")
    return rows


def _rank_key(result):
    # Equal scores keep the order in which the options were drawn, not the order
    # in which they finished: on a cluster that order changes from run to run.
    return not result["complete"], -result["score"], result["order"]


def _rank(ranked, result, kept):
    """Inserts a scored ``result`` into ``ranked`` (complete ones first, best
    first); only the first ``kept`` keep their out-of-fold predictions."""
    position = bisect.bisect_right(ranked, _rank_key(result), key=_rank_key)
    ranked.insert(position, result)
    dropped = result if position >= kept else ranked[kept] if len(ranked) > kept else None
    if dropped is not None:
        dropped["oof"] = None


# ------------------------------------------------------------------------ search
class AutoRegression(BaseEstimator, RegressorMixin):
    """Budgeted search over regression pipelines, with voting and stacked ensembles.

    Parameters
    ----------
    level : str, default="default"
        Stage list used when ``stages`` is None: "default", "tiny", "flat",
        "xgboost" or "lgbm".
    save_prefix : str, default="auto_regression_output_"
        Prefix of the pipeline names in ``leaderboard_``; nothing is written to disk.
    execution_platform : str, default="spark_node_random_search"
        "<node>_<kind>": the kind is "random_search", "complete_search" or
        "intelligent_search". A "single_node" search runs one option at a time
        in this process. Any other node (a cluster name such as "spark_node")
        spreads the options, the final refits and the ensemble copies over a
        Dask cluster when a `distributed` client is active (the client of
        ``joblib.parallel_backend("dask", client=...)``, else the default client
        of this process): the training data go to every worker once per fit,
        and an option still running when the time budget ends is cancelled
        rather than waited for; an option whose worker dies loses with an
        error (the training data lost with the workers are sent again). Without a client it runs ``n_jobs`` tasks at
        once with ``joblib.Parallel`` and the active joblib backend (processes
        on this machine by default); an option there (and in a "single_node"
        search) stops before a fold that would end past its budget, but a fold
        once started runs to its end. A random or complete search tries the same
        options wherever it runs; an intelligent search waits for each round
        of ``n_jobs`` options (or of the cluster's worker threads) and steps
        from the best so far.
    cv : int, splitter or iterable, default=5
        An integer asks for that many time-ordered folds (fewer when the data
        are short); a splitter's ``split`` or an iterable gives (train, test) indices.
    scoring : str, callable or None, default=None
        Scorer (higher is better); None is the negative mean absolute error.
    stages : list of stages or None
        Each stage a list of `Candidate` choices (or estimators, or
        (name, estimator[, space]) tuples); one pipeline per combination.
    execution_time_per_pipeline : float, default=2
        Minutes one pipeline may spend on its options.
    num_options_per_pipeline_for_random_search : int, default=10
        Options tried per pipeline by a random search, the defaults included.
    num_option_per_pipeline_for_intelligent_search : int, default=30
        Options tried per pipeline by an intelligent search.
    total_execution_time : float, default=10
        Minutes for the whole fit, including the final refits of the chosen
        pipelines and ensemble copies; at least one option is always tried.
    param_grid : dict or None
        Replaces the hyperparameter spaces of the choices it names:
        {choice name: {parameter: list of values}}.
    n_jobs : int or None, default=None
        Tasks run at once on a cluster platform without a Dask client, as
        joblib counts them (None: 1, or the ``n_jobs`` of an active
        ``joblib.parallel_backend``; -1: every processor). On a Dask cluster
        every worker thread takes tasks.
    random_state : int, RandomState or None, default=None
        Seed of the option draws and bootstrap samples; when set, it also seeds
        the stage estimators whose own ``random_state`` is unset, so two fits
        whose budget does not cut the search short give the same leaderboard
        and predictions. None draws afresh on every fit.
    """

    def __init__(self, level="default", save_prefix="auto_regression_output_",
                 execution_platform="spark_node_random_search", cv=5, scoring=None, stages=None,
                 execution_time_per_pipeline=2, num_options_per_pipeline_for_random_search=10,
                 num_option_per_pipeline_for_intelligent_search=30, total_execution_time=10,
                 param_grid=None, n_jobs=None, random_state=None):
        self.level = level
        self.save_prefix = save_prefix
        self.execution_platform = execution_platform
        self.cv = cv
        self.scoring = scoring
        self.stages = stages
        self.execution_time_per_pipeline = execution_time_per_pipeline
        self.num_options_per_pipeline_for_random_search = num_options_per_pipeline_for_random_search
        self.num_option_per_pipeline_for_intelligent_search = \
            num_option_per_pipeline_for_intelligent_search
        self.total_execution_time = total_execution_time
        self.param_grid = param_grid
        self.n_jobs = n_jobs
        self.random_state = random_state

    # ------------------------------------------------------------------ set-up
    def _platform(self):
        """The search kind and whether the node is this process alone."""
        name = self.execution_platform
        if isinstance(name, str):
            for kind in _SEARCH_KINDS:
                if name.endswith(kind):
                    return kind, name[: -len(kind)].rstrip("_") == _LOCAL_NODE
        raise ValueError(f"unknown execution_platform {name!r}: it must end in one of "
                         f"{', '.join(_SEARCH_KINDS)}")

    def _check_settings(self):
        if not isinstance(self.save_prefix, str):
            raise ValueError(f"save_prefix must be a string, got {self.save_prefix!r}")
        for name in ("total_execution_time", "execution_time_per_pipeline"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, numbers.Real) or not value >= 0:
                raise ValueError(f"{name} must be a number of minutes of at least 0, "
                                 f"got {value!r}")
        for name in ("num_options_per_pipeline_for_random_search",
                     "num_option_per_pipeline_for_intelligent_search"):
            value = getattr(self, name)
            if not is_whole_number(value) or value < 1:
                raise ValueError(f"{name} must be a positive integer, got {value!r}")
        n_jobs = self.n_jobs
        if n_jobs is not None and (not is_whole_number(n_jobs) or n_jobs == 0):
            raise ValueError(f"n_jobs must be None or a non-zero integer, got {n_jobs!r}")

    def _specs(self, n_rows):
        if self.stages is None:
            if self.level not in regression_dag.STAGE_LEVELS:
                raise ValueError(f"unknown level {self.level!r}; use one of "
                                 f"{', '.join(regression_dag.STAGE_LEVELS)}")
            stages = regression_dag.STAGE_LEVELS[self.level]()
        else:
            stages = self.stages
        if not isinstance(stages, (list, tuple)) or not stages or \
                any(not isinstance(s, (list, tuple)) or not s for s in stages):
            raise ValueError("stages must be a non-empty list of non-empty stages")
        stages = [[_as_candidate(c) for c in stage] for stage in stages]
        grid = self.param_grid or {}
        if not isinstance(grid, dict):
            raise ValueError(f"param_grid must be a dict {{choice name: {{parameter: list of "
                             f"values}}}}, got {grid!r}")
        names = {c.name for stage in stages for c in stage}
        unknown = set(grid) - names
        if unknown:
            raise ValueError(f"param_grid names unknown stage choices: {sorted(unknown)}")
        stages = [[c._replace(space=grid[c.name]) if c.name in grid else c for c in stage]
                  for stage in stages]
        stages = [[c._replace(space=_checked_space(c)) for c in stage] for stage in stages]
        specs = regression_dag.stage_paths(stages)
        fitting = [s for s in specs if all(c.max_rows is None or n_rows <= c.max_rows for c in s)]
        return fitting or specs

    def _splits(self, X, Y):
        n = X.shape[0]
        if is_whole_number(self.cv):
            if self.cv < 2:
                raise ValueError(f"cv must ask for at least 2 folds, got {self.cv}")
            if n < 3:  # too short to hold anything out: score in-sample
                return [(np.arange(n), np.arange(n))]
            return list(TimeSeriesSplit(n_splits=min(int(self.cv), n - 1)).split(X))
        text = isinstance(self.cv, (str, bytes))
        if hasattr(self.cv, "split") and not text:
            pairs = self.cv.split(X, Y)
        elif hasattr(self.cv, "__iter__") and not text:
            pairs = self.cv
        else:
            raise TypeError(f"cv must be a number of folds (at least 2), a splitter or an "
                            f"iterable of (train, test) index arrays, got {self.cv!r}")
        splits = []
        for pair in pairs:
            if not isinstance(pair, (tuple, list)) or len(pair) != 2:
                raise ValueError(f"cv must give (train, test) pairs of index arrays, got {pair!r}")
            splits.append((_fold_rows(pair[0], n, "train"), _fold_rows(pair[1], n, "test")))
        if not splits:
            raise ValueError("cv gave no (train, test) folds")
        return splits

    def _scorer(self):
        if self.scoring is None:
            return None
        return get_scorer(self.scoring) if isinstance(self.scoring, str) else self.scoring

    @staticmethod
    def _check_data(X, y):
        X = check_array(X, accept_sparse="csr", dtype="numeric", input_name="X")
        Y = np.asarray(y, dtype=float)
        if Y.ndim not in (1, 2):
            raise ValueError(f"y must be one- or two-dimensional, got {Y.ndim} dimensions")
        check_consistent_length(X, Y)
        if not np.all(np.isfinite(Y)):
            raise ValueError("y holds missing or infinite values")
        return X, Y.reshape(len(Y), -1), Y.ndim

    # ------------------------------------------------------------------ search
    def _leaders(self, ranked, plan, time_left=np.inf):
        """The best option of each of the best pipelines, then the next best options.

        ``ranked`` are the scored results, best first (see `_rank`). Only leaders whose
        refits (``plan``: rows, leaders, copies, share of rows per copy, workers)
        are expected to end within ``time_left`` seconds are taken; when none
        would, the quickest pipeline alone.
        """
        n_rows, n_leaders, n_copies, sample_share, workers = plan
        complete = [r for r in ranked if r["complete"]] or ranked[:1]
        ordered, seen = [], set()
        for r in complete:
            if r["spec"] not in seen:
                ordered.append(r)
                seen.add(r["spec"])
        firsts = {id(r) for r in ordered}
        ordered += [r for r in complete if id(r) not in firsts]
        parallel = max(1, min(workers, n_leaders * (n_copies + 1)))

        def cost(r):
            return (_REFIT_MARGIN * (r["row_seconds"] or 0.0) * n_rows
                    * (1 + n_copies * sample_share) / parallel)

        leaders, spent = [], 0.0
        for r in ordered:
            if len(leaders) == n_leaders:
                break
            if spent + cost(r) <= time_left:
                leaders.append(r)
                spent += cost(r)
        if not leaders and ordered:
            leaders = [min(ordered, key=cost)]
        return leaders

    def _reserve(self, ranked, plan, budget):
        """Seconds kept for the final refits: those of the leaders that fit in half the budget."""
        n_rows, n_leaders, n_copies, sample_share, workers = plan
        leaders = self._leaders(ranked, plan, budget / 2)
        fits = sum(r["row_seconds"] or 0.0 for r in leaders) * n_rows * (1 + n_copies * sample_share)
        return _REFIT_MARGIN * fits / max(1, min(workers, n_leaders * (n_copies + 1)))

    def _search(self, X, Y, shared, runner, rng, n_leaders, n_copies, sample_share=1.0):
        """Cross-validates options until the budget ends; returns the leaders' results.

        ``shared`` is X, Y as ``runner`` ships them to its tasks; ``rng`` draws
        the options (and, when ``random_state`` is set, the seed of the
        pipelines' unset ``random_state`` parameters).
        """
        start = time.monotonic()
        budget = max(float(self.total_execution_time), 0.0) * 60.0
        per_pipeline = max(float(self.execution_time_per_pipeline), 0.0) * 60.0
        kind, _ = self._platform()
        workers = runner.workers
        specs = self._specs(X.shape[0])
        splits = self._splits(X, Y)
        shared_splits, = runner.share(splits)
        scorer = self._scorer()
        self.pipeline_seed_ = None if self.random_state is None else int(rng.randint(2 ** 31 - 1))
        limit = (self.num_option_per_pipeline_for_intelligent_search
                 if kind == "intelligent_search" else self.num_options_per_pipeline_for_random_search)
        sources = [_OptionSource(regression_dag.path_space(spec), kind, limit, rng)
                   for spec in specs]
        used = [0.0] * len(specs)
        row_seconds = [None] * len(specs)
        results, ranked, pending = [], [], deque()
        plan = (X.shape[0], n_leaders, n_copies, sample_share, workers)

        def next_option():
            """The next (pipeline, option), the pipelines taken in turn; None when none is left."""
            refilled = False
            while True:
                if not pending:
                    if refilled:
                        return None
                    pending.extend(i for i in range(len(specs))
                                   if sources[i].count < sources[i].limit)
                    refilled = True
                    if not pending:
                        return None
                i = pending.popleft()
                if used[i] >= per_pipeline and results:
                    continue
                params = sources[i].next()
                if params is not None:
                    return i, params

        # An intelligent search proposes from the results in hand, so it waits for
        # each round; the others start an option whenever a worker is free.
        rounds = kind == "intelligent_search"
        running, drawn = {}, itertools.count()
        while True:
            left = budget - (time.monotonic() - start) - self._reserve(ranked, plan, budget)
            while len(running) < workers and (left > 0 or not results and not running) \
                    and not (rounds and running):
                option = next_option()
                if option is None:
                    break
                i, params = option
                deadline = time.time() + max(0.0, min(left, per_pipeline - used[i]))
                task = delayed(_evaluate)(i, specs[i], params, self.pipeline_seed_, *shared,
                                          shared_splits, scorer, deadline, row_seconds[i])
                running[runner.submit(task, deadline)] = (next(drawn), i, params, time.time())
            if not running:
                break
            for handle, res in runner.collect():
                order, i, params, submitted = running.pop(handle)
                if not isinstance(res, dict):  # still running at its deadline (None), or lost
                    res = _new_result(i, specs[i], params, row_seconds[i], error=(
                        None if res is None else f"{type(res).__name__}: {res}"))
                    res["seconds"] = time.time() - submitted
                res["order"] = order
                used[i] += res["seconds"]
                if not res["complete"] and res["error"] is None:  # cut short: out of time
                    used[i] = max(used[i], per_pipeline)
                if res["fold_scores"]:
                    row_seconds[i] = res["row_seconds"]
                sources[i].report(res["params"], res["score"] if res["complete"] else -np.inf)
                res["pipeline"] = self.save_prefix + res["pipeline"]
                results.append(res)
                if math.isfinite(res["score"]):
                    _rank(ranked, res, max(_KEPT_PREDICTIONS, n_leaders))
        results.sort(key=lambda r: r["order"])  # in the order the options were drawn
        self.search_seconds_ = time.monotonic() - start
        self.n_options_tried_ = len(results)
        self.specs_ = specs
        self.cv_splits_ = splits
        self.results_ = results
        logger.info("pipeline search tried %d options in %.1f s", len(results), self.search_seconds_)
        # An option running past its deadline (a first fold of unknown cost) does
        # not take the time the search kept for the refits of its leaders.
        time_left = max(budget - (time.monotonic() - start), self._reserve(ranked, plan, budget))
        leaders = self._leaders(ranked, plan, time_left)
        if not leaders:  # nothing could be scored in time: the first pipeline's defaults
            if results and all(r["error"] for r in results):
                warnings.warn(f"every option of the search failed (the first with "
                              f"{results[0]['error']}); the defaults of the first pipeline are "
                              f"fitted unscored", UserWarning, stacklevel=3)
            leaders = [{"spec": 0, "pipeline": self.save_prefix + _spec_name(specs[0]),
                        "params": {}, "score": -np.inf, "complete": False, "oof": None}]
        return leaders

    @property
    def leaderboard_(self):
        """The options tried, best first, as a data frame."""
        import pandas as pd
        check_is_fitted(self, "results_")
        rows = sorted(self.results_, key=lambda r: (not r["complete"], -r["score"]))
        return pd.DataFrame([{k: r[k] for k in ("pipeline", "params", "score", "complete",
                                                "seconds", "error")} for r in rows])

    def _templates(self, leaders):
        return [_build_pipeline(self.specs_[r["spec"]], r["params"], self.pipeline_seed_)
                for r in leaders]

    # -------------------------------------------------------------- best model
    def _runner(self):
        """The task runner of the execution platform, once the settings are checked."""
        self._check_settings()
        _, local = self._platform()
        return TaskRunner.for_platform(local, self.n_jobs)

    def fit(self, X, y):
        """Search the pipelines and refit the best one on all of X, y; returns self."""
        X, Y, self.y_ndim_ = self._check_data(X, y)
        with self._runner() as runner:
            shared = runner.share(X, Y)
            best = self._search(X, Y, shared, runner, check_random_state(self.random_state),
                                1, 0)[0]
            model = runner.run([delayed(_fit_shaped)(self._templates([best])[0], *shared)])[0]
        self._set_best(best, model)
        return self

    def _set_best(self, record, model):
        self.best_estimator_ = model
        self.best_score_ = record["score"]
        self.best_params_ = record["params"]
        self.best_pipeline_ = record["pipeline"]

    def _shape_out(self, pred):
        return pred[:, 0] if self.y_ndim_ == 1 else pred

    def predict(self, X):
        """Predictions of the best pipeline, shaped like the training target."""
        check_is_fitted(self, "best_estimator_")
        X = check_array(X, accept_sparse="csr", dtype="numeric", input_name="X")
        return self._shape_out(self.best_estimator_.predict(X))

    # --------------------------------------------------------------- ensembles
    @staticmethod
    def _check_ensemble_settings(n_leaders, n_estimators, aggr_type, max_samples, n_rows):
        if not is_whole_number(n_leaders) or n_leaders < 1:
            raise ValueError(f"the number of leading pipelines must be a positive integer, "
                             f"got {n_leaders!r}")
        if not is_whole_number(n_estimators) or n_estimators < 1:
            raise ValueError(f"n_estimators must be a positive integer, got {n_estimators!r}")
        if aggr_type not in ("median", "mean"):
            raise ValueError(f"aggr_type must be 'median' or 'mean', got {aggr_type!r}")
        if is_whole_number(max_samples):
            if not 1 <= max_samples <= n_rows:
                raise ValueError(f"max_samples {max_samples} must lie between 1 and the "
                                 f"{n_rows} rows of X")
            return int(max_samples)
        if not isinstance(max_samples, (float, np.floating)) or not 0.0 < max_samples <= 1.0:
            raise ValueError(f"a fractional max_samples must lie in (0, 1], got {max_samples!r}")
        return max(1, int(round(float(max_samples) * n_rows)))

    def _fit_ensemble(self, X, y, n_leaders, n_estimators, aggr_type, bootstrap, max_samples,
                      stacked):
        X, Y, self.y_ndim_ = self._check_data(X, y)
        n = X.shape[0]
        sample_size = self._check_ensemble_settings(n_leaders, n_estimators, aggr_type,
                                                    max_samples, n)
        rng = check_random_state(self.random_state)
        # The copies' rows and seeds come from a generator of their own, so that they
        # do not depend on how many options the search drew before its budget ended.
        copy_rng = (rng if self.random_state is None
                    else np.random.RandomState(rng.randint(2 ** 31 - 1)))
        with self._runner() as runner:
            shared = runner.share(X, Y)
            leaders = self._search(X, Y, shared, runner, rng, n_leaders, n_estimators,
                                   sample_size / n)
            templates = self._templates(leaders)
            samples = [copy_rng.randint(0, n, sample_size) if bootstrap else
                       copy_rng.choice(n, sample_size, replace=False)
                       for _ in range(n_estimators)]
            seeds = copy_rng.randint(0, 2 ** 31 - 1, n_estimators)
            jobs = [delayed(_fit_shaped)(t, *shared) for t in templates]
            jobs += [delayed(_fit_shaped)(t, *shared, int(seed), idx)
                     for idx, seed in zip(samples, seeds) for t in templates]
            fitted = runner.run(jobs)
        k = len(templates)
        members, copies = fitted[:k], [fitted[k + b * k: k + (b + 1) * k]
                                      for b in range(n_estimators)]
        if stacked:
            meta = self._fit_meta(leaders, members, X, Y)
            ensemble = self._stack(members, meta)
            copies = [self._stack(c, meta) for c in copies]
        else:
            ensemble = _Average(members)
            copies = [_Average(c) for c in copies]
        self._set_best(leaders[0], members[0])
        self.leaders_ = [{k: r[k] for k in ("pipeline", "spec", "params", "score")}
                         for r in leaders]
        residuals = self._residuals(ensemble, copies, samples, leaders, X, Y, stacked)
        return ensemble, copies, residuals

    def _fit_meta(self, leaders, members, X, Y):
        """Non-negative linear weights of the leaders, learnt on out-of-fold predictions."""
        meta_X, rows = _held_out_matrix(leaders)
        if meta_X is None or rows.sum() < 2:  # no held-out predictions: fall back to in-sample ones
            meta_X, rows = np.column_stack([m.predict(X) for m in members]), slice(None)
        return LinearRegression(positive=True).fit(meta_X[rows], Y[rows])

    @staticmethod
    def _stack(members, meta):
        from tavori_ts_libs.klav.estimators.regression.stacked_fit import StackRegressor
        stack = StackRegressor(base_models=[m.estimator for m in members], meta_model=meta,
                               use_meta_features_only=False, refit=False)
        stack.base_models_ = list(members)
        stack.meta_model_ = meta
        return stack

    def _residuals(self, ensemble, copies, samples, leaders, X, Y, stacked):
        """Out-of-bag residuals of the copies per output; held-out CV residuals without them."""
        pooled = []
        for copy, idx in zip(copies, samples):
            oob = np.setdiff1d(np.arange(len(Y)), idx)
            if len(oob):
                pooled.append(Y[oob] - _predict2d(copy, X[oob], Y.shape[1]))
        if not pooled:
            meta_X, rows = _held_out_matrix(leaders)
            if meta_X is not None and rows.any():
                pred = (_predict2d(ensemble.meta_model_, meta_X[rows], Y.shape[1]) if stacked
                        else np.mean([r["oof"][rows] for r in leaders], axis=0))
                pooled.append(Y[rows] - pred)
        if not pooled:  # no held-out rows at all: the in-sample residuals
            pooled.append(Y - _predict2d(ensemble, X, Y.shape[1]))
        return np.concatenate(pooled, axis=0)

    def _interval(self, X, fitted, prediction_percentile):
        check_is_fitted(self, fitted)
        if isinstance(prediction_percentile, bool) or \
                not isinstance(prediction_percentile, numbers.Real) or \
                not 0 < prediction_percentile <= 100:
            raise ValueError(f"prediction_percentile must lie in (0, 100], "
                             f"got {prediction_percentile!r}")
        ensemble, copies, residuals, aggr_type = getattr(self, fitted)
        X = check_array(X, accept_sparse="csr", dtype="numeric", input_name="X")
        k = residuals.shape[1]
        point = _predict2d(ensemble, X, k)
        draws = np.stack([_predict2d(c, X, k) for c in copies])           # copies x rows x k
        centre = np.median(draws, axis=0) if aggr_type == "median" else draws.mean(axis=0)
        spread = draws - centre
        levels = (np.arange(_RESIDUAL_LEVELS) + 0.5) / _RESIDUAL_LEVELS * 100
        tail = (100.0 - prediction_percentile) / 2.0
        lower, upper = np.empty_like(point), np.empty_like(point)
        for j in range(k if len(point) else 0):
            noise = np.percentile(residuals[:, j], levels)
            for rows in np.array_split(np.arange(len(point)), max(1, len(point) // 256)):
                # every copy's deviation plus every residual quantile, around the point
                sums = (spread[:, rows, j].T[:, :, None] + noise[None, None, :]).reshape(len(rows), -1)
                low, high = np.percentile(sums, [tail, 100.0 - tail], axis=1)
                lower[rows, j] = point[rows, j] + low
                upper[rows, j] = point[rows, j] + high
        return np.stack([self._shape_out(lower), self._shape_out(upper)]).T

    def fit_voting_ensemble(self, X, y, n_leaders=5, n_estimators=30, aggr_type="median",
                            bootstrap=True, max_samples=1.0):
        """Search, then average the ``n_leaders`` leading pipelines refitted on all of X, y.

        ``n_estimators`` copies of the ensemble, each fitted on a sample of
        ``max_samples`` rows (an integer count or a fraction; drawn with
        replacement when ``bootstrap``), give the prediction intervals together
        with their out-of-bag residuals; ``aggr_type`` ("median" or "mean")
        centres the copies. Returns self.
        """
        ensemble, copies, residuals = self._fit_ensemble(
            X, y, n_leaders, n_estimators, aggr_type, bootstrap, max_samples, stacked=False)
        self.voting_ensemble_ = (ensemble, copies, residuals, aggr_type)
        return self

    def fit_stacked_ensemble(self, X, y, n_leaders=5, n_estimators=30, aggr_type="median",
                             bootstrap=True, max_samples=1.0):
        """Search, then stack the ``n_leaders`` leading pipelines with `StackRegressor`.

        The meta model (non-negative linear weights) learns from the leaders'
        out-of-fold predictions of the search; intervals as in
        `fit_voting_ensemble`, the copies sharing the meta model. Returns self.
        """
        ensemble, copies, residuals = self._fit_ensemble(
            X, y, n_leaders, n_estimators, aggr_type, bootstrap, max_samples, stacked=True)
        self.stacked_ensemble_ = (ensemble, copies, residuals, aggr_type)
        return self

    def predict_voting_ensemble(self, X):
        """Mean prediction of the leading pipelines, shaped like the training target."""
        check_is_fitted(self, "voting_ensemble_")
        X = check_array(X, accept_sparse="csr", dtype="numeric", input_name="X")
        ensemble, _, residuals, _ = self.voting_ensemble_
        return self._shape_out(_predict2d(ensemble, X, residuals.shape[1]))

    def predict_stacked_ensemble(self, X):
        """Prediction of the stacked leading pipelines, shaped like the training target."""
        check_is_fitted(self, "stacked_ensemble_")
        X = check_array(X, accept_sparse="csr", dtype="numeric", input_name="X")
        ensemble, _, residuals, _ = self.stacked_ensemble_
        return self._shape_out(_predict2d(ensemble, X, residuals.shape[1]))

    def predict_voting_ensemble_interval(self, X, prediction_percentile=95):
        """Lower and upper bounds at ``prediction_percentile`` around the voting prediction.

        Returns an array of shape (rows, 2) for a one-dimensional target and
        (outputs, rows, 2) for a two-dimensional one: the stack of the lower and
        upper bounds with all axes reversed.
        """
        return self._interval(X, "voting_ensemble_", prediction_percentile)

    def predict_stacked_ensemble_interval(self, X, prediction_percentile=95):
        """Bounds around the stacked prediction, laid out as in the voting interval."""
        return self._interval(X, "stacked_ensemble_", prediction_percentile)


class _Average(BaseEstimator, RegressorMixin):
    """Mean of the (rows, outputs) predictions of fitted members."""

    def __init__(self, members):
        self.members = members

    def fit(self, X, y):
        return self

    def predict(self, X):
        return np.mean([m.predict(X) for m in self.members], axis=0)


def _held_out_matrix(leaders):
    """The leaders' out-of-fold predictions side by side and the rows where all are finite.

    (None, None) when a leader kept no out-of-fold predictions.
    """
    oof = [r["oof"] for r in leaders]
    if any(o is None for o in oof):
        return None, None
    meta_X = np.column_stack(oof)
    return meta_X, np.all(np.isfinite(meta_X), axis=1)


def _predict2d(model, X, n_outputs):
    return np.asarray(model.predict(X), dtype=float).reshape(-1, n_outputs)
