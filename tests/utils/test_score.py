import gzip
import logging
import os
import pickle
import subprocess
import sys
import textwrap
from types import SimpleNamespace

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.klav.estimators.regression.stacked_fit import StackRegressor
from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough
from tavori_ts_libs.sklearn.tavori_ts_pipeline import TavoriTSPipeline
from tavori_ts_libs.utils import score as score_module
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.score import Score

from mozu.operators import Operator  # on the path once the package is imported

LOGGER = "tavori_ts_libs.utils.score"


def est(**attrs):
    return SimpleNamespace(**attrs)


class Raising:
    """Estimator whose ``prediction_win`` lookup fails with a non-attribute error."""

    pred_win = 4

    @property
    def prediction_win(self):
        raise RuntimeError("not ready")


def test_constants_and_logger_level():
    assert Score.PREDICT_SLIDING_WINDOW == "sliding_window"
    assert Score.PREDICT_FORECAST == "forecast"
    assert logging.getLogger(LOGGER).level == logging.WARNING


@pytest.mark.parametrize(
    "getter, attrs, expected",
    [
        ("get_lookback_win", dict(lookback_win=5, lookback_window=9), 5),
        ("get_lookback_win", dict(lookback_window=9), 9),
        ("get_prediction_win", dict(prediction_win=2, pred_win=3, prediction_horizon=4), 2),
        ("get_prediction_win", dict(pred_win=3, prediction_horizon=4), 3),
        ("get_prediction_win", dict(prediction_horizon=4), 4),
        ("get_prediction_win", dict(), 1),
        ("get_target_columns", dict(target_column_indices=[3], target_columns=[1]), [3]),
        ("get_target_columns", dict(target_columns=[1]), [1]),
        ("get_feature_columns", dict(feature_columns=[0, 1], look_ahead_fcolumns=[2]), [0, 1, 2]),
        ("get_feature_columns", dict(feature_columns=[0, 1], look_ahead_fcolumns=[1]), [0, 1, 1]),
        (
            "get_feature_columns",
            dict(feature_column_indices=[7], feature_columns=[0], look_ahead_fcolumns=[2]),
            [7],
        ),
        ("get_feature_columns", dict(), []),
    ],
)
def test_getters_on_estimators_and_nested_pipelines(getter, attrs, expected):
    estimator = est(**attrs)
    nested = Pipeline([("scale", StandardScaler()), ("inner", Pipeline([("m", estimator)]))])
    for obj in (estimator, nested):
        assert getattr(Score, getter)(obj) == expected


def test_feature_columns_identity():
    features = [0, 1]
    assert Score.get_feature_columns(est(feature_columns=features, look_ahead_fcolumns=None)) is features
    assert Score.get_feature_columns(est(feature_columns=features)) is features
    joined = Score.get_feature_columns(est(feature_columns=features, look_ahead_fcolumns=[2]))
    assert joined is not features and features == [0, 1]
    assert Score.get_feature_columns(est()) is not Score.get_feature_columns(est())


def test_lookup_errors_count_as_absent():
    assert Score.get_prediction_win(Raising()) == 4


def test_tavori_pipeline_getters_read_its_last_step():
    last = est(lookback_window=6, prediction_horizon=2, target_columns=[0], feature_columns=[0, 1],
               lookback_win=99, pred_win=99)
    tavori = TavoriTSPipeline([("scale", StandardScaler()), ("model", last)])
    for obj in (tavori, Pipeline([("outer", tavori)]), TavoriTSPipeline([("inner", tavori)])):
        assert Score.get_estimator(obj) is tavori
        assert Score.get_lookback_win(obj) == 6
        assert Score.get_prediction_win(obj) == 2
        assert Score.get_target_columns(obj) == [0]
        assert Score.get_feature_columns(obj) == [0, 1]
    with pytest.raises(AttributeError):
        Score.get_lookback_win(TavoriTSPipeline([("model", est(lookback_win=3))]))


def test_get_estimator_returns_other_objects_unchanged():
    op = Operator(target_columns=[2])
    for obj in (op, None, Ridge(), est()):
        assert Score.get_estimator(obj) is obj


def test_operator_target_columns_come_from_the_object_passed():
    op = Operator(target_columns=[2])
    assert Score.get_target_columns(op) == [2]
    with pytest.raises(AttributeError):  # read from the outer pipeline, which lacks it
        Score.get_target_columns(Pipeline([("op", op)]))


@pytest.mark.parametrize(
    "getter", ["get_lookback_win", "get_target_columns"],
)
def test_missing_attributes_raise(getter):
    with pytest.raises(AttributeError):
        getattr(Score, getter)(est())


def test_empty_pipeline_raises_index_error():
    empty = Pipeline([("m", Ridge())])
    empty.steps = []
    for call in (Score.get_estimator, Score.get_lookback_win, Score.get_model_type):
        with pytest.raises(IndexError):
            call(empty)


@pytest.fixture
def names_calls(monkeypatch):
    """Replace the naming helper; each call is recorded and answered from ``reply``."""
    calls, reply = [], {"value": ("ExogenousModel", "Ridge")}

    def fake(step):
        calls.append(step)
        return reply["value"]

    monkeypatch.setattr(score_module.Model_utils, "get_names_from_tavori_estimator", fake)
    return calls, reply


def test_model_type_flag_wins(names_calls):
    calls, _ = names_calls
    assert Score.get_model_type(est(is_exogenous_pipeline_=True)) == "exogenous"
    assert Score.get_model_type(est(is_exogenous_pipeline_=0)) == "non-exogenous"
    last = est(is_exogenous_pipeline_=False)
    assert Score.get_model_type(TavoriTSPipeline([("m", last)])) == "exogenous"
    assert calls == [last]  # the pipeline itself has no flag: its last step is named


def test_model_type_only_names_exact_pipeline_classes(names_calls):
    calls, reply = names_calls

    class SubPipeline(TavoriTSPipeline):
        pass

    assert Score.get_model_type(SubPipeline([("m", Ridge())])) == "non-exogenous"
    assert Score.get_model_type(Ridge()) == "non-exogenous"
    assert calls == []

    class Unwrapped(Score):
        @classmethod
        def get_estimator(cls, pipeline_obj):
            return pipeline_obj

    plain = Pipeline([("m", Ridge())])
    assert Unwrapped.get_model_type(plain) == "exogenous"
    reply["value"] = ("exogenous lower case", "Ridge")
    assert Unwrapped.get_model_type(plain) == "non-exogenous"
    reply["value"] = ("ExogenousModel", "Ridge", "extra")
    with pytest.raises(ValueError):
        Unwrapped.get_model_type(plain)


def test_model_type_with_the_local_naming_helper():
    exo = TavoriTSPipeline([("m", est(feature_columns=[0, 1], target_columns=[0]))])
    plain = TavoriTSPipeline([("m", est(feature_columns=[0], target_columns=[0]))])
    assert Score.get_model_type(exo) == "exogenous"
    assert Score.get_model_type(plain) == "non-exogenous"


# --- saved-pipeline file ----------------------------------------------------


@pytest.fixture
def fitted_pipeline():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(30, 3))
    y = X @ np.array([0.5, -1.0, 2.0])
    pipe = Pipeline(
        [
            ("skip", PassThrough()),
            ("scale", StandardScaler()),
            ("stack", StackRegressor([Ridge(alpha=0.1), Ridge(alpha=5.0)], Ridge())),
        ]
    ).fit(X, y)
    return pipe, X


def test_save_writes_one_highest_protocol_pickle(tmp_path, fitted_pipeline, capsys):
    pipe, X = fitted_pipeline
    path = tmp_path / "model.any"
    assert Score.save(pipe, str(path), verbose=True) is True
    assert capsys.readouterr().out == f"Saved model  {pipe}  to file  {path}\n"
    with gzip.open(path, "rb") as stream:
        content = stream.read()
    assert content[:2] == bytes([0x80, pickle.HIGHEST_PROTOCOL])
    loaded = pickle.loads(content)
    np.testing.assert_allclose(loaded.predict(X), pipe.predict(X))
    assert Score.load(str(path)).get_params()["stack__meta_model"].alpha == 1.0
    assert os.listdir(tmp_path) == ["model.any"]


def test_round_trip_across_processes(tmp_path, fitted_pipeline):
    pipe, X = fitted_pipeline
    model_path, data_path = tmp_path / "pipe.gz", tmp_path / "X.npy"
    np.save(data_path, X)
    assert Score.save(pipe, model_path)
    code = textwrap.dedent(
        f"""
        import numpy as np
        from tavori_ts_libs.utils.score import Score
        pipe = Score.load({str(model_path)!r})
        print(type(pipe).__name__, type(pipe[-1]).__name__)
        np.save({str(tmp_path / 'pred.npy')!r}, pipe.predict(np.load({str(data_path)!r})))
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["Pipeline", "StackRegressor"]
    np.testing.assert_allclose(np.load(tmp_path / "pred.npy"), pipe.predict(X))


@pytest.mark.parametrize("as_path", [str, os.fsencode, lambda p: p], ids=["str", "bytes", "Path"])
def test_save_and_load_take_every_path_kind(tmp_path, as_path):
    path = as_path(tmp_path / "model.gz")
    assert Score.save({"a": 1}, path) is True
    assert Score.load(path) == {"a": 1}
    assert os.listdir(tmp_path) == ["model.gz"]


def test_failed_save_keeps_the_earlier_file(tmp_path, caplog):
    path = tmp_path / "model.gz"
    assert Score.save({"good": 1}, str(path))
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert Score.save({"bad": lambda: None}, str(path)) is False  # unpicklable
    assert [r.getMessage() for r in caplog.records] == ["Could not save pipeline"]
    assert caplog.records[0].levelno == logging.WARNING and caplog.records[0].exc_info is None
    assert Score.load(str(path)) == {"good": 1}
    assert os.listdir(tmp_path) == ["model.gz"]  # no temporary file left


def test_save_into_missing_folder_returns_false(tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert Score.save([1], str(tmp_path / "absent" / "m.gz")) is False
    assert [r.getMessage() for r in caplog.records] == ["Could not save pipeline"]


def test_save_replaces_and_follows_links(tmp_path):
    real = tmp_path / "real.gz"
    link = tmp_path / "link.gz"
    assert Score.save("first", real)
    os.chmod(real, 0o640)
    link.symlink_to(real)
    assert Score.save("second", str(link))
    assert link.is_symlink() and Score.load(str(real)) == "second"
    assert os.stat(real).st_mode & 0o777 == 0o640


class BadText:
    def __str__(self):
        raise RuntimeError("no text")


def test_verbose_print_failure_does_not_undo_a_written_file(tmp_path):
    path = tmp_path / "m.gz"
    assert Score.save(BadText(), str(path), verbose=True) is True
    assert isinstance(Score.load(str(path)), BadText)


def _none_file(path):
    with gzip.open(path, "wb") as stream:
        pickle.dump(None, stream)


@pytest.mark.parametrize(
    "make, message_id, chained",
    [
        (lambda p: None, "TAVORITSLIBS0003E", False),
        (lambda p: p.mkdir(), "TAVORITSLIBS0003E", False),
        (lambda p: p.write_text("plain text"), "TAVORITSLIBS0001E", True),
        (lambda p: p.write_bytes(b""), "TAVORITSLIBS0001E", True),
        (lambda p: p.write_bytes(gzip.compress(pickle.dumps([1, 2]))[:-12]), "TAVORITSLIBS0001E", True),
        (_none_file, "TAVORITSLIBS0002E", False),
    ],
)
def test_load_failures(tmp_path, caplog, capsys, make, message_id, chained):
    path = tmp_path / "saved"
    make(path)
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    with pytest.raises(Exception) as err:
        Score.load(str(path), verbose=True)
    text = Messages.get_message(str(path), message_id=message_id)
    assert type(err.value) is Exception and str(err.value) == text
    assert (err.value.__cause__ is not None) is chained
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [(logging.ERROR, text)]
    assert capsys.readouterr().out == f"Loading Model(s) from location  {path}\n"


def test_load_reads_only_the_first_pickle(tmp_path):
    path = tmp_path / "two.gz"
    path.write_bytes(gzip.compress(pickle.dumps("one") + pickle.dumps("two"), compresslevel=1))
    assert Score.load(str(path)) == "one"
