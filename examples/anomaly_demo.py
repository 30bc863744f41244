"""Anomaly detection demo: monthly Pacific sea surface temperatures with
injected anomalies.

The El Nino series that ships with statsmodels (monthly temperatures,
1950-2010) is split in two: the detectors learn on the first 30 years, and
the last 31 years receive known anomalies through the project's augmentors:
four spikes (`Noise`), a stretch of magnified month-to-month steps
(`SpreadOutlier`) and a ramp (`DriftOutlier`).  Three detectors score the
second part:

- forecast residuals: `ForecastDetector` over a ridge regression on 12-month
  windows;
- reconstruction: `RebuildDetector` rebuilding 12-month windows from their
  first principal components;
- engine intervals: a Holt-Winters model of the forecasting engine, built
  by the engine anomaly toolbox `PelMoraADUtils`, scores each month by its
  distance from the centre of the one-step 95 % interval, the forecast (in
  standard deviations: the interval's half-width over 1.96), then
  takes the month in (an isolated outlier as the interval's centre).

The two windowed detectors flag a row when its score exceeds the mean plus
three standard deviations of their training scores; the engine flags a month
that lies more than three standard deviations from its forecast.  The script prints window-tolerant
precision, recall and F1 (a flag counts when it falls on an anomaly or up to
three months before one) and the ROC and precision-recall areas of the scores, and writes a
plot of the series, the anomalies and each detector's flags.

Usage: python examples/anomaly_demo.py [--out PATH]
"""
import argparse
import os
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from types import SimpleNamespace  # noqa: E402

from sklearn.base import BaseEstimator  # noqa: E402
from sklearn.decomposition import PCA  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402
from statsmodels.datasets import elnino  # noqa: E402

from tavori_ts_libs.anomaly_detection.estimators.utils.pm_ad_utils import (  # noqa: E402
    PelMoraADUtils,
)
from tavori_ts_libs.deps.klav.anomaly_detection.score_judging import (  # noqa: E402
    AnomalyScoreEvaluator,
)
from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import (  # noqa: E402
    TimeTensorTransformer,
)
from tavori_ts_libs.deps.klav.series_prep.augmentor._drift_outlier import DriftOutlier  # noqa: E402,E501
from tavori_ts_libs.deps.klav.series_prep.augmentor._noise import Noise  # noqa: E402
from tavori_ts_libs.deps.klav.series_prep.augmentor._spread_outlier import SpreadOutlier  # noqa: E402,E501
from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector  # noqa: E402
from tavori_ts_libs.deps.klav.series_prep.pipeline._rebuild_detector import RebuildDetector  # noqa: E402,E501
from tavori_ts_libs.deps.klav.utils.interval_scoring import (  # noqa: E402
    get_window_f1_score,
    get_window_precision,
    get_window_recall,
)

TRAIN = 360        # months the detectors learn on
LOOKBACK = 12      # months in one window
TOLERANCE = 3      # months a flag may lie before an anomaly and still count
ENGINE_LIMIT = 3.0  # standard deviations from the engine forecast that flag a month
SPIKES = [30, 95, 160, 300]             # positions in the scored part
SPREAD = (200, 212)                     # magnified steps
DRIFT = (240, 252)                      # ramp


class WindowPCA(BaseEstimator):
    """Rebuilds windows from their first principal components."""

    def __init__(self, n_components=3):
        self.n_components = n_components

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=float)
        self.pca_ = PCA(n_components=self.n_components).fit(X.reshape(len(X), -1))
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        flat = X.reshape(len(X), -1)
        return self.pca_.inverse_transform(self.pca_.transform(flat)).reshape(X.shape)


def load_series():
    frame = elnino.load_pandas().data
    return frame.iloc[:, 1:].values.ravel().astype(float).reshape(-1, 1)


def inject(test, step):
    """Anomalies at known positions; returns the changed copy and the 0/1 truth."""
    x = test.copy()
    for k, position in enumerate(SPIKES):
        sign = 1.0 if k % 2 == 0 else -1.0
        spike = Noise(loc=sign * 5.0 * step, scale=0.0, normalize=False, seed=k)
        x[position:position + 1] = spike.transform(x[position:position + 1])
    x = SpreadOutlier(timestamps=[SPREAD], outlier_factor=4, random_state=1).transform(x)
    x = DriftOutlier(drift_outlier_ts=[DRIFT], outlier_factor=0.4 * step,
                     random_state=2).transform(x)
    truth = np.zeros(len(x), dtype=int)
    truth[SPIKES] = 1
    truth[SPREAD[0]:SPREAD[1]] = 1
    truth[DRIFT[0]:DRIFT[1]] = 1
    return x, truth


def forecast_residuals(detector, train, test):
    detector.fit(train)
    reference = detector.anomaly_score(None, prediction_type="training").ravel()
    return detector.prediction_error(test).ravel(), reference


def reconstruction_errors(train, test):
    detector = RebuildDetector([("windows", TimeTensorTransformer([0], [0])),
                                ("model", WindowPCA(3))], lookback_win=LOOKBACK)
    detector.fit(train)
    reference = np.abs(detector.anomaly_score(None, prediction_type="training").ravel())
    return np.abs(detector.anomaly_score(test, prediction_type="sliding").ravel()), reference


def engine_interval_scores(train, test):
    """Holt-Winters engine model trained on ``train``, then streamed through
    ``test``: each month scored against its one-step interval, then taken in."""
    n_train = len(train)
    X = np.column_stack([np.arange(n_train, dtype=float), train[:, 0]])
    caller = SimpleNamespace(target_column_indices=-1, update_with_anomaly=False,
                             anomalies_replaced=False, _timestamps=X[:, 0], algorithm="hw",
                             all_args={"algorithm": "hw"}, model=[], scalers=[],
                             model_name="hw", _totalsamples=n_train, algorithm_type="additive")
    values = []
    PelMoraADUtils.generate_ad_models(caller, X, 0, values)
    model, = caller.model
    model.update_model(X[:, 0], values[0])
    scores = np.empty(len(test))
    for k, value in enumerate(test[:, 0]):
        t = n_train + k
        low, high = model.bounds_at(t, 0.95)
        scores[k] = PelMoraADUtils.compute_score_from_interval([low, high], value)
        # An isolated outlier is taken in as the interval's centre, so that it
        # does not bend the forecasts after it; a second one in a row is taken
        # as it is, so the model follows a lasting change instead of losing it.
        isolated = scores[k] >= ENGINE_LIMIT and (k == 0 or scores[k - 1] < ENGINE_LIMIT)
        model.update_model(t, (low + high) / 2 if isolated else value)
    return scores, None


def flags_of(scores, reference):
    if reference is None:
        return (scores > ENGINE_LIMIT).astype(int)
    reference = reference[~np.isnan(reference)]
    threshold = reference.mean() + 3.0 * reference.std()
    with np.errstate(invalid="ignore"):
        return (scores > threshold).astype(int)


def area(metric, scores, truth):
    evaluator = AnomalyScoreEvaluator(scoring_metric=metric)
    return evaluator.score(scores.reshape(-1, 1), truth.reshape(-1, 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join("build", "anomaly_demo.png"))
    args = parser.parse_args()
    started = time.time()

    series = load_series()
    train, clean = series[:TRAIN], series[TRAIN:]
    step = float(np.std(np.diff(train[:, 0])))
    test, truth = inject(clean, step)

    detectors = {
        "forecast (ridge)": lambda: forecast_residuals(
            ForecastDetector([("ridge", Ridge(alpha=1.0))], target_columns=[0],
                             lookback_win=LOOKBACK, store_lookback_history=True,
                             scoring_method="iid"), train, test),
        "reconstruction (PCA)": lambda: reconstruction_errors(train, test),
        "engine interval (HW)": lambda: engine_interval_scores(train, test),
    }
    print(f"El Nino sea surface temperatures: {len(train)} training months, {len(test)} "
          f"scored months with {truth.sum()} anomalous months "
          f"({len(SPIKES)} spikes, a spread outlier, a drift outlier)")
    header = (f"{'detector':<22}{'precision':>10}{'recall':>8}{'F1':>7}{'ROC AUC':>9}"
              f"{'PR AUC':>8}{'flags':>7}")
    print(f"window-tolerant metrics count a flag on an anomaly or up to {TOLERANCE} months "
          "before it")
    print(header)
    print("-" * len(header))
    flags = {}
    for name, run in detectors.items():
        scores, reference = run()
        flagged = flags_of(scores, reference)
        flags[name] = flagged
        known = ~np.isnan(scores)
        row = (get_window_precision(list(flagged), list(truth), TOLERANCE),
               get_window_recall(list(flagged), list(truth), TOLERANCE),
               get_window_f1_score(list(flagged), list(truth), TOLERANCE),
               area("roc_auc", scores[known], truth[known]),
               area("pr_auc", scores[known], truth[known]))
        print(f"{name:<22}" + "".join(f"{v:>{w}.3f}" for v, w in zip(row, (10, 8, 7, 9, 8)))
              + f"{flagged.sum():>7d}")

    months = np.arange(TRAIN, TRAIN + len(test))
    fig, axes = plt.subplots(len(flags) + 1, 1, figsize=(11, 2.2 * (len(flags) + 1)),
                             sharex=True)
    axes[0].plot(months, clean[:, 0], color="0.7", lw=1, label="original")
    axes[0].plot(months, test[:, 0], color="C0", lw=1, label="with anomalies")
    axes[0].scatter(months[truth == 1], test[truth == 1, 0], color="C3", s=12, zorder=3,
                    label="injected anomalies")
    axes[0].set_ylabel("temperature (C)")
    axes[0].legend(loc="upper left", fontsize=8, ncol=3)
    for ax, (name, flagged) in zip(axes[1:], flags.items()):
        ax.plot(months, test[:, 0], color="C0", lw=0.8)
        ax.scatter(months[truth == 1], test[truth == 1, 0], color="C3", s=10, zorder=3)
        ax.scatter(months[flagged == 1], test[flagged == 1, 0], marker="x", color="k", s=25,
                   zorder=4, label="flagged")
        ax.set_ylabel(name, fontsize=8)
        ax.legend(loc="upper left", fontsize=8)
    axes[-1].set_xlabel("month since January 1950")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    fig.savefig(args.out, dpi=110)
    print(f"plot written to {args.out} ({time.time() - started:.1f} s)")


if __name__ == "__main__":
    main()
