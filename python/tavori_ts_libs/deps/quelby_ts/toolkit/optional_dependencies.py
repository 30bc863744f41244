"""Which optional libraries the block package can use.

``HAVE_PANDAS`` and ``HAVE_PYSPARK`` tell whether pandas and PySpark import.
``pandas`` and ``pyspark`` are those packages when present.  When PySpark is
absent (it cannot be installed in this build), ``pyspark`` is a small
placeholder whose ``pyspark.sql.DataFrame`` is a class that nothing is an
instance of, so type tests against it are simply false; the placeholder is
never importable as ``pyspark``.
"""
import types

__all__ = ["HAVE_PANDAS", "HAVE_PYSPARK", "pandas", "pyspark"]

try:
    import pandas
    HAVE_PANDAS = True
except ImportError:  # pragma: no cover - pandas is a hard dependency here
    pandas = None
    HAVE_PANDAS = False

try:
    import pyspark
    import pyspark.sql  # noqa: F401
    HAVE_PYSPARK = True
except ImportError:
    class _AbsentSparkDataFrame:
        """Stands for ``pyspark.sql.DataFrame`` while PySpark is not installed."""

        def __init__(self, *args, **kwargs):
            raise ModuleNotFoundError("PySpark is not installed: no Spark DataFrame can be made")

    pyspark = types.SimpleNamespace(
        __doc__="Placeholder for the absent PySpark package.",
        sql=types.SimpleNamespace(DataFrame=_AbsentSparkDataFrame),
    )
    HAVE_PYSPARK = False
