"""The catalogue of ready-made imputers: seventeen named imputer classes with
the catalogue's parameter names and defaults, their display names, and
`TavoriTSImputer`, which builds, filters and names the default list."""
from typing import List
import copy

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer

from tavori_ts_libs.klav.imputers.predictive_imputer import PredictiveImputer
from tavori_ts_libs.pelmora.pelmora_interpolator import PelMoraInterpolator
from tavori_ts_libs.klav.imputers.decomposition_imputers import (
    PCAImputer,
    KernelPCAImputer,
    TruncatedSVDImputer,
    NMFImputer,  # noqa: F401
    IncrementalPCAImputer,
)
from tavori_ts_libs.klav.imputers.flatten_imputers import (
    FlattenIterativeImputer,
    FlattenKNNImputer,
)
from tavori_ts_libs.klav.imputers.interpolators import (
    PolynomialImputer,
    SplineImputer,
    CubicImputer,
    QuadraticImputer,
    AkimaImputer,
    LinearImputer,
    BaryCentricImputer,
    PreMLImputer,
)
from tavori_ts_libs.klav.imputers.extended_iterative_imputer import ExtendedIterativeImputer

IMPUTER_DISPLAY_NAMES = {
    "previous": "Previous",
    "fill": "Fill",
    "next": "Next",
    "flatten_iterative": "FlattenIterative",
    "cubic": "Cubic",
    "linear": "Linear",
    "kernel_pca": "KernelPCA",
    "pca": "PCA",
    "truncated_svd": "TruncatedSVD",
    "incremental_pca": "IncrementalPCA",
    "flatten_knn": "FlattenKNN",
    "akima": "Akima",
    "barycentric": "Barycentric",
    "polynomial": "Polynomial",
    "predictive": "Predictive",
    "quadratic": "Quadratic",
    "spline": "Spline",
}


class TavoriTSImputer:
    @staticmethod
    def get_default_imputer_list(**parameters):
        parameters = dict(parameters)
        fill_parameters = copy.deepcopy(parameters)
        for key in ("imputer_fill_type", "imputer_fill_value"):
            if key in parameters:
                del parameters[key]
        pelmora_imputers = [previous(**parameters), fill(**fill_parameters), next(**parameters)]
        for key in ("ts_ocol_loc", "default_value"):
            if key in parameters:
                del parameters[key]
        klav_imputers = [
            cls(**parameters)
            for cls in (pca, kernel_pca, truncated_svd, incremental_pca, flatten_iterative,
                        flatten_knn, predictive, polynomial, spline, cubic, akima, linear,
                        barycentric, quadratic)
        ]
        return pelmora_imputers + klav_imputers

    @staticmethod
    def filtered_imputer_list(available_imputers: List, valid_imputers: List[str]) -> List:
        """Filter the imputer list to pick only a subset

        Parameters:
            available_imputers (List): initialised imputers, for instance from
                get_default_imputer_list.
            valid_imputers (List[str]): names of the imputers to include.

        Returns:
            List: the selected initialised imputers.
        """
        return [imp for imp in available_imputers if imp.__class__.__name__ in valid_imputers]

    @staticmethod
    def get_display_name(imputer: object) -> str:
        return IMPUTER_DISPLAY_NAMES[imputer.__class__.__name__]

    @staticmethod
    def get_imputer_name(imputer: object) -> str:
        return str(imputer.__class__.__name__) + "_imputer"


def _init_front_end(imputer, cls, ts_icol_loc, missing_val_identifier, **params):
    """Construct the base of the toolkit front-end ``cls`` for ``imputer``:
    ``ts_icol_loc`` goes to the base as ``time_column`` and
    ``missing_val_identifier`` as ``missing_values``, ``params`` follow under
    their own names, and both catalogue values are then kept under their own
    names.

    A default imputer or model object of the signature is handed on as it is,
    shared by the instances that omit it: the bases fit copies of it, never
    the object itself.
    """
    super(cls, imputer).__init__(time_column=ts_icol_loc,
                                 missing_values=missing_val_identifier, **params)
    imputer.ts_icol_loc = ts_icol_loc
    imputer.missing_val_identifier = missing_val_identifier


class previous(PelMoraInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1,
                 missing_val_identifier=np.nan, default_value=0.0):
        super().__init__(interpolator_type="prev", append_tranform=append_tranform,
                         ts_icol_loc=ts_icol_loc, ts_ocol_loc=ts_ocol_loc,
                         missing_val_identifier=missing_val_identifier,
                         default_value=default_value)


class fill(PelMoraInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1,
                 missing_val_identifier=np.nan, default_value=0.0, imputer_fill_type="value",
                 imputer_fill_value=0.0):
        super().__init__(interpolator_type="fill", append_tranform=append_tranform,
                         ts_icol_loc=ts_icol_loc, ts_ocol_loc=ts_ocol_loc,
                         missing_val_identifier=missing_val_identifier,
                         default_value=default_value, imputer_fill_type=imputer_fill_type,
                         imputer_fill_value=imputer_fill_value)


class next(PelMoraInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1,
                 missing_val_identifier=np.nan, default_value=0.0):
        super().__init__(interpolator_type="next", append_tranform=append_tranform,
                         ts_icol_loc=ts_icol_loc, ts_ocol_loc=ts_ocol_loc,
                         missing_val_identifier=missing_val_identifier,
                         default_value=default_value)


class pca(PCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=0.001,
                 n_components=3, whiten=False, svd_solver="auto", random_state=42):
        _init_front_end(self, pca, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components,
                        whiten=whiten, svd_solver=svd_solver, random_state=random_state)


class kernel_pca(KernelPCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=0.001,
                 n_components=3, kernel="linear", random_state=42):
        _init_front_end(self, kernel_pca, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components,
                        kernel=kernel, random_state=random_state)


class truncated_svd(TruncatedSVDImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=0.001,
                 n_components=3, algorithm="randomized"):
        _init_front_end(self, truncated_svd, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components,
                        algorithm=algorithm)


class incremental_pca(IncrementalPCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=0.001,
                 n_components=3, whiten=False, batch_size=None):
        _init_front_end(self, incremental_pca, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        scaler=scaler, max_iter=max_iter, tol=tol, n_components=n_components,
                        whiten=whiten, batch_size=batch_size)


class flatten_iterative(FlattenIterativeImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(),
                 model_imputer=ExtendedIterativeImputer(random_state=1)):
        _init_front_end(self, flatten_iterative, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        model_imputer=model_imputer)


class flatten_knn(FlattenKNNImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, base_imputer=PreMLImputer(), model_imputer=KNNImputer()):
        _init_front_end(self, flatten_knn, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                        model_imputer=model_imputer)


class predictive(PredictiveImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5, max_iter=10, tol=0.001, base_imputer=PreMLImputer(),
                 base_model=RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)):
        _init_front_end(self, predictive, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order, max_iter=max_iter, tol=tol,
                        base_imputer=base_imputer, base_model=base_model)


class polynomial(PolynomialImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=5):
        _init_front_end(self, polynomial, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order)


class spline(SplineImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True,
                 order=3):
        _init_front_end(self, spline, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna, order=order)


class cubic(CubicImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        _init_front_end(self, cubic, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna)


class quadratic(QuadraticImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        _init_front_end(self, quadratic, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna)


class akima(AkimaImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        _init_front_end(self, akima, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna)


class linear(LinearImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        _init_front_end(self, linear, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna)


class barycentric(BaryCentricImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        _init_front_end(self, barycentric, ts_icol_loc, missing_val_identifier,
                        enable_fillna=enable_fillna)
