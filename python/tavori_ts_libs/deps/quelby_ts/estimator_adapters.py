"""Mixin base classes for sklearn native estimators, pipelines, etc."""
from contextlib import contextmanager
from typing import Any, Dict, Generator, Tuple
import copy
import inspect
import pickle

import numpy as np
import pandas as pd

from tavori_ts_libs.deps.quelby_core import ModuleBase
from tavori_ts_libs.deps.quelby_core.toolkit import vrek
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.deps.quelby_ts.base import EstimatorBase, PredictorBase, TransformerBase
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
    TimeSeriesType,
)
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import dm_arg
from tavori_ts_libs.deps.quelby_ts.toolkit.optional_dependencies import (
    HAVE_PANDAS,
    HAVE_PYSPARK,
    pyspark,
)
from tavori_ts_libs.deps.quelby_ts.data_model import AnyTimeSeriesType, MultiTimeSeries

__all__ = [
    "SKLearnEstimatorWrapper",
    "SKLearnEstimatorBaseMixin",
    "SKLearnPredictorBaseMixin",
    "SKLearnTransformerBaseMixin",
]

log = vrek.use_channel("SKLWRAP")
error = fault_reporter.get(log)

_INTERNAL_IMPLS = ("numpy", "pandas", "spark")
# Key column of a multi-series that has no id columns of its own, and the
# timestamp column of a series without a timestamp label; the data model lays
# its frames out under the same labels.
_RESERVED_KEY_LABEL = "QUELBY_TS_RESERVED"
_DEFAULT_TIMESTAMP_LABEL = "timestamp"
_INDENT = "\n" + " " * 20


def _param_names(names):
    """A parameter-name setting as a list: a single name counts as a list of one."""
    return [names] if isinstance(names, str) else names


def _check_model_path(model_path):
    if type(model_path) is not str and model_path is not None:
        raise TypeError("model_path: expected str, got {}".format(type(model_path).__name__))


def _has_attribute(obj, name):
    """Whether ``obj`` has ``name``; any error of the lookup counts as absence."""
    try:
        getattr(obj, name)
    except Exception:
        return False
    return True


class SKLearnEstimatorWrapper:
    """Common construction semantics for all modules that wrap an sklearn
    estimator.  Not to be used directly: the mixins below use it.

    A block class names the estimator class in ``_WRAPPED_CLASS`` and the
    estimator's column parameters in ``_TS_COL_PARAM``, ``_VAL_COLS_PARAM``
    and ``_KEY_COLS_PARAM``; ``_INTERNAL_TIMESERIES_IMPL`` ("numpy",
    "pandas" or "spark") and ``_INTERNAL_TIMESERIES_TYPE`` (a
    `TimeSeriesType`) say in which form the estimator takes a series.  The
    estimator instance is kept as ``_wrapped_model``.
    """

    _ARTIFACTS_DIR = "artifacts"
    _MODEL_FILE = "model.pkl"
    _MODEL_BIN_KEY = "model_binary"
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _WRAPPED_CLASS = None
    _TS_COL_PARAM = None
    _VAL_COLS_PARAM = None
    _KEY_COLS_PARAM = None
    _INTERNAL_TIMESERIES_TYPE = None

    def __init__(self, *args, **kwargs):
        """Construct the underlying model unless the model is given directly"""
        cls = self.__class__
        error.value_check(
            "<QTS59233452E>",
            isinstance(cls._WRAPPED_CLASS, type),
            "Programming Error: cls._WRAPPED_CLASS must be a type: [{}]",
            cls._WRAPPED_CLASS,
        )
        error.value_check(
            "<QTS59233451E>",
            any(cls._INTERNAL_TIMESERIES_IMPL == impl for impl in _INTERNAL_IMPLS),
            "Programming Error: Invalid internal timeseries type ['{}']",
            cls._INTERNAL_TIMESERIES_IMPL,
        )
        model = kwargs.pop("model", None)
        if model is None:
            log.debug("Constructing with wrapper model arguments")
            self._wrapped_model = cls._WRAPPED_CLASS(*args, **kwargs)
        else:
            log.debug("Constructing with pre-constructed wrapped model")
            self._wrapped_model = model
        self._has_col_params = cls._TS_COL_PARAM is not None or cls._VAL_COLS_PARAM is not None

    def get_params(self, *args, **kwargs) -> Dict[str, Any]:
        """Delegate get_params to the wrapped model"""
        return self._wrapped_model.get_params(*args, **kwargs)

    def set_params(self, *args, **kwargs):
        """Delegate set_params to the wrapped model"""
        return self._wrapped_model.set_params(*args, **kwargs)

    def _save_artifacts(self, model_path: str):
        """Store the wrapped estimator at the file ``model_path``.

        The estimator's own ``save_model(model_path)`` is used when it has
        one (and is true in a truth test); otherwise it is pickled.

        Raises
        ------
        TypeError
            ``model_path`` is neither a ``str`` nor None.
        """
        _check_model_path(model_path)
        if self._wrapped_model and _has_attribute(self._wrapped_model, "save_model"):
            self._wrapped_model.save_model(model_path)
        else:
            with open(model_path, "wb") as stream:
                pickle.dump(self._wrapped_model, stream)

    @classmethod
    def _load_artifacts(cls, model_path: str) -> Dict:
        """Read an estimator stored by `_save_artifacts`.

        The returned dict is passed to the class's constructor as keyword
        arguments, so its keys must be valid constructor arguments; "model"
        holds the loaded estimator by default, and the constructor adopts it
        without building a new one.

        Raises
        ------
        TypeError
            ``model_path`` is neither a ``str`` nor None.
        """
        _check_model_path(model_path)
        if cls._WRAPPED_CLASS and _has_attribute(cls._WRAPPED_CLASS, "load_model"):
            model = cls._WRAPPED_CLASS.load_model(model_path)
        else:
            with open(model_path, "rb") as stream:
                model = pickle.load(stream)
        return {"model": model}

    @classmethod
    def _unwrap_object(cls, obj: Any) -> Any:
        """The estimator inside a wrapping block, otherwise ``obj`` itself.

        Used by blocks and workflows that nest other blocks or workflows.
        """
        if (isinstance(obj, ModuleBase) and isinstance(obj, EstimatorBase)
                and _has_attribute(obj, "_wrapped_model")):
            return obj._wrapped_model
        return obj

    def _is_type_to_ignore(self, arg_val) -> bool:
        """Whether ``arg_val`` already is the DataFrame type of the block's
        internal form (a pandas frame for "pandas", a Spark frame for
        "spark").  PySpark cannot be installed in this build, so the Spark
        test is always false here."""
        impl = self.__class__._INTERNAL_TIMESERIES_IMPL
        if isinstance(arg_val, pd.DataFrame) and impl == "pandas":
            return True
        return isinstance(arg_val, pyspark.sql.DataFrame) and impl == "spark"

    def _block_single_param(self, user_col_param, instance_col_param):
        if user_col_param is not None or instance_col_param is None:
            return None
        value = getattr(self._wrapped_model, instance_col_param)
        if isinstance(value, (list, tuple)):
            return value[0]
        return value

    def _block_multi_param(self, user_col_param, instance_col_param):
        if user_col_param is not None or instance_col_param is None:
            return None
        # A dict keeps the columns distinct and in first-seen order.
        columns = {}
        for name in instance_col_param:
            value = getattr(self._wrapped_model, name)
            for column in (value if isinstance(value, (list, tuple)) else [value]):
                columns.setdefault(column)
        return list(columns)

    def block_ts_col_name(self, user_ts_col_param):
        """The timestamp column the wrapped estimator is configured with, when
        the user names none (``user_ts_col_param`` None); otherwise None."""
        return self._block_single_param(user_ts_col_param, self.__class__._TS_COL_PARAM)

    def block_key_col_name(self, user_key_col_param):
        """The key column the wrapped estimator is configured with, when the
        user names none (``user_key_col_param`` None); otherwise None."""
        return self._block_single_param(user_key_col_param, self.__class__._KEY_COLS_PARAM)

    def block_value_col_name(self, user_value_col_param):
        """The distinct value columns the wrapped estimator is configured
        with, in first-seen order, when the user names none
        (``user_value_col_param`` None); otherwise None."""
        return self._block_multi_param(user_value_col_param,
                                       _param_names(self.__class__._VAL_COLS_PARAM))

    def _get_val_or_loc(self, pdf_columns, column, map_to_index):
        """The string form of ``column``, or its position in ``pdf_columns``
        when ``map_to_index`` is true."""
        label = str(column)
        if map_to_index:
            return pdf_columns.get_loc(label)
        return label

    def _map_columns(self, value, pdf_columns, map_to_index):
        """`_get_val_or_loc` of one column, or of each column of a list or tuple."""
        if isinstance(value, (list, tuple)):
            return [self._get_val_or_loc(pdf_columns, c, map_to_index) for c in value]
        return self._get_val_or_loc(pdf_columns, value, map_to_index)

    def _get_dm_kwargs(
        self,
        kwarg_key_cols_val_initial,
        kwarg_ts_col_val_initial,
        kwarg_val_cols_val_initial,
        dm_id_label,
        dm_timestamp_label,
        dm_value_labels,
        is_multi,
        include_timestamps,
        pdf_columns=None,
        map_to_index=False,
    ):
        """New and previous values of the wrapped estimator's column parameters.

        Returns
        -------
        tuple
            (new key value, new timestamp value, new value dict, previous key
            value, previous timestamp value, previous value dict).
        """
        cls = self.__class__
        model = self._wrapped_model
        if is_multi:
            remap_key = getattr(model, cls._KEY_COLS_PARAM)
            if dm_id_label is not None:
                new_key = self._map_columns(remap_key, pdf_columns, map_to_index)
            else:
                new_key = self._get_val_or_loc(pdf_columns, _RESERVED_KEY_LABEL, map_to_index)
                if isinstance(remap_key, (list, tuple)):
                    new_key = [new_key]
        else:
            new_key, remap_key = kwarg_key_cols_val_initial, None

        if include_timestamps:
            remap_ts = getattr(model, cls._TS_COL_PARAM)
            new_ts = self._get_val_or_loc(
                pdf_columns, dm_timestamp_label or _DEFAULT_TIMESTAMP_LABEL, map_to_index)
        else:
            new_ts, remap_ts = kwarg_ts_col_val_initial, None

        if dm_value_labels is not None:
            new_vals, remap_vals = {}, {}
            for name in _param_names(cls._VAL_COLS_PARAM):
                value = getattr(model, name)
                remap_vals[name] = value
                new_vals[name] = self._map_columns(value, pdf_columns, map_to_index)
        else:
            new_vals, remap_vals = kwarg_val_cols_val_initial, None
        return new_key, new_ts, new_vals, remap_key, remap_ts, remap_vals

    @contextmanager
    def _convert_to_internal_timeseries_type(
        self, data_model: AnyTimeSeriesType, **kwargs
    ) -> Generator[Tuple[AnyTimeSeriesType, Dict], None, None]:
        """Context giving (the series in the block's internal form, the
        keywords that remain for the wrapped estimator).

        A `MultiTimeSeries` is converted to a NumPy array, a pandas DataFrame
        or a Spark DataFrame as ``_INTERNAL_TIMESERIES_IMPL`` says, and the
        wrapped estimator's column parameters are pointed at the converted
        columns until the context ends, normally or by an exception; any
        other input is handed on unchanged.  The three source keywords never
        reach the wrapped estimator.

        Not thread safe: the column parameters of the wrapped estimator are
        changed in place while the context is open, so one block must not be
        converted by several threads at once.

        PySpark cannot be installed in this build: a "spark" block given a
        `MultiTimeSeries` fails with ``AssertionError`` "Cannot use <class>
        without pyspark installed".

        Raises
        ------
        ValueError
            ``_INTERNAL_TIMESERIES_TYPE`` unset or not a `TimeSeriesType`, a
            multi-series with id columns given to a single-series block, or a
            value column of the estimator missing from the series.
        AssertionError
            pandas or PySpark missing for the block's internal form.
        """
        kwargs = copy.copy(kwargs)
        kwarg_key_cols_val = kwargs.pop(KEY_SOURCE_ARG, None)
        kwarg_ts_col_val = kwargs.pop(TIMESTAMP_SOURCE_ARG, None)
        kwarg_val_cols_val = kwargs.pop(VALUE_SOURCE_ARG, None)
        if not isinstance(data_model, MultiTimeSeries):
            yield data_model, kwargs
            return

        cls = self.__class__
        first = data_model.timeseries[0]
        dm_timestamp_label = first.timestamp_label
        dm_value_labels = first.value_labels
        dm_id_labels = data_model.id_labels if len(data_model.id_labels) > 0 else None

        timeseries_type = cls._INTERNAL_TIMESERIES_TYPE
        if not timeseries_type:
            raise ValueError(
                "internal timeseries must be set by the block extending sklearn mixins")
        if not isinstance(timeseries_type, TimeSeriesType):
            raise ValueError("internal timeseries must be a TimeSeriesType")
        if timeseries_type == TimeSeriesType.SINGLE and dm_id_labels is not None:
            raise ValueError("cannot provide a multi-time-series to a block that requires a single "
                             "time-series")

        required = []
        for name in _param_names(cls._VAL_COLS_PARAM):
            value = getattr(self._wrapped_model, name)
            if isinstance(value, (list, tuple)):
                required.extend(value)
            else:
                required.append(value)
        if not set(required).issubset(dm_value_labels):
            raise ValueError(
                _INDENT + "the specified value columns in the data model do not contain all "
                "columns required by the underlying block:"
                + _INDENT + "data model args - " + str(dm_value_labels)
                + _INDENT + "block args - " + str(required) + _INDENT
            )

        is_multi = {TimeSeriesType.SINGLE: False, TimeSeriesType.MULTI: True}.get(timeseries_type)
        include_timestamps = None
        if (cls._TS_COL_PARAM is not None
                and getattr(self._wrapped_model, cls._TS_COL_PARAM) is not None):
            include_timestamps = True

        impl = cls._INTERNAL_TIMESERIES_IMPL
        labels = (dm_id_labels, dm_timestamp_label, dm_value_labels, is_multi, include_timestamps)
        sources = (kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val)
        if impl == "numpy":
            log.debug2("Converting from %s to numpy array", type(data_model))
            frame = data_model.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps)
            internal = frame.to_numpy()
            dm_kwargs = self._get_dm_kwargs(*sources, *labels, pdf_columns=frame.columns,
                                            map_to_index=True)
        elif impl == "pandas":
            assert HAVE_PANDAS, "Cannot use " + str(cls) + " without pandas installed"
            log.debug2("Converting from %s to pandas DataFrame", type(data_model))
            internal = data_model.as_pandas(is_multi=is_multi,
                                            include_timestamps=include_timestamps)
            dm_kwargs = self._get_dm_kwargs(*sources, *labels, pdf_columns=None, map_to_index=False)
        else:
            assert HAVE_PYSPARK, "Cannot use " + str(cls) + " without pyspark installed"
            import pyspark  # noqa: F401,F811
            log.debug2("Converting from %s to pyspark.sql.DataFrame", type(data_model))
            internal = data_model.as_spark(is_multi=is_multi, include_timestamps=include_timestamps)
            dm_kwargs = self._get_dm_kwargs(*sources, *labels, pdf_columns=None, map_to_index=False)
        (kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val,
         remap_key_cols_val, remap_ts_col_val, remap_val_cols_val) = dm_kwargs

        updated_params = {}
        if cls._TS_COL_PARAM is not None and kwarg_ts_col_val is not None:
            updated_params[cls._TS_COL_PARAM] = kwarg_ts_col_val
        if cls._VAL_COLS_PARAM is not None and kwarg_val_cols_val is not None:
            if isinstance(kwarg_val_cols_val, dict):
                for name in _param_names(cls._VAL_COLS_PARAM):
                    updated_params[name] = kwarg_val_cols_val[name]
        if cls._KEY_COLS_PARAM is not None and kwarg_key_cols_val is not None:
            updated_params[cls._KEY_COLS_PARAM] = kwarg_key_cols_val
        if updated_params:
            log.debug3("Updating internal params: %s", updated_params)
            self.set_params(**updated_params)

        try:
            yield internal, kwargs
        finally:
            # Put the column parameters back, also when the body raised, so a
            # failed call leaves the estimator configured as before.
            reset_params = {}
            if include_timestamps and remap_ts_col_val != kwarg_ts_col_val:
                reset_params[cls._TS_COL_PARAM] = remap_ts_col_val
            if dm_value_labels is not None:
                for name in _param_names(cls._VAL_COLS_PARAM):
                    reset_params[name] = remap_val_cols_val[name]
            if is_multi and remap_key_cols_val != kwarg_key_cols_val:
                reset_params[cls._KEY_COLS_PARAM] = remap_key_cols_val
            if reset_params:
                self.set_params(**reset_params)


_dm_x = dict(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])


class SKLearnEstimatorBaseMixin(SKLearnEstimatorWrapper, EstimatorBase):
    """Default implementation of train and fit for mixin wrapper classes"""

    @classmethod
    def train(cls, X: AnyTimeSeriesType, **kwargs) -> "SKLearnEstimatorMixin":  # noqa: F821
        """Construct a block from the keywords that name constructor
        parameters and fit it on ``X`` with the other keywords.

        The constructor's names come from the class's ``_get_valid_init_args()``
        when it offers one, otherwise from the signature of the wrapped
        class's ``__init__``.

        Returns
        -------
        What the new block's ``fit`` returns: the fitted block.
        """
        try:
            init_names = cls._get_valid_init_args()
        except AttributeError:
            init_names = list(inspect.signature(cls._WRAPPED_CLASS.__init__).parameters)
        init_kwargs = {k: v for k, v in kwargs.items() if k in init_names}
        fit_kwargs = {k: v for k, v in kwargs.items() if k not in init_names}
        log.debug3("Init Kwargs: %s", init_kwargs)
        log.debug3("Fit Kwargs: %s", fit_kwargs)
        log.debug("Constructing instance of %s", cls.__name__)
        instance = cls(**init_kwargs)
        log.debug("Fitting %s", cls.__name__)
        return instance.fit(X, **fit_kwargs)

    @dm_arg(**_dm_x)
    def fit(self, X: AnyTimeSeriesType, *args, **kwargs) -> "SKLearnEstimatorMixin":  # noqa: F821
        """Fit the wrapped estimator on ``X`` (converted to the block's
        internal form); returns the block."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            self._wrapped_model = self._wrapped_model.fit(X, *args, **kwargs)
        return self


class SKLearnPredictorBaseMixin(SKLearnEstimatorWrapper, PredictorBase):
    """Default implementation of run and predict for mixin wrapper classes"""

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The block's ``predict`` for the same arguments."""
        return self.predict(X, *args, **kwargs)

    @dm_arg(**_dm_x)
    def predict(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The wrapped estimator's ``predict`` on ``X`` (converted to the
        block's internal form), unchanged."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            result = self._wrapped_model.predict(X, *args, **kwargs)
        return result


class SKLearnTransformerBaseMixin(SKLearnEstimatorWrapper, TransformerBase):
    """Default implementation of run and transform for mixin wrapper classes"""

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The block's ``transform`` for the same arguments."""
        return self.transform(X, *args, **kwargs)

    @dm_arg(**_dm_x)
    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The wrapped estimator's ``transform`` on ``X`` (converted to the
        block's internal form), unchanged."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            result = self._wrapped_model.transform(X, *args, **kwargs)
        return result
