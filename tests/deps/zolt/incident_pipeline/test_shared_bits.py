"""Dataset keys, data definitions and 3-D scatter plots of the incident-alert pipeline."""
import io

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from mpl_toolkits.mplot3d import Axes3D  # noqa: E402

from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline import (  # noqa: E402
    shared_bits as sb,
)


@pytest.fixture(autouse=True)
def _restore_plot_settings():
    # the plot routines change global settings (figure size, colour map)
    with plt.rc_context():
        yield
    plt.close("all")


def test_module_doc_and_constants():
    assert sb.__doc__ == " Useful routines for the Incident-Alert Pipeline and Demo "
    assert (sb.TRAINSET_X_KEY, sb.DEVSET_Y_KEY, sb.TESTSET_X_KEY, sb.TESTSET_Y_KEY) == (
        "X_train", "Y_dev", "X_test", "Y_test")
    assert (sb.TRAINSET_DESCR_KEY, sb.METASET_Y_ORIG_KEY, sb.TRAINSET_JID, sb.W2V_WEMB_DATA) == (
        "X_train_descr", "Y_meta_original", "trainset_jrnlid", "w2v_data")
    assert sb.ZEROPAD_TOKEN == -1
    names = [n for n in vars(sb) if n.isupper()]
    assert len(names) == 33
    assert all(isinstance(getattr(sb, n), str) for n in names if n != "ZEROPAD_TOKEN")


@pytest.mark.parametrize("descr, embed, proj, expected", [
    ([], [], None, []),
    ([], [1, 2], None, []),
    ([("discrete", 50), ("vector", 10), ("discrete", 20)], [8, 4], None,
     [("emb", 50, 8), ("vec", 10, None), ("emb", 20, 4)]),
    ([("vector", 10), ("vector", 3, "x")], [], [5], [("vec", 10, 5), ("vec", 3, None)]),
    ([("discrete", 5, "note"), ("other", 1), ("discrete", 6)], [8, 4, 99], [],
     [("emb", 5, 8), ("emb", 6, 4)]),
    ([["discrete", True]], [3], None, [("emb", True, 3)]),
])
def test_generate_data_definition(descr, embed, proj, expected):
    assert sb.generate_data_definition(descr, embed, proj) == expected


@pytest.mark.parametrize("embed_dims", [[8, 4], [8, 4, None]])
def test_missing_embedding_width_lists_everything(embed_dims):
    descr = [("discrete", 50), ("vector", 10), ("discrete", 20), ("discrete", 7)]
    with pytest.raises(RuntimeError) as err:
        sb.generate_data_definition(descr, embed_dims)
    assert str(err.value) == (
        "ERROR: count of embedding dims (%s) does not match source data "
        "'discrete/50, vector/10, discrete/20, discrete/7'" % ",".join(map(str, embed_dims)))


@pytest.mark.parametrize("descr", [
    [("discrete",)], [("discrete", 1, 2, 3)], [(3, 1)], [("discrete", np.int64(3))],
    [("discrete", 2.0)]])
def test_descriptor_assertions(descr):
    with pytest.raises(AssertionError):
        sb.generate_data_definition(descr, [4])


def test_embed_dims_must_be_iterable_before_any_descriptor():
    with pytest.raises(TypeError):
        sb.generate_data_definition([], None)


def test_get_total_input_dim():
    assert sb.get_total_input_dim([]) == 0
    assert sb.get_total_input_dim(raw_input_def=[("emb", 50, 8), ("vec", 10, 4)]) == 12
    with pytest.raises(TypeError):
        sb.get_total_input_dim([("vec", 10, None)])
    with pytest.raises(ValueError):
        sb.get_total_input_dim([("vec", 10)])


# --- 3-D scatter plots ---

def _png_pixels(fig):
    """The figure rendered to PNG by the Agg backend, read back as RGB in [0, 1]."""
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=40)
    buf.seek(0)
    return matplotlib.image.imread(buf, format="png")[..., :3]


def _count(pixels, color, tol=0.03):
    rgb = np.asarray(matplotlib.colors.to_rgb(color))
    return int(np.all(np.abs(pixels - rgb) < tol, axis=-1).sum())


@pytest.fixture
def scatter_calls(monkeypatch):
    calls = []
    real = Axes3D.scatter

    def spy(ax, *args, **kwargs):
        calls.append((args, kwargs))
        return real(ax, *args, **kwargs)

    monkeypatch.setattr(Axes3D, "scatter", spy)
    return calls


CLOUD = np.array([[0.0, 0.0, 0.0, 9.0], [1.0, 1.0, 1.0, 9.0], [2.0, 2.0, 2.0, 9.0],
                  [2.0, 0.0, 1.0, 9.0]])


@pytest.mark.parametrize("which_norm, norm_class", [
    (None, matplotlib.colors.Normalize), ("log", matplotlib.colors.LogNorm),
    ("LOG", matplotlib.colors.Normalize)])
def test_show_3D_scatter_call(scatter_calls, which_norm, norm_class):
    assert sb.show_3D_scatter(CLOUD, "cloud", which_norm, 30) is None
    (args, kwargs), = scatter_calls
    for got, column in zip(args, (2, 1, 0)):
        np.testing.assert_array_equal(got, CLOUD[:, column])
    assert type(kwargs["norm"]) is norm_class
    assert (kwargs["marker"], kwargs["s"]) == ("s", 30)
    assert plt.rcParams["figure.figsize"] == [10.0, 8.0]
    assert plt.rcParams["image.cmap"] == "jet"
    assert plt.gca().get_title() == "cloud"


def test_show_3D_scatter_renders_points_on_grey_panes():
    sb.show_3D_scatter(CLOUD, dotsize=400)
    fig = plt.gcf()
    ax = fig.axes[0]
    assert ax.name == "3d" and ax.get_title() == ""
    assert ax.patch.get_facecolor() == matplotlib.colors.to_rgba("white")
    pixels = _png_pixels(fig)
    assert _count(pixels, (0.8, 0.8, 0.8)) > 1000
    assert _count(pixels, "C0", tol=0.06) > 20


def test_short_rows_fail_after_the_axes_are_made():
    with pytest.raises(IndexError):
        sb.show_3D_scatter(np.zeros((3, 2)))
    assert plt.gcf().axes[0].name == "3d"


def test_color_scatter_draws_every_label_in_its_own_colour(scatter_calls):
    labels = np.array([0, 1, 2, 2])
    sb.show_3D_scatter_color(CLOUD, labels, "by label", dotsize=600)
    assert [kw["color"] for _, kw in scatter_calls] == ["#1f77b4", "#ff7f0e", "#2ca02c"]
    # a point (a, b, c) goes to x = c, y = b, z = a
    np.testing.assert_array_equal(scatter_calls[2][0][0], CLOUD[2:, 2])
    np.testing.assert_array_equal(scatter_calls[2][0][2], CLOUD[2:, 0])
    pixels = _png_pixels(plt.gcf())
    for colour in ("C0", "C1", "C2"):
        assert _count(pixels, colour, tol=0.08) > 20, colour
    assert plt.gca().get_title() == "by label"


def test_color_scatter_label_gaps_use_up_colours(scatter_calls):
    sb.show_3D_scatter_color(CLOUD, np.array([0, 3, 3, -1]), dotsize=600)
    assert [len(args[0]) for args, _ in scatter_calls] == [1, 0, 0, 2]
    assert scatter_calls[3][1]["color"] == "#d62728"
    pixels = _png_pixels(plt.gcf())
    assert _count(pixels, "C3", tol=0.08) > 20
    assert _count(pixels, "C1", tol=0.08) == 0


def test_color_scatter_all_zero_labels_and_too_many_labels(scatter_calls):
    sb.show_3D_scatter_color(CLOUD, np.zeros(4, dtype=int))
    assert len(scatter_calls) == 1
    n = len(plt.rcParams["axes.prop_cycle"].by_key()["color"])
    with pytest.raises(IndexError):
        sb.show_3D_scatter_color(np.zeros((1, 3)), np.array([n]), "never")
    assert plt.gca().get_title() == ""
