"""The working copies of the engine forecaster's prediction calls, handed on within a thread."""
import contextlib
import threading


# The update `fit` makes on this thread waiting for its forecast's copies: (estimator, list).
_waiting_updates = threading.local()


def _hand_to_waiting_update(estimator, copies):
    """Hands the working copies a forecast made to the update of ``estimator`` that waits
    for them on this thread, if one does."""
    waiting = getattr(_waiting_updates, "update", None)
    # the forecast runs on a view sharing the attributes of the forecaster it was asked of
    if waiting is not None and waiting[0].__dict__ is estimator.__dict__:
        waiting[1].append(copies)


# The working copies of the prediction call running on this thread: (estimator, copies).
_running_call = threading.local()


@contextlib.contextmanager
def _copies_of_call(estimator, copies):
    """Within it, `predict_on_history_single` of ``estimator`` on this thread works on
    ``copies``: the copies of this call, not those a prediction on another thread put in
    ``model_update_predict``."""
    previous = getattr(_running_call, "call", None)
    _running_call.call = (estimator, copies)
    try:
        yield
    finally:
        _running_call.call = previous


def _call_copies(estimator):
    """The copies of the prediction call of ``estimator`` running on this thread, or None.

    The call runs on a view sharing the attributes of the forecaster it was asked of, and a
    step set on the object is bound to that forecaster: either is the call's estimator."""
    running = getattr(_running_call, "call", None)
    return running[1] if running is not None and running[0].__dict__ is estimator.__dict__ else None
