"""Reducers of a series' observations to one value, computed by the series engine."""

__all__ = ["Reducer", "average", "standard_deviation", "describe"]


class Reducer:
    """Reduces an ``ObservationCollection`` of numbers through its summary statistics.

    Parameters
    ----------
    name : str
        What the reducer computes, for its text form.
    pick : callable
        Given the collection's ``SummaryStats``, answers the reduced value.
    """

    def __init__(self, name, pick):
        self.name = name
        self.pick = pick

    def reduce(self, observations):
        """The reduced value of the observations (a TypeError unless their values are numbers)."""
        return self.pick(observations.describe())

    def __repr__(self):
        return f"Reducer({self.name})"


def average():
    """Mean of the values (missing values left out)."""
    return Reducer("average", lambda stats: stats.mean)


def standard_deviation():
    """Sample standard deviation of the values (missing values left out)."""
    return Reducer("standard_deviation", lambda stats: stats.std)


def describe():
    """The ``SummaryStats`` of the values."""
    return Reducer("describe", lambda stats: stats)
