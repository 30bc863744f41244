"""Ogata-thinning simulation of a multivariate Hawkes process with an exponential kernel."""
import numpy as np


def simulate_hawkes(mu, A, beta, horizon, seed):
    """Events (times, type indices) on [0, horizon]; A[effect, cause] is the branching ratio."""
    rng = np.random.default_rng(seed)
    k = len(mu)
    excitation = np.zeros(k)  # per cause type: sum of beta exp(-beta (t - t_i))
    t, times, types = 0.0, [], []
    while True:
        bound = float((mu + A @ excitation).sum())  # intensities only fall until the next event
        step = rng.exponential(1.0 / bound)
        if t + step > horizon:
            break
        t += step
        excitation *= np.exp(-beta * step)
        lam = mu + A @ excitation
        if rng.uniform() * bound <= lam.sum():
            d = rng.choice(k, p=lam / lam.sum())
            times.append(t)
            types.append(d)
            excitation[d] += beta
    return np.array(times), np.array(types)
