"""The library prints no log line unless the application sets up logging."""
import os
import subprocess
import sys

import pytest

# A caught coded error of the framework, and a warning of a plain library logger.
PROGRAM = """
import logging
{setup}
from tavori_ts_libs.deps.quelby_core.config.catalog.model import ModelCatalog
try:
    ModelCatalog._split_model_name(b"a_b")
except TypeError:
    pass
logging.getLogger("tavori_ts_libs.utils.score").warning("a library warning")
"""


@pytest.mark.parametrize("setup, printed", [
    ("", []),
    ("logging.basicConfig(format='%(message)s')", ["<COR89833884E> exception raised: ", "a library warning"]),
])
def test_log_lines_reach_stderr_only_through_the_applications_set_up(setup, printed):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", PROGRAM.format(setup=setup)], env=env,
                            capture_output=True, text=True, check=True)
    lines = result.stderr.splitlines()
    assert len(lines) == len(printed) and all(line.startswith(p) for line, p in zip(lines, printed))
