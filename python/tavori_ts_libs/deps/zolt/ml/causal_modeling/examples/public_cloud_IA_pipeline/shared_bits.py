""" Useful routines for the Incident-Alert Pipeline and Demo """
import warnings

import matplotlib.colors
import matplotlib.pyplot as plt
import numpy as np

TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
TRAINSET_Y_ORIG_KEY = "Y_train_original"
TRAINSET_FILENAMES = "trainset_filenames"
TRAINSET_DESCR_KEY = "X_train_descr"
TRAINSET_Y_DESCR_KEY = "Y_train_descr"
TRAINSET_SIMID = "trainset_simid"
TRAINSET_JID = "trainset_jrnlid"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
DEVSET_Y_ORIG_KEY = "Y_dev_original"
DEVSET_FILENAMES = "devset_filenames"
DEVSET_SIMID = "devset_simid"
DEVSET_JID = "devset_jrnlid"
METASET_X_KEY = "X_meta"
METASET_Y_KEY = "Y_meta"
METASET_Y_ORIG_KEY = "Y_meta_original"
METASET_FILENAMES = "metaset_filenames"
METASET_SIMID = "metaset_simid"
METASET_JID = "metaset_jrnlid"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TESTSET_Y_ORIG_KEY = "Y_test_original"
TESTSET_FILENAMES = "testset_filenames"
TESTSET_SIMID = "testset_simid"
TESTSET_JID = "testset_jrnlid"
X_STDSCALER = "x_stdscalerobj"
INP_STDSCALER = "inp_stdscalerobj"
INP_STDDIMS = "inp_stddims"
WORD_EMBED_LOOKUP = "word_embed_lookup"
W2V_WEMB_INDEX = "w2v_index"
W2V_WEMB_DATA = "w2v_data"
ZEROPAD_TOKEN = -1


def generate_data_definition(descr, embed_dims, proj_dims=None):
    """Turn segment descriptors into model-input definition entries.

    Parameters
    ----------
    descr : list of tuple
        Segment descriptors (kind, cardinality[, ignored]); kinds "discrete"
        and "vector" give entries, others are passed over.
    embed_dims : list of int
        One embedding width per "discrete" segment, in order.
    proj_dims : list of int or None
        One projection width per "vector" segment, in order; a missing
        width gives None.

    Returns
    -------
    list of tuple
        ("emb", cardinality, width) or ("vec", cardinality, width) per segment.

    Raises
    ------
    RuntimeError
        A "discrete" segment finds no embedding width.
    """
    out = []
    if not proj_dims:
        proj_dims = []
    embed_iter = iter(embed_dims)
    proj_iter = iter(proj_dims)
    for item in descr:
        assert 2 <= len(item) <= 3
        assert isinstance(item[0], str) and isinstance(item[1], int)
        if item[0] == "discrete":
            width = next(embed_iter, None)
            if width is None:
                raise RuntimeError(
                    "ERROR: count of embedding dims ("
                    + ",".join(str(d) for d in embed_dims)
                    + ") does not match source data '"
                    + ", ".join(str(d[0]) + "/" + str(d[1]) for d in descr)
                    + "'")
            out.append(("emb", item[1], width))
        elif item[0] == "vector":
            out.append(("vec", item[1], next(proj_iter, None)))
    return out


def get_total_input_dim(raw_input_def):
    """Sum of the widths (third items) of definition entries."""
    total = 0
    for _, _, width in raw_input_def:
        total += width
    return total


def show_3D_scatter(X, title="", which_norm=None, dotsize=20):
    """Show the points of ``X`` (columns 0, 1, 2 on the z, y, x axes) as square markers."""
    plt.rcParams["figure.figsize"] = (10, 8)
    fig = plt.figure()
    plt.clf()
    ax = fig.add_subplot(111, projection="3d")
    plt.gca().patch.set_facecolor("white")
    norm_class = matplotlib.colors.LogNorm if which_norm == "log" else matplotlib.colors.Normalize
    with warnings.catch_warnings():
        # no colour values are passed, so the library says it ignores the norm
        warnings.filterwarnings("ignore", message="No data for colormapping provided via 'c'")
        ax.scatter(X[:, 2], X[:, 1], X[:, 0], cmap=plt.jet(), marker="s", s=dotsize,
                   norm=norm_class())
    pane = (0.8, 0.8, 0.8, 1.0)
    for axis in (ax.xaxis, ax.yaxis, ax.zaxis):
        axis.set_pane_color(pane)
    plt.title(title)
    plt.show()


def show_3D_scatter_color(X, labels, title="", dotsize=20):
    """Show the points of ``X`` as a 3-D scatter, one colour of the property cycle per label.

    Label value v (0 to the largest label) is drawn in colour v of the
    cycle; negative labels are not drawn.
    """
    plt.rcParams["figure.figsize"] = (10, 8)
    fig = plt.figure()
    plt.clf()
    ax = fig.add_subplot(111, projection="3d")
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for c, v in enumerate(range(np.max(labels) + 1)):
        rows = X[np.where(labels == v)[0]]
        ax.scatter(rows[:, 2], rows[:, 1], rows[:, 0], color=colors[c], marker=".", s=dotsize)
    plt.title(title)
    plt.show()
