"""Fixtures of the augmentor tests."""
import random

import numpy as np
import pytest


@pytest.fixture
def global_rngs_untouched():
    """Fail when the test seeds or draws from NumPy's or the random module's
    process-wide generator."""
    np_state = np.random.get_state()
    py_state = random.getstate()
    yield
    after = np.random.get_state()
    assert after[0] == np_state[0] and after[2:] == np_state[2:]
    np.testing.assert_array_equal(after[1], np_state[1])
    assert random.getstate() == py_state
