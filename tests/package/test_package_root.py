"""Importing the package is light and makes the local stand-ins reachable last."""
import os
import subprocess
import sys

import tavori_ts_libs


def test_root_import_loads_no_numerical_library():
    code = (
        "import sys, tavori_ts_libs; "
        "print(sorted(m for m in ('numpy', 'pandas', 'scipy', 'sklearn') if m in sys.modules))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, env=os.environ.copy())
    assert out.stdout.strip() == "[]"


def test_shims_folder_is_appended_once_at_the_end():
    code = (
        "import sys, importlib, tavori_ts_libs; importlib.reload(tavori_ts_libs); "
        "shims = [p for p in sys.path if p.endswith('_shims')]; "
        "print(len(shims), sys.path[-1] == shims[0])"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, env=os.environ.copy())
    assert out.stdout.split() == ["1", "True"]
    assert os.path.isdir(tavori_ts_libs._SHIMS)
