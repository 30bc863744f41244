"""HDF5 feature-file joiner: runs at import on the process's arguments, and as main(argv)."""
import importlib
import importlib.util
import os
import pickle
import sys

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

MODULE = "tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.feature_file_joiner"
APPEND = ["X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"]


def write_fea(path, rows=(10, 3, 2), width=4, offset=0, missing=(), info=None, extra=None):
    """A feature file: X of ``width`` columns and 1-D Y per split, rows numbered from ``offset``."""
    with h5py.File(path, "w") as f:
        for split, n in zip(("train", "dev", "test"), rows):
            ids = np.arange(offset, offset + n)
            if "X_" + split not in missing:
                f.create_dataset("X_" + split, data=np.repeat(ids[:, None], width, axis=1) * 1.0)
            if "Y_" + split not in missing:
                f.create_dataset("Y_" + split, data=ids)
        for key, obj in (info or {}).items():
            f.create_dataset(key, data=np.frombuffer(pickle.dumps(obj), dtype="uint8"))
        for key, data in (extra or {}).items():
            f.create_dataset(key, data=data)
    return str(path)


def write_fof(path, paths):
    path.write_text("".join("  %s \n" % p for p in paths))
    return str(path)


def read_pool(path):
    with h5py.File(path, "r") as f:
        return {k: f[k][()] for k in f.keys()}, {k: f[k].maxshape for k in f.keys()}


def unpickled(data):
    return pickle.loads(data.tobytes())


@pytest.fixture
def load_joiner(monkeypatch):
    """Load the module afresh with the given command-line arguments; returns the module."""
    def load(*args):
        monkeypatch.setattr(sys, "argv", ["feature_file_joiner"] + list(args))
        sys.modules.pop(MODULE, None)
        return importlib.import_module(MODULE)
    yield load
    sys.modules.pop(MODULE, None)


@pytest.fixture
def joiner(load_joiner, tmp_path):
    """The module, loaded with a small join of its own."""
    fof = write_fof(tmp_path / "boot.fof", [write_fea(tmp_path / "boot.h5", rows=(1, 1, 1))])
    return load_joiner("-i", fof, "-o", str(tmp_path / "boot_pool.h5"))


def test_import_runs_the_join_on_the_process_arguments(load_joiner, tmp_path, capsys):
    src = write_fea(tmp_path / "a.h5", info={"trainset_info": [1, 2, 3] * 2},
                    extra={"feature_names": np.array([b"a", b"b"])})
    out = tmp_path / "pool.h5"
    module = load_joiner("-i", write_fof(tmp_path / "in.fof", [src]), "--o", str(out))
    assert module.append_keys == APPEND
    assert module.collateral_keys == ["trainset_info", "devset_info", "testset_info"]
    data, maxshape = read_pool(out)
    with h5py.File(src, "r") as f:
        for key in APPEND + ["feature_names"]:
            np.testing.assert_array_equal(data[key], f[key][()])
            assert data[key].dtype == f[key].dtype
    assert maxshape["X_train"] == (None, 4) and maxshape["Y_dev"] == (None,)
    assert maxshape["feature_names"] == (2,)
    info = unpickled(data["trainset_info"])
    assert isinstance(info, np.ndarray) and info.tolist() == [1, 2, 3] * 2
    assert capsys.readouterr().out.splitlines() == [
        "INFO: Processing input file %s" % src,
        "WARN: Could not find any content for collateral info key=devset_info SKIPPING "
        "(check the source files)",
        "WARN: Could not find any content for collateral info key=testset_info SKIPPING "
        "(check the source files)",
        "INFO: Created a pool file with X_train shape=(10, 4)",
    ]


@pytest.mark.parametrize("args, code", [([], 2), (["-i", "x.fof"], 2), (["--help"], 0),
                                        (["-i", "a", "-o", "b", "--bogus"], 2)])
def test_command_line_errors_open_no_file(load_joiner, tmp_path, monkeypatch, args, code):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(SystemExit) as stop:
        load_joiner(*args)
    assert stop.value.code == code
    assert os.listdir(tmp_path) == []


def test_rows_are_appended_in_input_order(joiner, tmp_path, capsys):
    a = write_fea(tmp_path / "a.h5", rows=(10, 3, 2), info={"devset_info": np.arange(3)})
    b = write_fea(tmp_path / "b.h5", rows=(5, 0, 1), offset=100,
                  info={"devset_info": np.arange(3, 5), "testset_info": np.array([7])},
                  extra={"only_later": np.ones(2)})
    out = str(tmp_path / "pool.h5")
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [a, b]), "-o", out])
    data, _ = read_pool(out)
    np.testing.assert_array_equal(data["Y_train"], list(range(10)) + list(range(100, 105)))
    np.testing.assert_array_equal(data["X_train"][:, 0], data["Y_train"])
    assert data["X_dev"].shape == (3, 4)
    np.testing.assert_array_equal(data["Y_test"], [0, 1, 100])
    assert "only_later" not in data
    # the collateral keys go on past the missing "trainset_info"
    np.testing.assert_array_equal(unpickled(data["devset_info"]), np.arange(5))
    np.testing.assert_array_equal(unpickled(data["testset_info"]), [7])
    assert "trainset_info" not in data
    assert capsys.readouterr().out.splitlines()[-4:] == [
        "INFO: Processing input file %s" % a,
        "INFO: Processing input file %s" % b,
        "WARN: Could not find any content for collateral info key=trainset_info SKIPPING "
        "(check the source files)",
        "INFO: Created a pool file with X_train shape=(15, 4)",
    ]


def test_skipped_first_input_and_copied_members(joiner, tmp_path, capsys):
    bad = write_fea(tmp_path / "bad.h5", width=9, missing=("X_dev", "Y_test"),
                    extra={"names": np.arange(9)})
    a = write_fea(tmp_path / "a.h5", rows=(2, 2, 2), width=3,
                  info={"trainset_info": np.arange(2)}, extra={"names": np.arange(3)})
    out = str(tmp_path / "pool.h5")
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [bad, a]), "-o", out])
    assert capsys.readouterr().out.splitlines()[0] == (
        "WARN: Skipping %s due to missing key X_dev" % bad)
    data, maxshape = read_pool(out)
    assert maxshape["X_train"] == (None, 3)
    np.testing.assert_array_equal(data["names"], np.arange(3))
    # the first input's collateral dataset is stored again as a pickled array
    assert isinstance(unpickled(data["trainset_info"]), np.ndarray)


def test_one_dimensional_x_prints_a_one_item_shape(joiner, tmp_path, capsys):
    with h5py.File(tmp_path / "flat.h5", "w") as f:
        for key in APPEND:
            f.create_dataset(key, data=np.arange(3))
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [tmp_path / "flat.h5"]),
                 "-o", str(tmp_path / "pool.h5")])
    assert capsys.readouterr().out.splitlines()[-1] == (
        "INFO: Created a pool file with X_train shape=(3,)")


# --- failures leave an earlier pool file as it was ---

@pytest.fixture
def old_pool(tmp_path):
    path = tmp_path / "pool.h5"
    path.write_bytes(b"earlier pool file")
    return path


def assert_untouched(old_pool):
    assert old_pool.read_bytes() == b"earlier pool file"
    assert sorted(p.name for p in old_pool.parent.iterdir() if p.name.endswith(".tmp")) == []


def test_interrupted_join_keeps_the_old_file(joiner, tmp_path, old_pool, monkeypatch):
    a = write_fea(tmp_path / "a.h5")
    b = write_fea(tmp_path / "b.h5")
    real_file = h5py.File

    def interrupt_on_second(name, mode="r", *args, **kwargs):
        if str(name) == b:
            raise KeyboardInterrupt
        return real_file(name, mode, *args, **kwargs)

    monkeypatch.setattr(joiner.h5py, "File", interrupt_on_second)
    with pytest.raises(KeyboardInterrupt):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [a, b]), "-o", str(old_pool)])
    assert_untouched(old_pool)


@pytest.mark.parametrize("second, message", [
    (dict(width=5), r"^ERROR: dataset X_train of .*b\.h5 has shape \(5, 5\), which does not fit "
                    r"the pool's shape \(10, 4\) on axes 1 and after$"),
])
def test_later_input_of_other_width_is_refused_before_resizing(
        joiner, tmp_path, old_pool, capsys, second, message):
    a = write_fea(tmp_path / "a.h5")
    b = write_fea(tmp_path / "b.h5", rows=(5, 1, 1), **second)
    capsys.readouterr()
    with pytest.raises(ValueError, match=message):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [a, b]), "-o", str(old_pool)])
    assert_untouched(old_pool)
    # the input is announced before its datasets are merged, also when they cannot be
    assert capsys.readouterr().out.splitlines()[-1] == "INFO: Processing input file %s" % b


def test_collateral_info_is_read_before_the_shapes_are_compared(joiner, tmp_path, old_pool):
    a = write_fea(tmp_path / "a.h5")
    b = write_fea(tmp_path / "b.h5", rows=(5, 1, 1), width=5,
                  extra={"devset_info": np.frombuffer(b"no pickle", dtype="uint8")})
    with pytest.raises(pickle.UnpicklingError, match=r"dataset devset_info of .*b\.h5"):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [a, b]), "-o", str(old_pool)])
    assert_untouched(old_pool)


@pytest.mark.parametrize("position, message", [
    (1, r"^ERROR: X_dev of .*bad\.h5 has 3 rows but Y_dev has 7$"),
    (0, r"^ERROR: X_dev of the inputs before .*good\.h5 has 3 rows but Y_dev has 7: merging .*good\.h5 would"),
])
def test_x_and_y_row_counts_must_agree_when_inputs_are_merged(joiner, tmp_path, old_pool, position, message):
    good = write_fea(tmp_path / "good.h5")
    bad = str(tmp_path / "bad.h5")
    write_fea(bad)
    with h5py.File(bad, "a") as f:
        del f["Y_dev"]
        f.create_dataset("Y_dev", data=np.arange(7))
    paths = [good, bad] if position else [bad, good]
    with pytest.raises(ValueError, match=message):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", paths), "-o", str(old_pool)])
    assert_untouched(old_pool)


@pytest.mark.parametrize("lines, error", [(["a.h5", ""], ValueError), ([], KeyError)])
def test_blank_entry_or_empty_list_fails_and_keeps_the_old_file(
        joiner, tmp_path, old_pool, monkeypatch, lines, error):
    monkeypatch.chdir(tmp_path)
    write_fea(tmp_path / "a.h5")
    fof = tmp_path / "in.fof"
    fof.write_text("".join(line + "\n" for line in lines))
    with pytest.raises(error):
        joiner.main(["-i", str(fof), "-o", str(old_pool)])
    assert_untouched(old_pool)


class _RunsCode:
    """Unpickles into a call of ``os.system``."""

    def __init__(self, command):
        self.command = command

    def __reduce__(self):
        return os.system, (self.command,)


def test_collateral_info_that_would_run_code_is_refused(joiner, tmp_path, old_pool):
    marker = tmp_path / "ran"
    bad = write_fea(tmp_path / "bad.h5", info={"trainset_info": _RunsCode("touch %s" % marker)})
    with pytest.raises(pickle.UnpicklingError, match=r"refers to (posix|os)\.system.*"
                                                     r"dataset trainset_info of .*bad\.h5"):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [bad]), "-o", str(old_pool)])
    assert not marker.exists()
    assert_untouched(old_pool)


def test_collateral_arrays_pickled_with_protocol_5_are_read(joiner, tmp_path):
    # protocol 5 rebuilds an array from its buffer through numpy's _frombuffer
    info = np.frombuffer(pickle.dumps(np.arange(3), protocol=5), dtype="uint8")
    src = write_fea(tmp_path / "a.h5", extra={"devset_info": info})
    out = str(tmp_path / "pool.h5")
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [src]), "-o", out])
    data, _ = read_pool(out)
    np.testing.assert_array_equal(unpickled(data["devset_info"]), np.arange(3))


def declare(path, key, shape, dtype="f8"):
    """Replace dataset ``key`` of the feature file ``path`` by one that declares ``shape`` but holds no data."""
    with h5py.File(path, "a") as f:
        del f[key]
        f.create_dataset(key, shape=shape, dtype=dtype)


@pytest.mark.parametrize("key, shape, dtype", [
    ("X_train", (312500000, 1), "f8"),  # 2.5 GB
    ("trainset_info", (2500000000,), "u1"),  # 2.5 GB of zero bytes: once read whole, then a bare KeyError: 0
])
def test_a_small_file_declaring_gigabytes_is_refused_before_reading(in_child, tmp_path, key, shape, dtype):
    src = write_fea(tmp_path / "big.h5", info={"trainset_info": np.arange(3)})
    declare(src, key, shape, dtype)
    if key == "X_train":
        declare(src, "Y_train", shape[:1], "i1")
    assert os.path.getsize(src) < 10000
    out = in_child(f"""
        import sys
        sys.argv = ["feature_file_joiner", "-i", {write_fof(tmp_path / "in.fof", [src])!r},
                    "-o", {str(tmp_path / "pool.h5")!r}]
        try:
            from {MODULE.rsplit(".", 1)[0]} import feature_file_joiner
        except ValueError as err:
            print(type(err).__name__, err)
    """, memory_gb=1.5)
    assert out.splitlines()[-1] == (
        f"DatasetReadError ERROR: dataset {key} of {src} declares 2500000000 bytes (shape {shape} of "
        f"{np.dtype(dtype)}), more than the limit of 2147483648; raise it with --max-dataset-bytes to read this file")


def test_the_dataset_size_limit_is_a_setting(joiner, tmp_path):
    src = write_fea(tmp_path / "a.h5")  # X_train: 10 x 4 float64, 320 bytes
    fof, out = write_fof(tmp_path / "in.fof", [src]), str(tmp_path / "pool.h5")
    with pytest.raises(joiner.DatasetReadError, match="X_train of .*a.h5 declares 320 bytes .* limit of 319;"):
        joiner.main(["-i", fof, "-o", out, "--max-dataset-bytes", "319"])
    joiner.main(["-i", fof, "-o", out, "--max-dataset-bytes", "320"])
    assert read_pool(out)[0]["X_train"].shape == (10, 4)


def opaque(path, key):
    """Replace dataset ``key`` of ``path`` by one of an HDF5 type NumPy has no equivalent for."""
    with h5py.File(path, "a") as f:
        shape = f[key].shape
        del f[key]
        kind = h5py.h5t.create(h5py.h5t.OPAQUE, 4)
        kind.set_tag(b"raw")
        h5py.h5d.create(f.id, key.encode(), kind, h5py.h5s.create_simple(shape))


@pytest.mark.parametrize("spoil, error, message", [
    (lambda src: opaque(src, "X_dev"), "DatasetReadError", r"^ERROR: dataset X_dev of .*a\.h5 cannot be read: OSError"),
    (lambda src: declare(src, "devset_info", (10,), "u1"), "UnpicklingError",
     r"holds the byte b'\\x00' where an opcode belongs: it is no pickle \(dataset devset_info of .*a\.h5\)$"),
    (lambda src: write_fea(src, extra={"devset_info": np.frombuffer(pickle.dumps([1, 2])[:-3], "u1")}),
     "UnpicklingError", r"^ERROR: collateral info is no whole pickle: \w+Error.*\(dataset devset_info of .*a\.h5\)$"),
])
def test_undecodable_datasets_are_named_with_their_file(joiner, tmp_path, spoil, error, message):
    src = write_fea(tmp_path / "a.h5", info={"devset_info": [1]})
    spoil(src)
    with pytest.raises((joiner.DatasetReadError, pickle.UnpicklingError), match=message) as info:
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [src]), "-o", str(tmp_path / "pool.h5")])
    assert type(info.value).__name__ == error


def test_pool_file_is_written_where_none_was(joiner, tmp_path):
    out = tmp_path / "sub" / "new.h5"
    out.parent.mkdir()
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [write_fea(tmp_path / "a.h5")]),
                 "-o", str(out)])
    assert sorted(p.name for p in out.parent.iterdir()) == ["new.h5"]


@pytest.mark.parametrize("program", ["module", "file"])
def test_runs_as_a_program(tmp_path, program):
    import subprocess
    fof = write_fof(tmp_path / "in.fof", [write_fea(tmp_path / "a.h5", rows=(4, 1, 1))])
    out = tmp_path / "pool.h5"
    spec = importlib.util.find_spec(MODULE)
    start = ["-m", MODULE] if program == "module" else [spec.origin]
    done = subprocess.run([sys.executable] + start + ["-i", fof, "-o", str(out)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "INFO: Created a pool file with X_train shape=(4, 4)"
    assert read_pool(out)[0]["X_train"].shape == (4, 4)


def scalar_append(path, key="X_train"):
    with h5py.File(path, "a") as f:
        del f[key]
        f.create_dataset(key, data=1.0)


def group_member(path):
    with h5py.File(path, "a") as f:
        f.create_group("notes")


@pytest.mark.parametrize("spoil, first, kind", [
    (lambda src: opaque(src, "X_dev"), True, OSError),
    (group_member, True, TypeError),
    (lambda src: write_fea(src, extra={"devset_info": np.frombuffer(pickle.dumps([1, 2])[:-3], "u1")}),
     True, pickle.UnpicklingError),
    (lambda src: write_fea(src, rows=(5, 1, 1), width=5), False, TypeError),
    (scalar_append, True, TypeError),
    (scalar_append, False, IndexError),
])
def test_refusals_are_also_of_the_kind_the_file_layers_raise(joiner, tmp_path, old_pool, spoil, first, kind):
    good = write_fea(tmp_path / "good.h5")
    bad = write_fea(tmp_path / "bad.h5")
    spoil(bad)
    with pytest.raises(kind, match="^ERROR: .*bad\\.h5"):
        joiner.main(["-i", write_fof(tmp_path / "in.fof", [bad] if first else [good, bad]), "-o", str(old_pool)])
    assert_untouched(old_pool)


def test_later_input_without_rows_of_another_width_adds_nothing(joiner, tmp_path):
    a = write_fea(tmp_path / "a.h5")
    b = write_fea(tmp_path / "b.h5", rows=(0, 0, 0), width=5)
    out = str(tmp_path / "pool.h5")
    joiner.main(["-i", write_fof(tmp_path / "in.fof", [a, b]), "-o", out])
    assert read_pool(out)[0]["X_train"].shape == (10, 4)
