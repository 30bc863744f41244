"""Saving a pipeline search as one zip archive of pickles and Keras model files, and loading it back.

`save_pipeline` pickles a `KLAVPipeline` whole when it can ("pipeline" mode);
otherwise it saves each best estimator apart with `sklearn_pipeline_save`, one
pickle per estimator plus one ``.h5`` file per Keras step, and pickles the
search without its best estimators ("path" mode).  The archive holds those
pieces under their bare names, then ``metadata.pkl`` (the mode and where each
piece lies) and ``klav_pipeline.pkl``.  `load_pipeline` reads such an archive
from a local path, `load_pipeline_from_qob` from an object-storage bucket
through a client the caller passes in.

Loading unpickles the archive's members, and unpickling runs code chosen by
whoever wrote the file: load only archives from a source you trust.
"""
import copy
import errno
import os
import pickle
import shutil
import tempfile
import zipfile
from pathlib import Path

from sklearn.pipeline import Pipeline

try:
    from tensorflow.keras.models import load_model
except ImportError:  # TensorFlow is not installed: the package's small stand-in
    from tavori_ts_libs._compat.keras.models import load_model

from tavori_ts_libs.deps.klav.utils.clone_helpers import deeper_copy
from tavori_ts_libs.deps.quelby_core import module_keeper
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_path

__all__ = ["sklearn_pipeline_save", "save_pipeline", "load_pipeline", "load_pipeline_from_qob"]

_PIPELINE_MEMBER = "klav_pipeline.pkl"
_METADATA_MEMBER = "metadata.pkl"
_DOWNLOAD_NAME = "tmp_pipeline_qob_download.zip"
# Type text that marks a Keras model step.
_KERAS_MODEL_MARKER = "keras.models"


def _dump(obj, path):
    with open(path, "wb") as handle:
        pickle.dump(obj, handle)


class _FileWrites:
    """Writes to an open file, keeping the error the file itself raised: a model's own
    OSError while it is pickled is told apart from a refused write."""

    def __init__(self, handle):
        self._handle = handle
        self.error = None

    def write(self, data):
        try:
            return self._handle.write(data)
        except OSError as exc:
            self.error = exc
            raise


class _NotPicklable(Exception):
    """Pickling failed in the model, not in the file; the model's error is the cause."""


def _dump_model(obj, path):
    """Pickle ``obj`` into ``path``; an error of the pickling (not of the file) comes as
    `_NotPicklable`, whatever its type."""
    with open(path, "wb") as handle:
        writes = _FileWrites(handle)
        try:
            pickle.dump(obj, writes)
        except Exception as exc:
            if exc is writes.error:
                raise
            raise _NotPicklable() from exc


def _load(path):
    with open(path, "rb") as handle:
        return pickle.load(handle)


def _keras_model_of(estimator):
    """(True, the Keras model to save) for a Keras step, (False, None) for any other step."""
    type_text = str(type(estimator))
    if "keras.wrappers" in type_text:
        try:
            return True, estimator.model
        except Exception:  # an unreadable model counts as absent
            pass
    if _KERAS_MODEL_MARKER in type_text:
        return True, estimator
    return False, None


def sklearn_pipeline_save(sk_pipeline, save_dir=None, artifact_name=None, artifact_id=0):
    """Save a fitted pipeline as one pickle plus one Keras file per Keras step.

    Keras steps are a Keras wrapper with a ``model`` (its inner model is saved)
    or a Keras model (type text holding "keras.models"); each
    is written by its ``save`` to ``keras_model_p<artifact_id>s<j>.h5`` and
    holds None in the pickled copy.  The pickle,
    ``[<artifact_name>_]sklearn_pipeline_<artifact_id>.pkl``, holds a deep copy
    of the pipeline, so ``sk_pipeline`` is left unchanged; an existing pickle of
    that name is replaced only once the new one is complete.

    Parameters
    ----------
    sk_pipeline : sklearn.pipeline.Pipeline
        The pipeline to save (any object whose ``steps`` are (name, estimator) pairs).
    save_dir : str or path-like or None, default=None
        Directory receiving the files; None is the current working directory.
    artifact_name : str or None, default=None
        Text put in front of the pickle's name.
    artifact_id : object, default=0
        Id, through its text form, that tells the files of different pipelines apart.

    Returns
    -------
    dict
        {"pipeline_save_path": the pickle's path, "model_pathlist": per step, the
        path of its Keras file, or 0 for a step that is not a Keras model}.

    Raises
    ------
    Exception
        "Model cannot be pickled!" when the copy cannot be built, copied or
        pickled; the first error is its cause.  Keras files written before
        stay on disc.  Errors of a Keras model's ``save`` propagate unchanged.
    OSError
        "Model could not be written: <the system's reason>" (errno and path
        of the pickle set) when the system refuses the file (a full disc, a
        file-size limit, no permission); the system's error is its cause.
    """
    if save_dir is None:
        save_dir = os.getcwd()
    pickle_name = "sklearn_pipeline_{}.pkl".format(artifact_id)
    if artifact_name is not None:
        pickle_name = "{}_{}".format(artifact_name, pickle_name)
    pickle_path = str(Path(save_dir) / pickle_name)

    model_pathlist = []
    steps_copy = []
    for j, step in enumerate(sk_pipeline.steps):
        model = step[1]
        model_save_path = str(Path(save_dir) / "keras_model_p{}s{}.h5".format(artifact_id, j))
        is_keras, keras_model = _keras_model_of(model)
        if is_keras:
            keras_model.save(model_save_path)
            steps_copy.append((step[0], None))
            model_pathlist.append(model_save_path)
        else:
            model_pathlist.append(0)
            steps_copy.append(step)

    try:
        pipeline_copy = deeper_copy(Pipeline(steps_copy))
    except Exception as exc:  # an OSError of the copy too: the model, not the disc
        raise Exception("Model cannot be pickled!") from exc
    try:
        with replacing_path(pickle_path) as partial_path:
            _dump_model(pipeline_copy, partial_path)
    except _NotPicklable as exc:
        raise Exception("Model cannot be pickled!") from exc.__cause__
    except OSError as exc:  # the disc, not the model: a full disc, a file-size limit, no permission
        raise OSError(exc.errno, "Model could not be written: {}".format(exc.strerror or exc), pickle_path) from exc
    except Exception as exc:
        raise Exception("Model cannot be pickled!") from exc
    return {"pipeline_save_path": pickle_path, "model_pathlist": model_pathlist}


def _add_saved_pieces(archive, path_info):
    """Add a saved estimator's pickle and Keras files; cut the paths in ``path_info`` to member names."""
    path_info["pipeline_save_path"] = _add_member(archive, path_info["pipeline_save_path"])
    model_pathlist = path_info["model_pathlist"]
    for k, entry in enumerate(model_pathlist):
        if entry != 0:
            model_pathlist[k] = _add_member(archive, entry)


def _add_member(archive, path):
    member = os.path.basename(path)
    archive.write(path, compress_type=zipfile.ZIP_DEFLATED, arcname=member)
    return member


def save_pipeline(pipeline, save_path):
    """Save a pipeline search to the zip archive ``save_path``.

    The search is pickled whole when it can be ("pipeline" mode).  Otherwise
    ("path" mode) each of its best estimators is saved apart by
    `sklearn_pipeline_save` and the search is pickled without them; the
    caller's object is not changed either way.  The archive replaces an
    existing file of that name only once it is complete: after a failure the
    previous file is intact.  Temporary files are removed in every case.

    Parameters
    ----------
    pipeline : KLAVPipeline
        The search to save (its ``best_estimator`` and ``best_estimators`` are
        read in "path" mode).
    save_path : str or path-like
        Path of the archive; its directory must exist.

    Raises
    ------
    Exception
        "Pipeline is not an KLAV Pipeline" when ``pipeline`` is not a
        `KLAVPipeline`; in "path" mode "Model cannot be pickled!" from
        `sklearn_pipeline_save`.
    OSError
        The system refused a file (a full disc, a file-size limit): the
        system's error, or "Model could not be written: ..." from
        `sklearn_pipeline_save`.  Other errors (Keras's ``save``, pickling the
        search without its estimators, writing the archive) propagate unchanged.
    """
    from tavori_ts_libs.deps.klav.pipeline.klav_pipeline import KLAVPipeline

    if not isinstance(pipeline, KLAVPipeline):
        raise Exception("Pipeline is not an KLAV Pipeline")
    meta_data = {}
    tmp_path = tempfile.mkdtemp()
    try:
        meta_data["mode"] = "pipeline"
        main_pipeline_path = str(Path(tmp_path) / _PIPELINE_MEMBER)
        try:
            _dump(pipeline, main_pipeline_path)
            pickled_whole = True
        except Exception:  # not picklable in one piece: save the estimators apart
            pickled_whole = False
        if not pickled_whole:
            meta_data["mode"] = "path"
            if pipeline.best_estimator is not None:
                meta_data["best_estimator"] = sklearn_pipeline_save(
                    pipeline.best_estimator, save_dir=tmp_path, artifact_id="best_est")
            if pipeline.best_estimators is not None:
                meta_data["best_estimators"] = [
                    sklearn_pipeline_save(estimator, save_dir=tmp_path, artifact_id=i)
                    for i, estimator in enumerate(pipeline.best_estimators)
                ]
            # A shallow copy without the estimators is pickled, so the caller's
            # object keeps them throughout.
            stripped = copy.copy(pipeline)
            stripped.best_estimators = None
            stripped.best_estimator = None
            _dump(stripped, main_pipeline_path)

        with replacing_path(save_path) as partial_path:
            with zipfile.ZipFile(partial_path, "w") as archive:
                if "best_estimator" in meta_data:
                    _add_saved_pieces(archive, meta_data["best_estimator"])
                for path_info in meta_data.get("best_estimators", ()):
                    _add_saved_pieces(archive, path_info)
                meta_data_path = str(Path(tmp_path) / _METADATA_MEMBER)
                _dump(meta_data, meta_data_path)
                _add_member(archive, meta_data_path)
                _add_member(archive, main_pipeline_path)
    finally:
        shutil.rmtree(tmp_path, ignore_errors=True)


def _extracted_name(info):
    """The path, below the extraction folder, at which the zip library's extraction
    places the member ``info``: drive, empty, "." and ".." parts dropped."""
    name = info.filename.replace("/", os.path.sep)
    if os.path.altsep:
        name = name.replace(os.path.altsep, os.path.sep)
    name = os.path.splitdrive(name)[1]
    return os.path.sep.join(part for part in name.split(os.path.sep) if part not in ("", os.path.curdir, os.path.pardir))


class _Members:
    """Unpacks the members of an open archive one at a time, as loading names them.

    A name is looked up by its final component where a full extraction of the
    archive would have put it (so a member stored as "../metadata.pkl" serves as
    "metadata.pkl"; of members landing on one name, the last one written wins).
    Only named members reach the disk, under the module keeper's cap on the
    bytes one archive may unpack (``module_keeper.MAX_ARCHIVE_BYTES``).
    """

    def __init__(self, archive, folder):
        self.archive, self.folder, self.written = archive, folder, 0
        self.placed = {}
        for info in archive.infolist():
            self.placed[_extracted_name(info)] = info

    def path(self, name):
        """Path in the folder of the member named by ``name``'s final component, unpacked on first use."""
        bare = Path(name).name
        destination = os.path.join(self.folder, bare)
        info = self.placed.get(bare)
        if bare in ("", os.path.curdir, os.path.pardir) or (info is not None and info.is_dir()):
            raise IsADirectoryError(errno.EISDIR, "a folder, not an archive member", destination)
        if info is None:
            raise FileNotFoundError(errno.ENOENT, "the archive holds no member {!r}".format(bare), destination)
        if not os.path.exists(destination):
            self.written = module_keeper.unpack_member(self.archive, info, destination, self.written)
        return destination


def _load_estimator(members, path_info):
    """Unpickle a saved estimator and put its Keras models back at their steps."""
    estimator = _load(members.path(path_info["pipeline_save_path"]))
    for i, entry in enumerate(path_info["model_pathlist"]):
        if entry != 0 and "keras" in str(entry):
            name = estimator.steps[i][0]
            estimator.steps[i] = (name, load_model(members.path(entry)))
    return estimator


class _LoadPathError(TypeError, AttributeError):
    """`load_pipeline` was given something that is neither a path nor an open file.

    An ``AttributeError`` as the zip library raises for such a value, and a
    ``TypeError`` as the argument's type is what is wrong.
    """


def load_pipeline(load_path):
    """Load a pipeline search from an archive written by `save_pipeline`.

    The members that loading names (the metadata, the search, the saved
    estimators and their Keras files) are unpacked, one by one as they are
    needed, into a temporary folder of this call, removed again before the
    call returns or raises; together they may unpack to at most the module
    keeper's ``MAX_ARCHIVE_BYTES``.  A member is read under the name a full
    extraction would give it inside that folder ("..", "." and a leading "/"
    dropped); nothing is written outside the folder.

    Loading unpickles the archive's members, and unpickling can run any code
    that the archive's author chose: load only archives you trust.

    Parameters
    ----------
    load_path : str, path-like or binary file object
        Path of the archive, or the archive opened for reading.

    Returns
    -------
    KLAVPipeline
        The search; in "path" mode with its best estimators and their Keras
        models put back (a Keras wrapper's step comes back as its bare model).

    Raises
    ------
    AttributeError
        ``load_path`` is neither a str, a path-like nor a binary file object
        (None, a number, bytes), as the zip library finds; the error is a
        ``TypeError`` too.
    ValueError
        "<COR62841507E>" when the members unpack to more than
        ``MAX_ARCHIVE_BYTES``.
    FileNotFoundError
        A member that loading names is missing (IsADirectoryError for a name
        whose final component is empty, "." or "..").
    Errors of opening the zip file, of metadata keys,
    of unpickling and of Keras's ``load_model`` propagate unchanged.
    """
    if not isinstance(load_path, (str, os.PathLike)) and not (
            hasattr(load_path, "read") and hasattr(load_path, "seek")):
        raise _LoadPathError("`load_path` must be the path of an archive (str or path-like) or an open binary "
                             "file of one, not {}".format(type(load_path).__name__))
    unzip_path = tempfile.mkdtemp()
    try:
        with zipfile.ZipFile(load_path, "r") as archive:
            members = _Members(archive, unzip_path)
            meta_data = _load(members.path(_METADATA_MEMBER))
            pipeline = _load(members.path(_PIPELINE_MEMBER))
            if meta_data["mode"] == "path":
                if "best_estimator" in meta_data:
                    pipeline.best_estimator = _load_estimator(members, meta_data["best_estimator"])
                if "best_estimators" in meta_data:
                    pipeline.best_estimators = []
                    for path_info in meta_data["best_estimators"]:
                        pipeline.best_estimators.append(_load_estimator(members, path_info))
        return pipeline
    finally:
        shutil.rmtree(unzip_path, ignore_errors=True)


def load_pipeline_from_qob(qob_client, bucket_name, filename):
    """Download a pipeline archive from an object-storage bucket and load it.

    The object's whole content is read with one ``read()`` of its "Body"
    stream and written to a temporary folder of this call, which is removed
    again before the call returns or raises.  Loading unpickles the
    archive's members and can run any code its author chose: load only
    archives you trust.

    Parameters
    ----------
    qob_client : object
        Object-storage client: ``get_object(Bucket=, Key=)`` returns a mapping
        whose ``get("Body")`` is a stream whose ``read()`` returns the stored
        object's whole content as bytes.
    bucket_name : str
        Bucket holding the archive.
    filename : str
        Key of the archive in the bucket.

    Returns
    -------
    KLAVPipeline
        What `load_pipeline` returns for the downloaded archive.

    Raises
    ------
    Errors of the client, of its stream, of writing the download and of
    `load_pipeline` propagate unchanged.
    """
    download_path = tempfile.mkdtemp()
    try:
        archive_path = str(Path(download_path) / _DOWNLOAD_NAME)
        result = qob_client.get_object(Bucket=bucket_name, Key=filename)
        with open(archive_path, "wb") as handle:
            handle.write(result.get("Body").read())
        return load_pipeline(archive_path)
    finally:
        shutil.rmtree(download_path, ignore_errors=True)
