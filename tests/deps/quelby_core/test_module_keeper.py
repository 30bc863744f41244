"""Module keeper: registries, loading saved modules from directories and archives,
the singleton cache, safe extraction and resolving."""
from io import BytesIO
import os
import pathlib
import shutil
import tempfile
import zipfile

import pytest

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core import module_keeper
from tavori_ts_libs.deps.quelby_core.module import ModuleBase, ModuleConfig, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter

ModuleKeeper = module_keeper.ModuleKeeper


def _zip(path, members):
    """Write a zip of (name, bytes) pairs; names are kept exactly."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members:
            archive.writestr(zipfile.ZipInfo(name), data)
    return str(path)


def _config(module_id, unique_hash="h-1"):
    return f"module_id: {module_id}\nunique_hash: {unique_hash}\n".encode()


# -- registries and keeper state ------------------------------------------------------------


def test_registries_and_valid_ids(registry, scale_class):
    ids = module_keeper.get_valid_module_ids()
    assert ids[scale_class.MODULE_ID] == "Scale"
    assert quelby_core.MODULE_REGISTRY is registry
    registry["other"] = scale_class
    assert "other" not in ids
    registry.clear()
    assert module_keeper.get_valid_module_ids() == {}


def test_keeper_needs_four_arguments_and_cache_is_replaced(saved):
    with pytest.raises(TypeError):
        ModuleKeeper("path", None, None)
    keeper = ModuleKeeper("path", None, None, None)
    assert keeper.get_singleton_model_cache_info() == {}
    loaded = keeper.load(str(saved[0]), True)
    old = keeper.singleton_module_cache
    assert list(keeper.get_singleton_model_cache_info().values()) == [type(loaded)]
    keeper.clear_singleton_cache()
    assert keeper.get_singleton_model_cache_info() == {} and len(old) == 1


# -- the whole road: save, load from a folder and archives, singletons --------------------


def test_block_saved_to_folder_and_archives_loads_alike(saved, keeper, scale_class):
    directory, flat, wrapped = saved
    with open(flat, "rb") as stream:
        content = stream.read()
    sources = [str(directory), str(directory) + "/./", flat, wrapped, content, BytesIO(content)]
    results = [keeper.load(source).run([1.0, 2.0]) for source in sources]
    assert results == [[2.5, 5.0]] * len(sources)
    assert scale_class.loads == len(sources)
    assert quelby_core.load(flat).run([4.0]) == [10.0]


def test_singleton_loads_come_from_the_cache(saved, keeper, scale_class):
    directory, flat, _ = saved
    first = keeper.load(str(directory), load_singleton=True)
    assert keeper.load(flat, load_singleton=True) is first  # same unique hash
    assert scale_class.loads == 1
    fresh = keeper.load(str(directory))
    assert fresh is not first and keeper.load(str(directory), True) is first
    assert ModuleKeeper(None, None, None, None).load(str(directory), True) is not first


def test_null_hash_is_never_cached(tmp_path, keeper, scale_class):
    scale = scale_class(3.0)
    with ModuleSaver(model_path=tmp_path, module_id=scale.MODULE_ID, unique_hash=None) as saver:
        saver.config["factor"] = 3.0
        saver.add_dir("weights")
    (tmp_path / "weights" / "factor.txt").write_text("3.0")
    assert keeper.load(str(tmp_path), True) is not keeper.load(str(tmp_path), True)
    assert keeper.singleton_module_cache == {}


def test_extra_arguments_reach_the_class(saved, keeper):
    loaded = keeper.load(str(saved[0]), False, colour="red")
    assert loaded.extra == {"colour": "red"}


def test_module_load_takes_its_path_by_keyword(saved, scale_class):
    loaded = scale_class.load(module_path=str(saved[0]), colour="red")
    assert loaded.run([2.0]) == [5.0] and loaded.extra == {"colour": "red"}


def test_base_save_takes_its_path_by_keyword(tmp_path):
    with pytest.raises(NotImplementedError, match="does not implement `save`"):
        ModuleBase().save(path=str(tmp_path))


# -- load paths and refusals ---------------------------------------------------------------


def test_relative_path_under_load_path(saved, keeper, monkeypatch, tmp_path, coded):
    monkeypatch.chdir(tmp_path / "scale" / "weights")
    monkeypatch.setattr(quelby_core.lib_config, "load_path", str(tmp_path))
    assert keeper.load("scale").factor == 2.5
    with coded(FileNotFoundError, "<COR80419785E>", match=f"`{tmp_path}/missing`"):
        keeper.load("missing/.")
    with coded(FileNotFoundError, "<COR80419785E>", match="`/no/such/dir`"):
        keeper.load("/no/such/dir/")


@pytest.mark.parametrize("value, code, exc, match", [
    (7, "<COR98255419E>", TypeError, r"`module_path` has type `int` not in `\('str', 'BytesIO', 'bytes'\)`"),
    (b"not a zip", "<COR62841509E>", ValueError, "not a zip archive"),
])
def test_load_refuses_other_values(keeper, coded, value, code, exc, match):
    with coded(exc, code, match=match):
        keeper.load(value)


@pytest.mark.parametrize("value", [b"not a zip", b"", BytesIO(b"not a zip")], ids=["bytes", "empty", "stream"])
def test_content_that_is_no_archive_is_a_type_error_too(keeper, coded, value):
    # the in-memory form is never a folder: what a folder loader would refuse by type
    with coded(TypeError, "<COR62841509E>", match="bytes are not a zip archive") as info:
        keeper.load(value)
    assert isinstance(info.value, ValueError)


@pytest.mark.parametrize("content", ["truncated", "text"])
def test_a_file_that_is_no_archive_is_reported_so_not_as_a_missing_config_folder(tmp_path, keeper, coded, content):
    whole = tmp_path / "whole.zip"
    _zip(whole, [("config.yml", b"module_id: x\n")])
    data = whole.read_bytes()[:-30] if content == "truncated" else b"module_id: x\n"
    (tmp_path / "m.zip").write_bytes(data)
    with coded(NotADirectoryError, "<COR62841509E>", match=r"`\S*m.zip` is a file but not a valid zip archive") as info:
        keeper.load(str(tmp_path / "m.zip"))
    assert isinstance(info.value, ValueError)


def test_load_refuses_unknown_and_foreign_classes(tmp_path, keeper, registry, coded, saved, scale_class):
    (tmp_path / "config.yml").write_bytes(_config("no-such-id", "h-x"))
    with coded(ValueError, "<COR50207494E>", match="no-such-id"):
        keeper.load(str(tmp_path), True)
    registry["no-such-id"] = dict
    with coded(TypeError, "<COR18830919E>", match="class `dict`"):
        keeper.load(str(tmp_path))
    # a cached hash answers before the registry is asked
    keeper.singleton_module_cache["h-x"] = cached = object()
    assert keeper.load(str(tmp_path), True) is cached
    # the class's own missing file is reported as a missing configuration
    os.remove(saved[0] / "weights" / "factor.txt")
    with coded(FileNotFoundError, "<COR80419785E>", match="config.yml"):
        keeper.load(str(saved[0]))


# -- archive layouts ------------------------------------------------------------------------


def test_wrapped_archive_ignores_loose_files_and_dunder_folders(tmp_path, keeper, scale_class, monkeypatch):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    archive = _zip(tmp_path / "a.zip", [
        ("README", b"x"), ("__MACOSX/junk", b"x"),
        ("m/config.yml", _config(scale_class.MODULE_ID)),
        ("m/weights/factor.txt", b"4.0"),
    ])
    assert keeper.load(archive).run([1.0]) == [4.0]
    assert os.listdir(scratch) == []  # the extraction folder is gone


@pytest.mark.parametrize("members, code, match, tried", [
    ([("a/config.yml", b""), ("b/x", b"")], "<COR06761097E>", "nested dirs", ""),
    ([("loose.txt", b"")], "<COR06761097E>", "nested dirs", ""),
    ([("__only/config.yml", b"")], "<COR06761097E>", "nested dirs", ""),
    ([("outer/inner/config.yml", b"")], "<COR84410081E>", "top two levels", "outer"),
])
def test_archive_without_a_findable_config(tmp_path, keeper, coded, monkeypatch, members, code, match, tried):
    # the coded error keeps the failed attempt's own error (the last folder tried) as its context
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    archive = _zip(tmp_path / "a.zip", members)
    with coded(FileNotFoundError, code, match=match) as info:
        keeper.load(archive)
    attempt = info.value.__context__
    assert type(attempt) is FileNotFoundError
    assert os.path.relpath(attempt.filename, scratch).split(os.sep)[1:] == [p for p in (tried, "config.yml") if p]
    unpacked = keeper.extract(archive, str(tmp_path / "unpacked"))
    with coded(FileNotFoundError, "<COR80419785E>", match="does not contain a `config.yml`") as info:
        keeper.load(unpacked)
    attempt = info.value.__context__
    # an unpacked folder is a saved module only with config.yml at its top
    assert type(attempt) is FileNotFoundError and attempt.filename == os.path.join(unpacked, "config.yml")


def test_missing_folder_reports_its_own_missing_config(tmp_path, keeper, coded):
    with coded(FileNotFoundError, "<COR80419785E>") as info:
        keeper.load(str(tmp_path / "nope"))
    assert type(info.value.__context__) is FileNotFoundError
    assert info.value.__context__.filename == str(tmp_path / "nope" / "config.yml")


def test_an_incomplete_saved_folder_is_not_taken_for_the_module_in_its_one_sub_folder(saved, keeper, coded,
                                                                                        scale_class):
    directory = saved[0]
    os.remove(directory / "weights" / "factor.txt")
    scale_class(7.0).save(str(directory / "weights"))  # the only sub-folder now holds another saved module
    with coded(FileNotFoundError, "<COR80419785E>", match="config.yml"):
        keeper.load(str(directory))
    # an archive of it is searched one level down after any missing file, as archives are
    flat = shutil.make_archive(str(directory.parent / "incomplete"), "zip", root_dir=directory)
    assert keeper.load(flat).factor == 7.0


def test_an_unpacked_flat_archive_loads_as_the_archive_does(saved, keeper, tmp_path):
    unpacked = keeper.extract(saved[1], str(tmp_path / "unpacked"))
    assert keeper.load(unpacked).factor == keeper.load(saved[1]).factor == 2.5
    assert keeper.resolve_and_load(unpacked).factor == 2.5


def test_a_folder_whose_module_is_one_level_down_is_refused(saved, keeper, tmp_path, coded):
    # the archive finds its module in its one folder; a directory is a saved module only at its top
    unpacked = keeper.extract(saved[2], str(tmp_path / "unpacked"))
    assert keeper.load(saved[2]).factor == 2.5
    for call in (keeper.load, keeper.resolve_and_load):
        with coded(FileNotFoundError, "<COR80419785E>", match="does not contain a `config.yml`"):
            call(unpacked)


# -- safe extraction --------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["../escape.txt", "/abs/escape.txt", "ok/../../escape.txt", "./a/./b.txt", "a//b.txt"])
def test_member_names_are_placed_inside_the_folder_as_the_zip_library_places_them(tmp_path, keeper, name):
    archive = _zip(tmp_path / "odd.zip", [("config.yml", b"module_id: x\n"), (name, b"data")])
    target = tmp_path / "deep" / "target"
    keeper.extract(archive, str(target))
    with zipfile.ZipFile(archive) as reference:
        reference.extractall(tmp_path / "reference")

    def files(root):
        return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)

    assert files(target) == files(tmp_path / "reference") and len(files(target)) == 2
    assert os.listdir(tmp_path / "deep") == ["target"]
    assert not (tmp_path / "escape.txt").exists() and not (tmp_path / "deep" / "escape.txt").exists()


def test_archive_over_the_size_cap_is_refused(tmp_path, keeper, coded, monkeypatch):
    monkeypatch.setattr(module_keeper, "MAX_ARCHIVE_BYTES", 1000)
    archive = tmp_path / "big.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr("config.yml", b"module_id: x\n")
        out.writestr("zeros", bytes(5000))  # compresses to a few bytes
    with coded(ValueError, "<COR62841507E>", match="MAX_ARCHIVE_BYTES"):
        keeper.extract(str(archive), str(tmp_path / "target"))
    assert sorted(os.listdir(tmp_path)) == ["big.zip"]


def test_a_member_deeper_than_the_depth_cap_is_refused(tmp_path, keeper, coded):
    # 2,000 folders deep once overran the recursion of the folder maker (RecursionError)
    deep = _zip(tmp_path / "deep.zip", [("config.yml", b"module_id: x\n"), ("a/" * 1999 + "f", b"x")])
    with coded(ValueError, "<COR62841507E>", match=r"lies 2000 levels deep, more than MAX_MEMBER_DEPTH \(200\); "
                                                   r"raise .*module_keeper.MAX_MEMBER_DEPTH"):
        keeper.load(deep)
    at_cap = _zip(tmp_path / "at_cap.zip", [("a/" * 199 + "f", b"x")])
    target = keeper.extract(at_cap, str(tmp_path / "target"))
    assert open(os.path.join(target, *["a"] * 199, "f"), "rb").read() == b"x"


def test_failed_extraction_leaves_no_half_module(tmp_path, keeper, scale_class):
    archive = tmp_path / "broken.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as out:
        out.writestr("config.yml", _config(scale_class.MODULE_ID))
        out.writestr("weights/factor.txt", b"CORRUPTME" * 20)
    archive.write_bytes(archive.read_bytes().replace(b"CORRUPTME", b"CORRUPTMX", 1))
    target = tmp_path / "target"
    with pytest.raises(zipfile.BadZipFile):
        keeper.extract(str(archive), str(target))
    assert sorted(os.listdir(tmp_path)) == ["broken.zip"]
    # an earlier good copy survives a failed forced re-extraction
    target.mkdir()
    (target / "config.yml").write_bytes(b"module_id: old\n")
    with pytest.raises(zipfile.BadZipFile):
        keeper.extract(str(archive), str(target), force_overwrite=True)
    assert os.listdir(target) == ["config.yml"] and sorted(os.listdir(tmp_path)) == ["broken.zip", "target"]


def test_extract_skips_existing_and_unpacks_over_it_when_forced(saved, keeper, tmp_path, monkeypatch, caplog):
    _, flat, _ = saved
    monkeypatch.chdir(tmp_path)
    target = tmp_path / "out"
    (target / "weights").mkdir(parents=True)
    (target / "notes.txt").write_text("mine")
    (target / "weights" / "factor.txt").write_text("old")
    with caplog.at_level("INFO", logger="vrek"):
        assert keeper.extract(flat, "out") == str(target)
    assert "Skipped extraction" in caplog.text and sorted(os.listdir(target)) == ["notes.txt", "weights"]
    # forced: the members replace their namesakes, every other file of the folder stays
    assert keeper.extract(os.path.basename(flat), "out", True) == str(target)
    assert sorted(os.listdir(target)) == ["config.yml", "notes.txt", "weights"]
    assert (target / "notes.txt").read_text() == "mine" and keeper.load(str(target)).factor == 2.5
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".")]  # no staging folder left


@pytest.mark.parametrize("in_the_way", ["folder at a file", "file at a folder"])
def test_forced_extraction_refuses_a_member_whose_place_is_taken(tmp_path, keeper, in_the_way):
    archive = _zip(tmp_path / "m.zip", [("a.txt", b"new"), ("notes", b"file"), ("weights/w.txt", b"w")])
    target = tmp_path / "out"
    target.mkdir()
    (target / "a.txt").write_text("old")
    if in_the_way == "folder at a file":
        (target / "notes").mkdir()
        (target / "notes" / "mine.txt").write_text("mine")
        error = IsADirectoryError
    else:
        (target / "weights").write_text("mine")
        error = FileExistsError
    with pytest.raises(error, match="in the way"):
        keeper.extract(archive, str(target), force_overwrite=True)
    # nothing was moved, and no file was put inside a folder of its own name
    assert (target / "a.txt").read_text() == "old"
    assert not (target / "notes" / "notes").exists()
    assert sorted(os.listdir(tmp_path)) == ["m.zip", "out"]


@pytest.mark.parametrize("link", ["weights", "weights/inner"])
def test_forced_extraction_refuses_a_folder_link_in_the_target(tmp_path, keeper, coded, link):
    archive = _zip(tmp_path / "m.zip", [("a.txt", b"new"), ("weights/inner/w.txt", b"w")])
    outside = tmp_path / "outside"
    (outside / "inner").mkdir(parents=True)
    target = tmp_path / "out"
    (target / link).parent.mkdir(parents=True, exist_ok=True)
    (target / link).symlink_to(outside / os.path.relpath(link, "weights"))
    with coded(ValueError, "<COR62841508E>", match="symbolic link"):
        keeper.extract(archive, str(target), force_overwrite=True)
    assert sorted(os.listdir(outside)) == ["inner"] and os.listdir(outside / "inner") == []
    assert not (target / "a.txt").exists()  # refused before anything was moved
    assert sorted(os.listdir(tmp_path)) == ["m.zip", "out", "outside"]


def test_forced_extraction_replaces_a_file_link_not_what_it_points_to(tmp_path, keeper):
    archive = _zip(tmp_path / "m.zip", [("a.txt", b"new")])
    (tmp_path / "theirs.txt").write_text("theirs")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "a.txt").symlink_to(tmp_path / "theirs.txt")
    keeper.extract(archive, str(tmp_path / "out"), force_overwrite=True)
    assert not (tmp_path / "out" / "a.txt").is_symlink() and (tmp_path / "out" / "a.txt").read_text() == "new"
    assert (tmp_path / "theirs.txt").read_text() == "theirs"


# -- resolving -----------------------------------------------------------------------------------


def test_resolve_and_load(saved, keeper, scale_class, coded, monkeypatch):
    block = scale_class(1.0)
    assert keeper.resolve_and_load(block, parent_dir="/nowhere") is block
    assert keeper.resolve_and_load(str(saved[0]), load_singleton=True).factor == 2.5
    for value in (None, b"x", saved[0], 3):
        with coded(TypeError, "<COR50266694E>", match="path_or_name_or_model_reference"):
            keeper.resolve_and_load(value)
    # an existing archive takes the name road and is found without credentials
    monkeypatch.delenv("ARTIFACTORY_USERNAME", raising=False)
    assert keeper.resolve_and_load(saved[1]).factor == 2.5


@pytest.mark.parametrize("call, code, match", [
    (lambda k, p: k.extract(str(p / "a.zip"), None), "<COR62841514E>", "`model_path` has type `NoneType`"),
    (lambda k, p: k.extract(str(p / "a.zip"), 3), "<COR62841514E>", "`model_path` has type `int`"),
    (lambda k, p: k.download(None, parent_dir=str(p)), "<COR62841513E>", "`model_name` has type `NoneType`"),
    (lambda k, p: k.download(3, parent_dir=str(p)), "<COR62841513E>", "`model_name` has type `int`"),
])
def test_extract_and_download_name_the_argument_that_is_no_path(keeper, coded, tmp_path, call, code, match):
    with coded(TypeError, code, match=match):
        call(keeper, tmp_path)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("content, error", [(None, FileNotFoundError), (b"no archive", zipfile.BadZipFile)],
                         ids=["missing", "not-a-zip"])
def test_extract_of_an_archive_it_cannot_open_makes_no_folder(keeper, tmp_path, content, error):
    archive = tmp_path / "a.zip"
    if content is not None:
        archive.write_bytes(content)
    with pytest.raises(error):
        keeper.extract(str(archive), str(tmp_path / "parent" / "model"))
    assert not (tmp_path / "parent").exists()


def test_extract_reads_the_archive_only_to_unpack_it(saved, keeper, tmp_path):
    (tmp_path / "there").mkdir()
    assert keeper.extract(None, str(tmp_path / "there")) == str(tmp_path / "there")
    with open(saved[1], "rb") as stream:
        unpacked = keeper.extract(BytesIO(stream.read()), str(tmp_path / "out"))
    assert keeper.load(unpacked).factor == 2.5


def test_extract_takes_a_bytes_target_and_returns_it_as_bytes(saved, keeper, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    unpacked = keeper.extract(saved[1], b"out")
    assert unpacked == os.fsencode(tmp_path / "out") and keeper.load(os.fsdecode(unpacked)).factor == 2.5


def test_download_of_a_present_model_takes_a_path_like_name(saved, keeper, tmp_path):
    assert keeper.download(pathlib.Path("scale"), parent_dir=str(tmp_path)) == str(saved[0])


def test_download_needs_an_existing_parent(keeper, coded, tmp_path):
    with coded(FileNotFoundError, "<COR17079245E>", match=f"'{tmp_path}/nope'"):
        keeper.download("model", parent_dir=str(tmp_path / "x" / ".." / "nope"))


# -- framework root: block, saver, config -----------------------------------------------------


def test_block_declaration(registry, coded):
    @quelby_core.block("id-1", "One", "0.0.1")
    class One(ModuleBase):
        pass

    assert (One.MODULE_ID, One.MODULE_NAME, One.BLOCK_VERSION) == ("id-1", "One", "0.0.1")
    assert One.BLOCK_CLASS.endswith("test_block_declaration.<locals>.One")
    assert registry["id-1"] is One and module_keeper.BLOCK_REGISTRY["id-1"] is One
    with coded(RuntimeError, "<COR57302616E>", match="conflicts"):
        quelby_core.block("id-1", "Two", "0.0.1")(type("Two", (ModuleBase,), {}))
    with coded(TypeError, "<COR57302615E>", match="does not extend `ModuleBase`"):
        quelby_core.block("id-2", "Plain", "0.0.1")(type("Plain", (), {}))
    with coded(TypeError, "<COR57302614E>", match="`version`"):
        quelby_core.block("id-3", "V", 1)
    with pytest.raises(ValueError, match="version"):
        quelby_core.block("id-3", "V", "one")
    assert "id-2" not in registry and "id-3" not in registry


def test_saver_writes_config_last_and_stays_inside(tmp_path, coded):
    target = tmp_path / "m"
    with pytest.raises(RuntimeError):
        with ModuleSaver(model_path=str(target), module_id="abc", unique_hash="u", alpha=[1, 2]) as saver:
            raise RuntimeError("cut short")
    assert os.listdir(tmp_path) == []
    with ModuleSaver(model_path=target, module_id="abc", unique_hash="u", alpha=[1, 2]) as saver:
        # written beside the target, and put in place at the end
        assert os.path.dirname(saver.model_path) == str(tmp_path) and not target.exists()
        assert saver.add_dir("a/./b") == ("a/b", os.path.join(saver.model_path, "a", "b"))
        for bad in ("../x", "/etc", "a/../../x"):
            with coded(ValueError, "<COR41730252E>", match="inside the module directory"):
                saver.add_dir(bad)
    config = ModuleConfig.load(str(target))
    assert config == {"module_id": "abc", "unique_hash": "u", "alpha": [1, 2]}
    assert config.alpha == [1, 2] and ModuleConfig({"module_id": "x"}).unique_hash is None
    with pytest.raises(KeyError, match="module_id"):
        ModuleConfig({})["module_id"]


def test_saver_writes_numpy_numbers_and_names_entries_it_cannot_write(tmp_path, coded):
    import numpy as np
    with ModuleSaver(model_path=tmp_path, module_id="abc", unique_hash="u") as saver:
        saver.config.update(factor=np.float64(2.5), sizes=(np.int64(3), 4), flags={"on": np.bool_(True)})
    assert ModuleConfig.load(str(tmp_path)) == {"module_id": "abc", "unique_hash": "u", "factor": 2.5,
                                                  "sizes": [3, 4], "flags": {"on": True}}
    with coded(TypeError, "<COR41730255E>", match=r"entry `weights.w\[1\]` holds a ndarray"):
        with ModuleSaver(model_path=tmp_path, module_id="abc") as saver:
            saver.config["weights"] = {"w": [1.0, np.zeros(2)]}
    assert ModuleConfig.load(str(tmp_path))["factor"] == 2.5  # the earlier save stays


def test_checks_switched_off_still_refuse_non_paths(keeper, monkeypatch):
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)
    with pytest.raises(TypeError):
        keeper.load(0)  # never read as a file descriptor
