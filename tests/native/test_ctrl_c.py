"""Ctrl-C during a long engine call: KeyboardInterrupt within a second of the signal.

Each call runs many seconds uninterrupted; the signal comes one second in.
"""
import pytest

# Code defining call(): one long call per kind of engine loop.
CASES = {
    # Holt-Winters trained on one block of 3 * 10^6 values.
    "engine fit": """
        import numpy as np
        from tavori_ts_libs._native.forecasting import ForecastingModel
        n = 3_000_000
        t = np.arange(n)
        values = 10 + np.sin(t * 2 * np.pi / 24) + np.random.default_rng(0).normal(0, 0.1, n)
        settings = {"samples_per_season": n // 4, "initial_training_seasons": 4, "is_season_length": False,
                    "compute_seasonality": False}
        model = ForecastingModel("holt_winters", settings)
        def call():
            model.update_model(t, values)
    """,
    # A window length that is a prime makes each Fourier transform cost n^2.
    "window features": """
        import numpy as np
        from tavori_ts_libs._native import features
        windows = np.random.default_rng(0).normal(size=(260, 4099, 1))
        def call():
            features.window_features(windows, ["fft_coefficient_real", "quantile_25"], ["median"], 2)
    """,
    "hawkes fit": """
        import numpy as np
        from tavori_ts_libs._native import hawkes
        rng = np.random.default_rng(0)
        times = np.cumsum(rng.exponential(1.0, 200_000))
        types = rng.integers(0, 3, 200_000)
        def call():
            hawkes.fit(times, types, 3, 50, itr_max=100_000, err_threshold=0.0, threads=2)
    """,
    "series expressions": """
        import numpy as np
        from tavori_ts_libs._native import series
        from tavori_ts_libs.deps.zolt.functions import expressions as X
        values = series.DoubleSeries(np.arange(3_000_000, dtype=np.int64), np.random.default_rng(0).random(3_000_000))
        e = X.id()
        for _ in range(300):
            e = X.sqrt(X.add(X.mul(e, 2), 1))
        def call():
            e.map(values)
    """,
    "series engine: pattern mining": """
        import numpy as np
        from tavori_ts_libs._native import series
        rng = np.random.default_rng(0)
        sequences = [[[f"i{v}"] for v in rng.integers(0, 12, 200)] for _ in range(100)]
        def call():
            series.CommonPatternMiner.mine(sequences, 0.5, 5)
    """,
}


@pytest.mark.parametrize("code", CASES.values(), ids=CASES.keys())
def test_ctrl_c_stops_a_long_engine_call_within_a_second(interrupted_child, code):
    latency, _ = interrupted_child(code)
    assert latency is not None, "the call ran to its end before the signal"
    assert 0 <= latency < 1.0


def test_an_interrupted_model_update_leaves_the_model_as_before(interrupted_child):
    code = CASES["engine fit"] + """
        import pickle
        model.update_model(t[:1000], values[:1000])
        state = pickle.dumps(model)
        def call():
            model.update_model(t[1000:], values[1000:])
        def after():
            report(pickle.dumps(model) == state, model.observations, bool(model.is_initialized))
            model.update_model(t[1000:1100], values[1000:1100])
            report(model.observations)
    """
    latency, lines = interrupted_child(code)
    assert latency is not None and latency < 1.0
    assert lines == ["True 1000 False", "1100"]
