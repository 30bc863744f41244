"""Builders of the data library's sequence and item-set matchers.

A matcher compares a pattern, an array of string values, with a series of
string values; the engine does the matching.

- ``seq``: the pattern against a whole string series, exactly and in order.
- ``sublist``: the pattern against a sublist of a string series, within the
  coverage threshold.
- ``subseq``: the pattern against a sub-sequence of a string series, within
  the threshold of the chosen kind.
- ``subset``: the pattern against a string series regardless of the order in
  which the pattern's items occur in it, within the threshold of the chosen
  kind.

Threshold kinds (letter case ignored): "ps" bounds pattern / sequence, "pm"
pattern / match, "ms" match / sequence.
"""
import decimal
import numbers

import numpy as np

from tavori_ts_libs.deps.zolt import _get_context
from tavori_ts_libs.deps.zolt.data_structures.ml.itemset_mining.ItemSetMatcher import ItemSetMatcher
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.SequenceMatcher import SequenceMatcher

__all__ = ["seq", "sublist", "subseq", "subset"]


class _KindWithoutLower(AttributeError, TypeError):
    """A threshold kind without ``lower``: no text."""


def _engine_threshold(threshold):
    """A threshold in a form the engine takes: bools as ints, ``Decimal``, ``Fraction`` and other real
    numbers as floats; ints, floats and anything else as given."""
    if isinstance(threshold, (bool, np.bool_)):
        return int(threshold)
    if isinstance(threshold, (int, float, np.integer, np.floating)):
        return threshold
    if isinstance(threshold, (numbers.Real, decimal.Decimal)):
        return float(threshold)
    return threshold


def _threshold_constant(tsc, matcher_threshold):
    """The engine ``MatcherThreshold`` constant of a threshold kind.

    Raises
    ------
    AttributeError
        For a kind without ``lower`` (no text); also a TypeError.
    ValueError
        For a kind whose lower-case form is not "ps", "pm" or "ms" (bytes
        included).
    """
    try:
        lower = matcher_threshold.lower
    except AttributeError:
        raise _KindWithoutLower(f"matcher_threshold must be a str, one of ps, pm, ms, not "
                                f"{type(matcher_threshold).__name__}") from None
    if lower() == "ps":
        return _matcher_thresholds(tsc).PS
    if lower() == "pm":
        return _matcher_thresholds(tsc).PM
    if lower() == "ms":
        return _matcher_thresholds(tsc).MS
    raise ValueError("must be one of ps, pm, ms")


def _matcher_thresholds(tsc):
    """The engine enum of threshold kinds, read only once a kind is known."""
    return tsc.packages.series_prep.ml.sequence_mining.containers.MatcherThreshold


def seq():
    """A matcher of the pattern against a whole string series, exactly and in order.

    Returns
    -------
    SequenceMatcher
    """
    tsc = _get_context()
    return SequenceMatcher(tsc, tsc.packages.series_prep.ml.sequence_mining.functions.SequenceMatchers.seq())


def sublist(threshold=0.0):
    """A matcher of the pattern against a contiguous sublist of a string series.

    Parameters
    ----------
    threshold : float, default 0.0
        The least coverage (pattern / series) of a match.

    Returns
    -------
    SequenceMatcher
    """
    tsc = _get_context()
    factory = tsc.packages.series_prep.ml.sequence_mining.functions.SequenceMatchers
    return SequenceMatcher(tsc, factory.sublist(_engine_threshold(threshold)))


def subseq(threshold=0.0, matcher_threshold="PS"):
    """A matcher of the pattern against a sub-sequence of a string series (order kept, gaps allowed).

    Parameters
    ----------
    threshold : float, default 0.0
        The least ratio of the chosen kind.
    matcher_threshold : {"ps", "pm", "ms"}, default "PS"
        The ratio the threshold bounds, letter case ignored.

    Returns
    -------
    SequenceMatcher

    Raises
    ------
    AttributeError
        For a threshold kind that is no text (also a TypeError).
    ValueError
        For another threshold kind ("must be one of ps, pm, ms").
    """
    tsc = _get_context()
    constant = _threshold_constant(tsc, matcher_threshold)
    factory = tsc.packages.series_prep.ml.sequence_mining.functions.SequenceMatchers
    return SequenceMatcher(tsc, factory.subseq(_engine_threshold(threshold), constant))


def subset(threshold=0.0, matcher_threshold="PS"):
    """A matcher of the pattern's items against a string series, in any order.

    Parameters
    ----------
    threshold : float, default 0.0
        The least ratio of the chosen kind.
    matcher_threshold : {"ps", "pm", "ms"}, default "PS"
        The ratio the threshold bounds, letter case ignored.

    Returns
    -------
    ItemSetMatcher

    Raises
    ------
    AttributeError
        For a threshold kind that is no text (also a TypeError).
    ValueError
        For another threshold kind ("must be one of ps, pm, ms").
    """
    tsc = _get_context()
    constant = _threshold_constant(tsc, matcher_threshold)
    factory = tsc.packages.series_prep.ml.itemset_mining.functions.ItemSetMatchers
    return ItemSetMatcher(tsc, factory.subset(_engine_threshold(threshold), constant))
