"""A synthetic alert log with one incident pattern planted in the history of
one data centre and repeated, as the current incident, in another."""
import json

import numpy as np
import pytest

T0 = 1_700_000_000
SERVICES = ["web", "auth", "billing", "search", "queue"]
SEVERITIES = ["info", "warning", "minor"]
SUMMARIES = ["cpu usage high", "latency above threshold", "cache miss ratio", "heartbeat delayed",
             "disk io slow"]
PATTERN = ["volume detached", "replica lag critical", "write errors spike", "database failover",
           "api errors 500", "pod restarts"]
GAP = 60  # seconds between the pattern's alerts


class AlertLog:
    """Alerts (shuffled), the planted span in "east1" and the query span in "west2"."""

    def __init__(self, seed=0, n_east=300, n_west=40, planted_at=150):
        rng = np.random.default_rng(seed)
        self.alerts = []
        east = T0 + np.cumsum(rng.integers(30, 120, n_east))
        for t in east:
            self._add(t, "east1", rng.choice(SERVICES), rng.choice(SEVERITIES), rng.choice(SUMMARIES))
        p0 = int(east[planted_at]) + 5
        for j, s in enumerate(PATTERN):
            self._add(p0 + j * GAP, "east1", "storage", "critical", s)
        west = east[-1] + 1000 + np.cumsum(rng.integers(200, 600, n_west))
        for t in west:
            self._add(t, "west2", rng.choice(SERVICES), rng.choice(SEVERITIES), rng.choice(SUMMARIES))
        q0 = int(west[-1]) + 100
        for j, s in enumerate(PATTERN):
            self._add(q0 + j * GAP, "west2", "storage", "critical", s)
        self.planted = (p0, p0 + (len(PATTERN) - 1) * GAP)
        self.query = (q0, q0 + (len(PATTERN) - 1) * GAP)
        self.alerts = [self.alerts[i] for i in rng.permutation(len(self.alerts))]

    def _add(self, t, dc, service, severity, summary):
        self.alerts.append({"id": "a%d" % len(self.alerts), "datacenter": dc, "service": str(service),
                            "severity": str(severity), "summary": str(summary),
                            "updateTime": {"epoch_time": int(t)}})

    def write(self, path, alerts=None):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.alerts if alerts is None else alerts, f, ensure_ascii=False)
        return str(path)


@pytest.fixture(scope="session")
def alert_log():
    return AlertLog()


@pytest.fixture
def alert_file(alert_log, tmp_path):
    return alert_log.write(tmp_path / "alerts.json")
