"""Top-level name of the incident-alert filter, for the pipeline's scripts that
import it so; the filter ships with the package."""
from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.velmor_features_cli_runner import filter_alerts

__all__ = ["filter_alerts"]
