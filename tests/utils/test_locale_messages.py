"""Language of the package's messages."""
import pytest

from tavori_ts_libs.utils.messages.locale_messages import LocaleMessages


def test_language_is_english():
    assert LocaleMessages.get_language() == "en"
    assert LocaleMessages().get_language() == "en"
    with pytest.raises(TypeError):
        LocaleMessages.get_language("de")
