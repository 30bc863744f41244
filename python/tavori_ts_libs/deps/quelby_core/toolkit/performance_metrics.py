"""Throughput figures of the performance tooling."""

__all__ = ["kilo_chars_per_second"]


def kilo_chars_per_second(chars, iterations, duration):
    """Thousands of characters processed per second.

    Parameters
    ----------
    chars : int
        Characters processed, summed over every pass of the run.
    iterations : int
        Number of passes; not divided by, since ``chars`` already counts
        every pass (it is part of the call so that a report names its run).
    duration : float
        Seconds, greater than 0.

    Returns
    -------
    float

    Raises
    ------
    ValueError
        ``chars`` or ``iterations`` is negative or ``duration`` not positive.
    """
    if chars < 0 or iterations < 0:
        raise ValueError("kilo_chars_per_second: `chars` and `iterations` must be >= 0, got {} and {}".format(
            chars, iterations))
    if not duration > 0:
        raise ValueError("kilo_chars_per_second: `duration` must be > 0 seconds, got {}".format(duration))
    return chars / 1000.0 / duration
