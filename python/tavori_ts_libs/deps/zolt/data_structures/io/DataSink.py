"""Base of the sinks a live series writes its observations to."""

__all__ = ["DataSink"]


class DataSink:
    """A sink: ``dump`` is given each batch of observations that passes its stage.

    Subclasses implement ``dump``; the batch is an ``ObservationCollection``
    (iterating gives ``Observation`` objects, ``ticks`` and ``values`` give
    arrays).
    """

    def dump(self, observations):
        """Write out one batch of observations."""
        raise NotImplementedError(f"{type(self).__name__} does not implement dump")
