"""Base of the readers a live series pulls its data from."""

__all__ = ["PullLiveSeriesReader"]


class PullLiveSeriesReader:
    """A source that a live series asks for data.

    ``poll`` answers the engine observations available now (a list, possibly
    empty, never waiting); ``parse`` turns one polled item into what the live
    series takes.  Subclasses override both.
    """

    def __init__(self):
        pass

    def poll(self):
        """The items available now."""
        raise NotImplementedError(f"{type(self).__name__} does not implement poll")

    def parse(self, message):
        """What the live series takes for one polled item."""
        raise NotImplementedError(f"{type(self).__name__} does not implement parse")
