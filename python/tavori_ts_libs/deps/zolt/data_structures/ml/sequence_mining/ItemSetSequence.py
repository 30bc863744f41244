"""Host wrapper of an engine sequence of item sets."""

__all__ = ["ItemSetSequence"]


class ItemSetSequence:
    """A sequence of item sets (each a sorted list of distinct strings).

    Parameters
    ----------
    j_item_set_sequence : object
        The engine sequence.
    """

    def __init__(self, j_item_set_sequence):
        self._j_item_set_sequence = j_item_set_sequence

    @property
    def itemsets(self):
        """list of list of str: the item sets in order, a new list on every read."""
        return [list(s) for s in self._j_item_set_sequence.itemsets()]

    def __len__(self):
        return int(self._j_item_set_sequence.size())

    def __str__(self):
        return str(self._j_item_set_sequence.toString())

    def __repr__(self):
        return self.__str__()
