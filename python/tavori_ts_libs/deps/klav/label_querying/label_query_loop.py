"""
:mod:`label_query_loop`
=======================

ImbActiveLearner class.

Pool-based label querying for binary tasks whose positive class (label 1) is
rare: an oracle answers label requests, a query strategy picks the rows the
classifier is least sure about, and the learner explores the pool for its
first positive label and then queries and refits in batches.  Random draws use
the process-wide generator of the ``random`` module, which is never seeded
here.
"""
import numpy as np
import random
from sklearn.neighbors import KDTree
from sklearn.decomposition import PCA


class _MaskShapeError(ValueError, IndexError):
    """A row mask of another shape than one entry per row of the pool.

    Both kinds: combining or indexing such masks failed with either, as numpy
    found the mismatch (a broadcast or an index past the mask's end)."""


def _as_mask(mask, n, name):
    """Return ``mask`` as a boolean array of ``n`` entries (0/1 integers accepted).

    Raises
    ------
    TypeError
        When ``mask`` holds neither booleans nor integers (floats, for one).
    ValueError
        When ``mask`` has another shape than ``(n,)`` (also an IndexError).
    """
    mask = np.asarray(mask)
    if mask.dtype.kind not in "biu":
        raise TypeError(f"{name} must be a boolean mask (or of 0/1 integers), got dtype {mask.dtype}")
    if mask.shape != (n,):
        raise _MaskShapeError(f"{name} must be a mask of {n} entries, got shape {mask.shape}")
    return mask.astype(bool)


class LabelQueryStrategy(object):
    """Strategy for identifying instances to query labels for

    Parameters
    ----------
    oracle : object with ``get_labels``
        The teacher that supplies labels.
    default_step_size : int, default 50
        Number of labels to query each time.
    """

    def __init__(self, oracle, default_step_size=50):
        """Init method"""
        self.default_step_size = default_step_size
        self.oracle = oracle

    def query_oracle(self, ixs):
        """query oracle method for get labels"""
        return self.oracle.get_labels(ixs)

    def get_new_labels(self, estimator, Xtrain, labeled_ix, n_new_labels=None,
                       ignore_indices=None):
        """Pick rows whose positive-class probability is closest to 0.5 and label them.

        Parameters
        ----------
        estimator : fitted classifier with ``predict_proba``
            The second column of ``predict_proba`` is taken as the positive
            class (class 1 of 0/1 labels); a classifier that knows one class
            only fails with numpy's ``IndexError``.
        Xtrain : ndarray of shape (n, m)
            The pool.
        labeled_ix : boolean mask of n entries
            True where the label is already known; those rows are never picked.
        n_new_labels : int or None, default None
            Rows to pick; None for ``default_step_size``.
        ignore_indices : boolean mask of n entries or None, default None
            True for rows never to pick.

        Returns
        -------
        add_sample : list of int
            ``step_size`` distinct row positions, drawn at random among the
            ``int(1.2 * step_size)`` most uncertain eligible rows.
        labels
            The oracle's labels of ``add_sample``, in the same order.
        """
        step_size = self.default_step_size if n_new_labels is None else n_new_labels
        # the pool's shape is read only to build an empty mask; with a mask given,
        # a pool the estimator takes as a plain list of rows serves as well
        n = Xtrain.shape[0] if ignore_indices is None or hasattr(Xtrain, "shape") else len(Xtrain)
        start = np.zeros(n).astype(bool) if ignore_indices is None else \
            _as_mask(ignore_indices, n, "ignore_indices")
        avoid = start | _as_mask(labeled_ix, n, "labeled_ix")
        # the second column in the estimator's class order: class 1 for 0/1 labels
        probs = estimator.predict_proba(Xtrain)[:, 1]
        pdf = probs - 0.5
        sortix = np.argsort(np.abs(pdf))
        candidates = sortix[~avoid[sortix]][:int(1.2 * step_size)].tolist()
        add_sample = random.sample(candidates, step_size)
        return add_sample, self.query_oracle(add_sample)


class LabelOracle(object):
    """LabelOracle aka teacher -  supplies target labels

    Parameters
    ----------
    Xtrain : ndarray of shape (n, m)
        The pool's feature rows.
    yvals : ndarray of shape (n,)
        The true label of every row.
    """

    def __init__(self, Xtrain, yvals):
        """Init method for Xtrain and Yvals"""
        if Xtrain.shape[0] != yvals.shape[0]:
            raise ValueError("Xtrain.shape[0] is not equal to yvals.shape[0].")
        self.Xtrain = Xtrain
        self.train_labels = yvals

    def get_labels(self, ixs):
        """get lables method"""
        return self.train_labels[ixs]


class NoPositiveLabelError(IndexError):
    """Raised when the initial exploration runs out of rows before a positive label."""


class ImbActiveLearner(object):
    """Active learner for the class-imbalance setting.

    It picks the samples to label from the state of the model learned so far
    and updates the model with their labels.

    Parameters
    ----------
    base_estimator : classifier with ``fit`` and ``predict_proba``
    Xtrain : ndarray of shape (n, m)
        The pool.
    querier : LabelQueryStrategy or None, default None
        Chooses rows and obtains their labels.
    yinit : ndarray of shape (n,) or None, default None
        Known labels: -1 not supplied, 0 negative class, 1 positive class.
    """

    def __init__(self, base_estimator, Xtrain, querier=None, yinit=None, *args, **kwargs):
        """Attributes: ``base_estimator``, ``querier``, ``Xtrain``, ``ytrain``
        (labels, -1 unknown), ``n_queried``, ``queried_ix`` (boolean mask of
        queried rows), ``sampling_history`` (recorded selections), ``args``
        and ``kwargs`` (further arguments, kept)."""
        self.base_estimator = base_estimator
        self.querier = querier
        self.Xtrain = Xtrain
        if yinit is None:
            self.ytrain = np.full(Xtrain.shape[0], -1, dtype=int)
        elif Xtrain.shape[0] != yinit.shape[0]:
            raise ValueError("Xtrain.shape[0] is not equal to yinit.shape[0].")
        else:
            self.ytrain = yinit
        self.n_queried = 0
        self.queried_ix = np.zeros(Xtrain.shape[0]).astype(bool)
        self.sampling_history = []
        self.args = args
        self.kwargs = kwargs

    def _update_label_info(self, new_label_ix, yvals):
        """internal method to update label info"""
        self.sampling_history.append(new_label_ix)
        self.queried_ix[new_label_ix] = True
        self.ytrain[new_label_ix] = yvals
        self.n_queried = int(np.count_nonzero(self.queried_ix))

    def update_model(self, new_train_ix, yvals):
        """update model method for best estimator"""
        self.base_estimator.fit(self.Xtrain[self.queried_ix], self.ytrain[self.queried_ix])
        return self.base_estimator

    def query_labels(self, n_new_labels):
        """query labels method"""
        new_ix, labels = self.querier.get_new_labels(
            self.base_estimator, self.Xtrain, self.queried_ix, n_new_labels)
        self._update_label_info(new_ix, labels)
        return new_ix, labels

    def get_init_labels(self, est_class_ratio):
        """get init labels method

        Draws 20 rows per pass, weighted by inverse kernel density in a PCA
        space (95 % of the variance), until a positive label turns up; rows
        within distance 10 of a drawn row are not drawn again.  Each pass's
        labels are written into ``ytrain`` at once; the drawn rows are
        recorded as queried only when a positive label has turned up.

        Returns
        -------
        labeled_ix : list of int
            Every position drawn, in draw order (repeats kept).
        avoid : boolean ndarray of shape (n,)
            Rows drawn or within the radius of a drawn row.

        Raises
        ------
        NoPositiveLabelError
            An ``IndexError``: no eligible row is left before a positive label
            was found.  The labels drawn so far stay in ``ytrain``; nothing
            is recorded as queried.
        """
        stepsize, radius = 20, 10
        n = self.Xtrain.shape[0]
        avoid = np.zeros(n).astype(bool)
        Xp = PCA(0.95).fit_transform(self.Xtrain)
        kdt = KDTree(Xp, leaf_size=20)
        kddens = kdt.kernel_density(Xp, h=1)
        weights = 1.0 / kddens
        labeled_ix = []
        while np.sum(self.ytrain[labeled_ix]) < 1:
            eligible = np.where(~avoid)[0]
            if eligible.size == 0:
                raise NoPositiveLabelError(
                    "no positive label found: every row was drawn or lies within "
                    f"distance {radius} of a drawn row (the {len(labeled_ix)} labels "
                    "drawn stay written in ytrain)")
            rs = random.choices(eligible.tolist(), weights=weights[eligible].tolist(), k=stepsize)
            # written at once: labels the oracle gave are kept even if no positive turns up
            self.ytrain[rs] = self.querier.query_oracle(rs)
            labeled_ix.extend(rs)
            avoid[rs] = True
            for nbr in kdt.query_radius(Xp[rs], r=radius):
                avoid[nbr] = True
        self._update_label_info(labeled_ix, self.ytrain[labeled_ix])
        return labeled_ix, avoid
