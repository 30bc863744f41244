"""Windowed embedding server of the incident-alert pipeline: embeds each alert
together with the alerts of the time window that ends at it (hashed field
features of the alert and the window's mean through a fixed seeded encoder
layer), and one-hot encodes alerts for baseline runs."""
import numpy as np

from . import alert_features as af


class RuntimeWindowedAEServer:
    """Embed alert records in the context of their recent past.

    Parameters
    ----------
    window_secs : float, default=3600.0
        Length of the context window ending at each alert (seconds).
    embedding_dim : int, default=16
        Width of the embeddings.
    hash_dim : int, default=64
        Width of the hashed field features.
    fields : sequence of str
        Alert fields whose tokens are encoded.
    oh_buckets : int, default=8
        Slots per field of the one-hot encodings.
    context_weight : float, default=0.5
        Weight of the window's mean against the alert's own features.
    seed : int, default=0
        Seed of the fixed encoder weights.
    timefield : str, default="updateTime"
        Key of an alert's time object (holding "epoch_time").
    verbose : bool, default=False
        Print one line per call.
    """

    def __init__(self, window_secs=3600.0, embedding_dim=16, hash_dim=64, fields=af.DEFAULT_FIELDS,
                 oh_buckets=8, context_weight=0.5, seed=0, timefield="updateTime", verbose=False):
        if not float(window_secs) > 0:
            raise ValueError("ERROR: window_secs must be positive")
        if int(embedding_dim) < 1 or int(hash_dim) < 1 or int(oh_buckets) < 1:
            raise ValueError("ERROR: embedding_dim, hash_dim and oh_buckets must be positive")
        self.window_secs = float(window_secs)
        self.embedding_dim = int(embedding_dim)
        self.hash_dim = int(hash_dim)
        self.fields = tuple(fields)
        self.oh_buckets = int(oh_buckets)
        self.context_weight = float(context_weight)
        self.seed = seed
        self.timefield = timefield
        self.verbose = verbose
        self.weights_ = af.encoder_weights(2 * self.hash_dim, self.embedding_dim, seed)

    def get_embeddings(self, alerts):
        """(vectors, alert ids, times) of the alerts in time order, one row per alert.

        Raises
        ------
        ValueError
            When the list is empty or an alert has no time.
        """
        alerts, times = af.sorted_by_time(alerts, self.timefield)
        own = af.hashed_features(alerts, self.fields, self.hash_dim)
        context = af.window_means(own, times, self.window_secs)
        inputs = np.hstack([(1.0 - self.context_weight) * own, self.context_weight * context])
        vectors = np.tanh(inputs @ self.weights_)
        if self.verbose:
            print("INFO: windowed embeddings of %d alerts" % len(alerts))
        return vectors, af.alert_ids(alerts), times

    def get_oh_encodings(self, alerts):
        """(one-hot rows, alert ids, times) of the alerts in time order.

        Raises
        ------
        ValueError
            When the list is empty or an alert has no time.
        """
        alerts, times = af.sorted_by_time(alerts, self.timefield)
        codes = af.one_hot_fields(alerts, self.fields, self.oh_buckets)
        if self.verbose:
            print("INFO: one-hot encodings of %d alerts" % len(alerts))
        return codes, af.alert_ids(alerts), times
