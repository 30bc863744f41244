"""
This class implements the Incident-Alert search pipeline following the Potential Outcome framework.
"""
import argparse
import functools
import importlib
import inspect
import json
import os
import pickle
import sys
import warnings
from copy import deepcopy

if __name__ == "__main__" and not __package__:
    # started as a file: load the package, so the imports below work as with -m
    import _run_as_file
    __package__ = _run_as_file.enter_package(__file__)

from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
from tavori_ts_libs.utils.restricted_pickle import NUMPY_GLOBALS, RestrictedUnpickler


def _sibling_script(module, name):
    """``name`` of the incident-alert script ``module``, imported under its top-level
    name (the user's own script, where one is importable), else this package's copy."""
    try:
        found = importlib.import_module(module)
    except ModuleNotFoundError as exc:
        if exc.name != module:
            raise
        found = importlib.import_module("." + module, __package__)
    return getattr(found, name)


RuntimeWindowedAEServer = _sibling_script("runtime_windowed_ae_server", "RuntimeWindowedAEServer")
RuntimeStaticAEServer = _sibling_script("runtime_static_ae_server", "RuntimeStaticAEServer")
filter_alerts = _sibling_script("velmor_features_cli_runner", "filter_alerts")

try:
    try:
        import mmd
    except ImportError:
        from tavori_ts_libs._compat import mmd
except Exception as exc:
    raise RuntimeError(
        "MMD Support code needs to be installed. Follow these steps:\n"
        "* Clone the MMD package's public source repository: git clone <mmd repository URL> mmd\n"
        "* Install its build prerequisite: pip install cython\n"
        "* If this machine has no OpenMP support, remove every '-fopenmpi' flag from mmd/setup.py\n"
        "* Install the package: cd mmd && python setup.py install\n"
    ) from exc

import numpy as np
from sklearn.decomposition import PCA

EXP_ONE_HOT_ENCODINGS = 1
EXP_STATIC_EMBEDDINGS = 2

# Classes a database cache may hold besides plain containers: NumPy arrays,
# dtypes and scalars, the fitted projection, and the encoder protocol 2 writes
# bytes with.
_CACHE_GLOBALS = NUMPY_GLOBALS | {("sklearn.decomposition._pca", "PCA"), ("_codecs", "encode")}


def _quietly(method):
    """Run a public ranker call with warnings ignored, restoring the caller's filters after."""

    @functools.wraps(method)
    def wrapper(*args, **kwargs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return method(*args, **kwargs)

    return wrapper


def _check_time_order(label, times):
    if np.any(np.diff(times) < 0):
        raise ValueError("ERROR: times of partition %s are not in ascending order" % label)


def _check_cache_partitions(cachefn, database):
    """Refuse a cache whose partition tables do not fit together: the vectors,
    alert ids and times must be dictionaries over the same partition labels,
    each partition a 2-D vector array with one 1-D time per vector row."""
    tables = [database[key] for key in ("emb_db", "db_alertid_array", "db_time_array")]
    if not all(isinstance(table, dict) for table in tables):
        raise ValueError("ERROR: database cache %s is malformed: emb_db, db_alertid_array and "
                         "db_time_array must be dictionaries" % cachefn)
    vectors, ids, times = tables
    if not len(vectors) == len(ids) == len(times) or not set(vectors) == set(ids) == set(times):
        raise ValueError("ERROR: database cache %s is malformed: its tables name different "
                         "partitions" % cachefn)
    for label in vectors:
        shape, n_times = np.shape(vectors[label]), np.shape(times[label])
        if len(shape) != 2 or len(n_times) != 1 or shape[0] != n_times[0]:
            raise ValueError("ERROR: database cache %s is malformed: partition %s has vectors of "
                             "shape %s and times of shape %s" % (cachefn, label, shape, n_times))


def _project(ranker, vectors):
    """Apply the database projection of ``ranker``, if one is set up, to encoded vectors."""
    if ranker.pca is None:
        return vectors
    return ranker.pca.transform(vectors)[..., :ranker.pca_dim]


def _prepare_query_window(ranker, time_of_interest, window_len, win_len_tol, min_span,
                          subsample_search, adapt_window_len, alert_hit_list):
    """Query window preparation shared by both searches of ``ranker``.

    Returns (stop, tsi, tei, ts, te, window_len, info); `stop` is true when
    the search ends here with `info` as it stands.
    """
    ranker.has_shown_warn = False
    info = {}
    tsi, tei = ranker._find_window_from_scratch(ranker.sorted_query_alert_times, time_of_interest, window_len,
                                                win_len_tol=win_len_tol)
    if tsi is None:
        return True, None, None, None, None, window_len, info
    if tei - tsi < min_span:
        print("WARN: Insufficient number of alerts found within the requested window (%d)" % (tei - tsi))
        return True, None, None, None, None, window_len, info
    ts = ranker.sorted_query_alert_times[tsi]
    te = ranker.sorted_query_alert_times[tei]
    if adapt_window_len:
        window_len = te - ts
        if ranker.verbose:
            print("INFO: Adjusting window_len to %.1f (%.2f hrs), to match query length found, per user option."
                  % (window_len, window_len / 3600))
    if ranker.verbose and subsample_search != 1:
        print("WARN: running search with subsampling factor %d" % subsample_search)
    ids = [ranker.alerts_for_query[i]["id"] for i in range(tsi, tei + 1)]
    info["all_window_alerts"] = ids
    if alert_hit_list is not None:
        hits = [i in alert_hit_list for i in ids]
        if not any(hits):
            print("WARNING: none of the window alerts are hits...BAILING OUT as per option.")
            return True, tsi, tei, ts, te, window_len, info
        if ranker.verbose:
            print("INFO: There are %d hits within the window of %d alerts. Proceeding." % (sum(hits), len(ids)))
    return False, tsi, tei, ts, te, window_len, info


def _candidate_windows(ranker, k, window_len, ts, te, subsample_search, show_progress=False):
    """Yield (t1i, t2i) of every database window of partition `k` of ``ranker`` to score, in candidate order."""
    T = ranker.db_time_array[k]
    t1i, t2i = -1, -1
    n = len(T)
    step = subsample_search if n / subsample_search >= 10 else 1
    seq_range = range(0, n, step)
    disp_n = len(seq_range)
    disp_chunk = float(np.floor(disp_n / 10))
    for c, ti in enumerate(seq_range):
        if show_progress and ranker.verbose and disp_chunk > 0 and c % disp_chunk == 0:
            print("\r%d%%" % int(100 * c / disp_n), end="", flush=True)
        t = T[ti]
        if t == 0:
            continue
        if t - window_len < T[0]:
            continue
        if ts <= t - window_len <= te or ts <= t <= te:
            continue
        if t1i < 0:
            t1i, t2i = ranker._find_window_from_scratch(T, t, window_len, win_len_tol=ranker.win_len_tol)
            if t1i is None or t2i is None:
                t1i, t2i = -1, -1
        else:
            new1, new2 = ranker._find_window_from_scratch(T[t1i:ti + 1], t, window_len,
                                                          win_len_tol=ranker.win_len_tol)
            if new1 is None or new2 is None:
                continue
            new1, new2 = new1 + t1i, new2 + t1i
            if (new1, new2) == (t1i, t2i):
                continue
            t1i, t2i = new1, new2
        if t2i - t1i < 2:
            continue
        yield t1i, t2i


class EmbeddingSearchRanker(object):
    @_quietly
    def __init__(self, embedding_mdl_config, alertfn, verbose=True, mmd_alphas=[0.1, 0.5],
                 query_constraints=None, win_len_tol=0.3, staggered_filters=None,
                 emb_database_output_cache_file=None, emb_database_input_cache_file=None,
                 timefield="updateTime", pca_dim=None, encoder_version="v2", mmd_lib_version="v2",
                 experimental_operating_mode=None, experimental_static_emb_config=None):
        if emb_database_output_cache_file is not None and emb_database_input_cache_file is not None:
            raise ValueError("ERROR: only one of the cache file options can be set at a time (input or output)")
        self.verbose = verbose
        self.mmd_alphas = mmd_alphas
        if mmd_lib_version == "v1":
            # the ranker's own version-1 routine: this class has none, a subclass may
            try:
                self.mmd_distance_routine = self._mmd_v1
            except AttributeError:
                raise AttributeError("ERROR: mmd_lib_version 'v1' is not available (the ranker has no _mmd_v1); "
                                     "use 'v2', the default") from None
        else:
            self.mmd_distance_routine = self._mmd_v2

        settings = self._filter_argdict(embedding_mdl_config, RuntimeWindowedAEServer)
        self.embsrv = RuntimeWindowedAEServer(**settings, verbose=self.verbose)
        self.static_embsrv = None
        if experimental_static_emb_config is not None:
            static_settings = self._filter_argdict(experimental_static_emb_config, RuntimeStaticAEServer)
            self.static_embsrv = RuntimeStaticAEServer(**static_settings, verbose=self.verbose,
                                                       timefield=timefield)

        self.alerts_mastercopy = self._load_alerts(alertfn, self.verbose)
        self.alerts_for_query = deepcopy(self.alerts_mastercopy)
        self.alerts_for_db = deepcopy(self.alerts_mastercopy)

        self.win_len_tol = win_len_tol
        self.emb_db = None
        self.db_time_array = []
        self.timefield = timefield
        self.db_alertid_array = []
        self.pca = None
        self.pca_dim = pca_dim
        self.info_db = None
        self.timeids_db = None
        self.encoder_version = encoder_version

        self._encoding_func = self._get_embeddings
        if experimental_operating_mode == EXP_ONE_HOT_ENCODINGS:
            self._encoding_func = self._get_oh_encodings
        elif experimental_operating_mode == EXP_STATIC_EMBEDDINGS:
            self._encoding_func = self._get_static_embeddings
        elif experimental_static_emb_config is not None:
            raise ValueError("ERROR: unknown experimental mode %s" % (experimental_operating_mode,))

        self.has_shown_warn = False

        assert len(self.alerts_for_query) > 1
        assert self.timefield in self.alerts_for_query[0]
        assert "epoch_time" in self.alerts_for_query[0][self.timefield]

        self._setup_query_constraints(query_constraints)

        if emb_database_input_cache_file is None:
            self._init_database(staggered_filters)
            if emb_database_output_cache_file is not None:
                self._dump_emb_db(emb_database_output_cache_file)
        else:
            if staggered_filters is not None and self.verbose:
                print("WARN: Option staggered_filters is ignored when loading from cache!")
            self._load_emb_db_fom_cache_file(emb_database_input_cache_file)

    @staticmethod
    def _filter_argdict(dict_to_filter, func_with_kwargs):
        params = inspect.signature(func_with_kwargs).parameters.values()
        names = [p.name for p in params if p.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD]
        return {name: dict_to_filter[name] for name in names if name in dict_to_filter}

    def _init_database(self, staggered_filters):
        if self.verbose:
            print("INFO: Initializing embedding database")
        self.pca = None
        assert isinstance(self.alerts_for_db, list)
        assert len(self.alerts_for_db) > 1
        assert self.timefield in self.alerts_for_db[0]
        assert "epoch_time" in self.alerts_for_db[0][self.timefield]
        if staggered_filters is not None:
            assert isinstance(staggered_filters, str)
            if self.verbose:
                print("INFO: Staggered filters processing (for embedding db)...")
            self.alerts_for_db = self._filter_stack_embed_alerts(staggered_filters, self.alerts_for_db)
        else:
            if self.verbose:
                print("INFO: Generating embedding database")
            self.alerts_for_db = self._filter_stack_embed_alerts(None, self.alerts_for_db)

        if self.pca_dim is not None:
            orig_dim = next(iter(self.emb_db.values())).shape[-1]
            if self.verbose:
                print("INFO: setting up PCA projection %d --> %d" % (orig_dim, self.pca_dim))
            assert 0 < self.pca_dim < orig_dim
            stacked = np.vstack(list(self.emb_db.values()))
            # PCA finds at most as many components as there are vectors.
            n_components = min(orig_dim, stacked.shape[0])
            if self.pca_dim > n_components:
                raise ValueError("ERROR: pca_dim %d needs at least %d database vectors, the database holds %d"
                                 % (self.pca_dim, self.pca_dim, stacked.shape[0]))
            self.pca = PCA(n_components=n_components)
            self.pca.fit(stacked)
            for label in self.emb_db:
                self.emb_db[label] = self.pca.transform(self.emb_db[label])[..., :self.pca_dim]
        if self.verbose:
            print("INFO: Database ready.")

    def _setup_query_constraints(self, query_constraints):
        if self.verbose:
            print("INFO: Setting up query database:")
        assert self.alerts_mastercopy is not None
        self.alerts_for_query = deepcopy(self.alerts_mastercopy)
        if query_constraints is not None:
            constraints = {}
            for token in query_constraints.split(","):
                field, value = token.strip().split(":")
                assert len(field) > 0 and len(value) > 0
                constraints[field.strip()] = value.strip()
            if self.verbose:
                print("INFO: User-supplied Query constraints: %s" % query_constraints)
                print("INFO: Now filtering alert pool for queries...")
            self.alerts_for_query = filter_alerts(self.alerts_for_query, constraints, verbose=self.verbose)
        if self.verbose:
            print("INFO: Sorting query alerts")
        self.alerts_for_query = sorted(self.alerts_for_query, key=lambda r: r[self.timefield]["epoch_time"])
        self.sorted_query_alert_times = np.array([r[self.timefield]["epoch_time"] for r in self.alerts_for_query])
        if len(self.alerts_for_query) == 0:
            raise ValueError("ERROR: no alerts left after filtering! Check constraints?")

    def _dump_emb_db(self, outfn):
        database = {
            "emb_db": self.emb_db,
            "pca": self.pca,
            "db_alertid_array": self.db_alertid_array,
            "db_time_array": self.db_time_array,
            "alerts_for_db": self.alerts_for_db,
            "info_db": self.info_db,
            "timeids_db": self.timeids_db,
            "pca_dim": self.pca_dim,
        }
        if isinstance(outfn, int):
            # an open descriptor is written in place, as open() takes it
            target = open(outfn, "wb")
        else:
            # written beside outfn and renamed over it once complete, so an interrupted
            # write leaves an earlier cache of that name whole
            target = replacing_file(os.fsdecode(outfn))  # a bytes path too
        with target as f:
            pickle.dump(database, f)
            if self.verbose:
                print("INFO: Saved database file in %s. This file can be used with next instantiation" % outfn)

    def _load_emb_db_fom_cache_file(self, cachefn):
        with open(cachefn, "rb") as f:
            database = RestrictedUnpickler(f, _CACHE_GLOBALS, "database cache").load()
            assert isinstance(database, dict)
            assert "emb_db" in database and "db_alertid_array" in database and "db_time_array" in database
            _check_cache_partitions(cachefn, database)
            for label, times in database["db_time_array"].items():
                _check_time_order(label, times)
            self.emb_db = database["emb_db"]
            self.db_alertid_array = database["db_alertid_array"]
            self.db_time_array = database["db_time_array"]
            if "pca" in database:
                self.pca = database["pca"]
                self.pca_dim = database["pca_dim"]
            if "alerts_for_db" in database:
                self.alerts_for_db = database["alerts_for_db"]
            if "info_db" in database:
                self.info_db = database["info_db"]
            if "timeids_db" in database:
                self.timeids_db = database["timeids_db"]
            if self.verbose:
                print("INFO: Loaded database cache from %s" % cachefn)

    def _filter_stack_embed_alerts(self, staggered_filters, alerts):
        partitions = {}
        constraints = []
        self.emb_db = {}
        self.db_time_array = {}
        self.db_alertid_array = {}
        if staggered_filters is not None:
            for token in staggered_filters.split(","):
                field, value = token.strip().split(":")
                assert len(field) > 0 and len(value) > 0
                constraints.append({field: value})
        else:
            constraints.append({"__ALL__": None})
        if self.verbose:
            print("INFO: User-supplied staggered filters: %s" % str(staggered_filters))
            print("INFO: Now filtering alerts...")
        for constraint in constraints:
            label = str(constraint)
            field = next(iter(constraint))
            if field != "__ALL__":
                if self.verbose:
                    print("INFO: --> processing alerts with constraint %s" % label)
                partition = filter_alerts(alerts, constraint, verbose=self.verbose)
            else:
                if self.verbose:
                    print("INFO: --> processing all alerts")
                partition = alerts
            if len(partition) <= 4:
                if self.verbose:
                    print("WARN: -- --> Partition size too small SKIPPING...")
                continue
            partitions[label] = partition
            if self.verbose:
                print("INFO: -- --> Generating embeddings for this partition (size = %d)" % len(partition))
            vectors, info, timeids = self._encoding_func(partition)
            times = timeids.astype(int)
            _check_time_order(label, times)
            self.emb_db[label] = vectors
            self.db_time_array[label] = times
            self.db_alertid_array[label] = info
        if self.verbose:
            total = int(np.sum([v.shape[0] for v in self.emb_db.values()]))
            print("INFO: Processed %d partitions, %d total db vectors." % (len(self.emb_db), total))
        return partitions

    @staticmethod
    def _load_alerts(fn, verbose=False):
        with open(fn, "r", encoding="utf-8") as f:
            alerts = json.load(f)
            if verbose:
                print("INFO: Loaded %d alerts from %s" % (len(alerts), fn))
        return alerts

    @staticmethod
    def _mmd_v2(x, y, alphas):
        assert isinstance(x, list) and isinstance(y, list)
        assert len(x) > 0 and isinstance(x[0], np.ndarray) and x[0].ndim == 2
        assert len(y) > 0 and isinstance(y[0], np.ndarray) and y[0].ndim == 2
        res = mmd.rbf_mmd(X=x, Y=y, gammas=alphas, squared=True, n_jobs=40, ret_X_diag=False)
        return np.sum(res, axis=0)

    def _find_window_from_scratch(self, timearray, end_time, win_len_secs, win_len_tol=0.3):
        assert isinstance(timearray, np.ndarray)
        if len(timearray) < 2:
            print("you got a problem")
        assert len(timearray) >= 2
        if timearray[1] < timearray[0] and timearray[0] > 0.0 and timearray[1] > 0.0:
            raise RuntimeError("ERROR: Alert ordering seems off. time1=%f time0=%f" % (timearray[1], timearray[0]))
        tei = np.argmin(np.abs(timearray - end_time))
        start_time = end_time - win_len_secs
        tsi = np.argmin(np.abs(timearray - start_time))
        if tsi >= tei:
            return None, None
        if win_len_tol is None:
            return tsi, tei
        rel_len = (timearray[tei] - timearray[tsi]) / win_len_secs
        if rel_len > 1.0 + win_len_tol or rel_len < 1 - win_len_tol:
            if self.verbose and not self.has_shown_warn:
                self.has_shown_warn = True
                print("INFO: failed to find window within tolerance of %.1f%% ending at %d.. continuing "
                      "(will not show repeated warnings)." % (100 * win_len_tol, int(end_time)))
            return None, None
        return tsi, tei

    def _get_embeddings(self, query_alerts):
        vectors, info, timeids = self.embsrv.get_embeddings(query_alerts)
        return _project(self, vectors), info, timeids

    def _get_oh_encodings(self, query_alerts):
        vectors, info, timeids = self.embsrv.get_oh_encodings(query_alerts)
        return _project(self, vectors), info, timeids

    def _get_static_embeddings(self, query_alerts):
        vectors, info, timeids = self.static_embsrv.get_embeddings(query_alerts)
        return _project(self, vectors), info, timeids

    @_quietly
    def search(self, time_of_interest, window_len, which_alert_to_drop, topk=0, subsample_search=1,
               adapt_window_len=True, alert_hit_list=None):
        stop, tsi, tei, ts, te, window_len, info = _prepare_query_window(
            self, time_of_interest, window_len, None if adapt_window_len else self.win_len_tol,
            2 if which_alert_to_drop is None else 3, subsample_search, adapt_window_len, alert_hit_list)
        if stop:
            return [], info

        window = self.alerts_for_query[tsi:tei + 1]
        if which_alert_to_drop is None:
            query_alerts = window
            info["dropped_alert"] = None
        else:
            drop = tsi + which_alert_to_drop
            if self.verbose:
                print("INFO: removing alert %d (index %d) from query" % (which_alert_to_drop, drop))
            if not tsi <= drop <= tei:
                raise ValueError("ERROR: which_alert_to_drop %d lies outside the query window of %d alerts"
                                 % (which_alert_to_drop, tei - tsi + 1))
            query_alerts = [self.alerts_for_query[i] for i in range(tsi, tei + 1) if i != drop]
            info["dropped_alert"] = self.alerts_for_query[drop]["id"]

        query, _, _ = self._encoding_func(query_alerts)
        if self.verbose:
            print("INFO: Query created with size %s" % str(query.shape))
        if query.shape[0] < 2:
            print("ERROR: Query window size insufficient (< 2 vectors). No search performed.")
            return [], info

        candidates = []
        if self.verbose:
            print("INFO: Searching")
        for k in self.emb_db:
            if self.verbose:
                print("DEBUG: Searching partition %s ..." % k)
            T, E = self.db_time_array[k], self.emb_db[k]
            for t1i, t2i in _candidate_windows(self, k, window_len, ts, te, subsample_search):
                if self.mmd_distance_routine != self._mmd_v2:
                    raise RuntimeError("ERROR: unknown mmd routine")
                res = self._mmd_v2(x=[query], y=[E[t1i:t2i + 1]], alphas=self.mmd_alphas)
                candidates.append((np.squeeze(res[0][0]), k, T[t1i], T[t2i]))
        candidates.sort(key=lambda entry: entry[0])
        if self.verbose:
            print("INFO: Done.")
        if topk > 0:
            return candidates[:topk], info
        return candidates, info

    @_quietly
    def search_drop_each(self, time_of_interest, window_len, subsample_search=1, adapt_window_len=True,
                         alert_hit_list=None):
        stop, tsi, tei, ts, te, window_len, info = _prepare_query_window(
            self, time_of_interest, window_len, self.win_len_tol if adapt_window_len else None, 3,
            subsample_search, adapt_window_len, alert_hit_list)
        if stop:
            return info

        total_num_alerts = len(info["all_window_alerts"])
        if self.verbose:
            print("INFO: Generating embedded queries for all drops...")
        for j in range(total_num_alerts):
            if self.verbose:
                print("INFO: removing alert %d (index %d) of total %d from query" % (j + 1, tsi + j, total_num_alerts))
            query_alerts = [self.alerts_for_query[i] for i in range(tsi, tei + 1) if i != tsi + j]
            this_query_dict = {"id": self.alerts_for_query[tsi + j]["id"]}
            info["dropped_alert_%d" % j] = this_query_dict
            try:
                this_query, info_q, timeids_q = self._encoding_func(query_alerts)
            except ValueError as e:
                print(str(e))
                this_query = None
            if this_query is None or this_query.shape[0] < 2:
                print("ERROR: Query window size insufficient (< 2 vectors). Ignoring this drop.")
                this_query_dict["query_embedding"] = None
                this_query_dict["query_info"] = None
                this_query_dict["query_timeids"] = None
            else:
                if self.verbose:
                    print("INFO: Query created with size %s" % str(this_query.shape))
                this_query_dict["query_embedding"] = this_query
                this_query_dict["query_info"] = info_q
                this_query_dict["query_timeids"] = timeids_q

        mmd_query_distance = [[] for _ in range(total_num_alerts)]
        queries, dropped_ids = [], []
        for j in range(total_num_alerts):
            emb = info["dropped_alert_%d" % j]["query_embedding"]
            if emb is not None:
                queries.append(emb)
                dropped_ids.append(j)
        if not queries:
            print("WARN: No queries found for this task - nothing to do!")
            return {}

        if self.emb_db:
            query_dim = queries[0].shape[-1]
            db_dim = next(iter(self.emb_db.values())).shape[-1]
            if query_dim != db_dim:
                raise RuntimeError("ERROR: Query vs. DB encoding dimensions (%d vs. %d) differ! (wrong cache?)"
                                   % (query_dim, db_dim))
        if self.verbose:
            print("INFO: Searching")

        for k in self.emb_db:
            if self.verbose:
                print("DEBUG: Searching partition %s ..." % k)
            T, E = self.db_time_array[k], self.emb_db[k]
            for t1i, t2i in _candidate_windows(self, k, window_len, ts, te, subsample_search, show_progress=True):
                if self.mmd_distance_routine != self._mmd_v2:
                    raise RuntimeError("ERROR: Unknown mmd_distance_routine")
                mmd_res = np.asarray(self._mmd_v2(queries, [E[t1i:t2i + 1]], self.mmd_alphas)).reshape(-1)
                assert len(mmd_res) == len(dropped_ids)
                for d, r in zip(dropped_ids, mmd_res):
                    mmd_query_distance[d].append((r, k, T[t1i], T[t2i]))
            if self.verbose:
                print("")

        for j in range(total_num_alerts):
            info["dropped_alert_%d" % j]["scores"] = sorted(mmd_query_distance[j], key=lambda entry: entry[0])
        if self.verbose:
            print("INFO: Done.")
        return info


def _parse_args(argv):
    parser = argparse.ArgumentParser(description="Generate an alert cache file for IA search & rank runtime.")
    parser.add_argument("-i", "--inFile", dest="alertfn", required=True, metavar="<json>", default=None,
                        help="json file with alerts")
    parser.add_argument("-o", "--outFile", dest="cachefn", required=True, metavar="<outfn>",
                        help="Cache file to be generated. Can be used with runtime for fast loading.")
    parser.add_argument("-config", "--config", dest="configfn", required=True, metavar="<json>",
                        help="Package config file. ")
    parser.add_argument("-filters", "--filters", dest="staggered_filters", required=True, metavar="<str>",
                        help="Comma-separated filters to stagger alerts by partition (usually by datacenter). "
                             "Filter format: <key>:<value>. Ex.: \"datacenter:east1,datacenter:west2\". "
                             "The value can be '' (will do no filtering)")
    parser.add_argument("-tfield", "--tfield", dest="timefield", required=False, metavar="<str>",
                        default="updateTime", help="Key within an alert carrying timestamp")
    parser.add_argument("-mmd_alphas", "--mmd_alphas", dest="mmd_alphas", required=False, metavar="<str>",
                        default="0.1,0.5", help="Comma-separated alpha values for the MMD")
    parser.add_argument("-pca_dim", "--pca_dim", dest="pca_dim", required=False, metavar="<int>", default=None,
                        help="Activates projection PCA.")
    parser.add_argument("-s", "--silent", dest="silent", required=False, action="store_true",
                        help="Turn off verbosity.")
    return parser.parse_args(argv)


def main(argv=None):
    """Build the embedding database of an alert file and write it to a cache file."""
    args = _parse_args(sys.argv[1:] if argv is None else argv)
    verbose = not args.silent
    with open(args.configfn, "r", encoding="utf-8") as f:
        config = json.load(f)
    mmd_alphas = [float(piece.strip()) for piece in args.mmd_alphas.split(",")]
    pca_dim = None if args.pca_dim is None else int(args.pca_dim)
    EmbeddingSearchRanker(
        embedding_mdl_config=config,
        alertfn=args.alertfn,
        verbose=verbose,
        mmd_alphas=mmd_alphas,
        staggered_filters=args.staggered_filters,
        emb_database_output_cache_file=args.cachefn,
        pca_dim=pca_dim,
        timefield=args.timefield,
    )
    if verbose:
        print("INFO: Completed.")


if __name__ == "__main__":
    main()
