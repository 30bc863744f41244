"""Commit records of loaded framework modules."""
import dataclasses
import os
import subprocess
import sys
from types import ModuleType, SimpleNamespace
from uuid import UUID, uuid4

import pytest

import tavori_ts_libs
from tavori_ts_libs.deps.quelby_core import ModuleBase
from tavori_ts_libs.deps.quelby_core.beta.catalog import CommitRecord as exported
from tavori_ts_libs.deps.quelby_core.beta.catalog.commit_record import CommitRecord, ImmutableModelCommit


@pytest.fixture
def pkg(monkeypatch):
    """An imported top-level package ``pkg`` with library version 1.2.3."""
    module = ModuleType("pkg")
    module.lib_config = SimpleNamespace(library_version="1.2.3")
    monkeypatch.setitem(sys.modules, "pkg", module)
    return module


def model_in(module_path, module_id="6f1c0b9e-0000-4000-8000-000000000001"):
    cls = type("Model", (ModuleBase,), {"MODULE_ID": module_id, "__module__": module_path})
    return cls()


def test_record_of_a_block(pkg):
    record = CommitRecord.from_loaded_module(model_in("pkg.blocks.forecasting.arima.impl"), "m1")
    assert (record.kind, record.feature, record.algorithm, record.library_version) == (
        "block", "forecasting", "arima", "1.2.3")
    assert record.module_id == "6f1c0b9e-0000-4000-8000-000000000001"
    assert (record.name, record.languages, record.parent_uuid, record.deleted) == ("m1", None, None, False)
    assert isinstance(record.uuid, UUID) and record.uuid.version == 4
    assert record.repo_path == os.path.join("blocks", "forecasting", "arima", f"m1_@{record.uuid}.zip")
    assert len(str(record.uuid)) == 36 and str(record.uuid) == str(record.uuid).lower()
    again = CommitRecord.from_loaded_module(model_in("pkg.blocks.forecasting.arima.impl"), "m1")
    assert again.uuid != record.uuid and again.repo_path != record.repo_path


@pytest.mark.parametrize("module_path, kind, feature, algorithm, sub_path", [
    ("pkg.workflows.x.blocks.y.z", "block", "y", "z", ("blocks", "y", "z")),
    ("pkg.blocks.a.blocks.b", "block", "a", "blocks", ("blocks", "a", "blocks")),
    ("pkg.workflows.ad.window", "workflow", "ad", "window", ("workflows", "ad", "window")),
    ("pkg.x.resources.lexicon.en", "resource", "lexicon", "en", ("resources", "lexicon", "en")),
])
def test_kind_feature_and_algorithm_come_from_the_module_path(pkg, module_path, kind, feature, algorithm, sub_path):
    assert CommitRecord._extract_module_data(model_in(module_path)) == (
        kind, feature, algorithm, os.path.join(*sub_path), "1.2.3")


@pytest.mark.parametrize("module_path, exception, message", [
    ("pkg.models.x.y", ValueError, "^Not a block, workflow, or resource$"),
    ("pkg.resources.lexicon", IndexError, ""),
    ("nowhere_imported.blocks.a.b", AssertionError, "^Failed to find the base module!$"),
    ("sys.blocks.a.b", AttributeError, "lib_config"),
])
def test_modules_that_cannot_be_recorded(pkg, module_path, exception, message):
    with pytest.raises(exception, match=message):
        CommitRecord.from_loaded_module(model_in(module_path), "m1")


@pytest.mark.parametrize("name, expected", [(5, "int"), (b"m1", "bytes"), (type("S", (str,), {})("m1"), "S")])
def test_a_name_that_is_not_exactly_str_is_refused_first(name, expected):
    message = f"Argument 'name' has incorrect type (expected str, got {expected})"
    with pytest.raises(TypeError) as info:
        CommitRecord.from_loaded_module(object(), name)  # the model is not looked at
    assert str(info.value) == message


def test_a_name_of_none_fails_after_the_model_is_read(pkg):
    with pytest.raises(ValueError, match="Not a block"):
        CommitRecord.from_loaded_module(model_in("pkg.models.x.y"), None)
    with pytest.raises(TypeError):
        CommitRecord.from_loaded_module(model_in("pkg.blocks.a.b"), None)


@pytest.mark.parametrize("name", ["../m1", "a/../../m1", "../", os.sep + "abs"])
def test_names_that_would_leave_the_model_directory_are_refused(pkg, name):
    with pytest.raises(ValueError, match="must keep the archive inside the model's folder"):
        CommitRecord.from_loaded_module(model_in("pkg.blocks.a.b"), name)


@pytest.mark.parametrize("module_path, exception, message", [
    ("pkg.models.x.y", ValueError, "^Not a block, workflow, or resource$"),
    ("pkg.resources.lexicon", IndexError, ""),
    ("nowhere_imported.blocks.a.b", AssertionError, "^Failed to find the base module!$"),
])
def test_the_model_is_read_before_a_name_leading_out_is_refused(pkg, module_path, exception, message):
    with pytest.raises(exception, match=message):
        CommitRecord.from_loaded_module(model_in(module_path), "../m1")


def test_the_base_module_test_is_an_assertion(pkg, tmp_path):
    # with assertions off, reading the missing package's settings fails instead
    script = tmp_path / "probe.py"
    script.write_text(
        "from types import SimpleNamespace\n"
        "from tavori_ts_libs.deps.quelby_core import ModuleBase\n"
        "from tavori_ts_libs.deps.quelby_core.beta.catalog.commit_record import CommitRecord\n"
        "cls = type('M', (ModuleBase,), {'MODULE_ID': 'x', '__module__': 'nowhere_imported.blocks.a.b'})\n"
        "try:\n"
        "    CommitRecord.from_loaded_module(cls(), 'm1')\n"
        "except Exception as exc:\n"
        "    print(type(exc).__name__)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tavori_ts_libs.__file__)))
    out = subprocess.run([sys.executable, "-O", str(script)], capture_output=True, text=True, env=env,
                         timeout=120)
    assert out.stdout.strip() == "AttributeError", out.stderr


@pytest.mark.parametrize("name", ["model..v2", "..", "a\\b", "a/b", "a/../m1"])
def test_names_that_stay_in_the_model_directory_are_taken(pkg, name):
    record = CommitRecord.from_loaded_module(model_in("pkg.blocks.a.b"), name)
    assert record.name == name
    assert record.repo_path == os.path.join("blocks", "a", "b", "{}_@{}.zip".format(name, record.uuid))


def test_parent_and_languages_are_stored_and_subclasses_get_plain_records(pkg):
    parent = uuid4()
    sub = type("Sub", (CommitRecord,), {})
    record = sub.from_loaded_module(model_in("pkg.blocks.a.b"), "m", parent_uuid=parent,
                                    languages_supported=["en", "de"])
    assert type(record) is CommitRecord and record.parent_uuid is parent and record.languages == ["en", "de"]


def test_the_record_is_frozen_but_its_deleted_flag_is_not():
    fields = dict(repo_path="blocks/a/b/m_@x.zip", name="m", kind="block", feature="a", algorithm="b",
                  module_id="id", languages=None, library_version="1.0.0", uuid=uuid4())
    record, twin = CommitRecord(**fields), CommitRecord(*fields.values())
    record.set_deleted(True)
    assert record.deleted is True and twin.deleted is False and record == twin
    for name in ("deleted", "name", "uuid"):
        with pytest.raises(AttributeError):
            setattr(record, name, None)
    with pytest.raises(dataclasses.FrozenInstanceError):
        del record.kind
    assert ImmutableModelCommit(**fields).parent_uuid is None
    assert ImmutableModelCommit(**fields) != twin  # another class
    with pytest.raises(TypeError):
        ImmutableModelCommit(**{k: v for k, v in fields.items() if k != "repo_path"})


def test_library_settings_and_the_package_export():
    from tavori_ts_libs.deps.quelby_core import lib_config
    assert exported is CommitRecord
    assert lib_config is tavori_ts_libs.lib_config and lib_config.library_version == tavori_ts_libs.__version__
    record = CommitRecord.from_loaded_module(
        model_in("tavori_ts_libs.deps.quelby_ts.blocks.forecasting.lagwin"), "m")
    assert record.library_version == tavori_ts_libs.__version__
