"""Host handle on a fitted engine TF-IDF model."""
import numpy as np

__all__ = ["TFIDF"]


class TFIDF:
    """Term weights of the values in segments cut around anchor points.

    For a term w and a segment d of n values: tf = count(w, d) / n, idf =
    ln(N / df(w)) over the N segments; the weight of w in d is tf * idf.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_tfidf : object
        The fitted engine model.
    """

    def __init__(self, tsc, j_tfidf):
        self._tsc = tsc
        self._j_tfidf = j_tfidf

    @property
    def terms(self):
        """list of str: the terms, sorted."""
        return list(self._j_tfidf.terms())

    @property
    def idf(self):
        """numpy.ndarray: inverse document frequency of each term."""
        return np.asarray(self._j_tfidf.idf())

    @property
    def document_count(self):
        """int: the number of segments."""
        return int(self._j_tfidf.documentCount())

    @property
    def weights(self):
        """numpy.ndarray: segments x terms weights."""
        return np.asarray(self._j_tfidf.weights())

    def weight(self, term):
        """The mean weight of a term over the segments (0 for an unknown term)."""
        return self._j_tfidf.weight(term)

    def __str__(self):
        return str(self._j_tfidf.toString())

    def __repr__(self):
        return self.__str__()
