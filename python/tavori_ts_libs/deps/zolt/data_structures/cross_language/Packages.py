"""Accessor of the two package trees through which every engine class is reached."""
import abc

__all__ = ["Packages"]


class Packages(metaclass=abc.ABCMeta):
    """The package trees of the engine: ``java`` and ``series_prep``.

    An implementation answers, below each tree, a dotted package and class
    name with the engine class (``packages.series_prep.core.observation.Observation``).
    """

    @property
    @abc.abstractmethod
    def java(self):
        """The package tree of the Java standard library (``packages.java.time.Duration``)."""
        return None

    @property
    @abc.abstractmethod
    def series_prep(self):
        """The package tree of the engine library rooted at ``com.xqv.research.series_prep``."""
        return None
