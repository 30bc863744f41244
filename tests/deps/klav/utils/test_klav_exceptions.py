"""The toolkit's exception classes keep one message each."""
import copy
import pickle

import pytest

from tavori_ts_libs.deps.klav.utils.klav_exceptions import (
    IncorrectValueException,
    InputDataParamBlankException,
    InputDataParamMissingException,
    MissingParameterException,
)

NAMES = ["a", "b"]


@pytest.mark.parametrize(
    "exception, argument, text",
    [
        (MissingParameterException(param_name="lookback_win"), "Parameter lookback_win is missing in the function call", None),
        (MissingParameterException(None), "Parameter None is missing in the function call", None),
        (InputDataParamMissingException(NAMES), NAMES, "['a', 'b']"),
        (InputDataParamBlankException(param_names="x"), "x", "x"),
        (IncorrectValueException(message="bad"), "bad", "bad"),
    ],
)
def test_messages(exception, argument, text):
    assert isinstance(exception, Exception)
    assert exception.args == (argument,)
    assert str(exception) == (text if text is not None else argument)


def test_identity_of_list_argument():
    assert InputDataParamMissingException(NAMES).args[0] is NAMES


@pytest.mark.parametrize(
    "cls", [MissingParameterException, InputDataParamMissingException, InputDataParamBlankException, IncorrectValueException]
)
def test_exactly_one_argument(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls("a", "b")


@pytest.mark.parametrize("duplicate", [lambda e: pickle.loads(pickle.dumps(e)), copy.copy, copy.deepcopy])
def test_missing_parameter_survives_copy_and_pickle(duplicate):
    exception = MissingParameterException("lookback_win")
    exception.note = 1
    again = duplicate(exception)
    assert type(again) is MissingParameterException
    assert again.args == ("Parameter lookback_win is missing in the function call",)
    assert again.note == 1
