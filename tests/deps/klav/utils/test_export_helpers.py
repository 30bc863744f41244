"""Exported pipeline scripts: text, quoting, imports, atomic writing, and a run in a child interpreter."""
import ast
import os
import subprocess
import sys
import types
from decimal import Decimal
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import BaggingRegressor
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer, StandardScaler
from sklearn.tree import DecisionTreeRegressor

import tavori_ts_libs
from tavori_ts_libs.deps.klav.utils import export_helpers as eh
from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough

HEADER = [
    "import numpy as np",
    "import pandas as pd",
    "from sklearn.model_selection import train_test_split",
    "from sklearn.pipeline import Pipeline",
]
PACKAGE_PYTHON_DIR = str(Path(tavori_ts_libs.__file__).resolve().parent.parent)


def _export(tmp_path, steps, **kwargs):
    path = tmp_path / "script.py"
    assert eh.export_pipeline(types.SimpleNamespace(steps=steps), str(path), **kwargs) == str(path)
    return path.read_bytes().decode("utf-8")


def _call_argument(text, function):
    """The call node of ``function`` in the script."""
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) == function:
            return node


def test_bytes_script_path(tmp_path):
    path = tmp_path / "script.py"
    assert eh.export_pipeline(types.SimpleNamespace(steps=[]), bytes(path)) == bytes(path)
    assert path.read_text().endswith("print(score)\n")


def test_empty_steps_and_layout(tmp_path):
    text = _export(tmp_path, [])
    lines = text.split("\n")
    assert lines[:6] == HEADER + ["", ""]
    assert "exported_pipeline = Pipeline([])" in lines
    assert "data = pd.read_csv('PATH/TO/DATA/FILE', sep='COLUMN_SEPARATOR')" in lines
    assert "random_state=None)" in text
    assert text.endswith("print(score)\n") and "\r" not in text


def test_step_and_nested_imports(tmp_path):
    steps = [
        ("scaler", StandardScaler()),
        ("scaler2", StandardScaler()),
        ("model", BaggingRegressor(DecisionTreeRegressor(max_depth=2))),
    ]
    code, imports = eh._generate_pipeline_source_code(steps)
    assert imports == [
        "from sklearn.preprocessing._data import StandardScaler",
        "from sklearn.preprocessing._data import StandardScaler",
        "from sklearn.ensemble._bagging import BaggingRegressor",
        "from sklearn.tree._classes import DecisionTreeRegressor",  # named only inside a step
    ]
    namespace = {}
    exec("\n".join(HEADER + imports), namespace)
    rebuilt = eval(code, namespace)
    assert [name for name, _ in rebuilt] == ["scaler", "scaler2", "model"]
    assert rebuilt[2][1].estimator.max_depth == 2


def test_full_parameters_round_trip():
    # Long values are written out in full (a printed estimator would shorten them with "...").
    long_list = list(range(60))
    step = FunctionTransformer(np.log1p, kw_args={"weights": long_list, "name": "it's \"quoted\"", "nan": float("nan")})
    code, imports = eh._generate_pipeline_source_code([("f", step), ("arr", FunctionTransformer(kw_args={"a": np.arange(40.0)}))])
    assert "..." not in code
    namespace = {}
    exec("\n".join(HEADER + imports), namespace)
    rebuilt = eval(code, namespace)
    assert rebuilt[0][1].func is np.log1p
    assert rebuilt[0][1].kw_args["weights"] == long_list
    assert rebuilt[0][1].kw_args["name"] == "it's \"quoted\""
    assert np.isnan(rebuilt[0][1].kw_args["nan"])
    np.testing.assert_array_equal(rebuilt[1][1].kw_args["a"], np.arange(40.0))


def test_same_class_name_from_two_modules_gets_an_alias(monkeypatch):
    classes = []
    for module_name in ("tavori_export_test_a", "tavori_export_test_b"):
        module = types.ModuleType(module_name)
        cls = type("Step", (BaseEstimator,), {"__module__": module_name, "__init__": lambda self, k=1: setattr(self, "k", k)})
        module.Step = cls
        monkeypatch.setitem(sys.modules, module_name, module)
        classes.append(cls)
    code, imports = eh._generate_pipeline_source_code([("a", classes[0](k=3)), ("b", classes[1]())])
    assert imports == ["from tavori_export_test_a import Step", "from tavori_export_test_b import Step as Step_2"]
    namespace = {}
    exec("\n".join(imports), namespace)
    rebuilt = eval(code, namespace)
    assert type(rebuilt[0][1]) is classes[0] and rebuilt[0][1].k == 3
    assert type(rebuilt[1][1]) is classes[1]


@pytest.mark.parametrize("value", [lambda x: x, np.random.RandomState(0), object()])
def test_values_without_source_form_are_refused(tmp_path, value):
    with pytest.raises(ValueError, match="cannot export"):
        _export(tmp_path, [("f", FunctionTransformer(kw_args={"v": value}))])
    assert not (tmp_path / "script.py").exists()


@pytest.mark.parametrize(
    "data_file_path, expected",
    [
        ("", "PATH/TO/DATA/FILE"),
        (None, "None"),
        ("/data/my file.csv", "/data/my file.csv"),
        ("x'); import os; os.remove('y", "x'); import os; os.remove('y"),
        (Path("/data/a.csv"), "/data/a.csv"),
        (3, "3"),  # any other value as its text form
        (b"/data/a.csv", "b'/data/a.csv'"),
    ],
)
def test_data_file_path_is_quoted(tmp_path, data_file_path, expected):
    text = _export(tmp_path, [], data_file_path=data_file_path)
    call = _call_argument(text, "read_csv")
    assert ast.literal_eval(call.args[0]) == expected
    assert sum(isinstance(node, ast.Import) for node in ast.walk(ast.parse(text))) == 2


@pytest.mark.parametrize("random_state, written", [(None, None), (42, 42), (np.int64(7), 7), (-1, -1),
                                                   (True, True), (Decimal(3), 3)])
def test_random_state_written(tmp_path, random_state, written):
    text = _export(tmp_path, [], random_state=random_state)
    keyword = next(k for k in _call_argument(text, "train_test_split").keywords if k.arg == "random_state")
    value = ast.literal_eval(keyword.value)
    assert value == written and type(value) is type(written)


@pytest.mark.parametrize("random_state", [1.5, Decimal("1.5"), "1); import os; (", np.random.RandomState(0)])
def test_random_state_refused(tmp_path, random_state):
    with pytest.raises(ValueError, match="random_state must be an integer or None"):
        _export(tmp_path, [], random_state=random_state)
    assert not (tmp_path / "script.py").exists()


class _StepList(list):
    pass


@pytest.mark.parametrize("steps", [(), (("a", StandardScaler()),), _StepList([("a", StandardScaler())])])
def test_steps_must_be_a_list(tmp_path, steps):
    with pytest.raises(Exception, match="exported klav pipeline is not in list format"):
        _export(tmp_path, steps)


def test_failed_write_keeps_existing_file(tmp_path, monkeypatch):
    path = tmp_path / "script.py"
    path.write_text("old")

    def broken_replace(src, dst):
        raise OSError("disk full")

    monkeypatch.setattr(eh.os, "replace", broken_replace)
    with pytest.raises(OSError, match="disk full"):
        eh.export_pipeline(Pipeline([("s", StandardScaler())]), str(path))
    assert path.read_text() == "old"
    assert os.listdir(tmp_path) == ["script.py"]


def test_exported_script_predicts_like_the_pipeline(tmp_path):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(80, 3))
    y = X @ np.array([1.5, -2.0, 0.5]) + 0.1 * rng.normal(size=80)
    data_path = tmp_path / "data.csv"
    pd.DataFrame({"f0": X[:, 0], "f1": X[:, 1], "f2": X[:, 2], "target": y}).to_csv(data_path, index=False)
    pipeline = Pipeline(
        [
            ("pass", PassThrough()),
            ("scale", StandardScaler()),
            ("model", BaggingRegressor(DecisionTreeRegressor(max_depth=3), n_estimators=5, random_state=0)),
        ]
    )
    script = tmp_path / "exported.py"
    eh.export_pipeline(pipeline, str(script), random_state=7, data_file_path=str(data_path))

    # What a user does: fill in the separator, then keep the predictions.
    out = tmp_path / "predictions.npy"
    text = script.read_text().replace("sep='COLUMN_SEPARATOR'", "sep=','")
    script.write_text(text + "np.save({!r}, results)\n".format(str(out)))
    env = dict(os.environ, PYTHONPATH=PACKAGE_PYTHON_DIR)
    run = subprocess.run(
        [sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120
    )
    assert run.returncode == 0, run.stderr

    data = pd.read_csv(data_path)
    features = data.drop("target", axis=1).values
    train_X, test_X, train_y, test_y = train_test_split(features, data["target"].values, random_state=7)
    fitted = clone(pipeline).fit(train_X, train_y)
    np.testing.assert_array_equal(np.load(out), fitted.predict(test_X))
    assert float(run.stdout.strip().splitlines()[-1]) == pytest.approx(fitted.score(test_X, test_y))
