"""Shared pieces of the module keeper tests: a small block class, saved copies of it,
a registry that is put back after each test and a check of coded faults."""
import contextlib
import logging
import shutil

import pytest

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core import module_keeper
from tavori_ts_libs.deps.quelby_core.module import ModuleBase, ModuleSaver

SCALE_ID = "9b1d3c1e-58a4-4f7e-9d1a-3a7f0c2b6e01"


@pytest.fixture
def registry():
    """Every registry as it was before the test, restored in place afterwards."""
    registries = (module_keeper.MODULE_REGISTRY, module_keeper.BLOCK_REGISTRY,
                  module_keeper.WORKFLOW_REGISTRY, module_keeper.RESOURCE_REGISTRY)
    saved = [dict(r) for r in registries]
    yield module_keeper.MODULE_REGISTRY
    for r, old in zip(registries, saved):
        r.clear()
        r.update(old)


@pytest.fixture
def scale_class(registry):
    """A registered block that multiplies by ``factor``; ``loads`` counts its loads."""

    @quelby_core.block(SCALE_ID, "Scale block", "0.0.1")
    class Scale(ModuleBase):
        loads = 0

        def __init__(self, factor, **extra):
            self.factor = factor
            self.extra = extra

        def run(self, values):
            return [self.factor * v for v in values]

        def save(self, model_path):
            with ModuleSaver(model_path=model_path, module_id=self.MODULE_ID) as saver:
                saver.config["factor"] = self.factor
                _, weights = saver.add_dir("weights")
                with open(f"{weights}/factor.txt", "w") as out:
                    out.write(str(self.factor))

        @classmethod
        def _load(cls, loader, *args, **kwargs):
            cls.loads += 1
            with open(loader.path("weights/factor.txt")) as stream:
                factor = float(stream.read())
            return cls(factor, **kwargs)

    return Scale


@pytest.fixture
def saved(tmp_path, scale_class):
    """A saved Scale(2.5): its directory, a flat zip of it and a wrapped zip of it."""
    directory = tmp_path / "scale"
    scale_class(2.5).save(str(directory))
    flat = shutil.make_archive(str(tmp_path / "flat"), "zip", root_dir=directory)
    wrapped = shutil.make_archive(str(tmp_path / "wrapped"), "zip", root_dir=tmp_path, base_dir="scale")
    return directory, flat, wrapped


@pytest.fixture
def keeper():
    return module_keeper.ModuleKeeper("unused", None, None, None)


@pytest.fixture
def coded(caplog):
    """``with coded(ExcType, "<COR...E>", match=...)``: raises that and logs the code."""

    @contextlib.contextmanager
    def check(exc_type, code, match=None):
        caplog.clear()
        with caplog.at_level(logging.ERROR, logger="vrek"), pytest.raises(exc_type, match=match) as info:
            yield info
        assert code in [getattr(r, "fault_code", None) for r in caplog.records]

    return check
