"""Ctrl-C during a forecaster's fit: KeyboardInterrupt within a second, the forecaster as it was.

Each fit runs many seconds uninterrupted; the signal comes one second in.
"""
import pytest

SETUP = """
    import numpy as np
    from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster

    def rows(n, start=0):
        t = np.arange(start, start + n)
        noise = np.random.default_rng(start).normal(0, 0.1, n)
        return (10 + np.sin(t * 2 * np.pi / 24) + 0.01 * t + noise).reshape(-1, 1)

    def outcome(f):
        try:
            return f"{f.predict(prediction_horizon=3).ravel().tolist()} {hasattr(f, 'is_fitted_')}"
        except Exception as exc:
            return f"{type(exc).__name__}: {exc}"
"""


def test_an_interrupted_retrain_keeps_the_forecast_and_settings(interrupted_child):
    # A season given as a share of the rows makes the retrain size its models for its rows
    # (many seconds).
    code = SETUP + """
    def made():
        return PelMoraForecaster(algorithm="hw", samples_per_season=0.25).fit(rows(600))
    f = made()
    before, settings = outcome(f), dict(f.all_args)
    def call():
        f.fit(rows(3_000_000), _reset_model=True)
    def after():
        report(outcome(f) == before, f.all_args == settings)
        # It goes on as a forecaster never interrupted does.
        untouched = made()
        report(outcome(f.fit(rows(100, 600))) == outcome(untouched.fit(rows(100, 600))))
    """
    latency, lines = interrupted_child(code)
    assert latency is not None, "the fit ran to its end before the signal"
    assert latency < 1.0
    assert lines == ["True True", "True"]


# One target, and two trained in threads (whose engine calls stop too).
@pytest.mark.parametrize("targets, n_jobs", [(1, None), (2, 2)], ids=["one target", "two in threads"])
def test_an_interrupted_first_fit_leaves_the_forecaster_unfitted_and_trainable(interrupted_child, targets,
                                                                                n_jobs):
    code = SETUP + f"""
    def table(n):
        return np.hstack([rows(n) + k for k in range({targets})])
    def made():
        return PelMoraForecaster(algorithm="hw", n_jobs={n_jobs})
    f = made()
    fresh = outcome(f)
    def call():
        f.fit(table(3_000_000))
    def after():
        report(outcome(f) == fresh)
        report(outcome(f.fit(table(600))) == outcome(made().fit(table(600))))
    """
    latency, lines = interrupted_child(code)
    assert latency is not None and latency < 1.0
    assert lines == ["True", "True"]
