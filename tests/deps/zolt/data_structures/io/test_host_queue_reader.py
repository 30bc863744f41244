"""The queue reader takes what the queue held at the start of a poll and loses no item."""
import queue
import threading

import pytest

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.io.HostQueueSeriesReader import HostQueueSeriesReader
from tavori_ts_libs.deps.zolt.data_structures.io.PullLiveSeriesReader import PullLiveSeriesReader


def ticks(j_observations):
    return [j.getTimeTick() for j in j_observations]


def filled(*items, kind=queue.Queue):
    """A queue of observations of the int items; other items (bare floats) go on as they are."""
    q = kind()
    for item in items:
        q.put(zolt.observation(item, float(item)) if isinstance(item, int) else item)
    return q


def test_empty_queue_gives_empty_list_and_parse_is_identity():
    reader = HostQueueSeriesReader(queue.Queue())
    assert isinstance(reader, PullLiveSeriesReader)
    assert reader.poll() == [] and reader.poll() == []
    marker = object()
    assert reader.parse(marker) is marker and reader.parse(None) is None


def test_items_put_during_a_poll_wait_for_the_next():
    class GrowingQueue(queue.Queue):
        def get(self, block=True, timeout=None):
            item = super().get(block, timeout)
            if item.time_tick == 1:  # a producer puts two more while poll runs
                self.put(zolt.observation(4, 4.0))
                self.put(zolt.observation(5, 5.0))
            return item

    q = GrowingQueue()
    for t in (1, 2, 3):
        q.put(zolt.observation(t, float(t)))
    reader = HostQueueSeriesReader(q)
    assert ticks(reader.poll()) == [1, 2, 3]
    assert ticks(reader.poll()) == [4, 5]
    assert reader.poll() == []


def test_take_from_a_queue_another_consumer_emptied_raises_its_empty_error():
    class SharedQueue(queue.Queue):
        def qsize(self):
            n = super().qsize()
            if n:
                super().get()  # another consumer takes one after the count
            return n

    reader = HostQueueSeriesReader(filled(1, 2, 3, kind=SharedQueue))
    with pytest.raises(queue.Empty):
        reader.poll()
    assert ticks(reader.poll()) == [2, 3]  # what the failed call took is not lost


def test_bad_item_keeps_the_taken_ones_for_the_next_poll():
    q = filled(1, 2, 7.0, 3)
    reader = HostQueueSeriesReader(q)
    with pytest.raises(AttributeError, match="not an observation.*2 observations taken before it"):
        reader.poll()
    assert q.qsize() == 1  # the item behind the bad one stays
    assert ticks(reader.poll()) == [1, 2, 3]
    assert reader.poll() == []


def test_bad_item_at_the_head_leaves_the_rest_on_the_queue():
    q = filled(7.0, 1)
    reader = HostQueueSeriesReader(q)
    with pytest.raises(AttributeError):
        reader.poll()
    assert ticks(reader.poll()) == [1]


def test_error_of_the_queue_keeps_what_was_taken():
    class FailingQueue(queue.Queue):
        fail = True

        def get(self, block=True, timeout=None):
            if self.qsize() == 1 and self.fail:
                self.fail = False
                raise OSError("queue broke")
            return super().get(block, timeout)

    q = FailingQueue()
    for t in (1, 2):
        q.put(zolt.observation(t, 0.0))
    reader = HostQueueSeriesReader(q)
    with pytest.raises(OSError):
        reader.poll()
    assert ticks(reader.poll()) == [1, 2]


def test_producer_threads_lose_nothing():
    q = queue.Queue()
    reader = HostQueueSeriesReader(q)

    def produce(offset):
        for t in range(offset, offset + 200):
            q.put_nowait(zolt.observation(t, float(t)))

    threads = [threading.Thread(target=produce, args=(k * 1000,)) for k in range(3)]
    for t in threads:
        t.start()
    got = []
    while any(t.is_alive() for t in threads) or q.qsize():
        got += ticks(reader.poll())
    got += ticks(reader.poll())
    assert sorted(got) == sorted(t for k in range(3) for t in range(k * 1000, k * 1000 + 200))
    for k in range(3):  # each producer's items in its own order
        mine = [t for t in got if k * 1000 <= t < k * 1000 + 200]
        assert mine == sorted(mine)
