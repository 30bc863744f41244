"""A real series with injected anomalies, for the anomaly-detector tests.

The inflation and unemployment rates of statsmodels' macro data set (203
quarters); the project's noise augmentor shifts a few quarters far along
both columns, so that they lie apart from the rest and from each other.
"""
import numpy as np
import statsmodels.api as sm

from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import Noise
from tavori_ts_libs.deps.quelby_ts.data_model import MultiTimeSeries

COLUMNS = ["infl", "unemp"]


def injected_macro():
    """(series, values, injected): the `MultiTimeSeries` of the two columns
    with the anomalies in, its value matrix and the boolean mask of the
    injected quarters."""
    frame = sm.datasets.macrodata.load_pandas().data[COLUMNS].copy()
    clean = frame.to_numpy()
    augmentor = Noise(feature_columns=[0], target_columns=[1], loc=(20.0, 80.0), scale=0.0,
                      normalize=False, prob=0.02, seed=5)
    values = augmentor.transform(clean)
    injected = np.any(values != clean, axis=1)
    frame[COLUMNS] = values
    return MultiTimeSeries(frame, value_columns=COLUMNS), values, injected


def ranks_injected_first(scores, injected):
    """True when every injected row scores above every other row."""
    scores = np.asarray(scores)
    return scores[injected].min() > scores[~injected].max()
