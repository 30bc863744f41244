"""Inputs the operations take: a Decimal test split, whole-float gap bounds,
a protocol-2 database cache, date-times in collateral objects and a single
feature file whose X and Y row counts differ."""
import datetime
import decimal
import importlib
import pickle
import sys

import numpy as np
import pytest

from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow

PIPELINE = "tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline"
JOINER = PIPELINE + ".feature_file_joiner"


def split_in_halves(tmp_path, monkeypatch):
    train, test = RecordFlow.from_iterable(range(100)).train_test_split(decimal.Decimal("0.5"), seed=4)
    return list(train), list(test)


def host_sequence(tmp_path, monkeypatch):
    jpype = pytest.importorskip("jpype", reason="JPype is not installed")
    from tavori_ts_libs.deps.zolt.data_structures.cross_language import jvm
    if not jpype.isJVMStarted() and not jvm.engine_jar().is_file():
        pytest.skip(f"the engine jar {jvm.engine_jar()} is not built")
    from tavori_ts_libs.deps.zolt.data_structures.cross_language.HostObservationSeq import HostObservationSeq
    seq = HostObservationSeq((np.array([0, 5, 7, 20]), np.zeros(4)), (2.0, 13.0))
    return seq._min_iat, seq._max_iat


def protocol_2_cache(tmp_path, monkeypatch):
    ranker_module = importlib.import_module(PIPELINE + ".embedding_search_ranker")
    cache = tmp_path / "db.pkl"
    database = {"emb_db": {"p": np.ones((3, 2))}, "db_alertid_array": {"p": np.array(["a", "b", "c"])},
                "db_time_array": {"p": np.arange(3)}}
    cache.write_bytes(pickle.dumps(database, protocol=2))
    ranker = object.__new__(ranker_module.EmbeddingSearchRanker)
    ranker.verbose = False
    ranker._load_emb_db_fom_cache_file(str(cache))
    return ranker.emb_db["p"], ranker.db_alertid_array["p"]


def join_one_file(tmp_path, monkeypatch, rows=(3, 3), info=None):
    """The pool file made from one feature file of ``rows`` X and Y training rows."""
    h5py = pytest.importorskip("h5py")
    fea = tmp_path / "a.h5"
    with h5py.File(fea, "w") as f:
        for key in ("X_dev", "X_test", "Y_dev", "Y_test"):
            f.create_dataset(key, data=np.arange(2.0))
        f.create_dataset("X_train", data=np.arange(rows[0] * 2.0).reshape(-1, 2))
        f.create_dataset("Y_train", data=np.arange(rows[1]))
        for key, obj in (info or {}).items():
            f.create_dataset(key, data=np.frombuffer(pickle.dumps(obj), dtype="uint8"))
    fof = tmp_path / "in.fof"
    fof.write_text(str(fea) + "\n")
    pool = tmp_path / "pool.h5"
    monkeypatch.setattr(sys, "argv", ["feature_file_joiner", "-i", str(fof), "-o", str(pool)])
    sys.modules.pop(JOINER, None)
    try:
        importlib.import_module(JOINER)  # the join runs when the module loads
    finally:
        sys.modules.pop(JOINER, None)
    with h5py.File(pool, "r") as f:
        return {key: f[key][()] for key in f.keys()}


DAYS = [datetime.datetime(2024, 1, 1), datetime.datetime(2024, 1, 2, 12, tzinfo=datetime.timezone.utc)]

# call (tmp_path, monkeypatch) -> value, check of the value
CASES = [
    pytest.param(split_in_halves,
                 lambda parts: sorted(parts[0] + parts[1]) == list(range(100)) and 30 < len(parts[1]) < 70,
                 id="flow-split-decimal"),
    pytest.param(host_sequence, lambda iat: iat == (2, 13) and all(type(v) is int for v in iat),
                 id="host-sequence-whole-float-iat"),
    pytest.param(protocol_2_cache, lambda db: db[0].shape == (3, 2) and list(db[1]) == ["a", "b", "c"],
                 id="ranker-protocol-2-cache"),
    pytest.param(lambda t, m: join_one_file(t, m, info={"trainset_info": DAYS}),
                 lambda pool: list(pickle.loads(pool["trainset_info"].tobytes())) == DAYS,
                 id="joiner-datetime-collateral"),
    pytest.param(lambda t, m: join_one_file(t, m, rows=(3, 2)),
                 lambda pool: (pool["X_train"].shape, pool["Y_train"].tolist()) == ((3, 2), [0, 1]),
                 id="joiner-single-input-unequal-rows"),
]


@pytest.mark.parametrize("call, check", CASES)
def test_input_is_taken(tmp_path, monkeypatch, call, check):
    assert check(call(tmp_path, monkeypatch))
