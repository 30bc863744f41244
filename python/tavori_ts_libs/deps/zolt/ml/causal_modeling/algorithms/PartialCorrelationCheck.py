"""Implementation of the partial correlation conditional independence test."""
import numpy as np

try:
    from pybnesian import LinearCorrelation
except ImportError:  # the package's own test where pybnesian is not installed
    from tavori_ts_libs._compat.pybnesian import LinearCorrelation
import pandas as pd


class PartialCorrelationCheck:
    """Processes the inputs and invokes the partial correlation test of pybnesian's LinearCorrelation.

    ``run_test(x, y, z, tau_max)`` tests whether variable ``x``, ``tau_max``
    steps in the past, is independent of variable ``y`` at the present step
    given the past values (lags 1 to ``tau_max``) of ``y`` and of the
    variables listed in ``z``.
    """

    def __init__(self):
        self.measure = "Partial Correlation Test"

    def set_data(self, data_array):
        """Keep ``data_array`` (rows are time steps, columns variables) for the tests; it is not copied."""
        assert isinstance(data_array, np.ndarray), "PartialCorrelationCheck class can be initialized only with a numpy ndarray"
        assert len(data_array.shape) == 2, "PartialCorrelationCheck class needs a 2-D array"
        self.T = data_array.shape[0]
        self.N = data_array.shape[1]
        self.data = data_array

    def run_test(self, x, y, z, tau_max=1):
        """p-value of x(t - tau_max) independent of y(t) given y's and z's lags 1 to tau_max."""
        assert x < self.N, "x should be an integer index less than total number of vars"
        assert y < self.N, "y should be an integer index less than total number of vars"
        if isinstance(z, tuple):
            z = list(z)
        assert isinstance(z, list), "z should be a list of integers"
        assert tau_max > 0, "tau_max should be at least 1"
        L, T, data = tau_max, self.T, self.data
        n = T - L
        current = np.vstack((data[0:n, x], data[L:, y]))
        for i in range(1, L + 1):
            current = np.vstack((current, data[L - i:T - i, y]))
        for var in z:
            for lag in range(1, L + 1):
                current = np.vstack((current, data[L - lag:T - lag, var]))
        array_tested = np.transpose(current)
        z_names = [str(c) for c in np.arange(array_tested.shape[1] - 2) + 2]
        np.random.shuffle(array_tested)
        return self.call_pnb_linear_correlation(array_tested, "0", "1", z_names)

    def call_pnb_linear_correlation(self, array_tested, x, y, z):
        """p-value that columns ``x`` and ``y`` of ``array_tested`` are independent given the columns ``z``."""
        assert isinstance(array_tested, np.ndarray), "Expects a numpy ndarray"
        n_columns = array_tested.shape[1]
        frame = pd.DataFrame(array_tested, columns=[str(c) for c in np.arange(n_columns)])
        if len(z) == 1:
            return LinearCorrelation(frame).pvalue(x, y, z[0])
        if len(z) > 1:
            return LinearCorrelation(frame).pvalue(x, y, z)
        return LinearCorrelation(frame).pvalue(x, y)
