import pytest

from tavori_ts_libs.utils.messages.messages import Messages

# Every catalogue id the library raises or logs, grouped by the number of
# positional arguments its callers pass.
IDS_BY_ARG_COUNT = {
    0: [
        "TAVORITSLIBS0004E", "TAVORITSLIBS0007E", "TAVORITSLIBS0012E", "TAVORITSLIBS0013E",
        "TAVORITSLIBS0027E", "TAVORITSLIBS0028E", "TAVORITSLIBS0032E", "TAVORITSLIBS0035E",
        "TAVORITSLIBS0037E", "TAVORITSLIBS0042E", "TAVORITSLIBS0043E", "TAVORITSLIBS0044E",
        "TAVORITSLIBS0045E", "TAVORITSLIBS0049E", "TAVORITSLIBS0050E", "TAVORITSLIBS0051E",
        "TAVORITSLIBS0052E", "TAVORITSLIBS0053E", "TAVORITSLIBS0056E", "TAVORITSLIBS0058E",
        "TAVORITSLIBS0059E", "TAVORITSLIBS0063E", "TAVORITSLIBS0067E", "TAVORITSLIBS0069E",
        "TAVORITSLIBS0075E", "TAVORITSLIBS0086E", "TAVORITSLIBS0087E", "TAVORITSLIBS0090E",
        "TAVORITSLIBS0094E", "TAVORITSLIBS0001W", "TAVORITSLIBS0007W",
    ],
    1: [
        "TAVORITSLIBS0001E", "TAVORITSLIBS0002E", "TAVORITSLIBS0003E", "TAVORITSLIBS0005E",
        "TAVORITSLIBS0011E", "TAVORITSLIBS0030E", "TAVORITSLIBS0031E", "TAVORITSLIBS0033E",
        "TAVORITSLIBS0034E", "TAVORITSLIBS0036E", "TAVORITSLIBS0046E", "TAVORITSLIBS0055E",
        "TAVORITSLIBS0077E", "TAVORITSLIBS0084E", "TAVORITSLIBS0091E", "TAVORITSLIBS0095E",
        "TAVORITSLIBS0096E", "TAVORITSLIBS0004W", "TAVORITSLIBS0005W", "TAVORITSLIBS0006W",
        "TAVORITSLIBS0016W",
    ],
    2: [
        "TAVORITSLIBS0006E", "TAVORITSLIBS0018E", "TAVORITSLIBS0047E", "TAVORITSLIBS0048E",
        "TAVORITSLIBS0068E", "TAVORITSLIBS0070E", "TAVORITSLIBS0071E", "TAVORITSLIBS0072E",
        "TAVORITSLIBS0074E", "TAVORITSLIBS0076E", "TAVORITSLIBS0081E", "TAVORITSLIBS0082E",
        "TAVORITSLIBS0092E", "TAVORITSLIBS0093E", "TAVORITSLIBS0097E", "TAVORITSLIBS0098E",
        "TAVORITSLIBS0102E", "TAVORITSLIBS0103E", "TAVORITSLIBS00104E", "TAVORITSLIBS0008W",
    ],
    3: [
        "TAVORITSLIBS0029E", "TAVORITSLIBS0073E", "TAVORITSLIBS0101E", "TAVORITSLIBS0012W",
        "TAVORITSLIBS0013W",
    ],
}
CASES = [(mid, n) for n, ids in IDS_BY_ARG_COUNT.items() for mid in ids]


def test_id_table_is_complete():
    ids = [mid for mid, _ in CASES]
    assert len(ids) == len(set(ids)) == 77


@pytest.mark.parametrize("message_id, n_args", CASES)
def test_every_id_shows_its_arguments_in_order(message_id, n_args):
    args = [f"<arg{i}>" for i in range(n_args)]
    text = Messages.get_message(*args, message_id=message_id)
    assert isinstance(text, str)
    assert message_id in text
    assert "unknown message id" not in text.lower()
    assert "<missing>" not in text
    positions = [text.index(a) for a in args]
    assert positions == sorted(positions)
    # No stray field markers, and safe to pass through %-formatting with a
    # mapping, as the not-fitted check does with its message.
    assert "{" not in text and "}" not in text
    assert text % {"name": "X"} == text
    if n_args:
        # The text uses every argument it is given: one fewer leaves a gap.
        assert "<missing>" in Messages.get_message(*args[:-1], message_id=message_id)


@pytest.mark.parametrize(
    "args, expected_parts, absent",
    [
        (("6",), ["6", "<missing>"], []),  # too few: given ones filled, gap visible
        ((), ["<missing>"], []),
        (("6", "1", "5", "extra", 7), ["6", "1", "5", "(extra, 7)"], ["<missing>"]),  # surplus appended
    ],
)
def test_argument_count_mismatch_does_not_raise(args, expected_parts, absent):
    text = Messages.get_message(*args, message_id="TAVORITSLIBS0029E")
    assert "TAVORITSLIBS0029E" in text
    positions = [text.index(p) for p in expected_parts]
    assert positions == sorted(positions)
    for part in absent:
        assert part not in text


def test_surplus_arguments_for_message_without_fields():
    text = Messages.get_message("a", "b", message_id="TAVORITSLIBS0067E")
    assert text.startswith("TAVORITSLIBS0067E")
    assert text.endswith(" (a, b)")


@pytest.mark.parametrize("value", [{"sliding_window"}, ["a", "{0}"], "100%", "{1}"])
def test_argument_text_is_inserted_literally(value):
    text = Messages.get_message(value, message_id="TAVORITSLIBS0011E")
    assert str(value) in text


def test_argument_with_broken_str_does_not_raise():
    class Broken:
        def __str__(self):
            raise RuntimeError("boom")

    text = Messages.get_message(Broken(), message_id="TAVORITSLIBS0046E")
    assert "TAVORITSLIBS0046E" in text and "Broken" in text


@pytest.mark.parametrize(
    "kwargs, shown",
    [
        ({"message_id": "TAVORITSLIBS9999E"}, "TAVORITSLIBS9999E"),
        ({"message_id": "tavoritslibs0029e"}, "tavoritslibs0029e"),
        ({"message_id": None}, "None"),
        ({}, "None"),
        ({"message_id": ["not", "hashable"]}, "['not', 'hashable']"),
    ],
)
def test_unknown_id_does_not_raise_and_says_so(kwargs, shown):
    text = Messages.get_message("x", 3, **kwargs)
    assert "unknown message id" in text.lower()
    assert shown in text
    assert text.index("x") < text.index("3", text.index("x"))


def test_called_on_the_class_and_on_an_instance_alike():
    on_class = Messages.get_message("p", message_id="TAVORITSLIBS0001E")
    assert Messages().get_message("p", message_id="TAVORITSLIBS0001E") == on_class
