"""Minimal local implementation of the library's pipeline class."""
from sklearn.pipeline import Pipeline


class TavoriTSPipeline(Pipeline):
    """scikit-learn pipeline of the library's windowed steps.

    It behaves exactly as :class:`sklearn.pipeline.Pipeline`; its own class lets
    callers tell the library's pipelines apart (see ``tavori_ts_libs.utils.score``).
    """
