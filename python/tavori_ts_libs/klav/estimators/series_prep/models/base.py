"""Base of the toolkit's forecasters.

A forecaster is a scikit-learn estimator over a series matrix (rows are time
steps in time order, columns are series) that learns from the rows given to
`fit` and answers forecasts of the steps that follow, one-step predictions at
every window of new rows (`predict_sliding_window`) and multi-step predictions
at every window (`predict_multi_step_sliding_window`).  Concrete forecasters
derive from scikit-learn's ``BaseEstimator`` first and from this class second,
so parameter readback, cloning and pickling are scikit-learn's.
"""


class KLAVTimeSeriesForecaster:
    """Mixin naming the forecasting interface of the toolkit's forecasters.

    It holds no state and defines no constructor; subclasses implement `fit`,
    `predict`, `predict_sliding_window` and `predict_multi_step_sliding_window`.
    """

    def name(self):
        """Display name of the forecaster: its class name."""
        return type(self).__name__

    def predict_sliding_window(self, X):
        """One-step predictions at every window of ``X``."""
        raise NotImplementedError(f"{type(self).__name__} has no sliding-window prediction")

    def predict_multi_step_sliding_window(self, X, prediction_win):
        """Predictions 1 to ``prediction_win`` steps ahead at every window of ``X``."""
        raise NotImplementedError(
            f"{type(self).__name__} has no multi-step sliding-window prediction"
        )
