"""The engine calls of a thread pool's workers, stopped when the thread waiting for them is interrupted."""
import threading

from tavori_ts_libs import _native


class WorkerCalls:
    """The engine calls of a thread pool's workers, stopped when the thread waiting for them is interrupted.

    Only the main thread answers Ctrl-C; a pool's workers would run their engine calls to
    their end while the pool's shutdown waits for them.  Each task calls ``enter()`` first;
    the waiting thread calls ``stop()`` when it is interrupted (every engine call of the
    workers then raises KeyboardInterrupt within a moment, and a task that enters later
    raises it at once) and ``release()`` once the pool is shut down.
    """

    def __init__(self):
        self._threads = set()
        self._lock = threading.Lock()
        self._stopped = False

    def enter(self):
        with self._lock:
            if self._stopped:
                raise KeyboardInterrupt
            self._threads.add(threading.get_ident())

    def stop(self):
        with self._lock:
            self._stopped = True
            _native.stop_threads(sorted(self._threads))

    def release(self):
        with self._lock:
            _native.release_threads(sorted(self._threads))
