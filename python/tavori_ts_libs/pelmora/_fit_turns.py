"""Fits of one engine forecaster that take turns and put what they build in place whole.

``in_turn`` wraps the forecaster's ``fit``.  The fits of one forecaster, from
any number of threads, run one at a time, each on the state the one before
it left.  Each runs on a private view of the forecaster (an object of the
same class holding a shallow copy of its attributes), so a subclass's
methods are still the ones called (and a method set on the object, bound to
the forecaster, is bound to the view while the fit runs); when the fit ends,
the attributes it set or removed replace the forecaster's in one step.  Predictions take no lock
and never wait: ``on_one_state`` runs one on a view that shares the
forecaster's attributes as they are when it starts, so a prediction beside a
fit reads the state before the fit or the state after it, never one half
built nor both.

The lock is re-entrant, one per forecaster and process (a forked child's copy
makes its own, since the parent's thread that may hold the parent's lock does
not run there), made on first use, and kept out of the saved state
(``LOCKS_ATTRIBUTE``).  Only ``fit`` takes it; no finaliser and no at-fork
hook does.
"""
import functools
import os
import threading
import types

__all__ = ["LOCKS_ATTRIBUTE", "MAX_TURN_WAIT", "in_turn", "on_one_state"]

# Attribute of the forecaster that holds its fit locks by process id.
LOCKS_ATTRIBUTE = "_fit_locks"
# Longest wait of a fit for the fit of another thread on the same forecaster, in seconds.
MAX_TURN_WAIT = 600.0


def _fit_lock(estimator):
    """The re-entrant lock of ``estimator``'s fits in this process, made on first use."""
    # setdefault is one step under the interpreter lock: two first fits get the same lock
    locks = estimator.__dict__.get(LOCKS_ATTRIBUTE)
    if locks is None:
        locks = estimator.__dict__.setdefault(LOCKS_ATTRIBUTE, {})
    pid = os.getpid()
    lock = locks.get(pid)
    if lock is None:
        lock = locks.setdefault(pid, threading.RLock())
    return lock


def _put_in_place(estimator, before, after):
    """Gives ``estimator`` the attributes that the view's ``after`` holds in place of ``before``
    (set anew or removed), in one step; attributes that the view left alone keep what
    ``estimator`` holds now."""
    written = {name: value for name, value in after.items() if name not in before or before[name] is not value}
    removed = [name for name in before if name not in after]
    if not written and not removed:
        return
    state = dict(estimator.__dict__)
    state.update(written)
    for name in removed:
        state.pop(name, None)
    # one store: a prediction reading the forecaster meanwhile sees this state whole or not at all
    estimator.__dict__ = state


def _bound_to_view(estimator, view, state):
    """Gives ``view`` the methods set on ``estimator`` that are bound to it, bound to ``view``
    instead (a caller's method set on the object then works on the state the fit builds);
    returns them by name with the methods they replace."""
    rebound = {}
    for name, value in state.items():
        if isinstance(value, types.MethodType) and value.__self__ is estimator:
            rebound[name] = (types.MethodType(value.__func__, view), value)
            view.__dict__[name] = rebound[name][0]
    return rebound


def _view_state(view, rebound):
    """The view's attributes, with the methods `_bound_to_view` bound to it bound back to the
    forecaster where the fit left them."""
    state = dict(view.__dict__)
    for name, (on_view, original) in rebound.items():
        if state.get(name) is on_view:
            state[name] = original
    return state


def in_turn(fit):
    """``fit`` run in the forecaster's turn, on a view whose writes are put in place when it ends.

    What a fit that raises an ``Exception`` has set is put in place as well (its
    failure leaves the forecaster as a failing fit does); a fit stopped by
    anything else (KeyboardInterrupt) leaves the forecaster as it was before the
    call.

    Raises
    ------
    TimeoutError
        When another fit of the forecaster has held it for ``MAX_TURN_WAIT``
        seconds while this one waited; the forecaster is left as it was.
    """
    @functools.wraps(fit)
    def fit_in_turn(estimator, *args, **kwargs):
        lock = _fit_lock(estimator)
        if not lock.acquire(timeout=MAX_TURN_WAIT):
            raise TimeoutError(f"another fit of this {type(estimator).__name__} has run for over "
                               f"{MAX_TURN_WAIT:g} s while this one waited for its turn; nothing was fitted")
        try:
            before = dict(estimator.__dict__)
            view = object.__new__(type(estimator))
            view.__dict__.update(before)
            rebound = _bound_to_view(estimator, view, before)
            try:
                result = fit(view, *args, **kwargs)
            except Exception:
                _put_in_place(estimator, before, _view_state(view, rebound))
                raise
            _put_in_place(estimator, before, _view_state(view, rebound))
            return estimator if result is view else result
        finally:
            lock.release()

    return fit_in_turn


def on_one_state(method):
    """``method`` (a prediction) run on the forecaster's attributes as they are when it starts.

    The call runs on a view of the same class that shares the forecaster's
    attribute dictionary, so what the call writes is the forecaster's; a fit
    that puts another dictionary in place meanwhile leaves the call reading
    the one it began with.
    """
    @functools.wraps(method)
    def on_state(estimator, *args, **kwargs):
        view = object.__new__(type(estimator))
        view.__dict__ = estimator.__dict__
        return method(view, *args, **kwargs)

    return on_state
