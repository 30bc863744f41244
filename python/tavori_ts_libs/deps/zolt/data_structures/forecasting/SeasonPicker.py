"""Host handle on the engine's season-length selector."""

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
            value unchanged.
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
        j_arr_result = self._j_season_picker.getMultiSeasonLength(
            whole_number_value(num_seasons, num_seasons), j_arr)
        result = []
        for i in range(len(j_arr_result)):
            result.append(j_arr_result[i])
        return result
