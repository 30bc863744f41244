"""`get_perturbed_data`: perturbed copies of a series for testing detectors."""
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors import klav_drift_outlier, klav_noise
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors.klav_jitter import Jitter

__all__ = ["get_perturbed_data"]


def get_perturbed_data(x, feature_columns, target_columns, repeatations=1, random_state=5):
    """Perturbed copies of ``x``: for each repetition i, one copy by each of the
    `Jitter`, `Noise` and `DriftOutlier` blocks, in that order, all three seeded
    with ``random_state + i``.

    Returns
    -------
    list
        3 * ``repeatations`` copies, by repetition, then block (``x`` itself is
        not included).
    """
    perturbed = []
    for i in range(repeatations):
        for block_class in (Jitter, klav_noise.Noise, klav_drift_outlier.DriftOutlier):
            seed = random_state + i
            if block_class == klav_noise.Noise:
                augmentor = block_class(feature_columns=feature_columns,
                                        target_columns=target_columns, seed=seed)
            else:
                augmentor = block_class(feature_columns=feature_columns,
                                        target_columns=target_columns, random_state=seed)
            perturbed.append(augmentor.fit(x).transform(x))
    return perturbed
