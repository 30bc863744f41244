"""Sizing and accuracy helpers of the statistical forecasting engine.

``PelMoraUtils`` gathers class-level helpers that the engine forecaster uses
while it trains: the symmetric percentage error that judges a trial forecast,
the initial sample counts and season length read from a series' seasons
(found by the engine's season picker, which searches the periodogram and the
autocorrelation), and the shrinking training sizes of the ARIMA retries.
"""
import logging

import numpy as np

__all__ = ["PelMoraUtils"]

logger = logging.getLogger(__name__)


def pick_seasons(forecasters, X, sub_season_percent_delta, max_num_seasons, log):
    """(longest season, ascending season lengths) of ``X`` from the engine's season picker.

    ``forecasters`` is the engine's forecasters module.  Any failure of the
    picker is logged on ``log`` as the warning "Cannot find seasons" and gives
    (1, None); an interruption (KeyboardInterrupt, SystemExit) is logged the
    same way and then passes through.
    """
    period, seasons = 1, None
    try:
        picker = forecasters.season_picker(sub_season_percent_delta)
        seasons = picker.get_multi_season_length(max_num_seasons, X)
        if len(seasons) > 0:
            seasons.sort()
            period = seasons[-1]
    except BaseException as error:
        log.warning("Cannot find seasons")
        if not isinstance(error, Exception):
            raise
    return period, seasons


class PelMoraUtils:
    """Class-level helpers of the engine forecasters; never instantiated."""

    # Longest initial training of a BATS model on a series with several seasons.
    MAX_BATS = 2200
    # Largest initial training size of any model.
    MAX_CAP = 300000

    @classmethod
    def adjusted_smape(cls, true_value, predicted_value):
        """Symmetric mean absolute percentage error, in percent (0 to 200).

        Each pair adds 200 * |t - p| / (|t| + |p|); a pair of two zeros adds 0.

        Parameters
        ----------
        true_value, predicted_value : float or array-like
            True values and their predictions, of one shape.

        Returns
        -------
        float
            The mean error; NaN when a value is missing or nothing is given.
        """
        t = np.asarray(true_value, dtype=float)
        p = np.asarray(predicted_value, dtype=float)
        if t.shape != p.shape:
            raise ValueError(f"true_value and predicted_value differ in shape: {t.shape} and {p.shape}")
        if t.size == 0:
            return float("nan")
        scale = np.abs(t) + np.abs(p)
        diff = np.abs(t - p)
        with np.errstate(invalid="ignore", divide="ignore"):
            terms = np.where(scale == 0, 0.0, 200.0 * diff / scale)
        return float(np.mean(terms))

    @classmethod
    def get_regular_season_periodicity(cls, X, pm_context=None, sub_season_percent_delta=0.0, max_num_seasons=2):
        """Longest season length of a series and all the lengths found.

        Asks the engine's season picker; a failure is logged as the warning
        "Cannot find seasons" and gives the defaults.

        Parameters
        ----------
        X : sequence of float
            The series.
        pm_context : object, optional
            Accepted for callers that pass a library context; not used.
        sub_season_percent_delta : float, default 0.0
            Harmonic tolerance of the season picker, in percent.
        max_num_seasons : int, default 2
            The most season lengths asked for.

        Returns
        -------
        tuple
            (period, season lengths): the longest season (1 when none was
            found) and the ascending list of lengths (None when the picker
            could not be asked).
        """
        from tavori_ts_libs.deps.zolt import forecasters

        return pick_seasons(forecasters, X, sub_season_percent_delta, max_num_seasons, logger)

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        """Initial training size of a BATS model for a series and its seasons.

        Series of up to 1000 values (2200 with fewer than two seasons) train
        on all their values; longer ones on two of the longest seasons, at
        least the base and at most n / ln n above it, capped at ``MAX_BATS``
        for several seasons and at ``MAX_CAP``.  ``all_seasson_lens`` is
        sorted in place.
        """
        n = num_data_samples
        base, upper_base = 1000, PelMoraUtils.MAX_BATS
        if all_seasson_lens is None:
            return n if n <= base else base
        seasons = all_seasson_lens
        seasons.sort()
        if len(seasons) < 2:
            base = upper_base
        if n <= base:
            return n
        if len(seasons) == 0:
            span = 2
        else:
            longest = seasons[-1]
            span = int(2 * longest) if int(2 * longest) < n else longest
        grown = base + int(n / np.log(n))
        grown = grown if grown < n else n
        count = grown if grown < span else span
        count = base if base > count else count
        if len(seasons) > 1 and n > PelMoraUtils.MAX_BATS and count > PelMoraUtils.MAX_BATS:
            count = PelMoraUtils.MAX_BATS
        return PelMoraUtils.MAX_CAP if PelMoraUtils.MAX_CAP < count else count

    @classmethod
    def get_init_samples(cls, X, pm_context=None, init_perc=0.25, upper_limit=300, lower_limit=10):
        """Initial sample counts and season length of a series.

        Parameters
        ----------
        X : sequence of float
            The series.
        pm_context : object, optional
            Passed on to the season detection; not used.
        init_perc : float, default 0.25
            Share of the series that starts a model when the season picker
            reports too little data.
        upper_limit, lower_limit : int, default 300 and 10
            Bounds of the initial sample count (the upper one only in that case).

        Returns
        -------
        tuple
            (initial samples, season length, BATS initial samples, detected
            period): two seasons of the longest period found (at least
            ``lower_limit``), half of that, the count of
            :meth:`get_bats_init_samples` (at least 8) and the period itself.
        """
        n = len(X)
        period, seasons = cls.get_regular_season_periodicity(X=X, pm_context=pm_context)
        bats = max(cls.get_bats_init_samples(n, seasons), 8)
        if period != -1:
            samples = max(2 * int(period), lower_limit)
            return samples, int(samples / 2), bats, period
        samples = max(int(n * init_perc), lower_limit)
        if samples > upper_limit:
            samples = upper_limit
        return samples, int(samples / 2), bats, -1

    @classmethod
    def get_arima_init_size(cls, trial_ind, data_len):
        """Initial training size of an ARIMA model at retry ``trial_ind``.

        All the data, at most 300000 values, at trial 0, less a quarter of the
        whole (uncapped) length at each further trial, and -1 at trial 4 (the
        engine derives the size from the orders).  Long series reach sizes of 0
        or below before trial 4 (from 400000 values at trial 3), as do trials
        above 4: the caller decides what to do with them.
        """
        cap = 300000 if 300000 < data_len else data_len
        if trial_ind == 4:
            return -1
        return cap - int(trial_ind * data_len / 4)
