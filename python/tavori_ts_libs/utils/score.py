"""Prediction-type constants, window settings read from pipelines, and the
saved-pipeline file (one gzip-compressed pickle of a whole pipeline object)."""
import gzip
import logging
import os
import pickle

from mozu.operators import Operator
from sklearn.pipeline import Pipeline as sklearnPipeline

from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
from tavori_ts_libs.sklearn.tavori_ts_pipeline import TavoriTSPipeline
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.model_utils import Model_utils

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")


def _has(obj, name):
    """True when looking ``name`` up on ``obj`` succeeds; any error means no."""
    try:
        getattr(obj, name)
    except Exception:
        return False
    return True


def _last_step(pipeline):
    """Estimator of the last (name, estimator) pair of a pipeline's steps."""
    return pipeline.steps[-1][-1]


def _setting(estimator, attribute, names):
    """``estimator.attribute``; its absence raises the AttributeError of the
    read, saying which settings pipeline_obj's estimator lacks."""
    try:
        return getattr(estimator, attribute)
    except AttributeError:
        raise AttributeError(
            f"pipeline_obj's estimator ({type(estimator).__name__}) has no {names} setting"
        ) from None


class Score:
    """Class-level toolbox for fitted pipelines: prediction types, window
    settings and columns of the final estimator, saving and loading.

    Every method is a class method; the getters reach the estimator through
    ``get_estimator``, so a subclass that redefines it changes what they read.
    """

    PREDICT_SLIDING_WINDOW = "sliding_window"
    PREDICT_FORECAST = "forecast"

    @classmethod
    def get_estimator(cls, pipeline_obj):
        """Return the estimator inside a pipeline object.

        A scikit-learn ``Pipeline`` (other than a ``TavoriTSPipeline``) is
        unwrapped to its last step, recursively; a ``TavoriTSPipeline`` is
        unwrapped only when its last step is another ``TavoriTSPipeline``;
        anything else comes back unchanged.

        Raises
        ------
        IndexError
            When a pipeline to unwrap has no steps.
        """
        if isinstance(pipeline_obj, sklearnPipeline) and not isinstance(
            pipeline_obj, TavoriTSPipeline
        ):
            return cls.get_estimator(pipeline_obj[-1])
        if isinstance(pipeline_obj, TavoriTSPipeline) and isinstance(
            pipeline_obj[-1], TavoriTSPipeline
        ):
            return cls.get_estimator(pipeline_obj[-1])
        return pipeline_obj

    @classmethod
    def get_lookback_win(cls, pipeline_obj):
        """Return the look-back setting of the pipeline's estimator.

        Read from ``lookback_win``, else ``lookback_window`` (the last step's
        ``lookback_window`` for a ``TavoriTSPipeline``).

        Raises
        ------
        AttributeError
            When the estimator has neither.
        """
        estimator = cls.get_estimator(pipeline_obj)
        if isinstance(estimator, TavoriTSPipeline):
            return _last_step(estimator).lookback_window
        if _has(estimator, "lookback_win"):
            return estimator.lookback_win
        return _setting(estimator, "lookback_window", "lookback_win or lookback_window")

    @classmethod
    def get_target_columns(cls, pipeline_obj):
        """Return the target columns of the pipeline's estimator, unchanged.

        Read from ``target_column_indices``; for an operator, from the
        ``target_columns`` of ``pipeline_obj`` itself; else ``target_columns``.

        Raises
        ------
        AttributeError
            When the attribute read last is missing.
        """
        estimator = cls.get_estimator(pipeline_obj)
        if isinstance(estimator, TavoriTSPipeline):
            return _last_step(estimator).target_columns
        if _has(estimator, "target_column_indices"):
            return estimator.target_column_indices
        if isinstance(estimator, Operator):
            return _setting(pipeline_obj, "target_columns", "target_columns")
        return _setting(estimator, "target_columns", "target_column_indices or target_columns")

    @classmethod
    def get_feature_columns(cls, pipeline_obj):
        """Return the feature columns of the pipeline's estimator.

        ``feature_column_indices`` when present; else ``feature_columns``
        followed by the look-ahead columns ``look_ahead_fcolumns`` (a new list,
        duplicates kept) when those are set; else ``feature_columns`` itself;
        else a new empty list.
        """
        estimator = cls.get_estimator(pipeline_obj)
        if isinstance(estimator, TavoriTSPipeline):
            return _last_step(estimator).feature_columns
        if _has(estimator, "feature_column_indices"):
            return estimator.feature_column_indices
        if _has(estimator, "feature_columns") and _has(estimator, "look_ahead_fcolumns"):
            if estimator.look_ahead_fcolumns is None:
                return estimator.feature_columns
            return list(estimator.feature_columns) + list(estimator.look_ahead_fcolumns)
        if _has(estimator, "feature_columns"):
            return estimator.feature_columns
        return []

    @classmethod
    def get_prediction_win(cls, pipeline_obj):
        """Return the prediction horizon of the pipeline's estimator.

        The first of ``prediction_win``, ``pred_win`` and ``prediction_horizon``
        that it has, else 1.
        """
        estimator = cls.get_estimator(pipeline_obj)
        if isinstance(estimator, TavoriTSPipeline):
            return _last_step(estimator).prediction_horizon
        for name in ("prediction_win", "pred_win", "prediction_horizon"):
            if _has(estimator, name):
                return getattr(estimator, name)
        return 1

    @classmethod
    def save(cls, pipeline_obj, file_path, verbose=False):
        """Write a whole pipeline object to a gzip-compressed pickle.

        The pickle uses the interpreter's highest protocol.  It is written to a
        temporary file in the target's folder that then replaces ``file_path``
        in one step, so a failure leaves any earlier file at that path intact.

        Parameters
        ----------
        pipeline_obj : object
            The object to save (the pipeline itself, not its estimator).
        file_path : str or path-like
            Where to write; a symbolic link is followed.
        verbose : bool, default=False
            Print a line naming the object and the path once it is saved.

        Returns
        -------
        bool
            True once the file is written; False when writing failed (a
            warning "Could not save pipeline" goes to the module logger).
        """
        try:
            path = os.fsdecode(file_path)  # a bytes path as well
            base = os.path.basename(os.path.realpath(path))
            # the temporary file of a killed save is cleared by the next save of the path
            with replacing_file(path) as raw:
                with gzip.GzipFile(filename=base, mode="wb", fileobj=raw) as stream:
                    pickle.dump(pipeline_obj, stream, protocol=pickle.HIGHEST_PROTOCOL)
                raw.flush()
                os.fsync(raw.fileno())
        except Exception:
            logger.warning("Could not save pipeline")
            return False
        if verbose:
            try:
                print("Saved model ", str(pipeline_obj), " to file ", file_path)
            except Exception:
                logger.warning("Saved pipeline to %s but could not print it", file_path)
        return True

    @classmethod
    def load(cls, file_path, verbose=False):
        """Read the object held by a saved-pipeline file.

        Loading unpickles the file, and unpickling can run arbitrary code:
        only load files from a trusted source.  The classes of the saved
        objects must be importable in this process.

        Parameters
        ----------
        file_path : str or path-like
            A gzip-compressed pickle written by ``save``.
        verbose : bool, default=False
            Print a loading line first (also when loading then fails).

        Returns
        -------
        object
            The object that the file holds.

        Raises
        ------
        Exception
            TAVORITSLIBS0003E when the path is not an existing regular file,
            TAVORITSLIBS0001E when it cannot be read or unpickled (the
            underlying error is chained), TAVORITSLIBS0002E when it holds None.
            The text is logged at error level first.
        """
        if verbose:
            print("Loading Model(s) from location ", file_path)
        if file_path is None:
            raise TypeError("file_path must be the path of a saved pipeline file, not None")
        if not (os.path.exists(file_path) and os.path.isfile(file_path)):
            cls._fail("TAVORITSLIBS0003E", file_path)
        try:
            with gzip.open(file_path, "rb") as stream:
                pipeline_obj = pickle.load(stream)
        except Exception as err:
            cls._fail("TAVORITSLIBS0001E", file_path, cause=err)
        if pipeline_obj is None:
            cls._fail("TAVORITSLIBS0002E", file_path)
        return pipeline_obj

    @classmethod
    def _fail(cls, message_id, file_path, cause=None):
        message = Messages.get_message(file_path, message_id=message_id)
        logger.error(message)
        raise Exception(message) from cause

    @classmethod
    def get_model_type(cls, pipeline_obj):
        """Return "exogenous" or "non-exogenous" for the pipeline's estimator.

        The estimator's ``is_exogenous_pipeline_`` decides when present.  An
        estimator of class exactly ``TavoriTSPipeline`` or ``Pipeline`` is
        named by ``Model_utils.get_names_from_tavori_estimator`` (of its last
        step) and is exogenous when that name contains "Exogenous".  Anything
        else is "non-exogenous".

        Raises
        ------
        ValueError
            When the naming helper does not return exactly two values.
        """
        estimator = cls.get_estimator(pipeline_obj)
        exogenous = False
        if _has(estimator, "is_exogenous_pipeline_"):
            exogenous = estimator.is_exogenous_pipeline_
        elif type(estimator) in (TavoriTSPipeline, sklearnPipeline):
            step = _last_step(estimator) if _has(estimator, "steps") else estimator
            pipeline_name, _ = Model_utils.get_names_from_tavori_estimator(step)
            if "Exogenous" in pipeline_name:
                exogenous = True
        return "exogenous" if exogenous else "non-exogenous"
