"""Incident-alert embedding search ranker: ranking of a planted incident,
window finding, the database cache and its guards, and the command line."""
import importlib
import inspect
import json
import os
import pickle
import subprocess
import sys
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

MODULE = "tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.embedding_search_ranker"
esr = importlib.import_module(MODULE)
EmbeddingSearchRanker = esr.EmbeddingSearchRanker

CONFIG = {"window_secs": 600, "unused_key": 1}
SPLIT = dict(query_constraints="datacenter:west", staggered_filters="datacenter:east")
EAST = "{'datacenter': 'east'}"


def ranker(alert_file, **kwargs):
    kwargs.setdefault("verbose", False)
    return EmbeddingSearchRanker(kwargs.pop("config", CONFIG), alert_file, **kwargs)


def overlaps(entry, span):
    return entry[2] <= span[1] and entry[3] >= span[0]


def test_planted_pattern_ranks_first(alert_log, alert_file, capsys):
    r = ranker(alert_file, **SPLIT)
    ranking, info = r.search(alert_log.query[1], alert_log.query[1] - alert_log.query[0], None)
    assert capsys.readouterr().out == ""
    assert len(ranking) > 50
    assert ranking[0][1] == EAST and overlaps(ranking[0], alert_log.planted)
    assert [e[0] for e in ranking] == sorted(e[0] for e in ranking)
    assert len(info["all_window_alerts"]) == 6 and info["dropped_alert"] is None
    assert r.search(alert_log.query[1], 300, None, topk=3)[0] == ranking[:3]


def test_drop_each_ranks_planted_pattern_first_for_every_drop(alert_log, alert_file):
    r = ranker(alert_file, **SPLIT)
    info = r.search_drop_each(alert_log.query[1], alert_log.query[1] - alert_log.query[0])
    drops = [info["dropped_alert_%d" % j] for j in range(6)]
    assert [d["id"] for d in drops] == info["all_window_alerts"]
    for d in drops:
        assert d["query_embedding"].shape == (5, 16)
        assert overlaps(d["scores"][0], alert_log.planted)
    # every drop is scored against the same windows
    assert len({frozenset(e[1:] for e in d["scores"]) for d in drops}) == 1


def test_verbose_search_lines(alert_log, alert_file, capsys):
    r = ranker(alert_file, **SPLIT)
    r.verbose = True
    r.search(alert_log.query[1] + 10, 290, 0, subsample_search=2)
    out = capsys.readouterr().out.splitlines()
    assert out[:4] == ["INFO: Adjusting window_len to 300.0 (0.08 hrs), to match query length found, per user option.",
                       "WARN: running search with subsampling factor 2",
                       "INFO: removing alert 0 (index 40) from query",
                       "INFO: Query created with size (5, 16)"]
    assert out[-1] == "INFO: Done." and "DEBUG: Searching partition %s ..." % EAST in out


def test_defaults_and_filtered_server_settings(alert_file):
    r = ranker(alert_file, verbose=True)
    assert r.mmd_distance_routine == EmbeddingSearchRanker._mmd_v2
    assert r._encoding_func == r._get_embeddings and r.static_embsrv is None
    assert (r.win_len_tol, r.timefield, r.encoder_version, r.pca, r.pca_dim) == (0.3, "updateTime", "v2", None, None)
    assert r.embsrv.window_secs == 600 and r.embsrv.verbose is True
    assert list(r.emb_db) == ["{'__ALL__': None}"]
    assert r.alerts_mastercopy is not r.alerts_for_query


def test_ranker_class_defines_only_its_own_methods():
    methods = [name for name, value in vars(EmbeddingSearchRanker).items()
               if inspect.isfunction(value) or isinstance(value, staticmethod)]
    assert methods == ["__init__", "_filter_argdict", "_init_database", "_setup_query_constraints", "_dump_emb_db",
                       "_load_emb_db_fom_cache_file", "_filter_stack_embed_alerts", "_load_alerts", "_mmd_v2",
                       "_find_window_from_scratch", "_get_embeddings", "_get_oh_encodings",
                       "_get_static_embeddings", "search", "search_drop_each"]


def test_filter_argdict_keeps_signature_order():
    def f(a, b, c, *, d=0):
        pass
    assert list(EmbeddingSearchRanker._filter_argdict({"c": 3, "x": 9, "a": 1, "d": 4}, f).items()) == \
        [("a", 1), ("c", 3)]


@pytest.mark.parametrize("kwargs,error,match", [
    (dict(emb_database_output_cache_file="o", emb_database_input_cache_file="i"), ValueError,
     "only one of the cache file options"),
    (dict(mmd_lib_version="v1"), AttributeError, "mmd_lib_version 'v1' is not available"),
    (dict(experimental_static_emb_config={}), ValueError, "unknown experimental mode None"),
    (dict(query_constraints="datacenter:nowhere"), ValueError, "no alerts left after filtering"),
    (dict(query_constraints="datacenter"), ValueError, "unpack"),
])
def test_constructor_refusals(alert_file, kwargs, error, match):
    with pytest.raises(error, match=match):
        ranker(alert_file, **kwargs)


@pytest.mark.parametrize("version", ["v2", "v3", "", "V1"])
def test_every_mmd_lib_version_but_v1_selects_mmd_v2(alert_file, version):
    assert ranker(alert_file, mmd_lib_version=version).mmd_distance_routine == EmbeddingSearchRanker._mmd_v2


def test_v1_selects_the_rankers_own_mmd_v1_where_a_subclass_has_one(alert_log, alert_file):
    class WithV1(EmbeddingSearchRanker):
        @staticmethod
        def _mmd_v1(x, y, alphas):
            return np.zeros((len(x), len(y)))

    r = WithV1(CONFIG, alert_file, verbose=False, mmd_lib_version="v1", **SPLIT)
    assert r.mmd_distance_routine == WithV1._mmd_v1
    # the searches score with _mmd_v2 alone
    with pytest.raises(RuntimeError, match="unknown mmd routine"):
        r.search(alert_log.query[1], alert_log.query[1] - alert_log.query[0], None)


@pytest.mark.parametrize("times,end,length,tol,want", [
    ([100, 110, 120, 130], 130, 20, 0.3, (1, 3)),
    ([100, 110, 120, 130], 125, 15, None, (1, 2)),
    ([100, 110, 120, 130], 125, 5, None, (None, None)),
    ([100, 110], 110, 5, 0.3, (None, None)),
    ([100, 110], 110, 5, None, (0, 1)),
    ([100, 110, 120, 130], 130, 16, 0.25, (1, 3)),
    ([100, 110, 120, 130], 130, 40, 0.25, (0, 3)),
    ([100, 110, 120, 130], 200, 500, 0.3, (None, None)),
    ([100, 110, 120, 130], 200, 500, None, (0, 3)),
    ([5.0, 0.0, 10.0], 10, 20, None, (1, 2)),
])
def test_find_window_from_scratch(alert_file, times, end, length, tol, want):
    r = ranker(alert_file)
    assert r._find_window_from_scratch(np.array(times), end, length, win_len_tol=tol) == want


def test_find_window_refuses_descending_start(alert_file):
    with pytest.raises(RuntimeError, match=r"time1=100\.000000 time0=110\.000000"):
        ranker(alert_file)._find_window_from_scratch(np.array([110, 100, 120]), 120, 10)


def test_mmd_v2_sums_kernels_and_checks_arguments():
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=(4, 3)), rng.normal(size=(5, 3))
    from tavori_ts_libs._compat.mmd import rbf_mmd
    want = rbf_mmd([x], [y], [0.1])[0] + rbf_mmd([x], [y], [0.5])[0]
    np.testing.assert_allclose(EmbeddingSearchRanker._mmd_v2([x], [y], [0.1, 0.5]), want)
    for bad in [([], [y]), ((x,), [y]), ([x[0]], [y])]:
        with pytest.raises(AssertionError):
            EmbeddingSearchRanker._mmd_v2(*bad, [0.5])


@pytest.mark.parametrize("subsample, same_as", [(-1, 1), (-7, 1), (True, 1), (np.int64(2), 2),
                                                (float("inf"), 1), (float("nan"), 1)])
def test_subsample_steps_a_partition_only_when_it_holds_ten_times_the_factor(alert_log, alert_file,
                                                                              subsample, same_as):
    r = ranker(alert_file, **SPLIT)
    end, length = alert_log.query[1], alert_log.query[1] - alert_log.query[0]
    assert r.search(end, length, None, subsample_search=subsample) == \
        r.search(end, length, None, subsample_search=same_as)
    scores = [{k: d["scores"] for k, d in r.search_drop_each(end, length, subsample_search=s).items()
               if k.startswith("dropped_alert_")} for s in (subsample, same_as)]
    assert scores[0] == scores[1] and scores[0]


def test_subsample_steps_only_large_partitions(alert_log, alert_file):
    r = ranker(alert_file, **SPLIT)
    end, length = alert_log.query[1], alert_log.query[1] - alert_log.query[0]
    every, halved = (r.search(end, length, None, subsample_search=s)[0] for s in (1, 2))
    assert 0 < len(halved) < len(every)


@pytest.mark.parametrize("subsample, error", [
    (0, ZeroDivisionError), (1.5, TypeError), (2.0, TypeError), (np.float64(3.0), TypeError), ("2", TypeError),
    (None, TypeError), (Decimal(2), TypeError), (Decimal("1.5"), TypeError), (Fraction(3), TypeError),
    (Fraction(3, 2), TypeError),
])
def test_subsample_that_cannot_step_fails_where_the_partition_is_stepped(alert_log, alert_file, capsys,
                                                                         subsample, error):
    r = ranker(alert_file, **SPLIT)
    with pytest.raises(error):
        r.search(alert_log.query[1], 300, None, subsample_search=subsample)
    with pytest.raises(error):
        r.search_drop_each(alert_log.query[1], 300, subsample_search=subsample)
    # a search that stops before the database is searched does so as with any factor
    t = alert_log.query[0] + 2 * 60
    assert r.search(t, 120, 0, subsample_search=subsample) == ([], {})
    assert r.search_drop_each(t, 120, subsample_search=subsample) == {}
    assert capsys.readouterr().out.count("Insufficient number of alerts found within the requested window (2)") == 2
    assert r.search(alert_log.query[1], 300, None, alert_hit_list=[], subsample_search=subsample)[0] == []


def test_search_stops_on_small_window_and_missing_hits(alert_log, alert_file, capsys):
    r = ranker(alert_file, **SPLIT)
    t = alert_log.query[0] + 2 * 60
    assert r.search(t, 120, None) != ([], {})
    assert r.search(t, 120, 0) == ([], {})
    assert "Insufficient number of alerts found within the requested window (2)" in capsys.readouterr().out
    assert r.search(alert_log.query[1], 300, None, alert_hit_list=[]) == \
        ([], {"all_window_alerts": r.search(alert_log.query[1], 300, None)[1]["all_window_alerts"]})
    assert "BAILING OUT" in capsys.readouterr().out


def test_pca_with_fewer_vectors_than_dimensions(alert_log, tmp_path):
    # five alerts: fewer database vectors than embedding dimensions (16)
    few = [a for a in alert_log.alerts if a["summary"] == "volume detached"] + \
        [a for a in alert_log.alerts if a["service"] != "storage"][:3]
    path = alert_log.write(tmp_path / "few.json", few)
    r = ranker(path, pca_dim=3)
    assert r.pca.n_components == 5 and r.emb_db["{'__ALL__': None}"].shape == (5, 3)
    with pytest.raises(ValueError, match="pca_dim 6 needs at least 6 database vectors"):
        ranker(path, pca_dim=6)


@pytest.mark.parametrize("mode,config", [
    (esr.EXP_ONE_HOT_ENCODINGS, None),
    (esr.EXP_STATIC_EMBEDDINGS, {"embedding_dim": 8}),
])
def test_experimental_modes_project_queries_like_the_database(alert_log, alert_file, mode, config):
    r = ranker(alert_file, pca_dim=4, experimental_operating_mode=mode, experimental_static_emb_config=config,
               **SPLIT)
    assert r.emb_db[EAST].shape[1] == 4
    assert r._encoding_func(r.alerts_for_query[:5])[0].shape == (5, 4)
    info = r.search_drop_each(alert_log.query[1], 300)
    assert len(info["dropped_alert_0"]["scores"]) > 0


def test_partitions_out_of_time_order_are_refused(alert_file):
    r = ranker(alert_file)

    def descending(alerts):
        v, info, times = r.embsrv.get_embeddings(alerts)
        return v, info, times[::-1].copy()

    r._encoding_func = descending
    with pytest.raises(ValueError, match="not in ascending order"):
        r._filter_stack_embed_alerts(None, r.alerts_mastercopy)


# ---- database cache -------------------------------------------------------

def test_cache_round_trip_with_projection(alert_log, alert_file, tmp_path, capsys):
    cache = str(tmp_path / "db.pkl")
    kw = dict(query_constraints="datacenter:west", staggered_filters="datacenter:east,datacenter:west")
    first = ranker(alert_file, pca_dim=5, emb_database_output_cache_file=cache, verbose=True, **kw)
    assert "INFO: Saved database file in %s. This file" % cache in capsys.readouterr().out
    second = ranker(alert_file, emb_database_input_cache_file=cache, query_constraints="datacenter:west")
    assert list(second.emb_db) == list(first.emb_db) == [EAST, "{'datacenter': 'west'}"]
    for k in first.emb_db:
        np.testing.assert_array_equal(second.emb_db[k], first.emb_db[k])
        np.testing.assert_array_equal(second.db_time_array[k], first.db_time_array[k])
        np.testing.assert_array_equal(second.db_alertid_array[k], first.db_alertid_array[k])
    assert second.alerts_for_db == first.alerts_for_db and second.pca_dim == 5
    q = first.alerts_for_query[:6]
    np.testing.assert_allclose(second._encoding_func(q)[0], first._encoding_func(q)[0])
    assert second.search(alert_log.query[1], 300, None) == first.search(alert_log.query[1], 300, None)


@pytest.mark.parametrize("as_path", [os.fsencode], ids=["bytes"])
def test_cache_written_and_read_through_a_path_of_any_kind(alert_file, tmp_path, as_path):
    cache = as_path(str(tmp_path / "db.pkl"))
    first = ranker(alert_file, emb_database_output_cache_file=cache)
    second = ranker(alert_file, emb_database_input_cache_file=cache)
    assert list(second.emb_db) == list(first.emb_db) and second.emb_db
    for k in first.emb_db:
        np.testing.assert_array_equal(second.emb_db[k], first.emb_db[k])


def test_cache_written_into_an_open_descriptor(alert_file, tmp_path, capsys):
    # a descriptor is written in place (and closed, as open() does); it cannot be replaced by name
    fd = os.open(tmp_path / "db.pkl", os.O_WRONLY | os.O_CREAT)
    first = ranker(alert_file, emb_database_output_cache_file=fd, verbose=True)
    with pytest.raises(OSError):
        os.fstat(fd)
    assert f"INFO: Saved database file in {fd}." in capsys.readouterr().out
    second = ranker(alert_file, emb_database_input_cache_file=str(tmp_path / "db.pkl"))
    assert list(second.emb_db) == list(first.emb_db) and second.emb_db


CACHE_KEYS = ["emb_db", "pca", "db_alertid_array", "db_time_array", "alerts_for_db", "info_db", "timeids_db",
              "pca_dim"]


def test_cache_file_holds_the_eight_keys(alert_file, tmp_path):
    cache = tmp_path / "db.pkl"
    r = ranker(alert_file, emb_database_output_cache_file=str(cache), staggered_filters="datacenter:east")
    with open(cache, "rb") as f:
        database = pickle.load(f)
    assert list(database) == CACHE_KEYS
    assert database["alerts_for_db"] == r.alerts_for_db and database["pca"] is None


def test_cache_of_the_three_required_keys_loads(alert_log, alert_file, tmp_path):
    built = ranker(alert_file, staggered_filters="datacenter:east")
    cache = tmp_path / "three.pkl"
    with open(cache, "wb") as f:
        pickle.dump({key: getattr(built, key) for key in ("emb_db", "db_alertid_array", "db_time_array")}, f)
    r = ranker(alert_file, emb_database_input_cache_file=str(cache), pca_dim=3, **SPLIT)
    assert list(r.emb_db) == [EAST] and r.pca is None and r.pca_dim == 3
    assert r.alerts_for_db == r.alerts_mastercopy
    assert r.search(alert_log.query[1], 300, None) == built.search(alert_log.query[1], 300, None)


def test_cache_loads_after_the_alert_file_grew(alert_log, tmp_path):
    # a cache built from yesterday's alerts serves today's queries
    cache = str(tmp_path / "db.pkl")
    older = alert_log.write(tmp_path / "older.json", alert_log.alerts[:-20])
    built = ranker(older, emb_database_output_cache_file=cache, staggered_filters="datacenter:east")
    grown = alert_log.write(tmp_path / "grown.json")
    r = ranker(grown, emb_database_input_cache_file=cache, config={"window_secs": 900}, **SPLIT)
    assert len(r.alerts_mastercopy) == len(alert_log.alerts)
    np.testing.assert_array_equal(r.emb_db[EAST], built.emb_db[EAST])


def test_interrupted_cache_write_keeps_the_old_cache(alert_file, tmp_path, monkeypatch):
    cache = tmp_path / "db.pkl"
    ranker(alert_file, emb_database_output_cache_file=str(cache))
    before = cache.read_bytes()

    def killed(obj, f):
        f.write(pickle.dumps(obj)[:100])
        raise KeyboardInterrupt

    monkeypatch.setattr(esr.pickle, "dump", killed)
    with pytest.raises(KeyboardInterrupt):
        ranker(alert_file, emb_database_output_cache_file=str(cache), staggered_filters="datacenter:east")
    assert cache.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["alerts.json", "db.pkl"]


@pytest.mark.parametrize("damage, match", [
    (lambda db: db.update(emb_db=list(db["emb_db"].values())), "must be dictionaries"),
    (lambda db: db["db_time_array"].update(other=np.arange(3)), "different partitions"),
    (lambda db: db["emb_db"].update({EAST: db["emb_db"][EAST][:5]}), r"shape \(5, 16\)"),
    (lambda db: db["emb_db"].update({EAST: db["emb_db"][EAST][:, 0]}), "shape"),
])
def test_cache_with_partitions_that_do_not_fit_is_refused(alert_file, tmp_path, damage, match):
    cache = str(tmp_path / "db.pkl")
    ranker(alert_file, emb_database_output_cache_file=cache, staggered_filters="datacenter:east")
    with open(cache, "rb") as f:
        database = pickle.load(f)
    damage(database)
    with open(cache, "wb") as f:
        pickle.dump(database, f)
    with pytest.raises(ValueError, match="database cache .*db.pkl is malformed: .*" + match):
        ranker(alert_file, emb_database_input_cache_file=cache)


def test_cache_tables_listing_the_partitions_in_another_order_load(alert_log, alert_file, tmp_path):
    cache = str(tmp_path / "db.pkl")
    built = ranker(alert_file, emb_database_output_cache_file=cache, staggered_filters="datacenter:east,summary:disk")
    with open(cache, "rb") as f:
        database = pickle.load(f)
    database["db_time_array"] = dict(reversed(list(database["db_time_array"].items())))
    with open(cache, "wb") as f:
        pickle.dump(database, f)
    r = ranker(alert_file, emb_database_input_cache_file=cache, **SPLIT)
    assert r.search(alert_log.query[1], 300, None) == built.search(alert_log.query[1], 300, None)


def test_cache_cut_short_is_an_unpickling_error(alert_file, tmp_path):
    cache = tmp_path / "db.pkl"
    ranker(alert_file, emb_database_output_cache_file=str(cache), staggered_filters="datacenter:east")
    cache.write_bytes(cache.read_bytes()[:-40])
    with pytest.raises(pickle.UnpicklingError, match="database cache"):
        ranker(alert_file, emb_database_input_cache_file=str(cache))


class _Payload:
    def __reduce__(self):
        return (open, (os.devnull + "_never", "w"))


def test_cache_is_read_through_a_restricted_unpickler(alert_file, tmp_path):
    cache = tmp_path / "evil.pkl"
    with open(cache, "wb") as f:
        pickle.dump({"emb_db": _Payload(), "db_alertid_array": {}, "db_time_array": {}}, f)
    with pytest.raises(pickle.UnpicklingError, match="open, which it may not hold"):
        ranker(alert_file, emb_database_input_cache_file=str(cache))
    assert not os.path.exists(os.devnull + "_never")


# ---- module set-up ---------------------------------------------------------

def test_module_load_leaves_warnings_and_path_alone(alert_log, alert_file):
    before_filters, before_path = list(warnings.filters), list(sys.path)
    importlib.reload(esr)
    assert warnings.filters == before_filters and sys.path == before_path
    assert esr.RuntimeWindowedAEServer.__module__ == MODULE.rsplit(".", 1)[0] + ".runtime_windowed_ae_server"
    r = esr.EmbeddingSearchRanker(CONFIG, alert_file, verbose=False, **SPLIT)
    original = r.embsrv.get_embeddings

    def noisy(alerts):
        warnings.warn("encoder warning", UserWarning)
        return original(alerts)

    r.embsrv.get_embeddings = noisy
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        r.search(alert_log.query[1], 300, None)
        assert seen == []
        noisy(r.alerts_for_query[:3])
        assert [str(w.message) for w in seen] == ["encoder warning"]


USER_SCRIPTS = {
    "runtime_windowed_ae_server": "from {pkg}.runtime_windowed_ae_server import RuntimeWindowedAEServer as Base\n"
                                  "class RuntimeWindowedAEServer(Base):\n    pass\n",
    "runtime_static_ae_server": "from {pkg}.runtime_static_ae_server import RuntimeStaticAEServer as Base\n"
                                "class RuntimeStaticAEServer(Base):\n    pass\n",
    "velmor_features_cli_runner": "def filter_alerts(alerts, constraints, verbose=False):\n"
                                  "    return [a for a in alerts if a['datacenter'] == constraints['datacenter']]\n",
}
SIBLINGS_SEEN = ("import sys, importlib\n"
                 "for name in sys.argv[2:]:\n    sys.modules[name] = None\n"
                 "m = importlib.import_module(sys.argv[1])\n"
                 "print([m.RuntimeWindowedAEServer.__module__, m.RuntimeStaticAEServer.__module__, "
                 "m.filter_alerts.__module__])")


@pytest.mark.parametrize("blocked", [(), tuple(USER_SCRIPTS)], ids=["user's own", "none importable"])
def test_sibling_scripts_are_the_top_level_modules_else_the_bundled_ones(tmp_path, blocked):
    package = MODULE.rsplit(".", 1)[0]
    for name, text in USER_SCRIPTS.items():
        (tmp_path / (name + ".py")).write_text(text.format(pkg=package))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path)] + [p for p in sys.path if p]))
    out = subprocess.run([sys.executable, "-c", SIBLINGS_SEEN, MODULE] + list(blocked), env=env,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    want = [package + "." + name for name in USER_SCRIPTS] if blocked else list(USER_SCRIPTS)
    assert eval(out.stdout) == want


def test_missing_mmd_package_stops_the_load_with_instructions():
    code = ("import sys; sys.modules['mmd'] = None; sys.modules['tavori_ts_libs._compat.mmd'] = None\n"
            "try:\n    __import__(sys.argv[1])\nexcept RuntimeError as e:\n    print(repr(str(e)))")
    out = subprocess.run([sys.executable, "-c", code, MODULE], capture_output=True, text=True)
    lines = eval(out.stdout).splitlines(keepends=True)
    assert lines[0] == "MMD Support code needs to be installed. Follow these steps:\n"
    assert len(lines) == 5 and all(line.startswith("* ") and line.endswith("\n") for line in lines[1:])
    assert "-fopenmpi" in lines[3]


def test_alert_file_is_read_as_utf8(tmp_path):
    path = tmp_path / "utf8.json"
    path.write_text(json.dumps([{"id": "Ü✓", "updateTime": {"epoch_time": 1}}], ensure_ascii=False),
                    encoding="utf-8")
    code = "import importlib, sys; m = importlib.import_module(sys.argv[1]); " \
           "print(m.EmbeddingSearchRanker._load_alerts(sys.argv[2])[0]['id'] == '\\u00dc\\u2713')"
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")  # ASCII default
    out = subprocess.run([sys.executable, "-c", code, MODULE, str(path)], env=env, capture_output=True, text=True)
    assert out.stdout.strip() == "True", out.stderr


# ---- command line ------------------------------------------------------------

def write_config(tmp_path):
    path = tmp_path / "config.json"
    path.write_text(json.dumps(CONFIG))
    return str(path)


@pytest.mark.parametrize("program", [["-m", MODULE], [esr.__file__]], ids=["module", "file"])
def test_command_line_builds_a_cache_from_another_directory(alert_log, alert_file, tmp_path, program):
    cache = tmp_path / "cache.pkl"
    cmd = [sys.executable] + program + [
        "-i", alert_file, "--outFile", str(cache), "-config", write_config(tmp_path), "--filters", "datacenter:east",
        "-mmd_alphas", " 0.2 , 1", "--pca_dim", "8"]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run(cmd, cwd=tmp_path, env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.rstrip().endswith("INFO: Completed.")
    r = ranker(alert_file, emb_database_input_cache_file=str(cache), **SPLIT)
    assert list(r.emb_db) == [EAST] and r.pca_dim == 8 and r.emb_db[EAST].shape[1] == 8
    assert overlaps(r.search(alert_log.query[1], 300, None)[0][0], alert_log.planted)


def test_command_line_arguments(alert_file, tmp_path, monkeypatch, capsys):
    seen = {}

    class Recorder:
        def __init__(self, **kwargs):
            seen.update(kwargs)

    monkeypatch.setattr(esr, "EmbeddingSearchRanker", Recorder)
    base = ["-i", alert_file, "-o", "c.pkl", "-config", write_config(tmp_path), "-filters", ""]
    esr.main(base + ["-s"])
    assert capsys.readouterr().out == ""
    assert seen == dict(embedding_mdl_config=CONFIG, alertfn=alert_file, verbose=False, mmd_alphas=[0.1, 0.5],
                        staggered_filters="", emb_database_output_cache_file="c.pkl", pca_dim=None,
                        timefield="updateTime")
    esr.main(base + ["--mmd_alphas", " 0.2 , 1", "-pca_dim", "8", "-tfield", "seenTime"])
    assert capsys.readouterr().out == "INFO: Completed.\n"
    assert (seen["mmd_alphas"], seen["pca_dim"], seen["timefield"], seen["verbose"]) == ([0.2, 1.0], 8, "seenTime",
                                                                                         True)
    with pytest.raises(ValueError):
        esr.main(base + ["-mmd_alphas", "0.1,,0.5"])
    with pytest.raises(SystemExit) as stop:
        esr.main(base[2:])
    assert stop.value.code == 2
