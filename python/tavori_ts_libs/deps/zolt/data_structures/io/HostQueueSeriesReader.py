"""Queue-based reader of live series."""
from tavori_ts_libs.deps.zolt.data_structures.io.PullLiveSeriesReader import PullLiveSeriesReader

__all__ = ["HostQueueSeriesReader"]


class HostQueueSeriesReader(PullLiveSeriesReader):
    """Queue-based reader of live series.

    Producers put ``Observation`` objects on a thread-safe first-in-first-out
    host queue; each ``poll`` takes the items the queue held when it started,
    without waiting, and answers their engine observations, oldest first.

    Parameters
    ----------
    py_queue : queue.Queue or alike
        Offers ``qsize()`` and ``get(block=False)``, the latter raising
        ``queue.Empty`` when it holds nothing.
    """

    def __init__(self, py_queue):
        super().__init__()
        self._py_queue = py_queue
        # Engine observations taken off the queue by a poll that failed; the
        # next poll hands them over first.
        self._taken = []

    def poll(self):
        """The engine observations of the items the queue held at the start of the call.

        Returns
        -------
        list
            Engine observations in queue order, after those kept by a failed poll.

        Raises
        ------
        queue.Empty
            The queue's own error, when a take finds it empty (another consumer
            took a counted item); the observations taken before come first in
            the next call.
        AttributeError
            When an item is not an observation with an engine mirror; that item
            is dropped, the observations taken before it are kept for the next
            call and the items behind it stay on the queue.
        """
        taken, self._taken = self._taken, []
        try:
            for _ in range(self._py_queue.qsize()):
                item = self._py_queue.get(block=False)
                try:
                    taken.append(item._j_observation)
                except AttributeError:
                    raise AttributeError(
                        f"queue item {item!r} ({type(item).__name__}) is not an observation with an engine "
                        f"mirror (_j_observation); it was dropped, and the {len(taken)} observations taken "
                        f"before it come first in the next poll") from None
        except BaseException:
            self._taken = taken
            raise
        return taken

    def parse(self, message):
        """``message`` itself."""
        return message
