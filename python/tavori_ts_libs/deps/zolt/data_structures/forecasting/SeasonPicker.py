"""Host handle on the engine's season-length selector."""

import decimal
import numbers

import numpy as np

from tavori_ts_libs.utils.arguments import whole_number_value

__all__ = ["SeasonPicker"]


class SeasonPicker:
    """Utility that determines a single season length once enough data has been collected.

    Pickers come from the forecasting facade's ``season_picker`` factory.  Each
    query converts the values into an engine array of floats, makes one engine
    call and hands the answer back as host values.

    Parameters
    ----------
    tsc : TSContext
        The data library's context; its ``java_bridge`` converts the values.
    j_season_picker : object
        The engine season-length selector every query is made on.
    """

    def __init__(self, tsc, j_season_picker):
        self._tsc = tsc
        self._j_season_picker = j_season_picker

    def get_season_length(self, y):
        """The strongest season length of newly collected, regularly spaced values.

        Parameters
        ----------
        y : sequence of float
            The values, handed to the converter as given.

        Returns
        -------
        int
            A positive season length (1 when the values show no season), or -1
            when too little data was given.
        """
        j_arr = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        result = self._j_season_picker.getSeasonLength(j_arr)
        return result if isinstance(result, int) else int(result)

    def get_multi_season_length(self, num_seasons, y):
        """Up to ``num_seasons`` season lengths of the strongest periodic signals in ``y``.

        Parameters
        ----------
        num_seasons : int
            The most season lengths wanted; a whole number of another numeric
            kind (2.0, ``Fraction(2)``) reaches the engine as an int, any other
            value unchanged, except a fractional number (``Decimal("2.5")``,
            ``Fraction(5, 2)``), which the engine would cut to its whole part:
            it is refused with TypeError, as the engine refuses 2.5.
        y : sequence of float
            The values, handed to the converter as given.

        Returns
        -------
        list
            A new list of season lengths in the engine's order (strongest
            first), fewer when the remaining signals are too weak, possibly
            empty; [-1] when too little data was given.
        """
        j_arr = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        count = whole_number_value(num_seasons)
        if count is None:
            if (isinstance(num_seasons, (numbers.Number, decimal.Decimal, np.number))
                    and not isinstance(num_seasons, float)):
                # The engine refuses a float but cuts any other number to its whole part.
                raise TypeError(f"num_seasons must be a whole number, not {num_seasons!r}")
            count = num_seasons
        j_arr_result = self._j_season_picker.getMultiSeasonLength(count, j_arr)
        result = []
        for i in range(len(j_arr_result)):
            result.append(j_arr_result[i])
        return result
