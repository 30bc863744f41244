"""Errors keep the type their operation raises: flows, the asset registry,
matchers, the Hawkes views, the flat-window operator and the label query
strategy.  A clearer message comes in a class that also derives from the
library's own error where the library added one."""
import uuid

import numpy as np
import pytest

from tavori_ts_libs.deps.klav.label_querying.label_query_loop import LabelOracle, LabelQueryStrategy
from tavori_ts_libs.deps.quelby_core.beta.catalog import CommitRecord
from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry, BrokenHistoryError
from tavori_ts_libs.deps.quelby_core.data_model.streams.record_flow import RecordFlow
from tavori_ts_libs.deps.zolt.exceptions import TSError
from tavori_ts_libs.deps.zolt.functions import matchers
from tavori_ts_libs.mozu.flat_window_ensembler import _FlatWindowEnsemblerImpl

H, P, Q = uuid.uuid4(), uuid.uuid4(), uuid.uuid4()


def looped_history():
    """H's parent is P, P's is Q and Q's is P again, all under one name."""
    def commit(own, parent):
        return CommitRecord(repo_path="p", name="m", kind="block", feature="f", algorithm="a", module_id="i",
                            languages=[], library_version="1", uuid=own, parent_uuid=parent)
    commits = [commit(H, P), commit(P, Q), commit(Q, P)]
    return AssetRegistry._build_model_histories({c.uuid: c for c in commits})


def trigger_chart(**change):
    from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkes_views
    args = dict(n=3, qself=np.full(5, 0.1), qhist=np.full((5, 3), 0.2), timestamps=np.arange(5.0),
                event_types=np.array(list("abcde")))
    return sparse_hawkes_views.show_causal_triggers_of(**{**args, **change})


def model_figures(result):
    from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import sparse_hawkes_views
    return sparse_hawkes_views.show_model(result)


class _Classifier:
    def predict_proba(self, X):
        p = np.linspace(0.0, 1.0, len(X))
        return np.column_stack([1 - p, p])


def new_labels(labeled_ix):
    X = np.zeros((6, 2))
    strategy = LabelQueryStrategy(LabelOracle(X, np.zeros(6)), default_step_size=2)
    return strategy.get_new_labels(_Classifier(), X, labeled_ix)


# call, exception type, message fragment, check of the exception
CASES = [
    pytest.param(lambda: RecordFlow.from_iterable([1]).train_test_split(1.5), AssertionError,
                 r"Test split must be in \[0, 1\], got 1.5", lambda e: isinstance(e, ValueError),
                 id="flow-split-above-1"),
    pytest.param(looped_history, KeyError, "parents of .* loop back to %s" % P,
                 lambda e: e.args == (P,) and isinstance(e, BrokenHistoryError), id="registry-parent-loop"),
    pytest.param(lambda: matchers.subseq(0.5, 1), AttributeError, "matcher_threshold must be a str",
                 None, id="matcher-kind-int"),
    pytest.param(lambda: matchers.subset(0.5, b"ps"), Exception, "^must be one of ps, pm, ms$",
                 None, id="matcher-kind-bytes"),
    pytest.param(lambda: trigger_chart(qhist=np.full(5, 0.2)), IndexError, "qhist must be a 2-D array",
                 lambda e: isinstance(e, TSError), id="trigger-chart-1d-qhist"),
    pytest.param(lambda: trigger_chart(timestamps=list(range(5))), TypeError,
                 "only integer scalar arrays", None, id="trigger-chart-list-times"),
    pytest.param(lambda: trigger_chart(event_types=list("abcde")), TypeError,
                 "only integer scalar arrays", None, id="trigger-chart-list-types"),
    pytest.param(lambda: model_figures([1, 2]), TSError, "^event_list or learned_params not found$", None,
                 id="model-figures-list"),
    pytest.param(lambda: model_figures(None), TypeError, "not iterable", None, id="model-figures-None"),
    # no regressor bound yet (the operator binds None): the final step is no ensembling regressor
    pytest.param(lambda: _FlatWindowEnsemblerImpl([0], [0], 3, 1, store_lookback_history=True).predict_proba(),
                 Exception, "TAVORITSLIBS0053E", None, id="operator-intervals-unfitted"),
    pytest.param(lambda: new_labels(np.zeros(6)), TypeError, "labeled_ix must be a boolean mask", None,
                 id="label-query-float-mask"),
]


@pytest.mark.parametrize("call, error, fragment, check", CASES)
def test_error_type_as_the_operation_raises_it(call, error, fragment, check):
    with pytest.raises(error, match=fragment) as info:
        call()
    assert check is None or check(info.value)

