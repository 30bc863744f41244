"""Names of the statistical forecasting engine's algorithms.

``Forecasters`` holds the algorithm names that ``PelMoraForecaster`` and the
engine anomaly toolbox accept for their ``algorithm`` setting, so callers can
write ``Forecasters.hw`` instead of the bare text.
"""

__all__ = ["Forecasters"]


class Forecasters:
    """Algorithm names of the forecasting engine (all lower case)."""

    hw = "hw"
    arima = "arima"
    arma = "arma"
    bats = "bats"
    autoforecaster = "autoforecaster"
    arimax = "arimax"
    arimax_palr = "arimax_palr"
    arimax_rsar = "arimax_rsar"
    arimax_rar = "arimax_rar"
    arimax_dmlr = "arimax_dmlr"
