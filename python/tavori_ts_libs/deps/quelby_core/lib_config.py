"""The framework's library settings: the very module ``tavori_ts_libs.lib_config``.

It holds ``load_path`` and ``library_version``; setting ``load_path`` here is
seen under both names.
"""
import sys

from ... import lib_config as _settings

sys.modules[__name__] = _settings
