"""Pipeline archives: step-wise saving, the archive's layout, loading, and failures that leave nothing behind."""
import errno
import os
import pickle
import subprocess
import sys
import threading
import zipfile

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from tavori_ts_libs._compat.keras.engine import Model, mean_squared_error
from tavori_ts_libs.deps.klav.pipeline.klav_pipeline import KLAVPipeline
from tavori_ts_libs.deps.klav.utils import persist_helpers
from tavori_ts_libs.deps.klav.utils.persist_helpers import (
    load_pipeline,
    load_pipeline_from_qob,
    save_pipeline,
    sklearn_pipeline_save,
)

RNG = np.random.default_rng(0)
X = RNG.normal(size=(40, 2))
Y = X @ np.array([1.5, -2.0]) + 0.5


@pytest.fixture
def temp_root(tmp_path, monkeypatch):
    """The folder in which the temporary-file facility makes its folders during the test."""
    root = tmp_path / "temp_root"
    root.mkdir()
    monkeypatch.setattr("tempfile.tempdir", str(root))
    return root


class _KerasModel(Model):
    """The stand-in Keras model under a type text holding "keras.models", which marks a Keras step."""


_KerasModel.__module__ = "local.keras.models"


def _keras_model(unpicklable=False, model_class=_KerasModel):
    """A compiled, trained stand-in Keras model; ``unpicklable`` makes it refuse pickling as a real one may."""
    model = model_class(input_dim=2, seed=1)
    model.compile("sgd", mean_squared_error)
    model.fit(StandardScaler().fit_transform(X), Y, epochs=5)
    if unpicklable:
        model.session_lock = threading.Lock()
    return model


def _plain_pipeline():
    return Pipeline([("scale", StandardScaler()), ("linear", LinearRegression())]).fit(X, Y)


def _keras_pipeline(unpicklable=True, position=1, model_class=_KerasModel):
    steps = [("scale", StandardScaler().fit(X)), ("pass", FunctionTransformer())]
    steps.insert(position, ("net", _keras_model(unpicklable, model_class)))
    return Pipeline(steps)


def _run(pipeline):
    """Outputs of ``pipeline`` on X, taking each step's ``predict`` where it has one."""
    data = X
    for _, step in pipeline.steps:
        data = step.predict(data) if hasattr(step, "predict") else step.transform(data)
    return data


def _search(best_estimator=None, best_estimators=None):
    search = KLAVPipeline(stages=[[("linear", LinearRegression())]])
    search.best_estimator = best_estimator
    search.best_estimators = best_estimators
    return search


class _Wrapper:
    """A Keras wrapper by its type text, holding its Keras model as ``model``."""

    def __init__(self, model):
        self.model = model


_Wrapper.__module__ = "local.keras.wrappers.scikit_learn"


class _WrapperWithoutModel:
    """A Keras wrapper by its type text whose ``model`` cannot be read."""

    @property
    def model(self):
        raise RuntimeError("not built")

    def __reduce__(self):  # its module is not importable: it pickles as an empty dict
        return (dict, ())


_WrapperWithoutModel.__module__ = "local.keras.wrappers.scikit_learn"


def _members(path):
    with zipfile.ZipFile(path) as archive:
        return archive.namelist(), {info.compress_type for info in archive.infolist()}


def _metadata(path):
    with zipfile.ZipFile(path) as archive:
        return pickle.loads(archive.read("metadata.pkl"))


# --- step-wise saving -------------------------------------------------------


def test_pipeline_without_keras_steps_is_one_deep_copied_pickle(tmp_path):
    pipeline = _plain_pipeline()
    steps_before = list(pipeline.steps)
    info = sklearn_pipeline_save(pipeline, save_dir=tmp_path)
    assert info == {"pipeline_save_path": str(tmp_path / "sklearn_pipeline_0.pkl"), "model_pathlist": [0, 0]}
    assert sorted(os.listdir(tmp_path)) == ["sklearn_pipeline_0.pkl"]
    with open(info["pipeline_save_path"], "rb") as handle:
        copy = pickle.load(handle)
    np.testing.assert_array_equal(copy.predict(X), pipeline.predict(X))
    assert pipeline.steps == steps_before
    assert all(a[1] is b[1] for a, b in zip(pipeline.steps, steps_before))


@pytest.mark.parametrize("make_step, saved", [
    (lambda model: model, "the model"),
    (lambda model: _Wrapper(model), "the wrapped model"),
])
def test_keras_step_goes_to_its_own_file_and_is_emptied_in_the_pickle(tmp_path, make_step, saved):
    model = _keras_model()
    pipeline = Pipeline([("scale", StandardScaler().fit(X)), ("net", make_step(model))])
    info = sklearn_pipeline_save(pipeline, save_dir=tmp_path, artifact_id=0)
    keras_path = str(tmp_path / "keras_model_p0s1.h5")
    assert info["model_pathlist"] == [0, keras_path]
    with open(info["pipeline_save_path"], "rb") as handle:
        copy = pickle.load(handle)
    assert copy.steps[1] == ("net", None)
    loaded = persist_helpers.load_model(keras_path)
    np.testing.assert_array_equal(loaded.predict(X), model.predict(X))
    assert pipeline.steps[1][1] is not None


@pytest.mark.parametrize("make_step", [
    _WrapperWithoutModel,
    # type text "tavori_ts_libs._compat.keras.engine.Model": no "keras.models" in it
    lambda: _keras_model(model_class=Model),
], ids=["wrapper without a readable model", "model whose type text lacks keras.models"])
def test_ordinary_steps_are_pickled_with_the_pipeline(tmp_path, make_step):
    pipeline = Pipeline([("scale", StandardScaler().fit(X)), ("net", make_step())])
    info = sklearn_pipeline_save(pipeline, save_dir=tmp_path)
    assert info["model_pathlist"] == [0, 0]
    assert not any(name.endswith(".h5") for name in os.listdir(tmp_path))
    with open(info["pipeline_save_path"], "rb") as handle:
        assert pickle.load(handle).steps[1][1] is not None


def test_artifact_name_prefixes_only_the_pickle(tmp_path):
    info = sklearn_pipeline_save(_keras_pipeline(position=2), save_dir=tmp_path, artifact_name="run1",
                                 artifact_id=3)
    assert info["pipeline_save_path"] == str(tmp_path / "run1_sklearn_pipeline_3.pkl")
    assert info["model_pathlist"] == [0, 0, str(tmp_path / "keras_model_p3s2.h5")]


def test_no_save_dir_means_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    info = sklearn_pipeline_save(_keras_pipeline())
    assert info["pipeline_save_path"] == os.path.join(os.getcwd(), "sklearn_pipeline_0.pkl")
    assert info["model_pathlist"][1] == os.path.join(os.getcwd(), "keras_model_p0s1.h5")
    assert os.path.isfile("sklearn_pipeline_0.pkl") and os.path.isfile("keras_model_p0s1.h5")


def test_unpicklable_step_raises_after_keras_files_and_keeps_an_older_pickle(tmp_path):
    # A lambda deep-copies but does not pickle: the failure comes while writing.
    pipeline = _keras_pipeline(unpicklable=False)
    pipeline.steps[2] = ("pass", FunctionTransformer(lambda values: values))
    steps_before = list(pipeline.steps)
    older = tmp_path / "sklearn_pipeline_0.pkl"
    older.write_bytes(b"older")
    with pytest.raises(Exception, match="^Model cannot be pickled!$") as raised:
        sklearn_pipeline_save(pipeline, save_dir=tmp_path)
    assert raised.type is Exception and raised.value.__cause__ is not None
    assert sorted(os.listdir(tmp_path)) == ["keras_model_p0s1.h5", "sklearn_pipeline_0.pkl"]
    assert older.read_bytes() == b"older"
    assert all(a[1] is b[1] for a, b in zip(pipeline.steps, steps_before))


class _OSErrorOn:
    """A step whose deep copy or pickling raises an OSError of its own."""

    def __init__(self, when):
        self.when = when

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X

    def __deepcopy__(self, memo):
        if self.when == "copy":
            raise OSError(errno.EIO, "model store unreachable")
        return _OSErrorOn(self.when)

    def __reduce__(self):
        raise OSError(errno.EIO, "model store unreachable")


@pytest.mark.parametrize("when", ["copy", "pickle"])
def test_an_oserror_of_the_model_is_a_pickling_failure(tmp_path, when):
    # only a refused write is reported as one; the model's own OSError is not the disc's
    pipeline = Pipeline([("odd", _OSErrorOn(when))])
    with pytest.raises(Exception, match="^Model cannot be pickled!$") as raised:
        sklearn_pipeline_save(pipeline, save_dir=tmp_path)
    assert raised.type is Exception and isinstance(raised.value.__cause__, OSError)
    assert os.listdir(tmp_path) == []


WRITE_UNDER_A_SIZE_LIMIT = """
import resource, signal, sys
import numpy as np
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer
from tavori_ts_libs.deps.klav.pipeline.klav_pipeline import KLAVPipeline
from tavori_ts_libs.deps.klav.utils.persist_helpers import save_pipeline, sklearn_pipeline_save
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
big = Pipeline([("big", FunctionTransformer(kw_args={"table": np.zeros(100000)}))])
search = KLAVPipeline(stages=[[("big", FunctionTransformer())]])
search.best_estimator, search.best_estimators = big, None
for call in (lambda: sklearn_pipeline_save(big, save_dir=sys.argv[1]), lambda: save_pipeline(search, sys.argv[2])):
    try:
        call()
    except Exception as exc:
        print(type(exc).__name__, exc.errno, exc.strerror, exc.filename.rsplit("/", 1)[1], sep=" | ")
"""


def test_a_file_size_limit_is_reported_as_a_failed_write(tmp_path):
    done = subprocess.run([sys.executable, "-c", WRITE_UNDER_A_SIZE_LIMIT, tmp_path, tmp_path / "search.zip"],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True,
                          text=True, timeout=120)
    said = f"OSError | {errno.EFBIG} | Model could not be written: File too large"
    assert done.stdout.splitlines() == [
        f"{said} | sklearn_pipeline_0.pkl", f"{said} | sklearn_pipeline_best_est.pkl"], done.stderr
    assert os.listdir(tmp_path) == []


# --- the archive ---------------------------------------------------------------


def test_search_that_pickles_whole_gives_two_members(tmp_path, temp_root):
    search = _search(_plain_pipeline(), [_plain_pipeline(), _keras_pipeline(unpicklable=False, model_class=Model)])
    path = tmp_path / "search.zip"
    save_pipeline(search, path)
    assert _members(path) == (["metadata.pkl", "klav_pipeline.pkl"], {zipfile.ZIP_DEFLATED})
    assert _metadata(path) == {"mode": "pipeline"}
    loaded = load_pipeline(path)
    np.testing.assert_array_equal(_run(loaded.best_estimators[1]), _run(search.best_estimators[1]))
    assert os.listdir(temp_root) == []


def test_path_mode_lays_out_pieces_and_loads_back(tmp_path, temp_root):
    best = _keras_pipeline(position=1)
    search = _search(best, [_plain_pipeline(), _keras_pipeline(position=2)])
    path = tmp_path / "search.zip"
    save_pipeline(search, path)
    names, compressions = _members(path)
    assert names == ["sklearn_pipeline_best_est.pkl", "keras_model_pbest_ests1.h5",
                     "sklearn_pipeline_0.pkl", "sklearn_pipeline_1.pkl", "keras_model_p1s2.h5",
                     "metadata.pkl", "klav_pipeline.pkl"]
    assert compressions == {zipfile.ZIP_DEFLATED}
    assert _metadata(path) == {
        "mode": "path",
        "best_estimator": {"pipeline_save_path": "sklearn_pipeline_best_est.pkl",
                           "model_pathlist": [0, "keras_model_pbest_ests1.h5", 0]},
        "best_estimators": [
            {"pipeline_save_path": "sklearn_pipeline_0.pkl", "model_pathlist": [0, 0]},
            {"pipeline_save_path": "sklearn_pipeline_1.pkl", "model_pathlist": [0, 0, "keras_model_p1s2.h5"]},
        ],
    }
    loaded = load_pipeline(path)
    assert [name for name, _ in loaded.best_estimator.steps] == ["scale", "net", "pass"]
    assert isinstance(loaded.best_estimator.steps[1][1], Model)
    for before, after in zip([best] + search.best_estimators, [loaded.best_estimator] + loaded.best_estimators):
        np.testing.assert_array_equal(_run(after), _run(before))
    assert os.listdir(temp_root) == []


def test_keras_wrapper_comes_back_as_its_bare_model(tmp_path):
    model = _keras_model(unpicklable=True)
    best = Pipeline([("scale", StandardScaler().fit(X)), ("net", _Wrapper(model))])
    path = tmp_path / "search.zip"
    save_pipeline(_search(best), path)
    loaded = load_pipeline(path).best_estimator
    assert loaded.steps[1][0] == "net" and isinstance(loaded.steps[1][1], Model)
    np.testing.assert_array_equal(loaded.predict(X), best.steps[1][1].model.predict(best.steps[0][1].transform(X)))


def test_empty_estimator_list_is_kept(tmp_path):
    path = tmp_path / "search.zip"
    save_pipeline(_search(_keras_pipeline(), []), path)
    assert _metadata(path)["best_estimators"] == []
    assert load_pipeline(path).best_estimators == []


def test_path_mode_without_estimators(tmp_path, monkeypatch):
    # The whole-object pickle fails once (as for an object that pickles only on a second try).
    dump = persist_helpers._dump
    calls = []

    def failing_once(obj, target):
        calls.append(target)
        if len(calls) == 1:
            raise TypeError("cannot pickle")
        dump(obj, target)

    monkeypatch.setattr(persist_helpers, "_dump", failing_once)
    path = tmp_path / "search.zip"
    save_pipeline(_search(), path)
    assert _metadata(path) == {"mode": "path"}
    assert _members(path)[0] == ["metadata.pkl", "klav_pipeline.pkl"]
    loaded = load_pipeline(path)
    assert loaded.best_estimator is None and loaded.best_estimators is None


def test_saving_never_changes_the_callers_object(tmp_path):
    best, others = _keras_pipeline(), [_plain_pipeline()]
    search = _search(best, others)
    seen = []
    net = best.steps[1][1]

    def watching_save(filepath):
        seen.append((search.best_estimator is best, search.best_estimators is others))
        Model.save(net, filepath)

    net.save = watching_save
    save_pipeline(search, tmp_path / "search.zip")
    assert seen == [(True, True)]
    assert search.best_estimator is best and search.best_estimators is others
    # A failure after the estimators were saved: the search itself does not pickle.
    search.scoring = lambda estimator, X, y: 0.0
    with pytest.raises((pickle.PicklingError, AttributeError, TypeError)):
        save_pipeline(search, tmp_path / "other.zip")
    assert search.best_estimator is best and search.best_estimators is others


@pytest.mark.parametrize("spoil", ["estimator", "search", "target"])
def test_failed_save_keeps_the_previous_archive_and_leaves_no_temporary_files(tmp_path, temp_root, spoil):
    path = tmp_path / "search.zip"
    save_pipeline(_search(_plain_pipeline()), path)
    previous = path.read_bytes()
    search = _search(_keras_pipeline(), [_plain_pipeline()])
    target = path
    if spoil == "estimator":
        search.best_estimators[0].steps.append(("pass", FunctionTransformer(lambda values: values)))
    elif spoil == "search":
        search.scoring = lambda estimator, X, y: 0.0
    else:
        target = tmp_path / "a_folder"
        target.mkdir()
    with pytest.raises(Exception):
        save_pipeline(search, target)
    assert path.read_bytes() == previous
    assert not [name for name in os.listdir(tmp_path) if name.endswith(".part")]
    assert os.listdir(temp_root) == []


def test_existing_archive_is_replaced(tmp_path):
    path = tmp_path / "search.zip"
    path.write_bytes(b"not an archive")
    save_pipeline(_search(_plain_pipeline()), str(path))
    assert _metadata(path) == {"mode": "pipeline"}


class _Interrupting:
    def __reduce__(self):
        raise KeyboardInterrupt


def test_interrupt_while_pickling_is_not_taken_for_an_unpicklable_search(tmp_path, temp_root):
    with pytest.raises(KeyboardInterrupt):
        save_pipeline(_search(Pipeline([("odd", _Interrupting())])), tmp_path / "search.zip")
    assert not (tmp_path / "search.zip").exists()
    assert os.listdir(temp_root) == []


def test_only_a_search_is_saved(tmp_path, temp_root):
    with pytest.raises(Exception, match="^Pipeline is not an KLAV Pipeline$"):
        save_pipeline(_plain_pipeline(), tmp_path / "search.zip")
    assert os.listdir(tmp_path) == ["temp_root"] and os.listdir(temp_root) == []


# --- loading crafted and broken archives -------------------------------------------


def _write_archive(path, members):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members.items():
            archive.writestr(zipfile.ZipInfo(name), data)


@pytest.mark.parametrize("stored_as", [
    {"metadata.pkl": "../metadata.pkl", "escaped": "../escaped.pkl"},
    {"metadata.pkl": "./metadata.pkl", "escaped": "sub/../../escaped.pkl"},
    {"metadata.pkl": "/metadata.pkl", "escaped": "/tmp/escaped_abs.pkl"},
], ids=["parent", "dots", "absolute"])
def test_members_are_read_where_extraction_puts_them(tmp_path, temp_root, stored_as):
    # extraction drops "..", "." and a leading "/": nothing lands outside the folder,
    # and a member stored as "../metadata.pkl" is the archive's metadata
    path = tmp_path / "crafted.zip"
    _write_archive(path, {
        stored_as["metadata.pkl"]: pickle.dumps({"mode": "pipeline"}),
        "klav_pipeline.pkl": pickle.dumps(_search()),
        stored_as["escaped"]: b"payload",
    })
    assert type(load_pipeline(path)) is KLAVPipeline
    assert os.listdir(temp_root) == []
    assert sorted(os.listdir(tmp_path)) == ["crafted.zip", "temp_root"]
    assert not os.path.exists("/tmp/escaped_abs.pkl")


@pytest.mark.parametrize("name, error", [
    ("sub/est.pkl", FileNotFoundError), ("..", IsADirectoryError), ("folder/", IsADirectoryError),
])
def test_a_named_piece_that_extraction_would_not_give_as_a_file(tmp_path, temp_root, name, error):
    path = tmp_path / "crafted.zip"
    _write_archive(path, {
        "sub/est.pkl": pickle.dumps(_plain_pipeline()), "folder/": b"",
        "metadata.pkl": pickle.dumps({"mode": "path", "best_estimator": {
            "pipeline_save_path": name, "model_pathlist": [0, 0]}}),
        "klav_pipeline.pkl": pickle.dumps(_search()),
    })
    with pytest.raises(error):
        load_pipeline(path)
    assert os.listdir(temp_root) == []


def test_an_open_archive_file_loads_like_its_path(tmp_path, temp_root):
    path = tmp_path / "search.zip"
    save_pipeline(_search(), path)
    with open(path, "rb") as handle:
        assert type(load_pipeline(handle)) is KLAVPipeline
        assert not handle.closed  # the caller's file stays the caller's
    assert os.listdir(temp_root) == []


def _zipped(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)


def test_only_the_members_loading_names_are_unpacked_under_the_keepers_cap(tmp_path, temp_root, monkeypatch):
    from tavori_ts_libs.deps.quelby_core import module_keeper
    monkeypatch.setattr(module_keeper, "MAX_ARCHIVE_BYTES", 50000)
    search = pickle.dumps(_search())
    assert len(search) < 40000
    path = tmp_path / "padded.zip"
    # a member nobody names that unpacks far past the cap (it compresses to a few bytes)
    _zipped(path, {"metadata.pkl": pickle.dumps({"mode": "pipeline"}), "klav_pipeline.pkl": search,
                   "zeros.bin": bytes(10**6)})
    opened = []
    monkeypatch.setattr(persist_helpers, "_load", lambda p: opened.append(os.listdir(os.path.dirname(p)))
                        or pickle.loads(open(p, "rb").read()))
    assert type(load_pipeline(path)) is KLAVPipeline
    assert len(opened) == 2 and all("zeros.bin" not in names for names in opened)
    # the named members themselves count against the cap
    monkeypatch.setattr(module_keeper, "MAX_ARCHIVE_BYTES", len(search))
    with pytest.raises(ValueError, match="MAX_ARCHIVE_BYTES"):
        load_pipeline(path)
    assert os.listdir(temp_root) == []


def test_member_names_are_judged_apart_from_the_working_directory(tmp_path, temp_root, monkeypatch):
    path = tmp_path / "search.zip"
    save_pipeline(_search(), path)
    workdir = tmp_path / "work"
    (workdir / "archive").mkdir(parents=True)
    (workdir / "archive" / "metadata.pkl").symlink_to("/etc/hostname")  # the user's own files
    monkeypatch.chdir(workdir)
    assert type(load_pipeline(path)) is KLAVPipeline
    assert os.listdir(temp_root) == []


@pytest.mark.parametrize("load_path", [None, 123, b"search.zip"])
def test_load_path_must_be_a_path(temp_root, load_path):
    # the zip library's AttributeError, and a TypeError too
    with pytest.raises(AttributeError, match="`load_path` must be the path of an archive") as raised:
        load_pipeline(load_path)
    assert isinstance(raised.value, TypeError) and os.listdir(temp_root) == []


def test_entries_without_keras_in_their_name_are_left_as_pickled(tmp_path):
    estimator = _plain_pipeline()
    path = tmp_path / "crafted.zip"
    _write_archive(path, {
        "est.pkl": pickle.dumps(estimator),
        "metadata.pkl": pickle.dumps({"mode": "path", "best_estimators": [
            {"pipeline_save_path": "est.pkl", "model_pathlist": ["model_s1.h5", 0]}]}),
        "klav_pipeline.pkl": pickle.dumps(_search()),
    })
    loaded = load_pipeline(path)
    assert loaded.best_estimator is None
    assert [type(step).__name__ for _, step in loaded.best_estimators[0].steps] == ["StandardScaler",
                                                                                  "LinearRegression"]


@pytest.mark.parametrize("members, error", [
    ({"klav_pipeline.pkl": b""}, FileNotFoundError),
    ({"metadata.pkl": pickle.dumps({}), "klav_pipeline.pkl": pickle.dumps(_search())}, KeyError),
])
def test_broken_archive_raises_and_leaves_no_temporary_folder(tmp_path, temp_root, members, error):
    path = tmp_path / "broken.zip"
    _write_archive(path, members)
    with pytest.raises(error):
        load_pipeline(path)
    assert os.listdir(temp_root) == []


# --- loading through an object-storage client ---------------------------------------


class _Body:
    """A stream whose ``read`` takes no size: it hands over the whole object at once."""

    def __init__(self, data):
        self.data, self.reads = data, 0

    def read(self):
        self.reads += 1
        return self.data


class _Client:
    def __init__(self, data=None, error=None):
        self.data, self.error, self.calls, self.bodies = data, error, [], []

    def get_object(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        self.bodies.append(_Body(self.data))
        return {"Body": self.bodies[-1]}


def test_object_storage_body_is_read_whole_once_and_cleaned_up(tmp_path, temp_root):
    path = tmp_path / "search.zip"
    search = _search(_keras_pipeline())
    save_pipeline(search, path)
    client = _Client(path.read_bytes())
    loaded = load_pipeline_from_qob(client, "bucket", "models/search.zip")
    assert client.calls == [((), {"Bucket": "bucket", "Key": "models/search.zip"})]
    assert client.bodies[0].reads == 1
    np.testing.assert_array_equal(_run(loaded.best_estimator), _run(search.best_estimator))
    assert os.listdir(temp_root) == []


@pytest.mark.parametrize("client, error", [
    (_Client(error=ConnectionError("unreachable")), ConnectionError),
    (_Client(b"not a zip"), zipfile.BadZipFile),
])
def test_failed_object_storage_load_leaves_no_temporary_files(temp_root, client, error):
    with pytest.raises(error):
        load_pipeline_from_qob(client, "bucket", "key")
    assert os.listdir(temp_root) == []
