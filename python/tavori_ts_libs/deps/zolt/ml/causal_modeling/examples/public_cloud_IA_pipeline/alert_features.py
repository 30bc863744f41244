"""Feature encoding of alert records shared by the incident-alert embedding
servers: alert times, hashed bag-of-token features of chosen fields, one-hot
field buckets and a fixed seeded encoder layer.

Everything here is deterministic: hashes come from BLAKE2b, not from the
interpreter's salted `hash`, so vectors agree between processes.
"""
import hashlib
import re

import numpy as np

DEFAULT_FIELDS = ("service", "severity", "summary")

_TOKEN = re.compile(r"[0-9a-z]+")


def _bucket(text, n):
    digest = hashlib.blake2b(text.encode("utf-8"), digest_size=8).digest()
    return int.from_bytes(digest, "little") % n


def alert_times(alerts, timefield):
    """Times (seconds) of alert records, read from ``alert[timefield]["epoch_time"]``.

    Raises
    ------
    ValueError
        When the list is empty or an alert has no such time, or one that is not finite.
    """
    if len(alerts) == 0:
        raise ValueError("ERROR: no alerts to encode")
    times = np.empty(len(alerts), dtype=np.float64)
    for i, alert in enumerate(alerts):
        try:
            times[i] = float(alert[timefield]["epoch_time"])
        except (KeyError, TypeError, ValueError):
            raise ValueError("ERROR: alert %d has no time under %s/epoch_time" % (i, timefield)) from None
        if not np.isfinite(times[i]):
            raise ValueError("ERROR: alert %d has the time %r under %s/epoch_time; a time must be a "
                             "finite number" % (i, times[i], timefield))
    return times


def sorted_by_time(alerts, timefield):
    """(alerts sorted by time with a stable sort, their ascending times)."""
    times = alert_times(alerts, timefield)
    order = np.argsort(times, kind="stable")
    return [alerts[i] for i in order], times[order]


def alert_ids(alerts):
    """Text array of the alerts' "id" values ("" where an alert has none)."""
    return np.array([str(a.get("id", "")) for a in alerts], dtype=str)


def hashed_features(alerts, fields, width):
    """Signed hashed bag of ``field=token`` features, one L2-normalised row per alert."""
    out = np.zeros((len(alerts), width))
    for i, alert in enumerate(alerts):
        for field in fields:
            value = alert.get(field)
            if value is None:
                continue
            for token in _TOKEN.findall(str(value).lower()):
                key = "%s=%s" % (field, token)
                sign = 1.0 if _bucket("sign:" + key, 2) else -1.0
                out[i, _bucket(key, width)] += sign
    norms = np.linalg.norm(out, axis=1, keepdims=True)
    return out / np.where(norms > 0, norms, 1.0)


def one_hot_fields(alerts, fields, buckets):
    """One-hot code of each field's whole value in ``buckets`` hashed slots per field."""
    out = np.zeros((len(alerts), len(fields) * buckets))
    for i, alert in enumerate(alerts):
        for f, field in enumerate(fields):
            value = str(alert.get(field, "")).strip().lower()
            out[i, f * buckets + _bucket(value, buckets)] = 1.0
    return out


def encoder_weights(n_inputs, n_outputs, seed):
    """Fixed weights of the encoder layer, drawn once from a seeded generator."""
    rng = np.random.default_rng(seed)
    return rng.standard_normal((n_inputs, n_outputs)) / np.sqrt(n_inputs)


def window_means(features, times, window_secs):
    """Mean feature row over the alerts in (t - window_secs, t] for each alert time t (times ascending)."""
    csum = np.vstack([np.zeros((1, features.shape[1])), np.cumsum(features, axis=0)])
    end = np.searchsorted(times, times, side="right")
    start = np.searchsorted(times, times - window_secs, side="right")
    counts = (end - start)[:, None]
    return (csum[end] - csum[start]) / counts
