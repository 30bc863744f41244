import pytest

from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.utils import series_prep
from tavori_ts_libs.klav.estimators.utils.series_prep import prepare_regressor
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag
from tavori_ts_libs.utils.messages.messages import Messages

ENSEMBLE_KEYS = {"n_leaders_for_ensemble", "n_estimators_for_pred_interval",
                 "max_samples_for_pred_interval", "ensemble_type"}
LISTS = {"tiny": "tiny_reg_dag", "regression_chain_flat": "regression_chain_flat_dag",
         "regression_chain_tiny": "regression_chain_tiny_dag", "MIMO_flat": "mimo_flat_dag",
         "MINO_complete_flat": "complete_mino_flat_dag", "xgboost": "xgb_dag", "lgbm": "lgbm_dag"}
GETTERS = {"multioutput_tiny": "get_multi_output_tiny_dag",
           "multioutput_flat": "get_multi_output_flat_dag",
           "optimised_multioutput_flat": "get_optimised_multi_output_flat_dag",
           "multi_xgboost": "get_xgboost_multi_dag", "multi_lgbm": "get_lgbm_multi_dag"}


@pytest.fixture
def built(monkeypatch):
    """Replaces both regressor classes by recorders of their keywords."""
    records = []

    def recorder(kind):
        def build(*args, **kwargs):
            assert not args
            records.append((kind, kwargs))
            return (kind, kwargs)
        return build
    monkeypatch.setattr(series_prep, "AutoRegression", recorder("AutoRegression"))
    monkeypatch.setattr(series_prep, "BlendRegressor", recorder("BlendRegressor"))
    return records


@pytest.mark.parametrize("granularity, name", LISTS.items())
def test_list_granularities_pass_the_very_stage_list(built, granularity, name):
    prepare_regressor(granularity, 60, 5, "AutoEnsemble")
    assert built[0][1]["stages"] is getattr(regression_dag, name)


@pytest.mark.parametrize("granularity, name", GETTERS.items())
@pytest.mark.parametrize("n_jobs, received", [(0, 1), (-1, -1), (3, 3)])
def test_getter_granularities_call_the_builder_with_the_job_count(
        built, monkeypatch, granularity, name, n_jobs, received):
    calls = []
    monkeypatch.setattr(regression_dag, name, lambda *a: calls.append(a) or ["stages"])
    prepare_regressor(granularity, 60, 5, "AutoRegressor", n_jobs=n_jobs)
    assert calls == [(received,)] and built[0][1]["stages"] == ["stages"]


def test_flat_calls_its_builder_without_argument(built, monkeypatch):
    calls = []
    monkeypatch.setattr(regression_dag, "get_flat_dag", lambda *a: calls.append(a) or ["flat"])
    prepare_regressor("flat", 60, 5, "AutoEnsemble", n_jobs=7)
    assert calls == [()] and built[0][1]["stages"] == ["flat"]


def test_auto_regressor_gets_the_search_options_only(built):
    result = prepare_regressor("tiny", 60, 5, "AutoRegressor", n_leaders_for_ensemble=4,
                               ensemble_type="stacked")
    assert result == ("AutoRegressor", built[0])
    assert built[0] == ("AutoRegression", {
        "stages": regression_dag.tiny_reg_dag, "total_execution_time": 60,
        "execution_time_per_pipeline": 5, "execution_platform": "spark_node_random_search"})


def test_default_granularity_ensemble_gets_no_stages(built):
    prepare_regressor("default", 60, 5, "AutoEnsemble")
    assert built[0] == ("BlendRegressor", {
        "total_execution_time": 60, "execution_time_per_pipeline": 5,
        "execution_platform": "spark_node_random_search", "n_leaders_for_ensemble": 1,
        "n_estimators_for_pred_interval": 5, "max_samples_for_pred_interval": 1.0,
        "ensemble_type": "voting"})


def test_real_classes_are_built():
    name, regressor = prepare_regressor("tiny", 1, 1, "AutoEnsemble", n_leaders_for_ensemble=3)
    assert name == "AutoEnsemble" and isinstance(regressor, BlendRegressor)
    assert regressor.stages is regression_dag.tiny_reg_dag
    assert regressor.auto_regression.stages is regression_dag.tiny_reg_dag
    assert regressor.n_leaders_for_ensemble == 3
    name, regressor = prepare_regressor("default", 1, 1, "AutoRegressor")
    assert isinstance(regressor, AutoRegression) and regressor.stages is None


@pytest.mark.parametrize("r_type, granularity, message", [
    ("autoensemble", "tiny", Messages.get_message("autoensemble", message_id="TAVORITSLIBS0036E")),
    ("Other", "nothing", Messages.get_message("Other", message_id="TAVORITSLIBS0036E")),
    ("AutoEnsemble", None, Messages.get_message(message_id="TAVORITSLIBS0037E")),
    ("AutoRegressor", "Default", Messages.get_message(message_id="TAVORITSLIBS0037E")),
])
def test_unknown_kinds_and_granularities_raise_catalogue_errors(built, r_type, granularity,
                                                                message):
    with pytest.raises(Exception) as err:
        prepare_regressor(granularity, 60, 5, r_type)
    assert type(err.value) is Exception and str(err.value) == message
    assert built == []


def test_a_missing_builder_fails_only_when_asked_for(built, monkeypatch):
    monkeypatch.delattr(regression_dag, "get_lgbm_multi_dag")
    prepare_regressor("tiny", 60, 5, "AutoEnsemble")
    with pytest.raises(ImportError):
        prepare_regressor("multi_lgbm", 60, 5, "AutoEnsemble")
