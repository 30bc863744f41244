"""The restricted unpickler: honest NumPy data loads, and files that would make
NumPy read raw bytes as object pointers are refused (each reader that uses it
is tried on such a file in a child process, so a crash cannot end the run)."""
import io
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from tavori_ts_libs.utils.restricted_pickle import NUMPY_GLOBALS, RestrictedUnpickler

ALLOWED = NUMPY_GLOBALS | {("numpy.ma.core", "_mareconstruct"), ("numpy.ma.core", "MaskedArray"),
                           ("numpy", "float64"), ("_codecs", "encode"), ("builtins", "bytes")}
_reconstruct = np.core.multiarray._reconstruct
OBJECT_FIELD = np.dtype([("f", "O")])


def load(data):
    return RestrictedUnpickler(io.BytesIO(data), ALLOWED, "test data").load()


class Reduces:
    """Pickles as ``func(*args)`` with ``state`` set on the result, as a hostile file may."""

    def __init__(self, func, args, state=None):
        self.func, self.args, self.state = func, args, state

    def __reduce__(self):
        return (self.func, self.args) if self.state is None else (self.func, self.args, self.state)


def lying_dtype(fields=None, flags=0):
    """A dtype with an object field whose state says it holds no objects."""
    fields = {"f": (np.dtype("O"), 0)} if fields is None else fields
    return Reduces(np.dtype, ("V8", False, True), (3, "|", None, tuple(fields), fields, 8, 1, flags))


def array_from_bytes(dtype, shape=(1,)):
    return Reduces(_reconstruct, (np.ndarray, (0,), b"b"), (1, shape, dtype, False, b"A" * 8))


DTYPES = [np.dtype("f8"), np.dtype(">i2"), np.dtype("O"), np.dtype("<U5"), np.dtype("M8[ns]"), np.dtype("V8"),
          OBJECT_FIELD, np.dtype([("a", "i4"), ("b", "f8")], align=True),
          np.dtype([(("title", "a"), "i4"), ("b", [("c", "O"), ("d", "S3")])]),
          np.dtype(("i4", (2, 3))), np.dtype([("x", "O", (2,))]),
          np.dtype({"names": ["a"], "formats": ["i8"], "offsets": [8], "itemsize": 24})]


@pytest.mark.parametrize("protocol", [0, 2, 5])
@pytest.mark.parametrize("dtype", DTYPES, ids=str)
def test_honest_dtypes_and_arrays_load(dtype, protocol):
    got = load(pickle.dumps(dtype, protocol=protocol))
    assert got == dtype and got.flags == dtype.flags
    array = np.zeros(3, dtype=dtype)
    if dtype.kind == "O":
        array[:] = ["text", 1, None]
    got = load(pickle.dumps([array, array], protocol=protocol))
    want = pickle.loads(pickle.dumps(array, protocol=protocol))
    assert got[0] is got[1] and got[0].dtype == want.dtype and repr(got[0]) == repr(want)


@pytest.mark.parametrize("protocol", [0, 2, 5])
def test_honest_object_array_masked_array_and_scalar_load(protocol):
    texts = np.array(["a", None, 3.5], dtype=object)
    masked = np.ma.array([1.0, 2.0], mask=[False, True])
    got = load(pickle.dumps((texts, masked, np.float64(2.5)), protocol=protocol))
    assert got[0].tolist() == ["a", None, 3.5]
    assert got[1].mask.tolist() == [False, True] and got[1][0] == 1.0
    assert got[2] == 2.5 and type(got[2]) is np.float64


@pytest.mark.parametrize("payload, match", [
    (array_from_bytes(lying_dtype()), "dtype whose flags or fields NumPy would not give it"),
    (Reduces(np.dtype, ("O8", False, True), (3, "|", None, None, None, 8, 8, 0)), "flags or fields"),
    (lying_dtype({"f": (np.dtype("i8"), 100)}, flags=0), "flags or fields"),  # field outside the item
    (lying_dtype({"f": (np.dtype("O"), 0)}, flags=1), "flags or fields"),  # object flag alone
    (array_from_bytes(OBJECT_FIELD), "fills the object slots of a NumPy array from raw bytes"),
    (Reduces(np.core.numeric._frombuffer, (b"A" * 8, OBJECT_FIELD, (1,), "C")), "object slots of a NumPy array"),
    (Reduces(np.core.multiarray.scalar, (OBJECT_FIELD, b"A" * 8)), "object slots of a NumPy scalar"),
    (Reduces(np.ndarray, ((1,), OBJECT_FIELD, b"A" * 8)), "calls ndarray itself"),
    (Reduces(np.dtype, ("f8", False, False), (3, "<", None, None, None, -1, -1, 1)), "other than a new copy"),
    (Reduces(_reconstruct, (np.ndarray, (0,), b"b")), "without its state"),
    (Reduces(_reconstruct, (np.ndarray, (0,), b"b"), ((1,), np.dtype("f8"), False, b"A" * 8)), "unknown form"),
])
@pytest.mark.parametrize("protocol", [2, 5])
def test_unsafe_numpy_data_is_refused(payload, match, protocol):
    with pytest.raises(pickle.UnpicklingError, match="ERROR: test data .*" + match):
        load(pickle.dumps(payload, protocol=protocol))
    assert np.dtype("f8").flags == 0  # a shared dtype is never changed


def test_state_of_an_existing_array_is_refused():
    # an array of the file, then a second state for it: NumPy would free memory a view may use
    data = pickle.dumps([np.arange(3)], protocol=2)
    data = data[:-2] + pickle.dumps((1, (1,), np.dtype("f8"), False, b"A" * 8), protocol=2)[2:-1] + b"b" + data[-2:]
    with pytest.raises(pickle.UnpicklingError, match="sets the state of an existing NumPy ndarray"):
        load(data)


def test_globals_outside_the_allowed_set_are_refused():
    with pytest.raises(pickle.UnpicklingError, match=r"ERROR: test data refers to (posix|os)\.system, which it "
                                                     r"may not hold$"):
        load(pickle.dumps(Reduces(os.system, ("true",))))
    found = RestrictedUnpickler(io.BytesIO(pickle.dumps(np.float64(1))), lambda m, n: None, "x", "only plain data")
    with pytest.raises(pickle.UnpicklingError, match="x refers to numpy.*: only plain data$"):
        found.load()


# Each reader given a file whose array has an object field that its dtype's
# flags deny: before the checks, touching the loaded array crashed the process.
READERS = {
    "ranker cache": """
        import types
        from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline import (
            embedding_search_ranker as esr)
        path = write({"emb_db": {"p": hostile((1, 1))}, "db_alertid_array": {"p": [0]},
                      "db_time_array": {"p": np.arange(1)}})
        ranker = types.SimpleNamespace(verbose=False)
        esr.EmbeddingSearchRanker._load_emb_db_fom_cache_file(ranker, path)
        print(repr(ranker.emb_db))
    """,
    "joiner collateral": """
        import h5py
        source, fof = os.path.join(folder, "in.h5"), os.path.join(folder, "in.fof")
        with h5py.File(source, "w") as f:
            for key in ["X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"]:
                f.create_dataset(key, data=np.zeros((1, 2)))
            f.create_dataset("trainset_info", data=np.frombuffer(pickle.dumps(hostile((1,))), dtype="uint8"))
        with open(fof, "w") as f:
            f.write(source + "\\n")
        sys.argv = ["feature_file_joiner", "-i", fof, "-o", os.path.join(folder, "pool.h5")]
        from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline import (
            feature_file_joiner)
    """,
    "benchmark file": """
        import bz2
        from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.benchmark_sources import CloudDataset
        with bz2.open(os.path.join(folder, "cloud.pickle.bz2"), "wb") as f:
            pickle.dump({"timestamp": [1.0], "eventtypes": hostile((1,))}, f, protocol=2)
        print(repr(CloudDataset(folder).raw_data_list))
    """,
}
PRELUDE = """
import os, pickle, sys
import numpy as np
folder = sys.argv[1]

class Reduces:
    def __init__(self, func, args, state):
        self.func, self.args, self.state = func, args, state
    def __reduce__(self):
        return self.func, self.args, self.state

def hostile(shape):
    fields = {"f": (np.dtype("O"), 0)}
    dtype = Reduces(np.dtype, ("V8", False, True), (3, "|", None, ("f",), fields, 8, 1, 0))
    return Reduces(np.core.multiarray._reconstruct, (np.ndarray, (0,), b"b"),
                   (1, shape, dtype, False, b"A" * 8))

def write(obj):
    path = os.path.join(folder, "data.pkl")
    with open(path, "wb") as f:
        pickle.dump(obj, f)
    return path

try:
{body}
except pickle.UnpicklingError as err:
    print("refused:", err)
"""


@pytest.mark.parametrize("reader", list(READERS))
def test_readers_refuse_a_dtype_whose_flags_deny_its_objects(reader, tmp_path):
    body = textwrap.indent(textwrap.dedent(READERS[reader]), "    ")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", PRELUDE.replace("{body}", body), str(tmp_path)], env=env,
                         capture_output=True, text=True)
    assert out.returncode == 0, (out.returncode, out.stderr)
    assert out.stdout.splitlines()[-1].startswith("refused: ERROR: ")
    assert "holds a NumPy dtype whose flags or fields NumPy would not give it" in out.stdout
