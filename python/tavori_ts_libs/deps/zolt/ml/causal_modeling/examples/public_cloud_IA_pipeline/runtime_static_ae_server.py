"""Static embedding server of the incident-alert pipeline: embeds each alert on
its own (hashed field features through a fixed seeded encoder layer), without
the context of neighbouring alerts."""
import numpy as np

from . import alert_features as af


class RuntimeStaticAEServer:
    """Embed alert records one by one.

    Parameters
    ----------
    timefield : str, default="updateTime"
        Key of an alert's time object (holding "epoch_time").
    embedding_dim : int, default=16
        Width of the embeddings.
    hash_dim : int, default=64
        Width of the hashed field features.
    fields : sequence of str
        Alert fields whose tokens are encoded.
    seed : int, default=0
        Seed of the fixed encoder weights.
    verbose : bool, default=False
        Print one line per call.
    """

    def __init__(self, timefield="updateTime", embedding_dim=16, hash_dim=64,
                 fields=af.DEFAULT_FIELDS, seed=0, verbose=False):
        if int(embedding_dim) < 1 or int(hash_dim) < 1:
            raise ValueError("ERROR: embedding_dim and hash_dim must be positive")
        self.timefield = timefield
        self.embedding_dim = int(embedding_dim)
        self.hash_dim = int(hash_dim)
        self.fields = tuple(fields)
        self.seed = seed
        self.verbose = verbose
        self.weights_ = af.encoder_weights(self.hash_dim, self.embedding_dim, seed)

    def get_embeddings(self, alerts):
        """(vectors, alert ids, times) of the alerts in time order, one row per alert.

        Raises
        ------
        ValueError
            When the list is empty or an alert has no time.
        """
        alerts, times = af.sorted_by_time(alerts, self.timefield)
        vectors = np.tanh(af.hashed_features(alerts, self.fields, self.hash_dim) @ self.weights_)
        if self.verbose:
            print("INFO: static embeddings of %d alerts" % len(alerts))
        return vectors, af.alert_ids(alerts), times
