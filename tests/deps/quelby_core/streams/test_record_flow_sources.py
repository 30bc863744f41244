"""Record flow file and directory sources: text, CSV, JSON arrays, JSON lines, collections."""
import json
import os
import pathlib

import pytest

from tavori_ts_libs.deps.quelby_core.data_model.streams import record_flow
from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow


class SubFlow(RecordFlow):
    pass


def write(path, data):
    path.write_bytes(data.encode("utf8") if isinstance(data, str) else data)
    return str(path)


def test_text_lines_lose_only_their_line_ends(tmp_path):
    name = write(tmp_path / "a.txt", b"a\r\nb\n\nc \t\rd")
    flow = RecordFlow.from_txt(name)
    assert list(flow) == list(flow) == ["a", "b", "", "c \t", "d"]


@pytest.mark.parametrize("suffix, text, expected", [
    (".txt", "a\nb\n", ["a", "b"]),
    (".csv", "a,1\nb,2\n", [["a", "1"], ["b", "2"]]),
    (".json", '[1, 2]', [1, 2]),
])
def test_length_and_truth_of_a_file_flow_read_the_file_again(tmp_path, monkeypatch, suffix, text, expected):
    opened = []
    monkeypatch.setattr(record_flow, "open", lambda *a, **k: opened.append(a[0]) or open(*a, **k), raising=False)
    flow = RecordFlow.from_file(write(tmp_path / ("a" + suffix), text))
    assert len(flow) == 2 and len(opened) == 1
    assert list(flow) == expected and len(flow) == 2 and len(opened) == 2  # the count is kept
    assert flow.map(str) and len(opened) == 3
    # a list asks for the length first: an uncounted flow reads its file twice
    assert list(flow.map(str).filter()) == [str(e) for e in expected] and len(opened) == 5
    assert not RecordFlow.from_file(write(tmp_path / ("e" + suffix), "[]" if suffix == ".json" else ""))


FILE_SOURCES = [RecordFlow.from_txt, RecordFlow.from_csv, RecordFlow.from_json_array]
DIR_SOURCES = [RecordFlow.from_txt_collection, RecordFlow.from_json_collection]


@pytest.mark.parametrize("source", FILE_SOURCES + DIR_SOURCES)
def test_an_open_descriptor_passes_the_existence_test_and_is_refused(codes, tmp_path, source):
    target = tmp_path if source in DIR_SOURCES else pathlib.Path(write(tmp_path / "f.txt", "a\n"))
    descriptor = os.open(target, os.O_RDONLY)
    try:
        with pytest.raises(TypeError, match=r"variable `(filename|dirname)` has type `int` not in"):
            source(descriptor)
    finally:
        os.close(descriptor)
    assert codes() == ["<COR83886276E>"]


@pytest.mark.parametrize("source, code", [
    (RecordFlow.from_txt, "<COR79693043E>"), (RecordFlow.from_csv, "<COR82308234E>"),
    (RecordFlow.from_json_array, "<COR39609575E>"), (RecordFlow.from_txt_collection, "<COR82306771E>"),
    (RecordFlow.from_json_collection, "<COR82306771E>"),
])
def test_the_existence_tests_come_before_the_path_type_check(codes, source, code):
    # no descriptor of that number is open: the sources' own test finds nothing there
    with pytest.raises(FileNotFoundError):
        source(10 ** 6)
    assert codes() == [code]
    with pytest.raises(TypeError) as info:  # the existence test's own TypeError
        source(None)
    assert "has type" not in str(info.value) and codes() == [code]


@pytest.mark.parametrize("source, text, expected", [
    (RecordFlow.from_txt, "a\nb\n", ["a", "b"]),
    (RecordFlow.from_csv, "a,1\n", [["a", "1"]]),
    (RecordFlow.from_json_array, "[1, 2]", [1, 2]),
])
def test_file_sources_take_a_bytes_path(tmp_path, source, text, expected):
    assert list(source(write(tmp_path / "f", text).encode())) == expected


def test_text_passes_see_the_file_as_it_is(tmp_path):
    path = tmp_path / "a.txt"
    flow = RecordFlow.from_txt(write(path, ""))
    assert list(flow) == []
    with open(path, "a") as f:
        f.write("new\n")
    assert list(flow) == ["new"]
    # a path object is accepted as it is
    assert list(RecordFlow.from_txt(path)) == ["new"]


def test_json_lines_through_text_and_map(tmp_path):
    records = [{"id": 1, "v": [1.5, None]}, {"id": 2, "v": "x"}]
    name = write(tmp_path / "r.jsonl", "".join(json.dumps(r) + "\n" for r in records))
    flow = RecordFlow.from_txt(name).map(json.loads)
    assert list(flow) == list(flow) == records


@pytest.mark.parametrize("source, code", [
    (RecordFlow.from_txt, "<COR79693043E>"),
    (RecordFlow.from_json_array, "<COR39609575E>"),
])
def test_file_sources_check_their_path(tmp_path, codes, source, code):
    with pytest.raises(FileNotFoundError, match="^Path `.*` is not a file$"):
        source(str(tmp_path))
    with pytest.raises(FileNotFoundError, match="^File path `.*` does not exist$"):
        source(str(tmp_path / "missing"))
    assert codes() == [code, code]


def test_file_sources_with_checks_off_fail_at_the_first_request(tmp_path, checks_off):
    flow = RecordFlow.from_txt(str(tmp_path))
    with pytest.raises(IsADirectoryError):
        next(iter(flow))


@pytest.fixture
def table(tmp_path):
    return write(tmp_path / "t.csv", "x,y\n1,2\n3,4\n")


@pytest.mark.parametrize("skip, expected", [
    (0, [["x", "y"], ["1", "2"], ["3", "4"]]),
    (1, [["1", "2"], ["3", "4"]]),
    (3, []),
    (5, []),          # skipping past the end is an empty pass, not an error
    (-2, [["x", "y"], ["1", "2"], ["3", "4"]]),
])
def test_csv_skip(table, skip, expected):
    flow = RecordFlow.from_csv(table, skip=skip)
    assert list(flow) == list(flow) == expected


def test_csv_reader_arguments_are_used_at_every_pass(tmp_path):
    name = write(tmp_path / "t.csv", "a;b\n")
    flow = RecordFlow.from_csv(name, delimiter=";")
    assert list(flow) == list(flow) == [["a", "b"]]
    assert list(RecordFlow.from_csv(name, "excel-tab")) == [["a;b"]]
    bad = [RecordFlow.from_csv(name, no_such_option=1), RecordFlow.from_csv(name, skip="1")]
    for flow in bad:
        with pytest.raises(TypeError):
            next(iter(flow))


def test_csv_checks_its_path_even_with_checks_off(tmp_path, codes, checks_off):
    with pytest.raises(FileNotFoundError, match=r"^csv filename `.*` does not exist or is not a regular file\.$"):
        RecordFlow.from_csv(str(tmp_path))
    assert codes() == ["<COR82308234E>"]


def test_json_array_elements_and_log_lines(tmp_path, caplog):
    name = write(tmp_path / "a.json", "[1, [2, 3], true]")
    caplog.set_level(1, logger="vrek.DATSTRM")
    flow = RecordFlow.from_json_array(name)
    assert list(iter(flow)) == [1, [2, 3], True]
    assert [r.getMessage() for r in caplog.records] == [
        "Loading JSON array file: {}".format(name),
        "Loading object index 0", "Loading object index 1", "Loading object index 2",
    ]


@pytest.mark.parametrize("text, expected", [
    ('{"a": 1}', []),
    ("3", []),
    ('{"item": [4]}', [[4]]),
    ("[]", []),
])
def test_json_array_of_other_documents(tmp_path, text, expected):
    assert list(RecordFlow.from_json_array(write(tmp_path / "a.json", text))) == expected


def test_malformed_json_array_fails_on_every_pass(tmp_path, codes):
    name = write(tmp_path / "a.json", '[{"a": 1}, 2, {"b": ')
    flow = RecordFlow.from_json_array(name)
    for _ in range(2):
        seen = []
        with pytest.raises(ValueError, match="^Invalid JSON object in `{}`$".format(name)):
            for r in flow:
                seen.append(r)
        assert seen in ([], [{"a": 1}], [{"a": 1}, 2])
    assert codes() == ["<COR85596551E>"] * 2


@pytest.mark.parametrize("file_name, expected", [
    ("a.JSON", [1, 2]),
    ("a.Csv", [["[1", " 2]"]]),
    ("a.jsonl", ["[1, 2]"]),
    ("a.csv.gz", ["[1, 2]"]),
    ("noext", ["[1, 2]"]),
    (".csv", ["[1, 2]"]),
])
def test_from_file_reads_by_extension(tmp_path, file_name, expected):
    name = write(tmp_path / file_name, "[1, 2]")
    flow = SubFlow.from_file(name)
    assert type(flow) is RecordFlow and list(flow) == expected


def test_from_file_wants_a_str(tmp_path):
    path = pathlib.Path(write(tmp_path / "a.txt", "x"))
    with pytest.raises(TypeError, match="`filename` must be a str, not `PosixPath`"):
        RecordFlow.from_file(path)
    assert type(SubFlow.from_txt(path)) is SubFlow


def test_text_collection_matches_visible_files_of_the_extension(tmp_path):
    for name, text in [("a.txt", "A\nA"), ("b.TXT", "B"), (".c.txt", "C"), ("d.md", "D")]:
        write(tmp_path / name, text)
    flow = SubFlow.from_txt_collection(str(tmp_path))
    assert type(flow) is SubFlow and list(flow) == ["A\nA"]
    assert list(RecordFlow.from_txt_collection(str(tmp_path), ".txt")) == []
    write(tmp_path / "e.txt", "E")
    assert sorted(flow) == ["A\nA", "E"]


def test_json_collection(tmp_path):
    empty = RecordFlow.from_json_collection(str(tmp_path))
    assert list(empty) == []
    write(tmp_path / "a.json", '{"k": [1]}')
    write(tmp_path / "b.js", "[2]")
    assert list(empty) == [{"k": [1]}]
    assert list(RecordFlow.from_json_collection(str(tmp_path), "js")) == [[2]]


@pytest.mark.parametrize("source", [RecordFlow.from_txt_collection, RecordFlow.from_json_collection])
def test_collection_path_checks(tmp_path, codes, checks_off, source):
    with pytest.raises(FileNotFoundError, match="^Could not find text collection directory `.*`$"):
        source(str(tmp_path / "missing"))
    with pytest.raises(NotADirectoryError, match="^Text collection path `.*` is not a directory$"):
        source(write(tmp_path / "f.txt", ""))
    assert codes() == ["<COR82306771E>", "<COR82306849E>"]
