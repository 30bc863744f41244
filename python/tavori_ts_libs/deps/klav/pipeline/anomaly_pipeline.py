"""Threshold families for anomaly scores.

`AnomalyPipeline` offers, as static methods, seven ways to turn a flat set of
reference scores into one threshold; a score is anomalous when it is strictly
greater than the threshold.  Each takes a 1-D float array without NaN and,
except Otsu's, a setting ``scoring_threshold`` whose meaning is the family's:

| family | threshold | ``scoring_threshold`` |
|---|---|---|
| otsu | split of the score histogram with the largest between-class variance | (none) |
| contamination | the (1 - c) quantile | contamination c: a fraction below 1, else a percentage |
| adaptive contamination | the lower side of the widest gap among the top c of the scores | as contamination |
| Q-function | mean + std * Q^-1(p), Q the Gaussian upper tail | tail probability p: a fraction below 1, else a percentage |
| median absolute deviation | median + k * 1.4826 * MAD | k, robust standard deviations |
| standard deviation | mean + k * std | k, standard deviations |
| max | max + (k / 100) * abs(max) | k, a margin in percent of the largest score |

`_prefix_thresholds` gives the thresholds of every prefix of a value
sequence in one pass, for the families that depend only on running moments
or the running maximum.
"""
import numpy as np
from scipy.special import ndtri

from tavori_ts_libs._native import anomaly as _native_anomaly

__all__ = ["AnomalyPipeline"]

# Standard deviation of a normal distribution per unit of median absolute deviation.
_MAD_SCALE = 1.482602218505602
_OTSU_BINS = 256


def _values(values):
    values = np.asarray(values, dtype=np.float64).ravel()
    if values.size == 0:
        raise ValueError("a threshold needs at least one reference score; got none")
    if np.isnan(values).any():
        raise ValueError("reference scores of a threshold must not hold NaN")
    return values


def _setting(scoring_threshold):
    try:
        value = float(scoring_threshold)
    except (TypeError, ValueError):
        raise ValueError(f"scoring_threshold must be a number; got {scoring_threshold!r}") from None
    if not np.isfinite(value):
        raise ValueError(f"scoring_threshold must be a finite number; got {scoring_threshold!r}")
    return value


def _fraction(scoring_threshold, family):
    """A fraction in (0, 1) from a setting given as a fraction (below 1) or a percentage."""
    value = _setting(scoring_threshold)
    fraction = value if value < 1.0 else value / 100.0
    if not 0.0 < fraction < 1.0:
        raise ValueError(f"scoring_threshold of the {family} threshold must be a fraction "
                         "between 0 and 1 or a percentage between 1 and 100 (exclusive); "
                         f"got {scoring_threshold!r}")
    return fraction


class AnomalyPipeline:
    """Threshold families for anomaly scores (see the module documentation)."""

    @staticmethod
    def _otsu_threshold(values):
        """Otsu's threshold: the histogram split (256 equal bins) that maximises
        the between-class variance; the upper edge of the lower class's last bin.
        All-equal scores give their value."""
        values = _values(values)
        low, high = values.min(), values.max()
        if low == high:
            return float(high)
        counts, edges = np.histogram(values, bins=_OTSU_BINS, range=(low, high))
        centres = 0.5 * (edges[:-1] + edges[1:])
        weight_low = np.cumsum(counts)[:-1].astype(np.float64)
        weight_high = values.size - weight_low
        mass_low = np.cumsum(counts * centres)[:-1]
        mass_high = (counts * centres).sum() - mass_low
        with np.errstate(invalid="ignore", divide="ignore"):
            between = weight_low * weight_high * (mass_low / weight_low
                                                  - mass_high / weight_high) ** 2
        between[(weight_low == 0) | (weight_high == 0)] = -1.0
        return float(edges[int(np.argmax(between)) + 1])

    @staticmethod
    def _contamination_threshold(values, scoring_threshold):
        """The (1 - c) quantile (linear interpolation) for contamination c."""
        values = _values(values)
        fraction = _fraction(scoring_threshold, "contamination")
        return float(np.quantile(values, 1.0 - fraction))

    @staticmethod
    def _adaptive_contamination_threshold(values, scoring_threshold):
        """The widest break among the top c of the scores.

        The scores above the (1 - c) quantile are sorted together with the
        largest score below them; the threshold is the lower side of the
        largest step between neighbours, so that the scores that stand apart
        from the rest are the anomalies even when there are fewer than c.
        """
        values = np.sort(_values(values))
        fraction = _fraction(scoring_threshold, "adaptive contamination")
        first = min(int(np.floor((1.0 - fraction) * values.size)), values.size - 1)
        top = values[max(first - 1, 0):]
        if top.size < 2:
            return float(values[-1])
        return float(top[int(np.argmax(np.diff(top)))])

    @staticmethod
    def _qfunction_threshold(values, scoring_threshold):
        """Mean plus standard deviation times the Gaussian upper-tail quantile of
        probability p: normal scores exceed it with probability p."""
        values = _values(values)
        probability = _fraction(scoring_threshold, "Q-function")
        return float(values.mean() + values.std() * ndtri(1.0 - probability))

    @staticmethod
    def _medianabsolutedev_threshold(values, scoring_threshold):
        """Median plus k robust standard deviations (1.4826 times the median
        absolute deviation)."""
        values = _values(values)
        factor = _setting(scoring_threshold)
        median = np.median(values)
        return float(median + factor * _MAD_SCALE * np.median(np.abs(values - median)))

    @staticmethod
    def _std_threshold(values, scoring_threshold):
        """Mean plus k standard deviations."""
        values = _values(values)
        return float(values.mean() + _setting(scoring_threshold) * values.std())

    @staticmethod
    def _max_threshold(values, scoring_threshold):
        """The largest score plus a margin of k percent of its size."""
        values = _values(values)
        largest = values.max()
        return float(largest + _setting(scoring_threshold) / 100.0 * abs(largest))

    @staticmethod
    def _prefix_thresholds(family, values, stops, scoring_threshold):
        """Thresholds of the prefixes ``values[:stop]`` (NaN left out) for every
        ``stop`` of ``stops``, in one pass over ``values``.

        The same numbers as the family's threshold function applied to each
        prefix, for the families "std", "qfunction" and "max"; None for the
        other families, which need the prefix's order statistics.

        Raises
        ------
        ValueError
            When a prefix holds no value, and for a bad ``scoring_threshold``.
        """
        if family not in ("std", "qfunction", "max"):
            return None
        values = np.asarray(values, dtype=np.float64).ravel()
        stops = np.asarray(stops, dtype=np.int64)
        if stops.size == 0:
            return np.empty(0)
        count, mean, std = _native_anomaly.range_stats(
            np.append(values, np.nan).reshape(-1, 1), 0, 0, True)
        count, mean, std = count[stops, 0], mean[stops, 0], std[stops, 0]
        if (count < 1).any():
            raise ValueError("a threshold needs at least one reference score; got none")
        if family == "max":
            running = np.fmax.accumulate(np.append(np.nan, values))[stops]
            return running + _setting(scoring_threshold) / 100.0 * np.abs(running)
        # population deviation, as numpy's std of each prefix
        spread = np.where(count > 1, std * np.sqrt(np.maximum(count - 1, 0) / count), 0.0)
        if family == "std":
            return mean + _setting(scoring_threshold) * spread
        probability = _fraction(scoring_threshold, "Q-function")
        return mean + spread * ndtri(1.0 - probability)
