"""A transformer that changes nothing: the empty choice of a pipeline-search stage."""
from sklearn.base import BaseEstimator, TransformerMixin


class PassThrough(BaseEstimator, TransformerMixin):
    """Transformer that returns its input itself, neither copied nor checked.

    Offered next to real transformers in a stage of a pipeline search, it lets
    the search also try the pipeline without that stage.
    """

    def __init__(self):
        pass

    def fit(self, *args):
        """Return the transformer; the arguments (X, or X and y) are not read."""
        return self

    def transform(self, X, *args):
        """Return ``X`` itself; further positional arguments are ignored."""
        return X
