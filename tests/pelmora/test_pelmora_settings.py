"""PelMoraForecaster's settings under scikit-learn's conventions: get_params, set_params, clone and grids."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV
from statsmodels import datasets

from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster


def realgdp():
    return datasets.macrodata.load_pandas().data["realgdp"].to_numpy()[:, None]


def sunspots():
    return datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()[:, None]


def rows(n=96):
    """A time column (step 1) and two seasonal targets."""
    t = np.arange(n)
    noise = np.random.default_rng(0).normal(0, 0.2, (n, 2))
    return np.column_stack([t, 20 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 6) + noise[:, 0],
                            30 + 2 * np.cos(2 * np.pi * t / 6) + noise[:, 1]]).astype(float)


BASE = {"samples_per_season": 6, "log_transformed": False, "prediction_horizon": 3}
# What the constructor derives; set_params must derive the same.
DERIVED = ("model_name", "is_exogenous_pipeline_", "exog_column_indices", "n_features_", "log_transformed",
           "all_args")

# Every get_params key of the base forecaster, with another valid value.
OTHER_VALUES = [
    ("algorithm", "arima"),
    ("algorithm", "ARIMAX"),
    ("algorithm_type", "multiplicative"),
    ("ts_icol_loc", [0]),
    ("prediction_horizon", 2),
    ("log_transformed", True),
    ("lookback_win", 4),
    ("target_column_indices", [1]),
    ("feature_column_indices", [1, 2]),
    ("debug", True),
    ("difference_all_data", False),
    ("disable_difference", True),
    ("diff_eta", False),
    ("n_jobs", 2),
    ("samples_per_season", 12),
    # engine settings given through set_params alone
    ("log_transform", True),
    ("initial_training_seasons", 3),
]


def forecast(f, X):
    f.fit(X)
    return f.predict()


def test_every_setting_has_a_case():
    assert set(PelMoraForecaster(**BASE).get_params()) <= {key for key, _ in OTHER_VALUES}


@pytest.mark.parametrize("key, value", OTHER_VALUES)
def test_a_setting_given_through_set_params_acts_as_one_given_to_the_constructor(key, value, capsys):
    X = rows()
    built = PelMoraForecaster(**{**BASE, key: value})
    given = PelMoraForecaster(**BASE).set_params(**{key: value})
    assert given.get_params() == built.get_params()
    for name in DERIVED:
        assert getattr(given, name) == getattr(built, name), name
    if built.is_exogenous_pipeline_:
        given.set_params(target_column_indices=[1], feature_column_indices=[1, 2])
        built.set_params(target_column_indices=[1], feature_column_indices=[1, 2])
    copy = clone(given)
    expected = forecast(built, X)
    np.testing.assert_array_equal(forecast(given, X), expected)
    np.testing.assert_array_equal(forecast(copy, X), expected)
    # get_params then set_params round-trips
    params = built.get_params()
    assert PelMoraForecaster().set_params(**params).get_params() == params


def test_clone_forecasts_realgdp_as_the_original():
    f = PelMoraForecaster(algorithm="hw", samples_per_season=4, log_transformed=False, prediction_horizon=4)
    copy = clone(f)
    assert copy.get_params() == f.get_params() and copy.get_params()["samples_per_season"] == 4
    np.testing.assert_array_equal(forecast(copy, realgdp()), forecast(f, realgdp()))
    # a clone of the fitted forecaster too
    np.testing.assert_array_equal(forecast(clone(f), realgdp()), f.predict())


def test_a_grid_scores_each_setting_as_a_forecaster_built_with_it():
    y = sunspots()
    folds = [(np.arange(280), np.arange(280, 300)), (np.arange(289), np.arange(289, 309))]

    def score(est, X, _=None):
        return -float(np.mean(np.abs(est.predict(prediction_horizon=len(X)) - X)))

    grid = {"algorithm": ["hw", "arima"], "samples_per_season": [11, 22], "log_transformed": [True, False]}
    base = {"prediction_horizon": 10, "initial_training_seasons": 4}
    search = GridSearchCV(PelMoraForecaster(**base), grid, scoring=score, cv=folds).fit(y)
    scores = search.cv_results_["mean_test_score"]
    for params, got in zip(search.cv_results_["params"], scores):
        own = np.mean([score(PelMoraForecaster(**base, **params).fit(y[train]), y[test]) for train, test in folds])
        assert got == pytest.approx(own, rel=1e-12), params
    assert len(set(np.round(scores, 6))) > 4  # the settings do change the forecasts


def test_set_params_on_a_fitted_forecaster_trains_anew_where_training_reads_the_setting():
    X = rows()
    f = PelMoraForecaster(**BASE).fit(X[:50])
    f.set_params(algorithm="arima")
    assert f.model_name == "arima" and f.all_args["algorithm"] == "arima"
    np.testing.assert_array_equal(forecast(f, X[:80]),
                                  forecast(PelMoraForecaster(**{**BASE, "algorithm": "arima"}), X[:80]))
    # settings prediction alone reads, or given their own value, leave the next fit an update of the models
    f.set_params(prediction_horizon=4, samples_per_season=6, algorithm="arima")
    f.fit(X[80:86])
    assert f.model[1].last_time_updated == 85 and f.predict().shape == (4, 3)


@pytest.mark.parametrize("params, error, match", [
    ({"prediction_horizon": 5, "no_such_param": 1}, ValueError, "'no_such_param'"),
    ({"steps__ridge__alpha": 1.0}, ValueError, "'steps__ridge__alpha'"),
    ({"prediction_horizon": 5, "algorithm": None}, AttributeError, "TAVORITSLIBS0004E"),
    ({"prediction_horizon": 5, "algorithm": 3}, TypeError, "algorithm must be a text"),
    ({"prediction_horizon": 5, "feature_column_indices": 5, "target_column_indices": [1]}, TypeError, "iterable"),
])
def test_a_refused_setting_changes_nothing(params, error, match):
    f = PelMoraForecaster(**BASE)
    before, all_args = f.get_params(), dict(f.all_args)
    with pytest.raises(error, match=match):
        f.set_params(**params)
    assert f.get_params() == before and f.all_args == all_args and f.model_name == "hw"
