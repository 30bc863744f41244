"""The host entry to the engine's TF-IDF model (term frequency and inverse document frequency)."""


def fit(data_mts, label_mts, anchor, left_delta, right_delta, keys, with_replacement):
    """Fits TF-IDF weights over the segments of ``data_mts`` around the anchor points.

    Parameters
    ----------
    data_mts : MultiTimeSeries
        The data multi-series (string series by key); its context is the
        context of the whole call.
    label_mts : MultiTimeSeries
        The label multi-series; each tick whose value meets ``anchor`` cuts a
        segment.
    anchor : callable or engine boolean expression
        The condition that marks anchor points.
    left_delta, right_delta : int
        Extent of a segment before and after its anchor point; whole numbers
        of any numeric kind (2.0, ``Decimal("2")``) are taken.
    keys : sequence of str
        The data series to use (all of them when empty).
    with_replacement : bool
        Whether an observation may count in more than one segment.

    Returns
    -------
    TFIDF
    """
    from tavori_ts_libs.utils.arguments import whole_number_value
    tsc = data_mts._tsc
    try:
        callable_anchor = hasattr(anchor, "__call__")
    except Exception:
        callable_anchor = False
    if callable_anchor:
        j_filter = tsc.java_bridge.java_implementations.FilterFunction(anchor)
    else:
        j_filter = tsc.packages.series_prep.transforms.utils.python.Expressions.toFilterFunction(anchor)
    j_keys = tsc.java_bridge.convert_to_primitive_java_array(keys, str)
    engine_fit = tsc.packages.series_prep.ml.tfidf.TFIDF.fit
    j_tfidf = engine_fit(data_mts._j_mts, label_mts._j_mts, j_filter, whole_number_value(left_delta, left_delta),
                         whole_number_value(right_delta, right_delta), j_keys, with_replacement)
    from tavori_ts_libs.deps.zolt.data_structures.ml.TFIDF import TFIDF
    return TFIDF(tsc, j_tfidf)
