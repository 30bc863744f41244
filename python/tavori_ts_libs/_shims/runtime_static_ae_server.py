"""Top-level name of the incident-alert static embedding server, for the
pipeline's scripts that import it so; the server ships with the package."""
from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline.runtime_static_ae_server import RuntimeStaticAEServer

__all__ = ["RuntimeStaticAEServer"]
