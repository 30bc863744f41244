"""Optimiser of the sparse Hawkes learner.

``SparseHawkesNh`` fits a multivariate Hawkes process in which every event is
triggered either by its event type's base intensity ``mu`` or by one of the
``Nh`` events before it, with an exponential or power-law kernel of decay
``beta`` (per cause type) and an impact matrix ``A`` (rows effects, columns
causes) kept sparse by an L0-L2 penalty.  The minorise-maximise iterations run
in the C++ core (``tavori_ts_libs._native.hawkes``) without the GIL, threaded
over events; this module checks the input and assembles the result dict.
"""
import logging
import math
import os
import numbers

import numpy as np

from tavori_ts_libs import _native
from tavori_ts_libs.utils.arguments import is_whole_number

logger = logging.getLogger(__name__)

# Largest history matrix ("qhist", (N + 1) x Nh float64) a fit may allocate, and
# largest total of its K x K matrices (about threads + 8 of them for K event types).
MAX_HISTORY_BYTES = 2 << 30
_TYPE_MATRICES = 8

# Mean event rates (events per time unit) a fit can represent.  The core floors
# the learned rates at 1e-12, so events far slower (or, symmetrically, far faster)
# per unit than this mean the times are in a unit the fit cannot resolve.
MIN_EVENT_RATE, MAX_EVENT_RATE = 1e-9, 1e9

DECAY_FUNCTIONS = ("exp", "power")
# "gg": gamma priors and L2 penalties on mu and beta; "gamma" or "gauss" (also "l2"): one of them.
PRIORS = ("gg", "gamma", "gauss", "l2")


def _default_threads():
    return max(1, min(8, os.cpu_count() or 1))


def _number(name, value, low=None, low_open=False, high=None, high_open=False):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("{} must be a real number, not {}".format(name, type(value).__name__))
    value = float(value)
    bad = not math.isfinite(value)
    if low is not None:
        bad = bad or (value <= low if low_open else value < low)
    if high is not None:
        bad = bad or (value >= high if high_open else value > high)
    if bad:
        lo = "" if low is None else ("({}".format(low) if low_open else "[{}".format(low))
        hi = "inf)" if high is None else ("{})".format(high) if high_open else "{}]".format(high))
        raise ValueError("{} must lie in {}, {}; got {!r}".format(name, lo or "(-inf", hi, value))
    return value


def _integer(name, value, low):
    if not is_whole_number(value):
        raise TypeError("{} must be an integer, not {}".format(name, type(value).__name__))
    if value < low:
        raise ValueError("{} must be at least {}, got {}".format(name, low, value))
    return int(value)


def _choice(name, value, allowed):
    if value not in allowed:
        raise ValueError("{} must be one of {}, got {!r}".format(name, ", ".join(map(repr, allowed)), value))
    return value


def _decay_function(decayfunc):
    """The kernel name ("exp" or "power") of a decay setting: its first three letters count, in any case."""
    key = decayfunc[:3].lower() if isinstance(decayfunc, str) else None
    for name in DECAY_FUNCTIONS:
        if key == name[:3]:
            return name
    raise ValueError("decayfunc must be one of 'exp', 'power' (only the first three letters count, in any case), "
                     "got {!r}".format(decayfunc))


def _timestamps(timestamps):
    try:
        t = np.asarray(timestamps, dtype=np.float64)
    except (TypeError, ValueError) as err:
        raise TypeError("timestamps must be a 1-D sequence of real numbers") from err
    if t.ndim != 1:
        raise ValueError("timestamps must be 1-D, got {} dimensions".format(t.ndim))
    if not np.all(np.isfinite(t)):
        raise ValueError("timestamps must be finite")
    if t.size > 1 and np.any(np.diff(t) < 0):
        first = int(np.argmax(np.diff(t) < 0)) + 1
        raise ValueError("timestamps must be in ascending order (entry {} is below entry {})".format(first, first - 1))
    return np.ascontiguousarray(t)


def check_time_scale(t, what="timestamps"):
    """Refuse finite event times whose mean event rate lies outside [MIN_EVENT_RATE, MAX_EVENT_RATE].

    ``t`` holds at least two finite times; ``what`` names them in the message.

    Raises
    ------
    ValueError
        When every event falls at one time, or the N events after the first
        come slower or faster than the rates the fit can represent.
    """
    span = float(np.max(t) - np.min(t))
    rate = (t.shape[0] - 1) / span if span > 0 else math.inf
    if not MIN_EVENT_RATE <= rate <= MAX_EVENT_RATE:
        raise ValueError("{} span {:.3g} time units for {} events, a mean rate of {:.3g} events per unit; the fit "
                         "needs a rate in [{:g}, {:g}]: give the times in another unit"
                         .format(what, span, t.shape[0], rate, MIN_EVENT_RATE, MAX_EVENT_RATE))


def SparseHawkesNh(timestamps, event_types, Nh, sparse_level=0.75, decayfunc="power", prior="gg",
                   itr_max=50, err_threshold=1e-4, reporting_interval=10, nu_mu=0.1, nu_beta=0.1,
                   nu_A=0.1, epsilon=0.01, a_mu=1.001, b_mu=0.01, a_beta=1.01, b_beta=0.01, eta=2,
                   threads=None):
    """Fit the Nh-window sparse Hawkes model by minorise-maximise iterations.

    Parameters
    ----------
    timestamps : 1-D array-like of float
        Event times in ascending order (ties allowed); N + 1 events, the first
        of which (the genesis event) only conditions the others.
    event_types : 1-D array-like
        Event type of each event, of the same length; any sortable values.
    Nh : int
        History length, 0 <= Nh <= N: each event may be triggered by the Nh
        events before it.
    sparse_level : float in (0, 1)
        Prior probability that a link is absent; the L0 cost of an active entry
        of ``A`` is ``tau = ln(sparse_level / (1 - sparse_level))``.
    decayfunc : {"exp", "power"}
        Kernel: ``beta exp(-beta dt)`` or ``(eta - 1) beta (1 + beta dt)^-eta``;
        only the first three letters count, in any case ("Exponential", "POW").
    prior : {"gg", "gamma", "gauss"}
        On ``mu`` and ``beta``: "gamma" priors (``a_mu``, ``b_mu``,
        ``a_beta``, ``b_beta``), "gauss" (also "l2") L2 penalties (``nu_mu``,
        ``nu_beta``), or "gg" both.
    itr_max, err_threshold
        At most ``itr_max`` iterations; stops early when the log-likelihood
        changes by at most ``err_threshold`` times its size.
    reporting_interval : int
        Every this many iterations the log-likelihood is logged (debug level).
    nu_A, epsilon
        L2 weight of the entries of ``A`` and the floor an inactive entry holds
        in ``A_epsilon``.
    eta : float > 1
        Power-law exponent (power decay only).
    threads : int, optional
        Worker threads of the E-pass; default the processor count, at most 8.

    Returns
    -------
    dict
        "event_list", "learned_params" (mu, beta, A, A_epsilon, l0norm, qself,
        qhist, l0l2sol, loglik), "regularizer_params" and "training_data".

    Raises
    ------
    TypeError
        For inputs or settings of the wrong type.
    ValueError
        For unequal lengths, times out of order or at a scale outside
        ``check_time_scale``'s rates, ``Nh`` outside [0, N],
        settings out of range, or a history matrix or so many event types
        that the fit's memory would exceed ``MAX_HISTORY_BYTES``.
    """
    t = _timestamps(timestamps)
    types = np.asarray(event_types)
    if types.ndim != 1:
        raise ValueError("event_types must be 1-D, got {} dimensions".format(types.ndim))
    if types.shape[0] != t.shape[0]:
        raise ValueError("timestamps and event_types must have equal lengths ({} and {})".format(t.shape[0], types.shape[0]))
    if t.shape[0] < 2:
        raise ValueError("at least two events are needed (the first only conditions)")
    check_time_scale(t)
    n_events = t.shape[0] - 1
    nh = _integer("Nh", Nh, 0)
    if nh > n_events:
        raise ValueError("Nh must lie in [0, N] = [0, {}], got {}".format(n_events, nh))
    history_bytes = (n_events + 1) * nh * 8
    if history_bytes > MAX_HISTORY_BYTES:
        raise ValueError("the history matrix of {} events by Nh={} needs {:.3g} GB, above the budget of {:.3g} GB; "
                         "choose a smaller Nh".format(n_events + 1, nh, history_bytes / 1e9, MAX_HISTORY_BYTES / 1e9))
    sparse_level = _number("sparse_level", sparse_level, 0, True, 1, True)
    decayfunc = _decay_function(decayfunc)
    _choice("prior", prior, PRIORS)
    settings = dict(
        decayfunc=decayfunc, prior=prior,
        itr_max=_integer("itr_max", itr_max, 1),
        err_threshold=_number("err_threshold", err_threshold, 0),
        nu_mu=_number("nu_mu", nu_mu, 0), nu_beta=_number("nu_beta", nu_beta, 0),
        nu_A=_number("nu_A", nu_A, 0), epsilon=_number("epsilon", epsilon, 0, True),
        a_mu=_number("a_mu", a_mu, 1), b_mu=_number("b_mu", b_mu, 0),
        a_beta=_number("a_beta", a_beta, 1), b_beta=_number("b_beta", b_beta, 0),
        eta=_number("eta", eta, 1, True) if decayfunc == "power" else float(_number("eta", eta)),
        tau=math.log(sparse_level / (1.0 - sparse_level)),
        threads=_default_threads() if threads is None else _integer("threads", threads, 1),
    )
    reporting_interval = _integer("reporting_interval", reporting_interval, 1)
    try:
        event_list, types_idx = np.unique(types, return_inverse=True)
    except TypeError as err:
        raise TypeError("event_types must hold values that can be sorted together") from err
    matrix_bytes = len(event_list) ** 2 * 8 * (settings["threads"] + _TYPE_MATRICES)
    if matrix_bytes > MAX_HISTORY_BYTES:
        raise ValueError("{} event types need K x K matrices of {:.3g} GB in all, above the budget of {:.3g} GB; "
                         "event_types must name kinds of events (few distinct values), not one value per event"
                         .format(len(event_list), matrix_bytes / 1e9, MAX_HISTORY_BYTES / 1e9))
    fitted = _native.hawkes.fit(t, types_idx.astype(np.int64), len(event_list), nh,
                                max_bytes=MAX_HISTORY_BYTES, **settings)
    loglik = [float(v) for v in fitted["loglik"]]
    for it in range(0, len(loglik), reporting_interval):
        logger.debug("MM iteration %d: log-likelihood %.6g", it + 1, loglik[it])
    A = fitted["A"]
    regularizer_params = {key: settings[key] for key in ("decayfunc", "prior", "nu_A")}
    regularizer_params.update(sparse_level=sparse_level, tau=settings["tau"], epsilon=settings["epsilon"],
                              nu_mu=settings["nu_mu"], nu_beta=settings["nu_beta"], a_mu=settings["a_mu"],
                              b_mu=settings["b_mu"], a_beta=settings["a_beta"], b_beta=settings["b_beta"])
    return {
        "event_list": event_list,
        "learned_params": {
            "mu": fitted["mu"],
            "beta": fitted["beta"],
            "A": A,
            "A_epsilon": fitted["A_epsilon"],
            "l0norm": float(np.count_nonzero(A)),
            "qself": fitted["qself"],
            "qhist": fitted["qhist"],
            "l0l2sol": {"x": fitted["A_epsilon"], "active": A != 0, "gain": fitted["gain"],
                        "iterations": fitted["iterations"], "converged": fitted["converged"]},
            "loglik": loglik,
        },
        "regularizer_params": regularizer_params,
        "training_data": {"timestamps": t, "event_types": types, "event_types_idx": types_idx},
    }
