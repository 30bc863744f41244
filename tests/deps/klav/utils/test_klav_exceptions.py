"""The toolkit's exception classes keep one message each."""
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
