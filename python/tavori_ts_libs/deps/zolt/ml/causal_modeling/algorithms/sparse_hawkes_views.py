"""Utility routines of the sparse Hawkes algorithm: figures and labels of a fitted model.

The functions import their libraries when they are called, so the module loads
where the plotting libraries are missing.  Figures are returned open; nothing
is shown, saved or closed here.
"""

from tavori_ts_libs.deps.zolt.exceptions import TSError


class _QhistWithoutColumns(IndexError, TSError):
    """A ``qhist`` of fewer than two dimensions has no second extent to read ``Nh`` from."""

    def __init__(self, ndim):
        TSError.__init__(self, "qhist must be a 2-D array of one row per event and Nh columns, "
                               "got {} dimension(s)".format(ndim))


class _UnknownTimeUnit(TSError, ValueError):
    """A ``time_unit`` the chart does not know (the time conversion refuses such a text with a ValueError)."""


class _EventIndexNotWhole(TypeError, IndexError, ValueError):
    """An ``n`` that is no whole number cannot index the events (NumPy refuses a float index with an
    IndexError; a bool index picks whole rows, whose pieces then fail to join with a ValueError)."""


class _NumBarsNotWhole(ValueError, TypeError):
    """A ``num_bars`` that is no whole number cannot count bars (nor slice the history by it)."""


# The units of the event times the charts know: '' for plain numbers.
_TIME_UNITS = ('', 'ns', 'us', 'ms', 's', 'm', 'h', 'D')
_ALLOWED_UNITS = ", ".join(map(repr, _TIME_UNITS))


def _install_hint(err, package):
    print("{}. {}:\n{}".format(err, "Install by running", "pip install " + package))


def _pyplot():
    """``(matplotlib.pyplot, None)``, or ``(None, error)`` after printing how
    to install matplotlib."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as err:
        _install_hint(err, "matplotlib")
        return None, err
    return plt, None


def _seaborn():
    """``(seaborn, None)`` with seaborn's theme set, or ``(None, error)`` after
    printing how to install seaborn.  A theme that fails to load is only
    reported: the module is still returned."""
    try:
        import seaborn as sb
    except ImportError as err:
        _install_hint(err, "seaborn")
        return None, err
    try:
        sb.set()
    except ImportError as err:
        _install_hint(err, "seaborn")
    return sb, None


def _require(package, err, drawing):
    """Raise ImportError, caused by ``err``, when ``package`` failed to import."""
    if err is not None:
        raise ImportError("{0} is needed to draw {1}; install it by running: pip install {0}"
                          .format(package, drawing)) from err


def show_causal_triggers_of(n, qself, qhist, timestamps, event_types, time_unit='',
                            time_format='%Y-%m-%d %H:%M:%S', num_bars=25, figsize_x=16, figsize_y=4,
                            fontsize_label=18, num_bars_annotated=5, threshold_probability=0.01,
                            margin_above_bar=15, fontsize_dt=16, ylim_scale=1.15,
                            short_event_type=False, split_symbol='-'):
    """Bar chart of the probabilities that the events of its history triggered event ``n``.

    Parameters
    ----------
    n : int
        Event instance to explain, in [1, N] (event 0 is the genesis event).
    qself : array of N + 1 floats
        Self-triggering probability of every instance (entry 0 NaN).
    qhist : array of N + 1 rows by Nh columns
        Row k: probabilities that the events of k's history window (oldest
        first) triggered event k.
    timestamps, event_types : arrays of N + 1 entries
        Event times (in ``time_unit``) and event types; NumPy arrays, as they
        are indexed by an array of positions (plain lists fail there).
    time_unit : str
        '' for plain numbers, or one of 'ns', 'us', 'ms', 's', 'm', 'h', 'D'.
    time_format : str
        strftime format of the title's time when ``time_unit`` is not ''.
    num_bars : int
        Largest number of bars (at most Nh + 1).
    figsize_x, figsize_y, fontsize_label, fontsize_dt, margin_above_bar, ylim_scale
        Figure size, font sizes, annotation offset in points, y-range factor.
    num_bars_annotated, threshold_probability
        The highest ``num_bars_annotated`` history bars with a probability
        above ``threshold_probability`` carry the rounded time to event ``n``.
    short_event_type, split_symbol
        Label each bar with the last ``split_symbol``-separated piece of its type.

    Returns
    -------
    (fig, ax)
        The new figure and its plot area; the last (red) bar is event ``n`` itself.

    Raises
    ------
    TSError
        For ``n`` outside [1, N], sizes of ``qself``/``qhist`` that do not match
        ``timestamps``, or a ``time_unit`` other than those above (then also a
        ValueError).
    IndexError
        For a ``qhist`` of fewer than two dimensions (also a TSError).
    TypeError
        For an ``n`` or a ``num_bars`` that is no whole number (for both
        also a ValueError, for ``n`` also an IndexError).
    ValueError
        For a ``num_bars`` below 1.
    ImportError
        When matplotlib is not installed (the cause is chained).
    """
    import numpy as np
    import pandas as pd
    plt, plt_error = _pyplot()
    _seaborn()  # the theme only: the chart is drawn without it too
    from tavori_ts_libs.utils.arguments import is_whole_number

    E = len(timestamps)
    if len(qhist.shape) < 2:
        raise _QhistWithoutColumns(len(qhist.shape))
    Nh = qhist.shape[1]
    if isinstance(num_bars, (bool, np.bool_)):
        num_bars = int(num_bars)  # a bool counts as the number it is
    try:
        too_many_bars = num_bars > Nh + 1
    except TypeError:
        raise _NumBarsNotWhole("num_bars must be a positive integer, got {!r}".format(num_bars)) from None
    if too_many_bars:
        print("num_bars has been adjusted to Nh={}".format(Nh))
        num_bars = Nh + 1
    try:
        n_out_of_range = n <= 0 or n > E - 1
    except TypeError:
        raise _EventIndexNotWhole("n must be an integer event index in [1,N], not {}".format(type(n).__name__)) from None
    if n_out_of_range:
        raise TSError("n={} is invalid. Must be in [1,N].".format(n))
    if len(qself) != E or qhist.shape[0] != E:
        raise TSError("qself or qhist size inconsistent with timestamps")
    if not is_whole_number(n):
        raise _EventIndexNotWhole("n must be an integer event index in [1,N], not {}".format(type(n).__name__))
    if not isinstance(time_unit, str) or time_unit not in _TIME_UNITS:
        # Refused before anything is drawn: another unit the time conversion
        # takes ('W', 'M', none) would title the chart with a wrong time.
        raise _UnknownTimeUnit("{}: invalid time_unit (allowed: {})".format(time_unit, _ALLOWED_UNITS))
    if time_unit == '':
        time_text = "{:.1f}".format(timestamps[n])
    else:
        try:
            time_text = pd.to_datetime(timestamps[n], unit=time_unit).strftime(time_format)
        except TypeError:
            raise TSError("{}: invalid time_unit".format(time_unit))
    # num_bars is first used to cut the history, after the title's time is made
    if not is_whole_number(num_bars):
        raise _NumBarsNotWhole("num_bars must be a positive integer, got {!r}".format(num_bars))
    if num_bars < 1:
        raise ValueError("num_bars must be a positive integer, got {!r}".format(num_bars))

    idx = np.arange(np.max([0, n - Nh]), n)
    q = qhist[n, 0:np.min([n - 1, Nh - 1]) + 1]
    idx = np.concatenate((idx, [n]))
    q = np.concatenate((q, [qself[n]]))
    start = np.max([0, len(idx) - num_bars])
    idx_to_plot = idx[start:]
    q_to_plot = q[start:]
    Delta_n = timestamps[n] - timestamps[idx_to_plot]
    xticklabel = event_types[idx_to_plot]
    if short_event_type:
        xticklabel = np.array(xticklabel, dtype=object)
        for i in range(len(xticklabel)):
            xticklabel[i] = xticklabel[i].split(split_symbol)[-1]

    _require("matplotlib", plt_error, "the chart")
    M = len(q_to_plot)
    fig, ax = plt.subplots(figsize=(figsize_x, figsize_y))
    ax.set_title("n={} (type:{}) t[n]={}".format(n, event_types[n], time_text), fontsize=fontsize_label)
    ax.set_ylim(0, np.max(q_to_plot) * ylim_scale)
    colors = np.repeat("black", M).astype(object)
    colors[-1] = "red"
    ax.bar(np.arange(0, M), q_to_plot, color=list(colors))
    ax.set_xticks(np.arange(0, M))
    ax.set_xticklabels(xticklabel, fontsize=fontsize_label, rotation=90)
    ax.get_xticklabels()[-1].set_color("red")
    ax.tick_params(axis="y", labelsize=fontsize_label)

    order = np.argsort(-q_to_plot)[:num_bars_annotated]
    order = [k for k in order if k != M - 1]
    for k in order:
        if q_to_plot[k] > threshold_probability:
            rect = ax.patches[k]
            y = rect.get_height()
            x = rect.get_x() + rect.get_width() / 2
            label = rounded_time_label(Delta_n[k], time_unit)
            ax.annotate(label, (x, y), xytext=(0, margin_above_bar), textcoords="offset points",
                        ha="center", va="top", fontsize=fontsize_dt)
    return fig, ax


def rounded_time_label(dt_i, time_unit):
    """Returns rounded representation of time difference. 62.3 sec = 1m etc.

    Parameters
    ----------
    dt_i : number
        Time difference in the unit ``time_unit``.
    time_unit : str
        One of '', 'ns','us','ms','s','m','h','D' (case sensitive)

    Returns
    -------
    label : str
        A whole number followed by its unit ('ns', 'us', 'ms', 's', 'm', 'h',
        'D' or 'y'; none for the empty unit), e.g. '1m'.
    """
    import math
    import numbers

    import numpy as np

    if isinstance(dt_i, np.ndarray) and dt_i.size == 1 and dt_i.dtype.kind in "biuf":
        dt_i = dt_i.reshape(())[()]  # an array of one number: the NumPy scalar it holds
    if not isinstance(dt_i, (numbers.Real, np.bool_, np.ndarray)):
        raise TypeError("dt_i must be a real number, not {}".format(type(dt_i).__name__))
    # other arrays go on to the comparisons and the rounding, which refuse them
    if not isinstance(dt_i, np.ndarray) and not math.isfinite(dt_i):
        raise ValueError("dt_i must be a finite number, got {!r}".format(dt_i))

    def r(x):
        return str(int(np.round(x)))

    def s(x):
        value, unit = rounded_time_label_second(x)
        return str(value) + unit

    if time_unit == '':
        return r(dt_i)
    if time_unit == 'ns':
        if dt_i < 1e3:
            return r(dt_i) + 'ns'
        if dt_i < 1e6:
            return r(dt_i / 1e3) + 'us'
        if dt_i < 1e9:
            return r(dt_i / 1e6) + 'ms'
        return s(int(dt_i / 1e9))
    if time_unit == 'us':
        if dt_i < 1e3:
            return r(dt_i) + 'us'
        if dt_i < 1e6:
            return r(dt_i / 1e3) + 'ms'
        return s(int(dt_i / 1e6))
    if time_unit == 'ms':
        if dt_i < 1e3:
            return r(dt_i) + 'ms'
        return s(int(dt_i / 1e3))
    if time_unit == 's':
        return s(dt_i)
    if time_unit == 'm':
        if dt_i < 60:
            return r(dt_i) + 'm'
        if dt_i < 1440:
            return r(dt_i / 60.0) + 'h'
        return r(dt_i / 1440.0) + 'D'
    if time_unit == 'h':
        if dt_i < 24:
            return r(dt_i) + 'h'
        if dt_i < 8760:
            return r(dt_i / 24.0) + 'D'
        return r(dt_i / 8760.0) + 'y'
    if time_unit == 'D':
        if dt_i < 730:
            return r(dt_i) + 'D'
        return r(dt_i / 365.0) + 'y'
    raise ValueError("time_unit must be one of {}, got {!r}".format(_ALLOWED_UNITS, time_unit))


def rounded_time_label_second(dt_i):
    """Convert time difference in seconds into a rounded value.

    Parameters
    ----------
    dt_i : number
        Time difference in seconds.

    Returns
    -------
    value : int
        The difference rounded (half to even) in ``unit``.
    unit : str
        's' below a minute, 'm' below an hour, 'h' below a day, else 'D'.
    """
    import numpy as np
    if dt_i < 60:
        value, unit = dt_i, "s"
    elif dt_i < 3600:
        value, unit = dt_i / 60.0, "m"
    elif dt_i < 86400:
        value, unit = dt_i / 3600.0, "h"
    else:
        value, unit = dt_i / 86400.0, "D"
    return int(np.round(value)), unit


def show_model(result, note='', show_diagonal=False, shorten_mode=0):
    """Draw a fitted model: log-likelihood curve, beta and mu bars, and the heat map of A.

    Parameters
    ----------
    result : mapping
        Result dict of the sparse Hawkes learner ("event_list" and
        "learned_params" with "mu", "beta", "loglik" and "A").
    note : str
        Appended to the titles of the log-likelihood chart and the heat map.
    show_diagonal : bool
        Show A's diagonal; by default it is drawn as zero, since baseline
        intensity and self-excitation are inherently indistinguishable in
        this model and the diagonal is hard to estimate precisely.
    shorten_mode : {0, 1}
        1 labels each event type by the last "-"-separated word of its name.

    Returns
    -------
    dict
        {"loglik": {"fig", "ax"}, "beta_mu": {"fig", "ax": [beta axes, mu axes]},
        "A": {"fig", "ax"}}.

    Raises
    ------
    TSError
        For a result without its entries or a ``shorten_mode`` other than 0 and 1.
    ImportError
        When matplotlib or seaborn is not installed (the cause is chained).
    """
    plt, plt_error = _pyplot()
    sb, sb_error = _seaborn()
    import numpy as np
    import pandas as pd

    for key in ("event_list", "learned_params"):
        if key not in result:
            raise TSError("event_list or learned_params not found")
    if not (shorten_mode == 0 or shorten_mode == 1):
        raise TSError("shorten_mode must be 0 or 1, got {!r}".format(shorten_mode))
    event_list = result.get("event_list")
    learned_params = result.get("learned_params")
    for key in ("mu", "beta", "loglik", "A"):
        if key not in learned_params:
            raise TSError("mu/beta/loglik/A not found")
    mu = learned_params.get("mu")
    beta = learned_params.get("beta")
    loglik = learned_params.get("loglik")
    A_sparse = learned_params.get("A")

    if shorten_mode == 0:
        eLshort = event_list
    else:
        pieces = pd.Series([str(e) for e in event_list], dtype=object).str.split("-")
        eLshort = np.array([pieces.iloc[i][-1] for i in range(len(pieces))])

    _require("matplotlib", plt_error, "the model")
    _require("seaborn", sb_error, "the model")

    fig_ll, ax_ll = plt.subplots(1, 1, tight_layout=True)
    titleStr = "log-likelihood (maximum={:.7g})".format(loglik[-1]) + note
    Loglik = pd.Series(loglik, index=np.arange(1, len(loglik) + 1))
    LL = pd.Series(Loglik).iloc[10:]
    LL.plot(title=titleStr, xlabel="Number of MM iterations", color="black", ax=ax_ll)

    fig_bm, ax_bm = plt.subplots(1, 2, sharey=True)
    pd.Series(beta, index=eLshort)[::-1].plot.barh(title="beta", ax=ax_bm[0], color="black")
    pd.Series(mu, index=eLshort)[::-1].plot.barh(title="mu", ax=ax_bm[1], color="black")

    if not show_diagonal:
        A_sparse = A_sparse - np.diag(np.diag(A_sparse))
    frame = pd.DataFrame(A_sparse, index=eLshort, columns=eLshort)
    fig_a, ax_a = plt.subplots(tight_layout=True, figsize=(6, 5))
    sb.heatmap(frame, ax=ax_a, cmap="hot", square=True)
    ax_a.set_title("A " + note)
    return {
        "loglik": {"fig": fig_ll, "ax": ax_ll},
        "beta_mu": {"fig": fig_bm, "ax": ax_bm},
        "A": {"fig": fig_a, "ax": ax_a},
    }


def show_multivariate_points(timestamps, event_types, figsize=(12, 2), alpha=0.5, marker='|',
                             linewidths=1, markersize=100):
    """Event raster: one strip per distinct event type with a mark at every event time.

    Parameters
    ----------
    timestamps : 1-D array of float
        Event times.
    event_types : 1-D array of the same length
        Event types; the strips follow their sorted distinct values, top to bottom.
    figsize : pair
        Figure size.
    alpha, marker, linewidths, markersize
        Transparency, symbol, line width and size of every mark.

    Returns
    -------
    event_list : array
        Distinct event types, sorted (row k of the figure is entry k).
    plt : module
        ``matplotlib.pyplot``.
    fig : Figure
        The new figure, left open.
    axes : array or list
        The plot area of every row (a one-element list for one type).

    Raises
    ------
    ImportError
        When matplotlib is not installed (the cause is chained).
    """
    plt, plt_error = _pyplot()
    import numpy as np

    event_list = np.unique(event_types)
    _require("matplotlib", plt_error, "the events")
    D = len(event_list)
    fig, axes = plt.subplots(D, 1, figsize=figsize, sharex=True)
    if D == 1:
        axes = [axes]
    for k in range(D):
        mask = event_types == event_list[k]
        times = timestamps[mask]
        ys = np.repeat(0, len(times))
        axes[k].scatter(times, ys, marker=marker, linewidths=linewidths, alpha=alpha, color="black",
                        s=markersize)
        axes[k].axes.xaxis.set_visible(False)
        axes[k].axes.yaxis.set_visible(False)
        axes[k].axis("off")
    fig.tight_layout()
    return event_list, plt, fig, axes
