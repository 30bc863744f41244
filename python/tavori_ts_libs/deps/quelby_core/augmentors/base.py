"""Base class of the framework's augmentors.

An augmentor turns one record into an altered copy (``augment``), drawing any
randomness from its own generator, which ``reset`` puts back to its starting
state so that a run of augmentations can be repeated exactly.
"""
import random

__all__ = ["AugmentorBase"]


class AugmentorBase:
    """Makes an augmented copy of one record at a time.

    Subclasses implement ``_augment`` and draw their randomness from
    ``self.rng``, a generator private to the augmentor.

    Parameters
    ----------
    random_seed : int, default 1001
        Seed of ``rng``; ``reset`` reseeds with it.
    produces_none : bool, default False
        Whether ``augment`` may return None for a record, meaning that no
        augmented copy is made for it.  Read by the callers.
    """

    def __init__(self, random_seed=1001, produces_none=False):
        self.random_seed = random_seed
        self.produces_none = produces_none
        self.rng = random.Random(random_seed)

    def augment(self, obj):
        """Return an augmented copy of ``obj`` (or None, see ``produces_none``)."""
        return self._augment(obj)

    def _augment(self, obj):
        raise NotImplementedError("{} does not implement `_augment`".format(type(self).__name__))

    def reset(self):
        """Put the augmentor's generator back to the state it had when made."""
        self.rng.seed(self.random_seed)
