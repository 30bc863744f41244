"""A forecaster's training stopped part way (Ctrl-C) leaves the forecaster as it was."""
import functools
import pickle
import threading

from tavori_ts_libs import _native


def kept_on_interrupt(fit):
    """Wraps a forecaster's ``fit(X, y=None, _reset_model=False)``.

    A call that a ``KeyboardInterrupt`` (or another exception that is no
    ``Exception``, such as ``SystemExit`` from a signal handler) stops leaves
    the forecaster as it was before it: its attributes, its settings
    dictionary (in place) and, for a training that starts afresh over models
    it may reset (``_reset_model``, or models not all trained), those models,
    read back from their pickles.
    An update of trained models works on copies and puts them in place only
    at its end, and the engine puts back a model whose update it stops, so
    there only the attributes need keeping.  Ordinary exceptions pass as
    they are.
    """

    @functools.wraps(fit)
    def guarded(self, *args, **kwargs):
        reset = kwargs.get("_reset_model", args[2] if len(args) > 2 else False)
        attributes = dict(self.__dict__)
        settings = getattr(self, "all_args", None)
        settings_before = dict(settings) if isinstance(settings, dict) else None
        models = getattr(self, "model", None)
        pickles = None
        if models and (reset or not all(bool(m.is_initialized) for m in models)):
            pickles = [pickle.dumps(m) for m in models]
        try:
            return fit(self, *args, **kwargs)
        except BaseException as exc:
            if isinstance(exc, Exception):
                raise
            self.__dict__.clear()
            self.__dict__.update(attributes)
            if settings_before is not None:
                settings.clear()
                settings.update(settings_before)
            if pickles is not None:
                self.model = [pickle.loads(p) for p in pickles]
            raise

    return guarded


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
