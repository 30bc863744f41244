"""Workflow declaration, saver and loader: identity, coded faults, nested modules and safe saving."""
import logging
import os
import uuid

import pytest

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core import data_model, module_keeper
from tavori_ts_libs.deps.quelby_core.module import ModuleConfig
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.deps.quelby_core.workflows import base
from tavori_ts_libs.deps.quelby_core.workflows.base import (
    WorkflowBase, WorkflowLoader, WorkflowSaver, workflow)


def _new_id():
    return str(uuid.uuid4())


@pytest.fixture
def flow_class(registry, scale_class):
    """A declared workflow holding ``parts``: name -> Scale block, saved as a list or one by one."""

    @workflow(_new_id(), "W flow", "0.0.1")
    class Flow(WorkflowBase):
        def __init__(self, parts, fail_at=None):
            self.parts = parts
            self.fail_at = fail_at

        def save(self, model_path):
            with WorkflowSaver(self, model_path=model_path, module_id=self.MODULE_ID) as saver:
                saver.save_module(self.parts["first"], "first")
                if self.fail_at == "middle":
                    raise OSError("disk full")
                saver.save_module_list({k: v for k, v in self.parts.items() if k != "first"}, "rest")

        @classmethod
        def _load(cls, loader, *args, **kwargs):
            return cls({"first": loader.load_module("first"), "rest": loader.load_module_list("rest")})

    return Flow


@pytest.fixture
def warnings_on(caplog):
    caplog.set_level(logging.WARNING, logger="vrek")
    return lambda code: [r.getMessage() for r in caplog.records if getattr(r, "fault_code", None) == code]


def test_declaration_sets_identity_and_registers(registry):
    wid = _new_id()

    class Outer:
        class Inner(WorkflowBase):
            pass

    declared = workflow(wid, "W flow", "1.2.3-rc.1+build.5")(Outer.Inner)
    assert declared is Outer.Inner
    assert (declared.WORKFLOW_ID, declared.MODULE_ID, declared.WORKFLOW_NAME, declared.MODULE_NAME,
            declared.WORKFLOW_VERSION) == (wid, wid, "W flow", "W flow", "1.2.3-rc.1+build.5")
    assert declared.WORKFLOW_CLASS == __name__ + ".test_declaration_sets_identity_and_registers.<locals>.Outer.Inner"
    assert declared.PRODUCER_ID == data_model.ProducerId("W flow", "1.2.3-rc.1+build.5")
    assert module_keeper.MODULE_REGISTRY[wid] is declared and module_keeper.WORKFLOW_REGISTRY[wid] is declared
    assert quelby_core.workflow is workflow


@pytest.mark.parametrize("args, named", [
    ((1, "n", "0.0.1"), "id"),
    (("i", "n", 1), "version"),
    ((1, "n", 1), "id"),
])
def test_declaration_type_check(coded, args, named):
    with coded(TypeError, "<COR35888256E>", match="variable `{}`".format(named)):
        workflow(*args)


def test_declaration_type_check_off_reaches_version_parser(monkeypatch):
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)
    with pytest.raises(TypeError):  # the parser's own error for a non-text version
        workflow("i", "n", 1)


def test_bad_version_fails_before_any_class(registry):
    before = dict(registry)
    with pytest.raises(ValueError):
        workflow(_new_id(), "n", "1.2")
    assert registry == before


def test_class_not_a_workflow(coded, registry, scale_class):
    with coded(TypeError, "<COR94314749E>", match="`Scale` does not extend `WorkflowBase`"):
        workflow(_new_id(), "n", "0.0.1")(scale_class)
    assert not hasattr(scale_class, "WORKFLOW_ID")


def test_id_conflicts(coded, registry, scale_class):
    wid = _new_id()

    @workflow(wid, "first", "0.0.1")
    class First(WorkflowBase):
        pass

    class Second(WorkflowBase):
        pass

    with coded(RuntimeError, "<COR03935755E>", match="WORKFLOW_ID `{}` conflicts for classes `Second` and `First`".format(wid)):
        workflow(wid, "second", "0.0.2")(Second)
    assert registry[wid] is First and module_keeper.WORKFLOW_REGISTRY[wid] is First
    assert Second.WORKFLOW_NAME == "second"
    with coded(RuntimeError, "<COR03935755E>", match="classes `First` and `First`"):
        workflow(wid, "first", "0.0.1")(First)
    with coded(RuntimeError, "<COR03935755E>", match="`Second` and `Scale`"):
        workflow(scale_class.MODULE_ID, "second", "0.0.1")(Second)


def test_load_hands_loader_and_arguments_to_load(tmp_path, flow_class, scale_class):
    flow_class({"first": scale_class(2.0), "b": scale_class(3.0)}).save(str(tmp_path / "f"))
    seen = {}

    class Probe(flow_class):
        @classmethod
        def _load(cls, loader, *args, **kwargs):
            seen.update(loader=loader, args=args, kwargs=kwargs)
            return "loaded"

    assert Probe.load(str(tmp_path / "f"), 7, key="v") == "loaded"
    assert isinstance(seen["loader"], WorkflowLoader) and seen["loader"].model_path == str(tmp_path / "f")
    assert seen["args"] == (7,) and seen["kwargs"] == {"key": "v"}


def test_saved_workflow_config_and_round_trip(tmp_path, flow_class, scale_class):
    path = str(tmp_path / "flow")
    flow_class({"first": scale_class(2.0), "s0": scale_class(3.0), "s1": scale_class(4.0)}).save(path)
    config = ModuleConfig.load(path)
    assert list(config)[2:6] == ["name", "version", "workflow_class", "workflow_id"]
    assert config.workflow_id == flow_class.WORKFLOW_ID and config.workflow_class == flow_class.WORKFLOW_CLASS
    assert config.module_paths == {"first": "first", "rest": ["s0", "s1"]}
    loaded = quelby_core.load(path)
    assert type(loaded) is flow_class
    assert loaded.parts["first"].factor == 2.0 and [p.factor for p in loaded.parts["rest"]] == [3.0, 4.0]


def test_saver_module_paths_and_params(tmp_path, flow_class, scale_class, warnings_on):
    saver = WorkflowSaver(flow_class({}), model_path=str(tmp_path / "w"), module_id="x")
    assert "module_paths" not in saver.config
    rel, absolute = saver.save_module(scale_class(1.0), "enc")
    assert rel == "enc" and os.path.isfile(os.path.join(absolute, "config.yml"))
    rels, abss = saver.save_module_list({"enc": scale_class(2.0)}, "enc")
    assert saver.config["module_paths"]["enc"] is rels and rels == ["enc"] and len(abss) == 1
    assert saver.save_module_list({}, "empty") == ([], [])
    saver.save_params(name="other", extra=1)
    assert saver.config["name"] == "other" and saver.config["extra"] == 1
    assert saver.config["module_paths"] == {"enc": ["enc"], "empty": []}
    assert warnings_on("<COR80155031W>") == []

    class Plain(quelby_core.ModuleBase):
        pass

    plain = WorkflowSaver(Plain(), model_path=str(tmp_path / "p"), module_id="x")
    assert "workflow_id" not in plain.config
    assert warnings_on("<COR80155031W>") == ["<COR80155031W> module `Plain` is not a workflow."]


@pytest.mark.parametrize("entries, key, code, named, first_saved", [
    (None, "k", "<COR44644420E>", "`modules`", False),
    ([], 7, "<COR54316176E>", "`config_key`", False),
    ([("ok", True), ("bad", False)], "k", "<COR67834055E>", "`object` does not extend", True),
    ([("ok", True), (5, True)], "k", "<COR48984754E>", "`relative_path`", True),
])
def test_save_module_list_faults(tmp_path, coded, flow_class, scale_class, entries, key, code, named, first_saved):
    # None stands for a list given instead of a dictionary.
    modules = [scale_class(1.0)] if entries is None else {
        path: scale_class(1.0) if is_module else object() for path, is_module in entries}
    saver = WorkflowSaver(flow_class({}), model_path=str(tmp_path / "w"), module_id="x")
    with coded(TypeError, code, match=named):
        saver.save_module_list(modules, key)
    assert "module_paths" not in saver.config
    assert os.path.isdir(os.path.join(saver.model_path, "ok")) == first_saved
    assert not os.path.exists(os.path.join(saver.model_path, "5"))


def test_save_module_refuses_a_class(tmp_path, coded, flow_class, scale_class):
    saver = WorkflowSaver(flow_class({}), model_path=str(tmp_path / "w"), module_id="x")
    with coded(TypeError, "<COR30664151E>", match="`type` does not extend `ModuleBase`"):
        saver.save_module(scale_class, "enc")


def test_failed_save_keeps_the_earlier_save(tmp_path, flow_class, scale_class):
    path = str(tmp_path / "flow")
    flow_class({"first": scale_class(2.0), "s0": scale_class(3.0)}).save(path)
    with pytest.raises(OSError, match="disk full"):
        flow_class({"first": scale_class(9.0), "s0": scale_class(9.0)}, fail_at="middle").save(path)
    assert sorted(os.listdir(tmp_path)) == ["flow"]
    loaded = quelby_core.load(path)
    assert loaded.parts["first"].factor == 2.0 and loaded.parts["rest"][0].factor == 3.0
    flow_class({"first": scale_class(5.0), "s9": scale_class(6.0)}).save(path)
    assert sorted(os.listdir(tmp_path)) == ["flow"] and sorted(os.listdir(path)) == ["config.yml", "first", "s9"]


def test_save_refuses_a_folder_that_is_not_a_saved_module(tmp_path, flow_class, scale_class):
    (tmp_path / "mine").mkdir()
    (tmp_path / "mine" / "notes.txt").write_text("keep")
    with pytest.raises(FileExistsError, match="no saved module"):
        flow_class({"first": scale_class(1.0), "s0": scale_class(1.0)}).save(str(tmp_path / "mine"))
    assert os.listdir(tmp_path / "mine") == ["notes.txt"] and sorted(os.listdir(tmp_path)) == ["mine"]


@pytest.fixture
def saved_config(tmp_path):
    """Write a workflow config with the given ``module_paths`` (or none) and return its directory."""

    def write(module_paths=None):
        config = ModuleConfig(module_id="x", unique_hash=None)
        if module_paths is not None:
            config["module_paths"] = module_paths
        config.save(str(tmp_path))
        return str(tmp_path)

    return write


@pytest.mark.parametrize("paths, call, code, message", [
    (None, "load_module", "<COR08580509E>", "Missing `module_paths` in workflow config!"),
    (None, "load_module_list", "<COR52619266E>", "Missing `module_paths` in workflow config!"),
    ({"enc": "enc"}, "load_module", "<COR22069088E>", "Missing required decoder key in config.module_paths!"),
    ({"enc": "enc"}, "load_module_list", "<COR75976687E>", "Missing required decoder key in config.module_paths!"),
])
def test_loader_missing_entries(coded, saved_config, flow_class, paths, call, code, message):
    loader = WorkflowLoader(flow_class, saved_config(paths))
    with coded(KeyError, code, match=message):
        getattr(loader, call)("decoder")


@pytest.mark.parametrize("relative", [False, True])
def test_loader_paths_and_singleton(monkeypatch, tmp_path, saved_config, flow_class, warnings_on, relative):
    # entries are joined to the workflow directory as given: a relative one stays relative
    calls = []
    monkeypatch.setattr(quelby_core, "load", lambda path, **kw: calls.append((path, kw)) or path)
    root = saved_config({"encoder": "enc", "stages": ["s0", "s1"], "none": [], "one": "s0"})
    if relative:
        monkeypatch.chdir(tmp_path.parent)
        root = tmp_path.name
    loader = WorkflowLoader(flow_class, root)
    loader.load_module("encoder")
    loader.load_module("encoder", load_singleton=True)
    assert loader.load_module_list("stages") == [os.path.join(root, "s0"), os.path.join(root, "s1")]
    assert loader.load_module_list("none") == []
    assert calls[:2] == [(os.path.join(root, "enc"), {"load_singleton": False}),
                         (os.path.join(root, "enc"), {"load_singleton": True})]
    assert calls[2:] == [(os.path.join(root, "s0"), {}), (os.path.join(root, "s1"), {})]
    assert warnings_on("<COR88287900W>") == []


def test_loader_entry_checks(coded, monkeypatch, saved_config, flow_class):
    monkeypatch.setattr(quelby_core, "load", lambda path, **kw: path)
    loader = WorkflowLoader(flow_class, saved_config({"one": "s0", "up": "../elsewhere", "pair": ["a", "b"]}))
    with coded(TypeError, "<COR21790391E>", match="`module_list`"):
        loader.load_module_list("one")
    with pytest.raises(ValueError, match="inside the module directory"):
        loader.load_module("up")
    with pytest.raises(TypeError):
        loader.load_module("pair")


def test_loader_of_a_plain_class_warns(saved_config, warnings_on):
    class Plain(quelby_core.ModuleBase):
        pass

    WorkflowLoader(Plain, saved_config({}))
    assert warnings_on("<COR88287900W>") == ["<COR88287900W> module `Plain` is not a workflow."]
    assert base.MISSING_MODULE_PATHS == "Missing `module_paths` in workflow config!"


def test_saver_failing_at_construction_leaves_nothing(tmp_path):
    class Half(quelby_core.ModuleBase):
        WORKFLOW_ID = "x"  # but no name, version or class path

    with pytest.raises(AttributeError):
        WorkflowSaver(Half(), model_path=str(tmp_path / "w"), module_id="x")
    with pytest.raises(TypeError):
        WorkflowSaver(Half(), model_path=str(tmp_path / "w"), module_id=5)
    assert os.listdir(tmp_path) == []


def test_saved_directory_has_ordinary_permissions(tmp_path, flow_class, scale_class):
    flow_class({"first": scale_class(1.0)}).save(str(tmp_path / "flow"))
    os.mkdir(tmp_path / "plain")
    assert os.stat(tmp_path / "flow").st_mode == os.stat(tmp_path / "plain").st_mode
