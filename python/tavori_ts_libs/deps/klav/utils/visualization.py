"""Plotting helpers: confusion matrices and train/test series.

Both functions draw into a new matplotlib figure, leave it open as pyplot's
current figure for the caller to show or save, and return None.  pyplot is
imported only when a function is called, so this module loads without
matplotlib.
"""
import itertools

import numpy as np


def plot_confusion_matrix(cm, classes, title="Confusion matrix", cmap=None):
    """Draw a confusion matrix raw (left) and row-normalised (right).

    Each cell shows its value, white above half of its panel's maximum and
    black elsewhere; each panel has its own colour bar.

    Parameters
    ----------
    cm : ndarray of shape (n_true, n_pred)
        Integer counts; row i is true class i, column j predicted class j.
    classes : sequence of str
        Tick labels of both axes.
    title : str, default "Confusion matrix"
        Accepted for compatibility; the panels carry fixed titles.
    cmap : matplotlib colormap, default None
        Colour map of both panels; pyplot's ``cm.Blues`` when false.
    """
    import matplotlib.pyplot as plt

    if not cmap:
        cmap = plt.cm.Blues
    cm_norm = cm.astype("float") / cm.sum(axis=1)[:, np.newaxis]
    _, (ax1, ax2) = plt.subplots(1, 2, figsize=(10, 7))
    panels = [
        (ax1, cm, "Confusion matrix, without normalization", "d"),
        (ax2, cm_norm, "Normalized confusion matrix", ".2f"),
    ]
    for ax, matrix, panel_title, fmt in panels:
        img = ax.imshow(matrix, interpolation="nearest", cmap=cmap)
        ax.set_title(panel_title)
        plt.colorbar(img, ax=ax, fraction=0.046, pad=0.04)
        tick_marks = np.arange(len(classes))
        ax.set_xticks(tick_marks)
        ax.set_xticklabels(classes)
        ax.set_yticks(tick_marks)
        ax.set_yticklabels(classes)
        plt.setp(ax.get_xticklabels(), rotation=-45)
        thresh = matrix.max() / 2.0
        for i, j in itertools.product(range(cm.shape[0]), range(cm.shape[1])):
            ax.text(j, i, format(matrix[i, j], fmt), horizontalalignment="center",
                    color="white" if matrix[i, j] > thresh else "black")
        ax.set_ylabel("True label")
        ax.set_xlabel("Predicted label")
    plt.tight_layout()


def plot_ts_train_test(train_time, y_train, y_pred_train=[], test_time=[], y_test=[],
                       y_pred_test=[], pred_col="red", org_col="black",
                       divide_col="orange", title="Timeseries Plot", ylabel="Feature"):
    """Draw a series split into a training and a test part.

    Actual values in ``org_col``, predictions in ``pred_col`` and, when a test
    part is given, a vertical divider in ``divide_col`` at the largest training
    time stamp spanning every plotted value.  About five time stamps become
    ticks (every one of them when there are fewer than five).

    Parameters
    ----------
    train_time, y_train : iterables
        Time stamps and actual values of the training part.
    y_pred_train, test_time, y_test, y_pred_test : iterables, default empty
        Training predictions, test time stamps, test values and predictions;
        the test series are drawn only when ``test_time`` is non-empty.
    pred_col, org_col, divide_col : matplotlib colours
    title, ylabel : str
    """
    import matplotlib.pyplot as plt

    train_time, y_train, y_pred_train, test_time, y_test, y_pred_test = (
        list(v) for v in (train_time, y_train, y_pred_train, test_time, y_test, y_pred_test))
    plt.figure(figsize=(20, 3))
    plt.plot(train_time, y_train, c=org_col)
    if len(y_pred_train) > 0:
        plt.plot(train_time, y_pred_train, c=pred_col)
    if len(test_time) > 0 and len(y_test) > 0:
        plt.plot(test_time, y_test, c=org_col)
    if len(test_time) > 0 and len(y_pred_test) > 0:
        plt.plot(test_time, y_pred_test, c=pred_col)
    if len(test_time) > 0:
        all_points = y_train + y_pred_train + y_test + y_pred_test
        max_val = max(all_points)
        min_val = min(all_points)
        plot_height = list(np.linspace(max_val, min_val).ravel())
        train_partition_array = [max(train_time) for _ in plot_height]
        plt.plot(train_partition_array, plot_height, c=divide_col)
    plt.title(title)
    plt.xlabel("Distribution over time")
    plt.ylabel(ylabel)
    all_time = train_time + test_time
    n = len(all_time)
    step = max(int(n / 5), 1)
    plt.xticks([t for p, t in enumerate(all_time) if p in range(0, n, step)])
