import copy
import pickle

import pytest

import tavori_ts_libs  # noqa: F401  (puts the local stand-ins on the path)
from mozu.operators import Operator


def test_hyperparameters_read_as_attributes_and_survive_copies():
    op = Operator(name="Window", target_columns=[1], lookback_win=4)
    assert op.name() == "Window" and Operator().name() == "Operator"
    assert (op.target_columns, op.lookback_win) == ([1], 4)
    op.hyperparams()["lookback_win"] = 9  # a copy
    for twin in (pickle.loads(pickle.dumps(op)), copy.deepcopy(op)):
        assert twin.hyperparams() == {"target_columns": [1], "lookback_win": 4}
    with pytest.raises(AttributeError):
        op.feature_columns
    assert repr(op) == "Window(target_columns=[1], lookback_win=4)"
