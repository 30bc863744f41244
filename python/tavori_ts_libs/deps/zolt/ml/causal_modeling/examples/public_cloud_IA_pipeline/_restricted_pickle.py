"""Reading pickles that may hold plain containers and a listed set of classes only,
so that reading a file never runs code the file names."""
import pickle

# NumPy arrays, dtypes and scalars, under the module names of NumPy 1 and 2
# (pickle protocol 5 rebuilds an array from its buffer with _frombuffer).
NUMPY_GLOBALS = frozenset({
    ("numpy", "ndarray"),
    ("numpy", "dtype"),
    ("numpy.core.multiarray", "_reconstruct"),
    ("numpy.core.multiarray", "scalar"),
    ("numpy.core.numeric", "_frombuffer"),
    ("numpy._core.multiarray", "_reconstruct"),
    ("numpy._core.multiarray", "scalar"),
    ("numpy._core.numeric", "_frombuffer"),
})


class AllowListUnpickler(pickle.Unpickler):
    """Unpickler that refuses every class outside ``allowed``, a set of
    (module, name) pairs; ``what`` names the data in the refusal."""

    def __init__(self, file, allowed, what):
        super().__init__(file)
        self._allowed = allowed
        self._what = what

    def find_class(self, module, name):
        if (module, name) not in self._allowed:
            raise pickle.UnpicklingError(
                "ERROR: %s refers to %s.%s, which it may not hold" % (self._what, module, name))
        return super().find_class(module, name)
