"""Shared fixtures of the record-flow tests."""
import logging

import pytest

from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter


@pytest.fixture
def codes(caplog):
    """Return a function giving the fault codes written on the DATSTRM channel so far."""
    caplog.set_level(logging.ERROR, logger="vrek.DATSTRM")
    return lambda: [r.fault_code for r in caplog.records if r.name == "vrek.DATSTRM"]


@pytest.fixture
def checks_off(monkeypatch):
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)
