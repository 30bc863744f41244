"""Transformer blocks (deps.quelby_ts.blocks)."""
from tavori_ts_libs.deps.quelby_ts.blocks.transformers import klav_flatten
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.klav_flatten import Flatten
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.klav_ts_standard_scaler import (
    TSStandardScaler,
)

__all__ = ["Flatten", "TSStandardScaler", "klav_flatten"]
