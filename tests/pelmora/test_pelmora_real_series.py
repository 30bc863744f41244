"""Every engine algorithm on real series shipped with statsmodels.

Monthly CO2 (a yearly season) for the univariate algorithms, quarterly US
macro data (consumption explained by income and investment) for the ARIMAX
variants.  Each forecaster forecasts its held-out block, gives intervals
that hold most of it, and forecasts the same numbers after a pickle round
trip through a child interpreter.
"""
import os
import pickle
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from statsmodels import datasets

from tavori_ts_libs.pelmora import pelmora_forecasters
from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

PYTHON_DIR = str(Path(pelmora_forecasters.__file__).resolve().parents[2])
HORIZON = 24

UNIVARIATE = [
    ("hw", {"algorithm_type": "additive", "samples_per_season": 12}),
    ("hw", {"algorithm_type": "multiplicative"}),
    ("arima", {}),
    ("arma", {}),
    ("bats", {}),
    ("autoforecaster", {}),
]
EXOGENOUS = ["arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]


def co2():
    data = datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    return data.to_numpy()[:, None]


def macro():
    return datasets.macrodata.load_pandas().data[["realcons", "realdpi", "realinv"]].to_numpy()


def fitted():
    """(label, forecaster, arguments of its forecast, held-out values) for every algorithm."""
    out = []
    y = co2()
    for algorithm, kwargs in UNIVARIATE:
        f = PelMoraForecaster(algorithm=algorithm, prediction_horizon=HORIZON, **kwargs).fit(y[:-HORIZON])
        out.append((f.model_name, f, {}, y[-HORIZON:, 0]))
    X = macro()
    n = len(X) - 20
    for algorithm in EXOGENOUS:
        f = PelMoraForecaster(algorithm=algorithm, target_column_indices=[0], feature_column_indices=[0, 1, 2],
                              prediction_horizon=20).fit(X[:n])
        out.append((algorithm, f, {"supporting_features": X[n:, 1:]}, X[n:, 0]))
    return out


@pytest.fixture(scope="module")
def forecasters():
    return fitted()


def test_every_algorithm_forecasts_its_held_out_block(forecasters):
    assert [label for label, *_ in forecasters] == [
        "hw_additive", "hw_multiplicative", "arima", "arma", "bats", "autoforecaster"] + EXOGENOUS
    for label, f, kwargs, truth in forecasters:
        assert f.is_fitted_, label
        block, bounds = f.predict(**kwargs), f.predict_proba(**kwargs)
        assert block.shape == (len(truth), 1) and np.all(np.isfinite(block)), label
        assert np.all(np.isfinite(bounds)), label
        inside = np.mean((bounds[:, 0, 0] <= truth) & (truth <= bounds[:, 0, 1]))
        assert inside >= 0.75, (label, inside)
        relative = np.mean(np.abs(block[:, 0] - truth)) / np.mean(np.abs(truth))
        assert relative < 0.05, (label, relative)


CHILD = """
import pickle, sys
import numpy as np
with open(sys.argv[1], "rb") as fh:
    cases = pickle.load(fh)
out = [(f.predict(**kw), f.predict_proba(**kw)) for f, kw in cases]
with open(sys.argv[2], "wb") as fh:
    pickle.dump(out, fh)
"""


def test_pickles_forecast_the_same_numbers_in_a_child_interpreter(forecasters, tmp_path):
    cases = [(f, kwargs) for _, f, kwargs, _ in forecasters]
    expected = [(f.predict(**kw), f.predict_proba(**kw)) for f, kw in cases]
    saved, answers = tmp_path / "forecasters.pkl", tmp_path / "answers.pkl"
    saved.write_bytes(pickle.dumps(cases))
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    subprocess.run([sys.executable, "-c", CHILD, str(saved), str(answers)], env=env, check=True)
    got = pickle.loads(answers.read_bytes())
    for (label, *_), (block, bounds), (block_child, bounds_child) in zip(forecasters, expected, got):
        np.testing.assert_array_equal(block_child, block, err_msg=label)
        np.testing.assert_array_equal(bounds_child, bounds, err_msg=label)
