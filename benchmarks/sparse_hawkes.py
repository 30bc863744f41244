"""Sparse Hawkes fit on 10^5 events: time per MM iteration of the C++ optimiser
with 1, 2 and 4 threads, against one vectorised numpy E-pass (the intensity and
the responsibilities of every event over its Nh-event history) on the same events.

Prints the per-iteration times, the speed-up of 2 and 4 threads over 1, and the
ratio numpy pass / C++ iteration.  The events come from a seeded generator.
"""
import argparse

import numpy as np

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkeslib

from _timing import best_of, best_of_with_result


def numpy_pass(t, k, nh, mu, beta, A):
    """One E-pass with dense (N + 1) x Nh arrays: power-law kernel, eta = 2."""
    idx = np.arange(len(t))
    src = idx[:, None] - nh + np.arange(nh)[None, :]
    valid = src >= 0
    src = np.clip(src, 0, None)
    dt = t[:, None] - t[src]
    cause = k[src]
    b = beta[cause]
    terms = np.where(valid, A[k[:, None], cause] * b / (1 + b * dt) ** 2, 0.0)
    lam = mu[k] + terms.sum(axis=1)
    return np.log(lam[1:]).sum(), terms / lam[:, None]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=100_000)
    parser.add_argument("--types", type=int, default=8)
    parser.add_argument("--nh", type=int, default=100)
    parser.add_argument("--iterations", type=int, default=10)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    t = np.cumsum(rng.exponential(1.0, args.events))
    k = rng.integers(0, args.types, args.events)
    names = np.array(["type%02d" % i for i in range(args.types)])[k]
    print("events {}, types {}, Nh {}, at most {} iterations per phase".format(
        args.events, args.types, args.nh, args.iterations))

    per_iteration = {}
    for threads in (1, 2, 4):
        seconds, res = best_of_with_result(lambda: sparse_hawkeslib.SparseHawkesNh(
            t, names, args.nh, itr_max=args.iterations, err_threshold=0.0, threads=threads), repeat=2)
        passes = len(res["learned_params"]["loglik"]) + 1
        per_iteration[threads] = seconds / passes
        print("threads {}: fit {:.3f} s, {} E-passes, {:.2f} ms per MM iteration".format(
            threads, seconds, passes, 1e3 * per_iteration[threads]))
    for threads in (2, 4):
        print("speed-up with {} threads: {:.2f}x".format(threads, per_iteration[1] / per_iteration[threads]))

    mu = np.full(args.types, 0.05)
    beta = np.ones(args.types)
    A = np.full((args.types, args.types), 0.01)
    numpy_seconds = best_of(lambda: numpy_pass(t, k, args.nh, mu, beta, A), repeat=2)
    print("numpy E-pass {:.2f} ms; numpy pass / C++ iteration: {:.1f}x (1 thread), {:.1f}x (4 threads)".format(
        1e3 * numpy_seconds, numpy_seconds / per_iteration[1], numpy_seconds / per_iteration[4]))


if __name__ == "__main__":
    main()
