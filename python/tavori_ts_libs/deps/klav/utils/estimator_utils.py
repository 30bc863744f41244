"""Minimal local implementation of the toolkit's estimator utilities (re-exports the library's own checks)."""
from tavori_ts_libs.klav.estimators.utils.series_prep import (  # noqa: F401
    check_model_type_is_dl,
    check_object_is_estimator,
)
