"""Stand-in for pybnesian's ``LinearCorrelation`` partial-correlation test.

Used only when pybnesian itself cannot be imported.  The p-value is that of the
partial correlation of two columns given others: both are regressed (with an
intercept) on the conditioning columns by least squares, and the correlation
r of the residuals is tested with t = r sqrt(df / (1 - r^2)) on
df = rows - 2 - (number of conditioning columns) degrees of freedom.
"""
import numpy as np
from scipy import stats

# Residual norms at most this share of the column's norm are rounding residue (a
# few hundred units of the last place); the columns are centred first, so a
# column that varies around a large offset stays well above it.
_RESIDUE = 1e-13


class LinearCorrelation:
    """Partial-correlation test over the numeric columns of a data frame."""

    def __init__(self, df):
        self._df = df

    def pvalue(self, x, y, z=None):
        """Two-sided p-value of the test that columns ``x`` and ``y`` are independent given ``z``.

        ``z`` is None, one column name or a list of names.

        Raises
        ------
        ValueError
            When fewer rows than degrees of freedom need are given, or a
            column used holds NaN or infinite values.
        """
        if z is None:
            z = []
        elif isinstance(z, str):
            z = [z]
        else:
            z = list(z)
        columns = {c: self._df[c].to_numpy(dtype=float) for c in [x, y] + z}
        for c, values in columns.items():
            if not np.isfinite(values).all():
                raise ValueError("column {!r} holds NaN or infinite values; the test needs finite ones".format(c))
        xv, yv = columns[x], columns[y]
        n = xv.shape[0]
        df = n - 2 - len(z)
        if df < 1:
            raise ValueError("the partial-correlation test needs more than {} rows, got {}".format(2 + len(z), n))
        # centring changes no residual but keeps a large offset from drowning the variation
        # in the rounding of the fit
        centred = {c: values - values.mean() for c, values in columns.items()}
        design = np.column_stack([np.ones(n)] + [centred[c] for c in z])
        targets = np.column_stack([centred[x], centred[y]])
        coef, *_ = np.linalg.lstsq(design, targets, rcond=None)
        res = targets - design @ coef
        sx, sy = np.sqrt(res[:, 0] @ res[:, 0]), np.sqrt(res[:, 1] @ res[:, 1])
        # a column the conditioning columns explain fully (a constant one) leaves only rounding
        # residue, whose correlation means nothing: no evidence of dependence
        if sx <= _RESIDUE * np.linalg.norm(xv) or sy <= _RESIDUE * np.linalg.norm(yv):
            return 1.0
        r = float(np.clip(res[:, 0] @ res[:, 1] / (sx * sy), -1.0, 1.0))
        if abs(r) == 1.0:
            return 0.0
        t = r * np.sqrt(df / (1.0 - r * r))
        return float(2.0 * stats.t.sf(abs(t), df))
