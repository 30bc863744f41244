"""Factory of data-library multi-series (kept for the modules that import it)."""


def multi_series_prep(*args, **kwargs):
    """Not offered by this build of the data library.

    Raises
    ------
    NotImplementedError
        Always.
    """
    raise NotImplementedError("multi-series are not offered by this build of the data library")
