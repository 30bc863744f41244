"""Private views of an engine forecaster on which its targets train in threads.

A view shares the forecaster's attributes, holds its own model list and a
journal copy of the engine settings, and lists every attribute it sets; its
class derives from the forecaster's own, so a subclass's training methods are
the ones a view calls.  Replaying the views' writes in target order leaves the
forecaster as training the targets one after the other does.
"""

__all__ = ["JournalDict", "TRAINING_METHODS", "TargetTraining", "target_training_view"]


class JournalDict(dict):
    """A copy of a settings dictionary that lists the writes made to it, in order."""

    def __init__(self, base):
        super().__init__(base)
        self.writes = []

    def __setitem__(self, key, value):
        super().__setitem__(key, value)
        self.writes.append((key, value))


# Methods a target's training calls: one set on the object trains every target in one thread.
TRAINING_METHODS = ("_train_target", "_arima_ladder", "initialize_hw_multiplicative", "_getModel",
                    "get_last_updated", "is_prediction_valid")
# View classes by the class of the forecaster they view.
_VIEW_CLASSES = {}


def target_training_view(estimator):
    """A `TargetTraining` view of ``estimator`` whose class derives from the forecaster's own,
    so that a subclass's training methods are those the view calls."""
    kind = type(estimator)
    view_class = _VIEW_CLASSES.get(kind)
    if view_class is None:
        view_class = _VIEW_CLASSES.setdefault(
            kind, type(kind.__name__ + "TargetTraining", (TargetTraining, kind), {"__module__": __name__}))
    return view_class(estimator)


class TargetTraining:
    """A private view of a forecaster on which one target trains in a thread.

    It shares the forecaster's attributes but holds its own model list and a
    journal copy of ``all_args``, and lists every attribute it sets;
    ``merge_into`` replays the target's model, settings writes and attribute
    writes onto the forecaster.  Replayed in target order, they leave the
    forecaster as training the targets one after the other does.  Views are
    made by `target_training_view`, in a class derived from the forecaster's.
    """

    def __init__(self, estimator):  # noqa: D107  (no parameters of its own)
        self.__dict__.update(estimator.__dict__)
        self.__dict__["all_args"] = JournalDict(estimator.all_args)
        self.__dict__["model"] = list(estimator.model)
        self.__dict__["_writes"] = []

    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        self._writes.append((name, value))

    def merge_into(self, estimator, k):
        if k < len(self.model) and k < len(estimator.model):
            estimator.model[k] = self.model[k]
        for key, value in self.all_args.writes:
            estimator.all_args[key] = value
        for name, value in self._writes:
            setattr(estimator, name, value)
