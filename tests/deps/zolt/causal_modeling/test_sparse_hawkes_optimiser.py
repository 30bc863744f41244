import importlib.util
import pathlib

import numpy as np
import pytest

from tavori_ts_libs import _native
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkeslib
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.sparse_hawkes import SparseHawkes

_spec = importlib.util.spec_from_file_location("hawkes_sim", pathlib.Path(__file__).with_name("hawkes_sim.py"))
hawkes_sim = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hawkes_sim)


def phi(decay, eta, beta, dt):
    if decay == "exp":
        return beta * np.exp(-beta * dt)
    return (eta - 1) * beta * (1 + beta * dt) ** -eta


def cdf(decay, eta, beta, w):
    if decay == "exp":
        return 1 - np.exp(-beta * w)
    return 1 - (1 + beta * w) ** (1 - eta)


def reference(t, k, nh, decay, eta, mu, beta, A):
    """Log-likelihood and instance probabilities by dense numpy arrays."""
    n_last = len(t) - 1
    idx = np.arange(n_last + 1)
    src = idx[:, None] - nh + np.arange(nh)[None, :]  # history event of row n, column j
    src = np.where(idx[:, None] >= nh, src, np.arange(nh)[None, :])
    valid = src < idx[:, None]
    dt = np.where(valid, t[:, None] - t[np.clip(src, 0, None)], 0.0)
    cause = k[np.clip(src, 0, None)]
    terms = np.where(valid, A[k[:, None], cause] * phi(decay, eta, beta[cause], dt), 0.0)
    lam = mu[k] + terms.sum(axis=1)
    w = t[np.minimum(idx + nh, n_last)] - t
    integral = (A[:, k].sum(axis=0) * cdf(decay, eta, beta[k], w)).sum()
    ll = np.log(lam[1:]).sum() - mu.sum() * (t[-1] - t[0]) - integral
    return ll, (mu[k] / lam)[1:], (terms / lam[:, None])[1:]


@pytest.fixture
def small_case():
    rng = np.random.default_rng(3)
    t = np.cumsum(rng.exponential(0.5, 40))
    k = rng.integers(0, 3, 40)
    mu = np.array([0.4, 0.2, 0.3])
    beta = np.array([1.2, 0.6, 2.5])
    A = np.array([[0.1, 0.0, 0.5], [0.3, 0.2, 0.0], [0.0, 0.7, 0.05]])
    return t, k, mu, beta, A


@pytest.mark.parametrize("decay,eta,nh", [("exp", 2.0, 6), ("power", 2.0, 39), ("power", 3.5, 1), ("exp", 2.0, 0)])
def test_loglik_matches_numpy(small_case, decay, eta, nh):
    t, k, mu, beta, A = small_case
    got = _native.hawkes.loglik(t, k, 3, nh, mu, beta, A, decayfunc=decay, eta=eta)
    np.testing.assert_allclose(got, reference(t, k, nh, decay, eta, mu, beta, A)[0], rtol=1e-12)


@pytest.mark.parametrize("decay,threads", [("exp", 1), ("power", 3)])
def test_fit_instance_probabilities_match_numpy(small_case, decay, threads):
    t, k, *_ = small_case
    types = np.array(list("xyz"))[k]
    res = sparse_hawkeslib.SparseHawkesNh(t, types, 5, decayfunc=decay, itr_max=20, threads=threads)
    lp = res["learned_params"]
    ll, qself, qhist = reference(t, k, 5, decay, 2.0, lp["mu"], lp["beta"], lp["A"])
    np.testing.assert_allclose(lp["qself"][1:], qself, rtol=1e-10)
    np.testing.assert_allclose(lp["qhist"][1:], qhist, rtol=1e-10, atol=1e-15)
    np.testing.assert_allclose(lp["loglik"][-1], ll, rtol=1e-10)
    assert np.isnan(lp["qself"][0]) and np.all(np.isnan(lp["qhist"][0]))
    assert list(res["event_list"]) == ["x", "y", "z"]
    np.testing.assert_array_equal(res["training_data"]["event_types_idx"], k)
    assert res["regularizer_params"]["tau"] == pytest.approx(np.log(0.75 / 0.25))
    assert lp["l0norm"] == np.count_nonzero(lp["A"])


def test_learner_recovers_planted_links():
    mu = np.array([0.5, 0.2, 0.3, 0.4])
    A = np.zeros((4, 4))
    A[1, 0], A[2, 3], A[3, 1] = 0.6, 0.5, 0.4  # rows effects, columns causes
    times, types = hawkes_sim.simulate_hawkes(mu, A, 2.0, 2000.0, seed=1)
    names = np.array(["disk", "cpu", "net", "mem"])[types]  # sorted: cpu, disk, mem, net
    model = SparseHawkes(Nh=30, decayfunc="exp", itr_max=300, err_threshold=1e-8)
    model.fit((times, names), 0, 1)
    order = [list(model.variable_names).index(n) for n in ["disk", "cpu", "net", "mem"]]
    learned = model.weighted_causal_array[np.ix_(order, order)]
    planted = A > 0
    assert learned[planted].min() > learned[~planted].max()
    np.testing.assert_allclose(learned[planted], A[planted], rtol=0.2)
    base = np.array([model.get_base_intensities()[n] for n in ["disk", "cpu", "net", "mem"]])
    np.testing.assert_allclose(base, mu, rtol=0.2)
    # the strongest learned link is a planted one
    top = np.unravel_index(np.argmax(learned), learned.shape)
    assert planted[top]


def _fit_params(t, k, **kwargs):
    lp = sparse_hawkeslib.SparseHawkesNh(t, k, 5, itr_max=10, **kwargs)["learned_params"]
    return np.concatenate([lp["mu"], lp["beta"], lp["A"].ravel()])


@pytest.mark.parametrize("given, same_as", [
    # the decay function is named by its first three letters, in any case
    (dict(decayfunc="EXP"), dict(decayfunc="exp")),
    (dict(decayfunc="exponential"), dict(decayfunc="exp")),
    (dict(decayfunc="Pow"), dict(decayfunc="power")),
    # "gauss" is the L2 penalty alone: the gamma shapes and rates play no part
    (dict(prior="gauss", a_mu=5.0, b_mu=3.0, a_beta=4.0, b_beta=2.0), dict(prior="l2")),
    # "gamma" is the gamma prior alone: the L2 weights of mu and beta play no part
    (dict(prior="gamma", nu_mu=50.0, nu_beta=50.0), dict(prior="gamma", nu_mu=0.0, nu_beta=0.0)),
    # "gg" is both: without L2 weights it is the gamma prior
    (dict(prior="gg", nu_mu=0.0, nu_beta=0.0), dict(prior="gamma")),
])
def test_documented_setting_names(small_case, given, same_as):
    t, k, *_ = small_case
    np.testing.assert_allclose(_fit_params(t, k, **given), _fit_params(t, k, **same_as), rtol=1e-12)


def test_gg_prior_applies_the_l2_weights(small_case):
    t, k, *_ = small_case
    both = _fit_params(t, k, prior="gg", nu_mu=50.0, nu_beta=50.0)
    assert not np.allclose(both, _fit_params(t, k, prior="gamma", nu_mu=50.0, nu_beta=50.0))
    assert both[:3].sum() < _fit_params(t, k, prior="gamma")[:3].sum()  # the L2 weight shrinks mu


@pytest.mark.parametrize("kwargs,message", [
    (dict(timestamps=[0, 2, 1]), "ascending order"),
    (dict(event_types=["a", "b"]), "equal lengths"),
    (dict(Nh=3), r"Nh must lie in \[0, N\] = \[0, 2\]"),
    (dict(Nh=-1), "Nh must be at least 0"),
    (dict(timestamps=[0, np.nan, 1]), "finite"),
    (dict(sparse_level=1.0), "sparse_level must lie in"),
    (dict(decayfunc="gauss"), "decayfunc must be one of 'exp', 'power'"),
    (dict(decayfunc=None), "decayfunc must be one of 'exp', 'power'"),
    (dict(prior="flat"), "prior must be one of 'gg', 'gamma', 'gauss', 'l2'"),
    (dict(itr_max=0), "itr_max must be at least 1"),
    (dict(epsilon=0.0), "epsilon must lie in"),
    (dict(a_mu=0.5), "a_mu must lie in"),
    (dict(eta=1.0), "eta must lie in"),
    (dict(timestamps=[0.0]), "at least two events"),
    (dict(timestamps=[5.0, 5.0, 5.0]), "timestamps span 0 time units for 3 events"),  # no rate to learn
    (dict(timestamps=[0.0, 1e300, 2e300]), r"mean rate of 1e-300 events per unit; the fit needs a rate in \[1e-09"),
    (dict(timestamps=[0.0, 1e-300, 2e-300]), "mean rate of 1e.300 events per unit"),
])
def test_optimiser_refuses_bad_input(kwargs, message):
    args = dict(timestamps=[0.0, 1.0, 2.0], event_types=["a", "b", "a"], Nh=1)
    args.update(kwargs)
    if len(args["timestamps"]) == 1:
        args["event_types"] = ["a"]
    with pytest.raises(ValueError, match=message):
        sparse_hawkeslib.SparseHawkesNh(args.pop("timestamps"), args.pop("event_types"), args.pop("Nh"), **args)


@pytest.mark.parametrize("kwargs,message", [
    (dict(Nh=1.5), "Nh must be an integer"),
    (dict(itr_max="10"), "itr_max must be an integer"),
    (dict(nu_A="big"), "nu_A must be a real number"),
    (dict(timestamps=["a", "b", "c"]), "timestamps must be a 1-D sequence of real numbers"),
])
def test_optimiser_names_wrong_types(kwargs, message):
    args = dict(timestamps=[0.0, 1.0, 2.0], event_types=["a", "b", "a"], Nh=1)
    args.update(kwargs)
    with pytest.raises(TypeError, match=message):
        sparse_hawkeslib.SparseHawkesNh(args.pop("timestamps"), args.pop("event_types"), args.pop("Nh"), **args)


def test_history_matrix_over_budget_is_refused(monkeypatch):
    monkeypatch.setattr(sparse_hawkeslib, "MAX_HISTORY_BYTES", 1000)
    t = np.arange(40.0)
    with pytest.raises(ValueError, match="history matrix of 40 events by Nh=39 .* above the budget"):
        sparse_hawkeslib.SparseHawkesNh(t, t % 2, 39)
    assert sparse_hawkeslib.SparseHawkesNh(t, t % 2, 2, itr_max=2)["learned_params"]["qhist"].shape == (40, 2)


def test_many_event_types_over_budget_are_refused(monkeypatch):
    # one type per event (measurements given as types) would need K x K matrices per thread
    monkeypatch.setattr(sparse_hawkeslib, "MAX_HISTORY_BYTES", 100_000)
    t = np.arange(40.0)
    with pytest.raises(ValueError, match="40 event types need .* above the budget"):
        sparse_hawkeslib.SparseHawkesNh(t, t * 1.5, 2, threads=2)
    assert sparse_hawkeslib.SparseHawkesNh(t, t % 3, 2, itr_max=2)["learned_params"]["A"].shape == (3, 3)


def test_the_native_fit_takes_the_learners_budget(monkeypatch):
    # a budget raised for a big machine must not be refused by the native default
    monkeypatch.setattr(sparse_hawkeslib, "MAX_HISTORY_BYTES", 5 << 30)
    real_fit, budgets = _native.hawkes.fit, []

    def spy(*args, **kwargs):
        budgets.append(kwargs.get("max_bytes"))
        return real_fit(*args, **kwargs)

    monkeypatch.setattr(_native.hawkes, "fit", spy)
    t = np.arange(20.0)
    sparse_hawkeslib.SparseHawkesNh(t, t % 2, 2, itr_max=2)
    assert budgets == [5 << 30]


def test_native_fit_checks_its_arrays():
    with pytest.raises(ValueError, match="event type indices"):
        _native.hawkes.fit(np.arange(3.0), np.array([0, 5, 1]), 2, 1)
    with pytest.raises(ValueError, match="1-D"):
        _native.hawkes.fit(np.zeros((2, 2)), np.zeros(4, dtype=np.int64), 1, 1)
    with pytest.raises(ValueError, match="decayfunc"):
        _native.hawkes.fit(np.arange(3.0), np.array([0, 1, 0]), 2, 1, decayfunc="gauss")


def test_fit_lets_other_threads_run():
    import threading

    rng = np.random.default_rng(0)
    t = np.cumsum(rng.exponential(1.0, 20_000))
    k = rng.integers(0, 4, 20_000)
    counter = [0]
    seen = {}
    done = threading.Event()

    def work():
        seen["before"] = counter[0]
        _native.hawkes.fit(t, k, 4, 100, itr_max=10, err_threshold=0.0, threads=1)
        seen["after"] = counter[0]
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not done.is_set():
        counter[0] += 1
    worker.join()
    assert seen["after"] - seen["before"] > 100  # the main thread counted while the fit ran
