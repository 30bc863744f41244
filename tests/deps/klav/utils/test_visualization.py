"""Plotting helpers, rendered with the Agg backend and checked by content."""
import importlib
import sys

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import to_rgba  # noqa: E402

from tavori_ts_libs.deps.klav.utils import visualization as vis  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def texts(ax):
    return [(t.get_text(), t.get_color()) for t in ax.texts]


def render(tmp_path):
    path = tmp_path / "figure.png"
    plt.gcf().savefig(path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_confusion_matrix_panels(tmp_path):
    before = plt.get_fignums()
    assert vis.plot_confusion_matrix(np.array([[5, 1], [2, 8]]), ["neg", "pos"]) is None
    assert len(plt.get_fignums()) == len(before) + 1
    fig = plt.gcf()
    render(tmp_path)
    assert tuple(fig.get_size_inches()) == (10, 7)
    ax1, ax2 = fig.axes[0], fig.axes[1]
    assert len(fig.axes) == 4  # two panels and their colour bars
    assert ax1.get_title() == "Confusion matrix, without normalization"
    assert ax2.get_title() == "Normalized confusion matrix"
    assert texts(ax1) == [("5", "white"), ("1", "black"), ("2", "black"), ("8", "white")]
    assert texts(ax2) == [("0.83", "white"), ("0.17", "black"), ("0.20", "black"),
                          ("0.80", "white")]
    for ax in (ax1, ax2):
        assert ax.get_xlabel() == "Predicted label" and ax.get_ylabel() == "True label"
        assert [t.get_text() for t in ax.get_xticklabels()] == ["neg", "pos"]
        assert [t.get_text() for t in ax.get_yticklabels()] == ["neg", "pos"]
        assert ax.get_xticklabels()[0].get_rotation() == pytest.approx(315)
        assert ax.images[0].get_cmap().name == "Blues"
    assert not fig._suptitle


def test_confusion_matrix_threshold_colormap_and_zero_row():
    with np.errstate(invalid="ignore"):  # the empty row divides 0 by 0
        vis.plot_confusion_matrix(np.array([[2, 4, 0], [0, 0, 0], [1, 1, 1]]), list("abc"),
                                  cmap=plt.cm.Greens)
    ax1, ax2 = plt.gcf().axes[:2]
    assert ax1.images[0].get_cmap().name == "Greens"
    assert ("2", "black") in texts(ax1)   # exactly half of the maximum stays black
    assert texts(ax2)[3] == ("nan", "black")
    assert all(color == "black" for _, color in texts(ax2))


def test_confusion_matrix_rejects_float_counts_after_drawing():
    with pytest.raises(ValueError):
        vis.plot_confusion_matrix(np.array([[1.5, 0.5], [0.0, 1.0]]), ["a", "b"])


def line_data(ax):
    return [(list(line.get_xdata()), list(line.get_ydata()), line.get_color())
            for line in ax.get_lines()]


def test_train_and_test_plot(tmp_path):
    train_time, test_time = list(range(8)), [8, 9, 10, 11]
    y_train, y_test = [float(v) for v in range(8)], [9.0, 8.0, 7.0, 6.0]
    vis.plot_ts_train_test(np.array(train_time), np.array(y_train), y_pred_train=[1.0] * 8,
                           test_time=test_time, y_test=y_test, y_pred_test=[20.0] * 4,
                           title="T", ylabel="Y")
    render(tmp_path)
    fig = plt.gcf()
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (20, 3)
    lines = line_data(ax)
    assert [c for _, _, c in lines] == ["black", "red", "black", "red", "orange"]
    assert lines[0][:2] == (train_time, y_train) and lines[3][:2] == (test_time, [20.0] * 4)
    div_x, div_y, _ = lines[4]
    assert set(div_x) == {7} and len(div_y) == 50
    assert div_y[0] == 20.0 and div_y[-1] == 0.0  # spans predictions too
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("T", "Distribution over time", "Y")
    assert list(ax.get_xticks()) == [0, 2, 4, 6, 8, 10]  # 12 stamps: step 2
    assert not ax.get_legend()


@pytest.mark.parametrize("n, ticks", [
    (100, [0, 20, 40, 60, 80]),
    (7, list(range(7))),
    (3, [0, 1, 2]),       # fewer than five stamps: every stamp is a tick
    (1, [0]),
])
def test_train_only_plot_ticks(n, ticks):
    vis.plot_ts_train_test(list(range(n)), [0.5] * n, y_test=[1.0] * n)
    ax = plt.gcf().axes[0]
    assert len(ax.get_lines()) == 1  # y_test without test_time is ignored; no divider
    assert to_rgba(ax.get_lines()[0].get_color()) == to_rgba("black")
    assert list(ax.get_xticks()) == ticks


def test_divider_at_largest_training_stamp_without_test_values():
    vis.plot_ts_train_test([3, 9, 1], [1.0, 5.0, 2.0], test_time=[10, 11])
    lines = line_data(plt.gcf().axes[0])
    assert len(lines) == 2
    assert set(lines[1][0]) == {9} and (max(lines[1][1]), min(lines[1][1])) == (5.0, 1.0)


def test_empty_plot_and_callers_objects_untouched():
    vis.plot_ts_train_test([], [])
    assert list(plt.gcf().axes[0].get_xticks()) == []
    assert vis.plot_ts_train_test.__defaults__[:4] == ([], [], [], [])


def test_module_loads_without_matplotlib(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    module = importlib.reload(vis)
    with pytest.raises(ImportError):
        module.plot_ts_train_test([1], [1])
