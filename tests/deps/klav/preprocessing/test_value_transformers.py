"""Pointwise, mean and scaling transformers, the XY scalers and the target selector."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import MinMaxScaler

from tavori_ts_libs.deps.klav.preprocessing import transformer as T


@pytest.fixture
def matrix():
    """Three columns; 0 and 2 get transformed, column 1 must pass through."""
    return np.array([[0.5, -3.0, 2.0], [4.0, 7.0, 0.25], [9.0, 11.0, 0.75]])


POINTWISE = [
    (T.Log, lambda x: np.sign(x) * np.log1p(np.abs(x)), lambda y: np.sign(y) * np.expm1(np.abs(y))),
    (T.Sqrt, np.sqrt, np.square),
    (T.Reciprocal, lambda x: 1.0 / (x + 1.0), lambda y: 1.0 / y - 1.0),
    (T.Anscombe, lambda x: 2.0 * np.sqrt(x + 0.375), lambda y: y * y / 4.0 - 0.375),
    (T.Fisher, lambda x: np.arctanh(np.clip(x, -0.99999999, 0.99999999)), np.tanh),
]


@pytest.mark.parametrize("cls, forward, inverse", POINTWISE)
def test_pointwise_transform_and_inverse(cls, forward, inverse, matrix):
    X = matrix / 10.0  # inside every domain, Fisher's included
    before = X.copy()
    tr = cls([0], [2])
    out = tr.transform(X)
    np.testing.assert_array_equal(X, before)
    assert out is not X and out.dtype == np.float64
    np.testing.assert_allclose(out[:, [0, 2]], forward(X[:, [0, 2]]), rtol=1e-12)
    np.testing.assert_array_equal(out[:, 1], X[:, 1])
    preds = out[:, [2]]
    np.testing.assert_allclose(tr.inverse_transform(preds), inverse(preds), rtol=1e-12)
    np.testing.assert_allclose(tr.inverse_transform(preds), X[:, [2]], rtol=1e-9)
    one_d = tr.inverse_transform(preds[:, 0])
    assert one_d.shape == (3,)
    np.testing.assert_allclose(tr.fit_transform(X), tr.fit(X).transform(X))


def test_integer_input_is_neither_truncated_nor_changed():
    X = np.array([[4, 5]])
    out = T.Sqrt([0, 1], [0]).transform(X)
    np.testing.assert_allclose(out, [[2.0, np.sqrt(5.0)]])
    np.testing.assert_array_equal(X, [[4, 5]])
    assert X.dtype.kind == "i"


@pytest.mark.parametrize("make, inverse_type", [
    (lambda: T.Sqrt([0], [2]), np.float32),
    (lambda: T.Fisher([0], [2]), np.float32),
    (lambda: T.Log([0], [2]), np.float64),  # the logarithm's inverse gives doubles
    (lambda: T.MeanSubtraction([0], [2]), np.float64),
    (lambda: T.TSStandardScaler([0], [2]), np.float64),
    (lambda: T.SoftPlus(), np.float32),
])
def test_float32_input_keeps_float32(make, inverse_type, matrix):
    X = np.abs(matrix).astype(np.float32) / 10.0
    transformer = make().fit(X)
    out = transformer.transform(X)
    assert out.dtype == np.float32
    np.testing.assert_allclose(out, transformer.transform(X.astype(np.float64)), rtol=1e-6)
    assert transformer.inverse_transform(out[:, [2]]).dtype == inverse_type


def test_defaults_and_column_union():
    X = np.array([[4.0, 9.0], [16.0, 25.0]])
    np.testing.assert_array_equal(T.Sqrt().transform(X), [[2, 9], [4, 25]])
    assert T.Log().get_params() == {"feature_columns": [0], "target_columns": [0]}
    # the same column named twice (1 and -1) is rewritten once
    np.testing.assert_array_equal(T.Sqrt([0, 1], [-1]).transform(X), [[2, 3], [4, 5]])
    np.testing.assert_array_equal(T.Sqrt([], []).transform(X), X)


def test_params_clone_and_stateless_fit():
    tr = T.Sqrt([1], [2])
    assert tr.get_params() == {"feature_columns": [1], "target_columns": [2]}
    assert clone(tr).get_params() == tr.get_params()
    assert T.SoftPlus().get_params() == {} and T.MinMaxXYScaler().get_params() == {}
    for obj in (T.Log(), T.Sqrt(), T.Reciprocal(), T.Anscombe(), T.Fisher(), T.SoftPlus(),
                T.TargetColumnsSelector()):
        assert obj.fit("not an array", [np.nan]) is obj
    with pytest.raises(TypeError):
        T.SoftPlus(feature_columns=[0])


@pytest.mark.parametrize(
    "X, error",
    [
        (np.array([[1.0, np.nan]]), ValueError),  # NaN in a column that is not rewritten
        (np.array([[1.0, np.inf]]), ValueError),
        (np.ones((0, 2)), ValueError),
        (np.ones((2, 2, 2)), ValueError),
        (np.ones(3), IndexError),
        (np.ones((2, 1)), IndexError),  # column 1 does not exist
    ],
)
def test_pointwise_transform_rejects(X, error):
    with pytest.raises(error):
        T.Log([0], [1]).transform(X)


def test_domain_edges():
    fisher = T.Fisher().transform(np.array([[0.99999999], [1.0], [2.0]]))
    np.testing.assert_array_equal(fisher, np.full((3, 1), 9.556913957243776))
    np.testing.assert_allclose(T.Fisher().inverse_transform(fisher[:1]), [[0.99999999]], rtol=1e-15)
    assert T.Anscombe().transform(np.array([[0.0]]))[0, 0] == 1.224744871391589
    np.testing.assert_array_equal(T.Anscombe().inverse_transform(np.array([-2.0, 2.0])), [0.625, 0.625])
    assert T.Sqrt().inverse_transform(np.array([-3.0]))[0] == 9.0
    assert np.isnan(T.Sqrt().transform(np.array([[-1.0]]))[0, 0])
    assert T.Reciprocal().transform(np.array([[-1.0]]))[0, 0] == np.inf
    assert T.Reciprocal().inverse_transform(np.array([0.0]))[0] == np.inf
    assert T.Log().inverse_transform(np.array([[1000.0]]))[0, 0] == 1.7976931348622732e308


def test_softplus():
    sp = T.SoftPlus()
    X = np.array([[1.0, 2.0], [0.5, 3.0]])
    out = sp.transform(X)
    np.testing.assert_allclose(out, np.log(np.expm1(X)), rtol=1e-12)
    assert out[0, 0] == pytest.approx(0.541324854612918, abs=1e-15)
    np.testing.assert_allclose(sp.inverse_transform(out), X, rtol=1e-12)
    assert sp.transform(np.array([[0.0]]))[0, 0] == -np.inf
    assert sp.inverse_transform(np.array([[-np.inf]]))[0, 0] == 0.0
    assert np.isnan(sp.inverse_transform(np.array([[np.nan]]))[0, 0])
    with pytest.raises(IndexError):
        sp.inverse_transform(np.array([1.0]))
    # the inverse is not validated: predictions of more dimensions map element by element
    np.testing.assert_allclose(sp.inverse_transform(np.zeros((2, 2, 3))), np.full((2, 2, 3), np.log(2)))


@pytest.mark.parametrize("cls", [T.Log, T.MeanDivisionLog, T.MeanSubtractionLog])
def test_log_transformers_use_the_module_kernels_by_name(monkeypatch, cls):
    """All three log transformers reach the two kernels through the module at call time."""
    calls = []
    monkeypatch.setattr(T, "_get_log_transform", lambda x: calls.append("log") or np.full(np.shape(x), 7.0))
    monkeypatch.setattr(T, "_get_inv_log_transform", lambda x: calls.append("inv") or np.zeros(np.shape(x)))
    X = np.array([[2.0, 5.0], [4.0, 6.0]])
    tr = cls().fit(X)
    np.testing.assert_array_equal(tr.transform(X), [[7.0, 5.0], [7.0, 6.0]])
    tr.inverse_transform(np.array([[1.0]]))
    assert calls == ["log", "inv"]


# --- mean transformers --------------------------------------------------------

MEAN_CLASSES = [T.MeanDivision, T.MeanSubtraction, T.MeanDivisionLog, T.MeanSubtractionLog]


def test_mean_division_and_subtraction_examples():
    md = T.MeanDivision([0], [1]).fit(np.array([[2.0, 0.0], [4.0, 0.0], [6.0, 0.0]]))
    np.testing.assert_array_equal(md.mean_clm_, [4.0, 0.0])
    X = np.array([[8.0, 3.0]])
    out = md.transform(X)
    np.testing.assert_array_equal(out, [[2.0, 3.0]])
    np.testing.assert_array_equal(X, [[8.0, 3.0]])  # the caller's array is left alone
    np.testing.assert_array_equal(md.inverse_transform(np.array([[5.0]])), [[5.0]])
    np.testing.assert_array_equal(md.mean_clm_, [4.0, 0.0])

    ms = T.MeanSubtraction([0], [1]).fit(np.array([[1.0, 10.0], [3.0, 30.0]]), y=[1, 2])
    np.testing.assert_array_equal(ms.mean_clm_, [2.0, 20.0])
    np.testing.assert_array_equal(ms.transform(np.array([[5.0, 25.0]])), [[3.0, 5.0]])
    np.testing.assert_array_equal(ms.inverse_transform(np.array([[5.0]])), [[25.0]])


@pytest.mark.parametrize("cls, neutral", [(T.MeanDivision, 1.0), (T.MeanSubtractionLog, 0.0)])
def test_mean_neutral_entries_and_untouched_columns(cls, neutral):
    X = np.array([[1.0, 2.0, 3.0], [3.0, 4.0, 5.0]])
    tr = cls().fit(X)
    np.testing.assert_array_equal(tr.mean_clm_, [2.0, neutral, neutral])
    np.testing.assert_array_equal(tr.transform(X)[:, 1:], X[:, 1:])


def test_mean_log_variants():
    X = np.array([[2.0, 1.0], [2.0, 5.0]])  # column means 2 and 3
    mdl = T.MeanDivisionLog([0], [0]).fit(X)
    assert mdl.transform(np.array([[6.0, 0.0]]))[0, 0] == pytest.approx(np.log(4.0), rel=1e-15)
    assert mdl.inverse_transform(np.array([[np.log(4.0)]]))[0, 0] == pytest.approx(6.0, rel=1e-14)
    msl = T.MeanSubtractionLog([1], [1]).fit(X)
    assert msl.transform(np.array([[0.0, 1.0]]))[0, 1] == pytest.approx(-np.log(3.0), rel=1e-15)
    assert msl.inverse_transform(np.array([[-np.log(3.0)]]))[0, 0] == pytest.approx(1.0, rel=1e-14)


@pytest.mark.parametrize("cls", MEAN_CLASSES)
def test_mean_round_trip_and_pickle(cls, matrix):
    tr = cls([0], [2, 1]).fit(matrix)
    out = tr.transform(matrix.copy())
    back = tr.inverse_transform(out[:, [2, 1]])
    np.testing.assert_allclose(back, matrix[:, [2, 1]], rtol=1e-12)
    restored = pickle.loads(pickle.dumps(tr))
    np.testing.assert_array_equal(restored.transform(matrix), out)


def test_mean_multi_step_and_refit_of_targets():
    ms = T.MeanSubtraction([1], [2, 0])
    ms.clm_index_, ms.mean_clm_ = [0, 2], np.array([20.0, 0.0, 10.0])
    np.testing.assert_array_equal(ms.inverse_transform(np.array([1.0, 2, 3, 4])), [11, 22, 13, 24])
    md = T.MeanDivision().fit(np.array([[5.0, 1.0], [5.0, 3.0]]))
    np.testing.assert_array_equal(md.inverse_transform(np.ones((2, 3))), np.full((2, 3), 5.0))
    md.set_params(target_columns=[1])  # never fitted: neutral mean, predictions unchanged
    np.testing.assert_array_equal(md.inverse_transform(np.array([[7.0]])), [[7.0]])


@pytest.mark.parametrize("cls", MEAN_CLASSES + [T.TSMinMaxScaler, T.TSStandardScaler])
def test_fitted_transformers_refuse_before_fit(cls):
    X = np.ones((2, 1))
    with pytest.raises(NotFittedError):
        cls().transform(X)
    with pytest.raises(NotFittedError):
        cls().inverse_transform(X)


# --- column scalers ------------------------------------------------------------


def test_min_max_scaler_example():
    X = np.array([[2.0, 100.0, 7.0], [6.0, 300.0, 8.0], [10.0, 200.0, 9.0]])
    mm = T.TSMinMaxScaler([0], [1]).fit(X)
    np.testing.assert_array_equal(mm.min_clm_, [2, 100, 1])
    np.testing.assert_array_equal(mm.max_clm_, [10, 300, 1])
    np.testing.assert_array_equal(mm.scale_factor_, [8, 200, 1])
    new = np.array([[6.0, 250.0, 3.0]])
    np.testing.assert_array_equal(mm.transform(new), [[0.5, 0.25, 3.0]])
    np.testing.assert_array_equal(new, [[6.0, 250.0, 3.0]])
    np.testing.assert_array_equal(mm.transform(X)[:, :2], [[1, 1], [0.5, 0], [0, 0.5]])
    np.testing.assert_array_equal(mm.inverse_transform(np.array([[0.25]])), [[250.0]])
    np.testing.assert_array_equal(mm.inverse_transform(np.array([0.25])), [[250.0]])
    np.testing.assert_array_equal(mm.inverse_transform(np.array([[0.0, 0.5, 1.0]])), [[300, 200, 100]])
    mm.set_params(target_columns=[2])  # not fitted: maximum 1, span 1
    np.testing.assert_array_equal(mm.inverse_transform(np.array([[0.25]])), [[0.75]])


def test_min_max_scaler_constant_column_and_integers():
    mm = T.TSMinMaxScaler().fit(np.array([[5], [5], [5]]))
    assert mm.scale_factor_[0] == 1.0
    np.testing.assert_array_equal(mm.transform(np.array([[5], [7]])), [[0.0], [-2.0]])
    np.testing.assert_array_equal(mm.inverse_transform(np.array([[0.5]])), [[4.5]])


def test_standard_scaler_matches_numpy():
    rng = np.random.default_rng(3)
    X = rng.normal(loc=[1.0, -20.0, 300.0], scale=[0.5, 4.0, 60.0], size=(40, 3))
    tr = T.TSStandardScaler([0], [2]).fit(X)
    out = tr.transform(X)
    mean, std = X.mean(axis=0), X.std(axis=0)
    np.testing.assert_allclose(out[:, [0, 2]], (X[:, [0, 2]] - mean[[0, 2]]) / std[[0, 2]], rtol=1e-12)
    np.testing.assert_array_equal(out[:, 1], X[:, 1])
    assert not np.shares_memory(out, X)


def test_standard_scaler_inverts_with_the_target_columns_own_statistics():
    """Feature column 0 and target column 2 differ in level: predictions of column 2 come back in its scale."""
    rng = np.random.default_rng(4)
    X = np.column_stack([rng.normal(0, 1, 50), rng.normal(5, 2, 50), rng.normal(1000, 50, 50)])
    mean, std = X.mean(axis=0), X.std(axis=0)
    tr = T.TSStandardScaler([0], [2]).fit(X)
    scaled = tr.transform(X)
    np.testing.assert_allclose(tr.inverse_transform(scaled[:, [2]]), X[:, [2]], rtol=1e-12)
    # two targets, two forecast steps side by side, target order [2, 0]
    tr2 = T.TSStandardScaler([1], [2, 0]).fit(X)
    preds = np.array([[1.0, -1.0, 0.5, 2.0]])
    expected = preds * std[[2, 0, 2, 0]] + mean[[2, 0, 2, 0]]
    np.testing.assert_allclose(tr2.inverse_transform(preds), expected, rtol=1e-12)
    np.testing.assert_allclose(tr2.inverse_transform(preds[0]), expected, rtol=1e-12)
    with pytest.raises(ValueError):
        tr2.inverse_transform(np.ones((1, 3)))


# --- XY scalers and target selection --------------------------------------------


def test_min_max_xy_scaler():
    X, y = np.array([[0.0], [10.0]]), np.array([[100.0], [300.0]])
    sc = T.MinMaxXYScaler()
    new_X, new_y = sc.fit(X, y).transform(X, y)
    np.testing.assert_array_equal(new_X, [[0.0], [1.0]])
    np.testing.assert_array_equal(new_y, [[0.0], [1.0]])
    np.testing.assert_array_equal(X, [[0.0], [10.0]])
    np.testing.assert_array_equal(sc.inverse_transform(np.array([[0.5]])), [[200.0]])
    assert sc.transform(X)[1] is None
    assert len({id(sc.base_scaler), id(sc.X_scaler_), id(sc.y_scaler_)}) == 3
    assert not hasattr(sc.base_scaler, "data_min_")
    assert isinstance(sc.base_scaler, MinMaxScaler)
    with pytest.raises(TypeError):
        sc.fit_transform(X, y, sample_weight=None)
    with pytest.raises(TypeError):
        sc.fit(X)


def test_standard_xy_scaler_widths_and_fit_transform():
    rng = np.random.default_rng(5)
    X, y = rng.normal(size=(20, 3)), rng.normal(7, 3, size=(20, 1))
    sc = T.StandardXYScaler()
    new_X, new_y = sc.fit_transform(X, y)
    np.testing.assert_allclose(new_X, (X - X.mean(0)) / X.std(0), rtol=1e-12)
    np.testing.assert_allclose(new_y, (y - y.mean()) / y.std(), rtol=1e-12)
    np.testing.assert_allclose(sc.inverse_transform(new_y), y, rtol=1e-12)
    with pytest.raises(ValueError):
        T.StandardXYScaler().fit(np.array([[np.nan]]), y[:1])
    with pytest.raises(AttributeError):
        T.StandardXYScaler().transform(X)


@pytest.mark.parametrize(
    "columns, expected",
    [([2, 0], [[3, 1], [6, 4]]), ([1, 1], [[2, 2], [5, 5]]), ([0], [[1], [4]]), ([], np.empty((2, 0)))],
)
def test_target_columns_selector(columns, expected):
    X = np.array([[1, 2, 3], [4, 5, 6]])
    out = T.TargetColumnsSelector(columns).transform(X)
    np.testing.assert_array_equal(out, expected)
    assert out.shape == np.shape(expected)


def test_target_columns_selector_defaults_nan_and_bad_index():
    X = np.array([[np.nan, 2.0], [4.0, 5.0]])
    out = T.TargetColumnsSelector().transform(X)
    assert out.shape == (2, 1) and np.isnan(out[0, 0])
    with pytest.raises(IndexError):
        T.TargetColumnsSelector([5]).transform(X)
    assert not hasattr(T.TargetColumnsSelector(), "inverse_transform")
