"""Base class of the causal-modelling estimators."""


class CausalityEstimator:
    """Common base of the causal learners; it holds no state of its own."""

    def __init__(self):
        pass
