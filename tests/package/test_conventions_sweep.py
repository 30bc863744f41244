"""Package-wide sweep: every module imports, importing starts no JVM, and every
public estimator that takes no constructor arguments survives ``repr``,
``clone``, a ``get_params``/``set_params`` round trip and pickling unfitted.

Importing modules changes process state on purpose in places (warning filters,
``sys.path``, TensorFlow's mode, the JVM), so the imports and checks run in child
interpreters: this file, run as a script, is the child.  It prints one JSON
report; the tests below read it.
"""
import contextlib
import importlib
import inspect
import io
import json
import os
import pickle
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

PACKAGE = "tavori_ts_libs"
PACKAGE_DIR = Path(__file__).resolve().parents[2] / "python" / PACKAGE

# Modules never imported by the sweep, each with the reason.
SKIPPED_MODULES = {
    f"{PACKAGE}.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.feature_file_joiner":
        "runs its command line (parsing sys.argv) when imported",
}

# Modules whose import starts the JVM by design; imported only when JPype and the
# engine jar are at hand, and after the check that nothing else started it.
JVM_MODULES = {
    f"{PACKAGE}.deps.zolt.data_structures.cross_language.HostObservationSeq":
        "declares its class as a Java interface implementation, which starts the JVM",
}

# Estimators left out of the unfitted-object checks, each with the reason.
_WRAPPER_MIXIN = ("a mixin whose constructor refuses to run until a subclass names the "
                  "wrapped class in _WRAPPED_CLASS")
EXCLUDED_ESTIMATORS = {
    f"{PACKAGE}.deps.quelby_ts.blocks.sklearn_mixins.SKLearnEstimatorMixin": _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.workflows.sklearn_mixins.SKLearnWorkflowMixin": _WRAPPER_MIXIN,
    f"{PACKAGE}.deps.quelby_ts.workflows.anomaly_detection.base.SKLearnAnomalyDetectorWorkflowMixin":
        _WRAPPER_MIXIN,
}

# Values for required constructor arguments, by parameter name: an estimator whose
# required arguments all appear here is checked built with them.  Estimators with
# other required arguments (steps, wrapped models) are not checked.
ARGUMENT_SAMPLES = {
    "feature_col_index": [0],
    "target_col_index": [0],
    "feature_columns": [0],
    "target_columns": [0],
    "lookback_win": 3,
    "pred_win": 1,
    "func_list": [],
    "pd_func_list": [],
}

# The modules directly in the package folder, then each top-level subpackage, are
# swept by one child interpreter each.
ROOT_GROUP = "(root)"
GROUPS = [ROOT_GROUP] + sorted(p.name for p in PACKAGE_DIR.iterdir()
                               if p.is_dir() and (p / "__init__.py").is_file())


def _module_names(group):
    """Dotted names of the package's modules in ``group`` (found as files, not imported)."""
    paths = (PACKAGE_DIR.glob("*.py") if group == ROOT_GROUP
             else (PACKAGE_DIR / group).rglob("*.py"))
    names = []
    for path in sorted(paths):
        rel = path.relative_to(PACKAGE_DIR.parent).with_suffix("")
        parts = rel.parts
        if any(part.startswith("__pycache__") for part in parts):
            continue
        if parts[-1] == "__init__":
            parts = parts[:-1]
        # Only folders that are packages hold importable modules.
        if all((PACKAGE_DIR.parent.joinpath(*parts[:i]) / "__init__.py").is_file()
               for i in range(1, len(parts))):
            names.append(".".join(parts))
    return names


def _jvm_available():
    try:
        import jpype  # noqa: F401
    except ImportError:
        return False
    from tavori_ts_libs.deps.zolt.data_structures.cross_language import jvm
    return jvm.engine_jar().is_file() and Path(jvm.JPYPE_SUPPORT_JAR).is_file()


def _jvm_started():
    try:
        import jpype
    except ImportError:
        return False
    return bool(jpype.isJVMStarted())


def _required_arguments(cls):
    """Sample values for the required constructor arguments of ``cls``, or None
    when one of them has no sample."""
    try:
        parameters = inspect.signature(cls).parameters.values()
    except (TypeError, ValueError):
        return {}
    required = [p.name for p in parameters if p.default is p.empty
                and p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
    if any(name not in ARGUMENT_SAMPLES for name in required):
        return None
    return {name: ARGUMENT_SAMPLES[name] for name in required}


def _check_estimator(cls):
    """Failures of the unfitted-object conventions for ``cls`` built with no
    arguments or with sample ones, as texts; None when it cannot be built so."""
    from sklearn.base import clone

    arguments = _required_arguments(cls)
    if arguments is None:
        return None
    try:
        est = cls(**arguments)
    except Exception as exc:  # noqa: BLE001 - every failure is reported
        return [f"construct: {type(exc).__name__}: {exc}"[:300]]
    failures = []

    def attempt(what, func):
        try:
            return func()
        except Exception as exc:  # noqa: BLE001 - every failure is reported
            failures.append(f"{what}: {type(exc).__name__}: {exc}"[:300])
            return None

    text = attempt("repr", lambda: repr(est))
    params = attempt("get_params", lambda: est.get_params())
    if params is not None:
        attempt("set_params", lambda: est.set_params(**params))
    for what, make in (("clone", lambda: clone(est)),
                       ("pickle", lambda: pickle.loads(pickle.dumps(est)))):
        copy = attempt(what, make)
        if copy is not None and text is not None:
            attempt(f"repr after {what}", lambda: _same(repr(copy), text))
    return failures


def _same(got, want):
    if got != want:
        raise AssertionError(f"{got!r} != {want!r}")


def _child(group):
    warnings.simplefilter("ignore")
    report = {"jvm_after_root": None, "imported": [], "import_failures": {},
              "jvm_started_by": None, "skipped": {}, "checked": [], "estimator_failures": {}}
    importlib.import_module(PACKAGE)
    importlib.import_module(f"{PACKAGE}.deps.zolt")
    report["jvm_after_root"] = _jvm_started()
    with_jvm = _jvm_available()

    names = [n for n in _module_names(group) if n not in SKIPPED_MODULES]
    ordinary = [n for n in names if n not in JVM_MODULES]
    jvm_names = [n for n in names if n in JVM_MODULES]
    if not with_jvm:
        for name in jvm_names:
            report["skipped"][name] = "JPype or the engine jar is missing"
        jvm_names = []
    modules = []
    for name in ordinary + jvm_names:
        sink = io.StringIO()
        try:
            with contextlib.redirect_stdout(sink), contextlib.redirect_stderr(sink):
                modules.append(importlib.import_module(name))
            report["imported"].append(name)
        except BaseException as exc:  # noqa: BLE001 - SystemExit included
            report["import_failures"][name] = f"{type(exc).__name__}: {exc}"[:300]
        if (report["jvm_started_by"] is None and name not in JVM_MODULES and _jvm_started()):
            report["jvm_started_by"] = name

    from sklearn.base import BaseEstimator

    seen = set()
    for module in modules:
        for attr, cls in vars(module).items():
            if (attr.startswith("_") or not inspect.isclass(cls) or cls in seen
                    or not cls.__module__.startswith(PACKAGE + ".")
                    or not issubclass(cls, BaseEstimator) or inspect.isabstract(cls)):
                continue
            seen.add(cls)
            qualname = f"{cls.__module__}.{cls.__qualname__}"
            if qualname in EXCLUDED_ESTIMATORS:
                continue
            sink = io.StringIO()
            with contextlib.redirect_stdout(sink), contextlib.redirect_stderr(sink):
                failures = _check_estimator(cls)
            if failures is None:
                continue
            report["checked"].append(qualname)
            if failures:
                report["estimator_failures"][qualname] = failures
    return report


def _sweep(group):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(PACKAGE_DIR.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    env.setdefault("MPLBACKEND", "Agg")
    out = subprocess.run([sys.executable, __file__, group], capture_output=True, text=True,
                         env=env, timeout=300)
    assert out.returncode == 0, f"the sweep of {group} crashed:\n{out.stderr[-3000:]}"
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("group", GROUPS)
def test_modules_import_and_estimators_keep_the_conventions(group):
    report = _sweep(group)
    assert report["jvm_after_root"] is False, "importing the package started the JVM"
    assert report["import_failures"] == {}
    assert report["jvm_started_by"] is None, "this module started the JVM when imported"
    assert report["estimator_failures"] == {}
    assert report["imported"]


def test_listed_modules_and_estimators_exist():
    for qualname in list(SKIPPED_MODULES) + list(JVM_MODULES) + [
            q.rpartition(".")[0] for q in EXCLUDED_ESTIMATORS]:
        path = PACKAGE_DIR.parent / Path(*qualname.split("."))
        assert path.with_suffix(".py").is_file() or (path / "__init__.py").is_file(), qualname


if __name__ == "__main__":
    group = sys.argv[1]
    result = _child(group)
    sys.stdout.write("\n" + json.dumps(result) + "\n")
