import io
import sys
import types
from decimal import Decimal

import numpy as np
import pytest

pytest.importorskip("matplotlib")
pytest.importorskip("seaborn")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402

from tavori_ts_libs.deps.zolt.exceptions import TSError  # noqa: E402
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkes_views as views  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def png_pixels(fig):
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=50)
    assert buffer.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    buffer.seek(0)
    return matplotlib.image.imread(buffer)


def count_red(pixels):
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return int(np.sum((r > 0.8) & (g < 0.2) & (b < 0.2)))


@pytest.mark.parametrize("dt,unit,label", [
    (12.5, "", "12"), (13.5, "", "14"), (-0.4, "", "0"),
    (999999, "ns", "1000us"), (1e9 - 1, "ns", "1000ms"), (1.9e9, "ns", "1s"), (-5000, "ns", "-5000ns"),
    (999999.6, "us", "1000ms"), (999.6, "ms", "1000ms"), (59.999e3, "ms", "59s"),
    (59.999, "s", "60s"), (62.3, "s", "1m"), (3570, "s", "60m"), (1e9, "s", "11574D"), (-100, "s", "-100s"),
    (90, "m", "2h"), (2880, "m", "2D"), (30, "h", "1D"), (8760, "h", "1y"),
    (729.4, "D", "729D"), (730, "D", "2y"), (-5, "D", "-5D"),
    (3e20, "", "300000000000000000000"), (True, "s", "1s"),
])
def test_rounded_time_label(dt, unit, label):
    assert views.rounded_time_label(dt, unit) == label


@pytest.mark.parametrize("dt,pair", [(59.5, (60, "s")), (3570, (60, "m")), (8.46e4, (24, "h")), (2.5, (2, "s"))])
def test_rounded_time_label_second(dt, pair):
    value, unit = views.rounded_time_label_second(dt)
    assert (value, unit) == pair and type(value) is int


@pytest.mark.parametrize("dt, unit, label", [(np.array(62.3), "s", "1m"), (np.array(2.5), "", "2"),
                                             (np.array(999), "ns", "999ns"), (np.array([62.3]), "s", "1m"),
                                             (np.array([[2.5]]), "", "2"), (np.True_, "", "1"),
                                             (np.True_, "s", "1s"), (np.float32(1500), "ns", "2us")])
def test_rounded_time_label_of_a_numpy_number_or_one_value_array(dt, unit, label):
    assert views.rounded_time_label(dt, unit) == label


@pytest.mark.parametrize("unit, error", [("", TypeError), ("s", ValueError), ("D", ValueError)])
def test_rounded_time_label_of_several_values_fails_as_their_comparison_or_rounding(unit, error):
    with pytest.raises(error):
        views.rounded_time_label(np.array([62.3, 1.0]), unit)


def test_unknown_time_unit_is_refused():
    with pytest.raises(ValueError, match="time_unit must be one of"):
        views.rounded_time_label(5, "S")


@pytest.mark.parametrize("time_unit", ["W", "min", "S"])
def test_causal_trigger_chart_unknown_time_unit_text_is_a_value_error(triggers, time_unit):
    qself, qhist, timestamps, types = triggers
    with pytest.raises(ValueError, match="invalid time_unit"):
        views.show_causal_triggers_of(7, qself, qhist, timestamps, types, time_unit=time_unit)


@pytest.fixture
def triggers():
    E, Nh = 8, 4
    qhist = np.full((E, Nh), np.nan)
    qself = np.full(E, np.nan)
    for n in range(1, E):
        row = np.zeros(Nh)
        row[:min(n, Nh)] = np.linspace(0.05, 0.4, min(n, Nh))
        qhist[n] = row
        qself[n] = 0.1
    timestamps = np.array([0.0, 30, 60, 90, 120, 150, 3600, 3660])
    types = np.array(["a-x", "b-y", "a-x", "c-z", "b-y", "a-x", "c-z", "b-y"])
    return qself, qhist, timestamps, types


def test_causal_trigger_chart_content(triggers, capsys):
    qself, qhist, timestamps, types = triggers
    fig, ax = views.show_causal_triggers_of(7, qself, qhist, timestamps, types, time_unit="s",
                                            short_event_type=True)
    assert "num_bars has been adjusted to Nh=4" in capsys.readouterr().out
    assert ax.get_title() == "n=7 (type:b-y) t[n]=1970-01-01 01:01:00"
    heights = [p.get_height() for p in ax.patches]
    np.testing.assert_allclose(heights, list(qhist[7]) + [0.1])
    colours = [p.get_facecolor()[:3] for p in ax.patches]
    assert colours[-1] == (1.0, 0.0, 0.0) and all(c == (0.0, 0.0, 0.0) for c in colours[:-1])
    assert [t.get_text() for t in ax.get_xticklabels()] == ["z", "y", "x", "z", "y"]
    assert ax.get_ylim() == pytest.approx((0, 0.4 * 1.15))
    # annotations: bars by falling probability, event n's own bar left out
    assert [a.get_text() for a in ax.texts] == ["1m", "58m", "59m", "60m"]
    assert count_red(png_pixels(fig)) > 0


def test_causal_trigger_chart_plain_numbers_and_errors(triggers):
    qself, qhist, timestamps, types = triggers
    fig, ax = views.show_causal_triggers_of(1, qself, qhist, timestamps, types, num_bars=3)
    assert ax.get_title() == "n=1 (type:b-y) t[n]=30.0"
    assert len(ax.patches) == 2 and [a.get_text() for a in ax.texts] == ["30"]
    for n in (0, 8):
        with pytest.raises(TSError, match=r"n={} is invalid. Must be in \[1,N\].".format(n)):
            views.show_causal_triggers_of(n, qself, qhist, timestamps, types)
    with pytest.raises(TSError, match="qself or qhist size inconsistent with timestamps"):
        views.show_causal_triggers_of(1, qself[:-1], qhist, timestamps, types)


@pytest.mark.parametrize("time_unit", ["W", "M", "d", "min", "S", None, 5, ["s"]])
def test_causal_trigger_chart_refuses_an_unknown_time_unit_before_drawing(triggers, time_unit):
    qself, qhist, timestamps, types = triggers
    with pytest.raises(TSError, match=r"invalid time_unit \(allowed: '', 'ns', 'us', 'ms', 's', 'm', 'h', 'D'\)"):
        views.show_causal_triggers_of(7, qself, qhist, timestamps, types, time_unit=time_unit)
    assert plt.get_fignums() == []


@pytest.fixture
def result():
    A = np.array([[0.5, 0.0, 0.3], [0.2, 0.7, 0.0], [0.0, 0.9, 0.1]])
    return {"event_list": np.array(["x-y-z", "abc", "q-"]),
            "learned_params": {"mu": np.array([0.1, 0.2, 0.3]), "beta": np.array([1.0, 2.0, 3.0]),
                               "loglik": list(np.linspace(-50, 1234.56789, 12)), "A": A}}


def test_model_figures_content(result):
    out = views.show_model(result, shorten_mode=1, note="run 1")
    assert list(out) == ["loglik", "beta_mu", "A"] and all(list(v) == ["fig", "ax"] for v in out.values())
    ax_ll = out["loglik"]["ax"]
    assert ax_ll.get_title() == "log-likelihood (maximum=1234.568)run 1"
    assert ax_ll.get_xlabel() == "Number of MM iterations"
    np.testing.assert_array_equal(ax_ll.get_lines()[0].get_xdata(), [11, 12])
    beta_ax, mu_ax = out["beta_mu"]["ax"]
    assert [t.get_text() for t in beta_ax.get_yticklabels()] == ["", "abc", "z"]
    np.testing.assert_allclose([p.get_width() for p in mu_ax.patches], [0.3, 0.2, 0.1])
    ax_a = out["A"]["ax"]
    assert ax_a.get_title() == "A run 1"
    shown = np.asarray(ax_a.collections[0].get_array()).reshape(3, 3)
    np.testing.assert_allclose(np.diag(shown), 0.0)
    assert shown[2, 1] == 0.9
    assert result["learned_params"]["A"][0, 0] == 0.5
    assert png_pixels(out["A"]["fig"]).shape[:2] == (250, 300)


def test_model_figures_options_and_errors(result):
    out = views.show_model(result, show_diagonal=True)
    shown = np.asarray(out["A"]["ax"].collections[0].get_array()).reshape(3, 3)
    np.testing.assert_allclose(np.diag(shown), [0.5, 0.7, 0.1])
    assert out["A"]["ax"].get_title() == "A "
    with pytest.raises(TSError, match="event_list or learned_params not found"):
        views.show_model({"event_list": [], "x": 1}, shorten_mode=5)
    with pytest.raises(TSError):
        views.show_model(result, shorten_mode="1")
    # the log-likelihood values are drawn as given: values that are no plottable numbers are refused
    result["learned_params"]["loglik"] = [Decimal(v) for v in range(12)]
    with pytest.raises(TypeError, match="no numeric data to plot"):
        views.show_model(result)
    del result["learned_params"]["loglik"]
    with pytest.raises(TSError, match="mu/beta/loglik/A not found"):
        views.show_model(result)


def test_event_raster_content():
    times = np.array([1.0, 2.0, 3.0, 5.0, 8.0])
    types = np.array(["b", "a", "c", "b", "a"])
    event_list, plt_module, fig, axes = views.show_multivariate_points(times, types, markersize=30)
    assert plt_module is plt and list(event_list) == ["a", "b", "c"] and len(axes) == 3
    offsets = [ax.collections[0].get_offsets() for ax in axes]
    np.testing.assert_array_equal(offsets[1], [[1.0, 0.0], [5.0, 0.0]])
    assert axes[0].collections[0].get_sizes()[0] == 30 and not axes[0].axison
    one = views.show_multivariate_points(times, np.array(["a"] * 5))
    assert isinstance(one[3], list) and len(one[3]) == 1
    assert png_pixels(fig).shape[:2] == (100, 600)


@pytest.mark.parametrize("call", [
    lambda: views.show_multivariate_points(np.arange(2.0), np.array(["a", "b"])),
    lambda: views.show_model({"event_list": ["a"], "learned_params": {"mu": [1], "beta": [1], "loglik": [1],
                                                                      "A": np.eye(1)}}),
    lambda: views.show_causal_triggers_of(1, np.array([np.nan, 1.0]), np.zeros((2, 1)), np.arange(2.0),
                                          np.array(["a", "b"])),
])
def test_missing_matplotlib_raises_import_error_with_cause(monkeypatch, capsys, call):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="pip install matplotlib") as info:
        call()
    assert isinstance(info.value.__cause__, ImportError)
    assert "Install by running:\npip install matplotlib" in capsys.readouterr().out


def test_missing_seaborn_only_drops_the_theme_of_the_trigger_chart(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "seaborn", None)
    fig, ax = views.show_causal_triggers_of(1, np.array([np.nan, 1.0]), np.zeros((2, 1)), np.arange(2.0),
                                            np.array(["a", "b"]))
    assert len(ax.patches) == 2 and "pip install seaborn" in capsys.readouterr().out
    with pytest.raises(ImportError, match="pip install seaborn") as info:
        views.show_model({"event_list": ["a"], "learned_params": {"mu": [1], "beta": [1], "loglik": [1],
                                                                  "A": np.eye(1)}})
    assert isinstance(info.value.__cause__, ImportError)


def test_causal_trigger_chart_num_bars_true_draws_event_n_alone(triggers):
    qself, qhist, timestamps, types = triggers
    fig, ax = views.show_causal_triggers_of(7, qself, qhist, timestamps, types, num_bars=True)
    assert [p.get_height() for p in ax.patches] == [0.1] and len(ax.texts) == 0


@pytest.mark.parametrize("n", [1.5, 2.0, np.float64(3.0)])
def test_causal_trigger_chart_fractional_n_is_an_index_error(triggers, n):
    qself, qhist, timestamps, types = triggers
    with pytest.raises(IndexError, match="n must be an integer event index"):
        views.show_causal_triggers_of(n, qself, qhist, timestamps, types)


@pytest.mark.parametrize("num_bars", [None, 2.5, 3.0, "3"])
def test_causal_trigger_chart_num_bars_of_no_whole_number_is_a_type_error(triggers, num_bars):
    qself, qhist, timestamps, types = triggers
    with pytest.raises(TypeError, match="num_bars must be a positive integer"):
        views.show_causal_triggers_of(7, qself, qhist, timestamps, types, num_bars=num_bars)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("change, error, message", [
    (dict(n=None), TypeError, r"n must be an integer event index in \[1,N\], not NoneType"),
    (dict(n=1.5), TypeError, "n must be an integer event index .* not float"),
    (dict(n=True), ValueError, "n must be an integer event index .* not bool"),
    (dict(n=np.True_), ValueError, "n must be an integer event index .* not bool"),
    (dict(qhist=None), AttributeError, "has no attribute 'shape'"),
    (dict(num_bars=0), ValueError, "num_bars must be a positive integer, got 0"),
    (dict(num_bars=None), ValueError, "num_bars must be a positive integer, got None"),
    (dict(num_bars=False), ValueError, "num_bars must be a positive integer, got 0"),
])
def test_causal_trigger_chart_names_a_wrong_argument(triggers, change, error, message):
    qself, qhist, timestamps, types = triggers
    args = {**dict(n=7, qself=qself, qhist=qhist, timestamps=timestamps, event_types=types), **change}
    with pytest.raises(error, match=message):
        views.show_causal_triggers_of(**args)
    assert plt.get_fignums() == []


# The event index and the sizes are checked before the kind of n and num_bars;
# a num_bars above the history is cut down to it before it is looked at.
@pytest.mark.parametrize("change, error, message", [
    (dict(n=0, num_bars=0), TSError, r"n=0 is invalid\. Must be in \[1,N\]\."),
    (dict(n=1.5, qself=np.zeros(3)), TSError, "qself or qhist size inconsistent with timestamps"),
    (dict(n=9, num_bars=2.5), TSError, r"n=9 is invalid"),
    (dict(num_bars=30.5), None, None),
    # the title's time is made before num_bars cuts the history
    (dict(num_bars=2.5, time_unit=["s"]), TSError, r"\['s'\]: invalid time_unit"),
    (dict(num_bars=0, time_unit="W"), TSError, "W: invalid time_unit"),
    # the events are counted before the history length is read from qhist
    (dict(timestamps=None, qhist=np.zeros(3)), TypeError, "has no len"),
])
def test_causal_trigger_chart_checks_in_order(triggers, change, error, message):
    qself, qhist, timestamps, types = triggers
    args = {**dict(n=7, qself=qself, qhist=qhist, timestamps=timestamps, event_types=types), **change}
    if error is None:
        fig, ax = views.show_causal_triggers_of(**args)
        assert len(ax.patches) == 5
        return
    with pytest.raises(error, match=message):
        views.show_causal_triggers_of(**args)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("dt, error, message", [
    (None, TypeError, "dt_i must be a real number, not NoneType"),
    (np.nan, ValueError, "dt_i must be a finite number, got nan"),
    (np.inf, ValueError, "dt_i must be a finite number, got inf"),
])
def test_rounded_time_label_names_a_wrong_difference(dt, error, message):
    with pytest.raises(error, match=message):
        views.rounded_time_label(dt, "s")


def test_model_figures_of_a_read_only_result_and_a_short_log_likelihood(result):
    result["learned_params"]["loglik"] = [-3.0, -2.0, -1.5]
    out = views.show_model(types.MappingProxyType(result))
    ax_ll = out["loglik"]["ax"]
    assert len(ax_ll.get_lines()) == 1 and len(ax_ll.get_lines()[0].get_xdata()) == 0
    assert ax_ll.get_title() == "log-likelihood (maximum=-1.5)"
