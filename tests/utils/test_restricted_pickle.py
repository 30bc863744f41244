"""The restricted unpickler: honest NumPy data loads, and files that would make
NumPy read raw bytes as object pointers are refused (each reader that uses it
is tried on such a file in a child process, so a crash cannot end the run)."""
import copyreg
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


# A placeholder the file reaches again before its state: as a second reference,
# it would outlive the object built from it and reach the loaded result.
DTYPE_STATE = b"(K\x03X\x01\x00\x00\x00<NNNJ\xff\xff\xff\xffJ\xff\xff\xff\xffK\x00t"
NEW_DTYPE = b"cnumpy\ndtype\nX\x02\x00\x00\x00f8\x89\x88\x87R"


@pytest.mark.parametrize("data", [
    b"\x80\x02(" + NEW_DTYPE + b"q\x03h\x03" + DTYPE_STATE + b"bl.",  # fetched from the memo
    b"\x80\x02(" + NEW_DTYPE + b"2" + DTYPE_STATE + b"bl.",  # duplicated on the stack
], ids=["memo", "dup"])
def test_a_dtype_used_before_its_state_is_refused(data):
    with pytest.raises(pickle.UnpicklingError, match="ERROR: test data uses a NumPy dtype before its state is set"):
        load(data)


# Files of a few dozen bytes that ask for gigabytes.
P2 = b"\x80\x02"
EIGHT_GIB = b"\x8a\x05\x00\x00\x00\x00\x02"  # 2**33
RANGE_2_28 = b"c__builtin__\nrange\nJ\x00\x00\x00\x10\x85R"
HEX_CHAIN = (P2 + b"c_codecs\nencode\nq\x00" + b"h\x00" * 30 + b"X\x08\x00\x00\x00AAAAAAAAX\x06\x00\x00\x00latin1\x86R"
             + b"X\x03\x00\x00\x00hexq\x01\x86R" + b"h\x01\x86R" * 29 + b".")
SIZE_BOMBS = {
    "bytearray of 8 GiB": P2 + b"c__builtin__\nbytearray\n" + EIGHT_GIB + b"\x85R.",
    "bytes of 8 GiB": P2 + b"c__builtin__\nbytes\n" + EIGHT_GIB + b"\x85R.",
    "void of 2 GiB": P2 + b"cnumpy\nvoid\nJ\xff\xff\xff\x7f\x85R.",
    "list of a range": P2 + b"c__builtin__\nlist\n" + RANGE_2_28 + b"\x85R.",
    "set of a range": P2 + b"c__builtin__\nset\n" + RANGE_2_28 + b"\x85R.",
    "array of 2**33 items": P2 + b"cnumpy.core.multiarray\n_reconstruct\ncnumpy\nndarray\n" + EIGHT_GIB
                            + b"\x85C\x01b\x87R(K\x01K\x00\x85" + NEW_DTYPE + DTYPE_STATE + b"b\x89C\x00tb.",
    "30 hex conversions": HEX_CHAIN,
}


@pytest.mark.parametrize("name", list(SIZE_BOMBS))
def test_a_small_file_asking_for_gigabytes_is_refused(in_child, tmp_path, name):
    (tmp_path / "bomb.pkl").write_bytes(SIZE_BOMBS[name])
    out = in_child(f"""
        import io, pickle, resource
        from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.benchmark_sources import _allowed_global
        from tavori_ts_libs.utils.restricted_pickle import RestrictedUnpickler
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with open({str(tmp_path / "bomb.pkl")!r}, "rb") as f:
            try:
                RestrictedUnpickler(f, _allowed_global, "test data").load()
            except pickle.UnpicklingError as err:
                print("refused:", err)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """, memory_gb=3)
    refusal, grown_mib = out.splitlines()[0], out.splitlines()[-1]
    assert refusal.startswith("refused: ERROR: test data asks ") and "MIN_ITEM_BUDGET (65536)" in refusal
    assert int(grown_mib) < 8


class _Stream:
    """A file that can only be read: no position to ask."""

    def __init__(self, data):
        self._data = io.BytesIO(data)
        self.read, self.readline = self._data.read, self._data.readline


@pytest.mark.parametrize("wrap", [io.BytesIO, _Stream], ids=["file", "stream"])
def test_item_budget_follows_the_bytes_read(wrap):
    # list(range(90000)) after a 100,000-byte text loads; without the text it asks too much
    def list_of_range(n, padding=b""):
        return (P2 + padding + b"c__builtin__\nlist\nc__builtin__\nrange\nJ" + n.to_bytes(4, "little")
                + b"\x85R\x85R.")
    allowed = {("builtins", "list"), ("builtins", "range")}
    text = b"X" + (100000).to_bytes(4, "little") + b"a" * 100000 + b"0"
    got = RestrictedUnpickler(wrap(list_of_range(90000, text)), allowed, "test data").load()
    assert got == list(range(90000))
    with pytest.raises(pickle.UnpicklingError, match=r"asks list \(through a range\) for 90000 items after 48 bytes"):
        RestrictedUnpickler(wrap(list_of_range(90000)), allowed, "test data").load()


ARANGE = pickle.dumps(np.arange(3), protocol=2)[:-1]


@pytest.mark.parametrize("data, target", [
    (ARANGE + b"K\x00K\x07s.", "ndarray"),  # SETITEM: arr[0] = 7 after the array was checked
    (ARANGE + b"(K\x00K\x07u.", "ndarray"),  # SETITEMS
    (ARANGE + b"K\x07a.", "ndarray"),  # APPEND
    (ARANGE + b"(K\x07e.", "ndarray"),  # APPENDS
    (b"\x80\x04)(K\x01\x90.", "tuple"),  # ADDITEMS on a tuple
])
def test_items_go_only_into_dicts_lists_and_sets(data, target):
    with pytest.raises(pickle.UnpicklingError, match="ERROR: test data adds items to a %s, which may receive" % target):
        load(data)
    assert load(b"\x80\x04\x8f(K\x01\x90.") == {1} and load(b"\x80\x02]K\x01a.") == [1]


def test_the_state_of_a_named_global_is_never_set():
    # BUILD on a function the file names would set its defaults for the whole process
    data = b"\x80\x02ccopyreg\n_reconstructor\nN}X\x0c\x00\x00\x00__defaults__(K\x01ts\x86b."
    with pytest.raises(pickle.UnpicklingError, match="sets the state of <function _reconstructor"):
        RestrictedUnpickler(io.BytesIO(data), {("copyreg", "_reconstructor")}, "test data").load()
    assert copyreg._reconstructor.__defaults__ is None


HONEST = pickle.dumps({"a": [1, 2.5, "x"], "b": np.arange(3.0), "c": (None, True)}, protocol=2)


@pytest.mark.parametrize("cut", [3, 10, 100, len(HONEST) - 2])  # met as EOFError, struct.error, IndexError, EOFError
def test_a_pickle_cut_short_is_an_unpickling_error(cut):
    with pytest.raises(pickle.UnpicklingError, match="test data"):
        load(HONEST[:cut])
