"""Maintains utility functions for exporting best found pipeline code"""

import builtins
import decimal
import importlib
import math
import numbers
import os

import numpy as np

from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file
from tavori_ts_libs.utils.arguments import is_whole_number

_HEADER_LINES = [
    "import numpy as np",
    "import pandas as pd",
    "from sklearn.model_selection import train_test_split",
    "from sklearn.pipeline import Pipeline",
]
# Names the header and the script body bind; an imported class never takes one.
_RESERVED_NAMES = {
    "np", "pd", "train_test_split", "data", "features", "training_features",
    "testing_features", "training_target", "testing_target", "exported_pipeline",
    "results", "score",
}
_HEADER_IMPORTS = {("sklearn.pipeline", "Pipeline"): "Pipeline"}

_DATA_FILE_PLACEHOLDER = "PATH/TO/DATA/FILE"

_SCRIPT_TEMPLATE = """

# Replace COLUMN_SEPARATOR with column separator of your data file.
# Replace string 'PATH/TO/DATA/FILE' with  your data file path if any.
data = pd.read_csv({}, sep='COLUMN_SEPARATOR')

# Replace target with target column name.
features = data.drop('target', axis=1).values
training_features, testing_features, training_target, testing_target = train_test_split(features, data['target'].values, random_state={})
exported_pipeline = Pipeline({})
exported_pipeline.fit(training_features, training_target)
results = exported_pipeline.predict(testing_features)
score = exported_pipeline.score(testing_features, testing_target)
print(score)
"""


class _Imports:
    """Import lines of the classes and functions the generated code names, one local name each."""

    def __init__(self):
        self.lines = []
        self._local = dict(_HEADER_IMPORTS)  # (module, top-level name) -> local name
        self._taken = set(_RESERVED_NAMES) | set(_HEADER_IMPORTS.values())

    def name_for(self, obj):
        """Return the expression naming ``obj`` in the script, adding its import line."""
        module = getattr(obj, "__module__", None)
        qualname = getattr(obj, "__qualname__", None)
        importable = isinstance(module, str) and isinstance(qualname, str)
        if not importable or module == "__main__" or "<" in qualname:
            raise ValueError(
                "cannot export {!r}: it is not importable by module and name".format(obj)
            )
        top, _, rest = qualname.partition(".")
        target = importlib.import_module(module)
        for part in qualname.split("."):
            target = getattr(target, part, None)
        if target is not obj:
            raise ValueError(
                "cannot export {!r}: {}.{} does not name it".format(obj, module, qualname)
            )
        key = (module, top)
        if key not in self._local:
            local = top
            suffix = 2
            while local in self._taken:
                local = "{}_{}".format(top, suffix)
                suffix += 1
            self._taken.add(local)
            self._local[key] = local
            alias = "" if local == top else " as {}".format(local)
            self.lines.append("from {} import {}{}".format(module, top, alias))
        local = self._local[key]
        return local + ("." + rest if rest else "")

    def line_for(self, obj):
        """The import line that makes ``obj`` available (header classes give the header's line)."""
        self.name_for(obj)
        module, top = obj.__module__, obj.__qualname__.partition(".")[0]
        local = self._local[(module, top)]
        alias = "" if local == top else " as {}".format(local)
        return "from {} import {}{}".format(module, top, alias)


def _float_code(value):
    value = float(value)
    if math.isnan(value):
        return "float('nan')"
    if math.isinf(value):
        return "float('inf')" if value > 0 else "-float('inf')"
    return repr(value)


def _value_code(value, imports):
    """Source text that rebuilds ``value``; classes it names are imported through ``imports``."""
    if value is None or isinstance(value, (bool, np.bool_)):
        return repr(None if value is None else bool(value))
    if isinstance(value, numbers.Integral):
        return repr(int(value))
    if isinstance(value, numbers.Real):
        return _float_code(value)
    if isinstance(value, numbers.Complex):
        value = complex(value)
        return "complex({}, {})".format(_float_code(value.real), _float_code(value.imag))
    if isinstance(value, (str, bytes)):
        return repr(value)
    if isinstance(value, list):
        return "[" + ", ".join(_value_code(item, imports) for item in value) + "]"
    if isinstance(value, tuple):
        items = [_value_code(item, imports) for item in value]
        return "(" + ", ".join(items) + ("," if len(items) == 1 else "") + ")"
    if isinstance(value, dict):
        items = (
            "{}: {}".format(_value_code(key, imports), _value_code(item, imports))
            for key, item in value.items()
        )
        return "{" + ", ".join(items) + "}"
    if isinstance(value, (set, frozenset)):
        items = sorted((_value_code(item, imports) for item in value))
        body = "{" + ", ".join(items) + "}" if items else "set()"
        return body if isinstance(value, set) else "frozenset({})".format(body if items else "")
    if isinstance(value, np.ndarray):
        items = _value_code(value.tolist(), imports)
        return "np.array({}, dtype={!r})".format(items, value.dtype.str)
    if isinstance(value, np.dtype):
        return "np.dtype({!r})".format(value.str)
    if isinstance(value, np.ufunc) and getattr(np, value.__name__, None) is value:
        return "np." + value.__name__
    if isinstance(value, type) or (callable(value) and not hasattr(value, "get_params")):
        name = getattr(value, "__name__", "")
        if getattr(value, "__module__", None) == "builtins":
            if getattr(builtins, name, None) is value:
                return name
        return imports.name_for(value)
    if hasattr(value, "get_params"):
        params = value.get_params(deep=False)
        arguments = ", ".join(
            "{}={}".format(name, _value_code(item, imports)) for name, item in params.items()
        )
        return "{}({})".format(imports.name_for(type(value)), arguments)
    raise ValueError(
        "cannot export {!r} of type {}: no source form is known".format(value, type(value).__name__)
    )


def _generate_pipeline_source_code(exported_pipeline):
    """Source text of the steps list and the import lines it needs.

    Parameters
    ----------
    exported_pipeline : list
        The pipeline's steps: (name, estimator) tuples or bare estimators.

    Returns
    -------
    tuple of (str, list of str)
        The steps list as source text, with every parameter in full, and the
        import lines: one per step (in step order) for the step's class, then
        one for each further class named inside the steps.

    Raises
    ------
    Exception
        "exported klav pipeline is not in list format" when the steps are not a list.
    ValueError
        When a value inside the steps has no importable source form.
    """
    if type(exported_pipeline) is not list:
        raise Exception("exported klav pipeline is not in list format")
    imports = _Imports()
    step_lines = []
    for step in exported_pipeline:
        estimator = step[1] if type(step) is tuple else step
        step_lines.append(imports.line_for(type(estimator)))
    pipeline_code = _value_code(exported_pipeline, imports)
    import_packages = step_lines + [line for line in imports.lines if line not in step_lines]
    return pipeline_code, import_packages


def _generate_import_code(import_packages):
    """The import section: the header lines, then ``import_packages``, each ended by a newline."""
    text = ""
    for line in _HEADER_LINES + import_packages:
        text += line + "\n"
    return text


def _seed_value(random_state):
    """``random_state`` as the seed the script is written with: None, a bool or an int
    (a whole Decimal as its int); anything else is refused with ValueError."""
    if random_state is None or isinstance(random_state, (bool, np.bool_)):
        return None if random_state is None else bool(random_state)
    if is_whole_number(random_state):
        return int(random_state)
    if isinstance(random_state, decimal.Decimal) and random_state.is_finite() \
            and random_state == random_state.to_integral_value():
        return int(random_state)
    raise ValueError("random_state must be an integer or None, got {!r}".format(random_state))


def _pipeline_code_wrapper(pipeline_code, random_state, data_file_path):
    """The script body: data loading, split, pipeline construction, fit, predict and score.

    Raises
    ------
    ValueError
        When ``random_state`` is not an integer or None.
    """
    random_state = _seed_value(random_state)
    if isinstance(data_file_path, str) and data_file_path == "":
        data_file_path = _DATA_FILE_PLACEHOLDER
    # any other value goes in as its text form (None as 'None'), quoted as a literal
    return _SCRIPT_TEMPLATE.format(repr(str(data_file_path)), repr(random_state), pipeline_code)


def _persist_pipeline(content, file_name):
    """Write ``content`` as UTF-8 with line-feed newlines to ``file_name`` and return ``file_name``.

    The text goes to a temporary file beside the target, which then replaces
    the target in one step, flushed to the disk, so a failed write or a power
    cut leaves an existing file as it was.
    """
    with replacing_file(os.fsdecode(file_name) if isinstance(file_name, bytes) else file_name) as stream:
        stream.write(content.encode("utf-8"))
    return file_name


def export_pipeline(exported_pipeline, code_file_path, random_state=None, data_file_path=""):
    """Write a runnable script that rebuilds, fits and scores ``exported_pipeline``.

    Parameters
    ----------
    exported_pipeline : object with a ``steps`` list
        The pipeline to export.
    code_file_path : str
        Path of the script file; replaced atomically.
    random_state : int or None
        Seed of the script's train/test split.
    data_file_path : str
        Data file the script reads; empty for a placeholder to edit.  Any
        other value is written as its text form (None as 'None').

    Returns
    -------
    str
        ``code_file_path``.
    """
    pipeline_code, import_packages = _generate_pipeline_source_code(exported_pipeline.steps)
    pipeline_text = _generate_import_code(import_packages)
    pipeline_text += _pipeline_code_wrapper(pipeline_code, random_state, data_file_path)
    return _persist_pipeline(pipeline_text, code_file_path)
