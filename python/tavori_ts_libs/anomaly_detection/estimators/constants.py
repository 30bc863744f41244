"""Constants of the anomaly detectors and their scorers.

Detectors label an anomaly -1 and a normal point 1.  Scorers that evaluate
detector labels take ``ANOMALY`` as their positive label, so the truth given
to them must use the detectors' coding as well (-1 for an anomaly).
"""

ANOMALY = -1
NON_ANOMALY = 1

# Run mode of a detector that scores held-out data.
RUNMODE_TEST = "test"
