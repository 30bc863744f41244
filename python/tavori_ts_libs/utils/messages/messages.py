"""Minimal local implementation of the library's message catalogue."""

import string

__all__ = ["MESSAGES", "Messages"]

# Catalogue id -> English template.  Templates number their arguments ({0},
# {1}, ...) in the order the callers pass them; no template uses a format spec,
# literal braces or a percent sign (some texts go through %-formatting later).
MESSAGES = {
    # Saved pipelines and hold-out splitting.
    "TAVORITSLIBS0001E": "TAVORITSLIBS0001E: Could not read the saved pipeline from the file {0}.",
    "TAVORITSLIBS0002E": "TAVORITSLIBS0002E: The file {0} holds no pipeline.",
    "TAVORITSLIBS0003E": "TAVORITSLIBS0003E: The path {0} does not exist or is not a regular file.",
    "TAVORITSLIBS0018E": (
        "TAVORITSLIBS0018E: The test size {0} is larger than the number of rows {1}."
    ),
    "TAVORITSLIBS0001W": (
        "TAVORITSLIBS0001W: The training part holds fewer rows than the test part."
    ),
    # Forecasting engine wrappers.
    "TAVORITSLIBS0004E": (
        "TAVORITSLIBS0004E: Unknown forecasting algorithm; use one of hw, arima, arma, "
        "bats, autoforecaster, arimax, arimax_palr, arimax_rsar, arimax_rar or arimax_dmlr."
    ),
    "TAVORITSLIBS0005E": (
        "TAVORITSLIBS0005E: The time stamp column position {0} lies outside the columns of the data."
    ),
    "TAVORITSLIBS0006E": (
        "TAVORITSLIBS0006E: {0} value columns were given, but the model forecasts {1} targets."
    ),
    "TAVORITSLIBS0007E": (
        "TAVORITSLIBS0007E: The log transform cannot take values below -2; "
        "the transformed data holds missing values."
    ),
    "TAVORITSLIBS0056E": (
        "TAVORITSLIBS0056E: The forecaster is not fitted yet; call fit before predicting."
    ),
    "TAVORITSLIBS0086E": (
        "TAVORITSLIBS0086E: The look-back window must be the text 'auto' or an integer."
    ),
    # Windowed regressors and prediction types.
    "TAVORITSLIBS0011E": (
        "TAVORITSLIBS0011E: The prediction type {0} is not supported by this estimator."
    ),
    "TAVORITSLIBS0012E": "TAVORITSLIBS0012E: Rowwise prediction needs data X; none was given.",
    "TAVORITSLIBS0013E": (
        "TAVORITSLIBS0013E: Row-mean-centred rowwise prediction needs a fitted pipeline "
        "that holds the final model alone."
    ),
    "TAVORITSLIBS0058E": (
        "TAVORITSLIBS0058E: A time column is not supported here; time_column must be -1."
    ),
    "TAVORITSLIBS0090E": "TAVORITSLIBS0090E: supporting_features must be a NumPy array.",
    "TAVORITSLIBS0008W": (
        "TAVORITSLIBS0008W: supporting_features must have {0} rows (the prediction horizon) "
        "and {1} columns (the exogenous columns); they are ignored."
    ),
    # Lag windows and flatteners.
    "TAVORITSLIBS0027E": "TAVORITSLIBS0027E: feature_col_index must be given; it is None.",
    "TAVORITSLIBS0028E": "TAVORITSLIBS0028E: target_col_index must be given; it is None.",
    "TAVORITSLIBS0029E": (
        "TAVORITSLIBS0029E: Not enough rows for one window: lookback_win {0} and "
        "pred_win {1} need more than the {2} rows given."
    ),
    "TAVORITSLIBS0030E": (
        "TAVORITSLIBS0030E: The look-back window must be greater than {0}."
    ),
    "TAVORITSLIBS0031E": (
        "TAVORITSLIBS0031E: The prediction window must be greater than {0}."
    ),
    "TAVORITSLIBS0032E": (
        "TAVORITSLIBS0032E: The data has a different number of columns than the data seen by fit."
    ),
    "TAVORITSLIBS0033E": (
        "TAVORITSLIBS0033E: The look-back window {0} is not supported; use a value "
        "greater than 0, or -1 or less for the flat form."
    ),
    "TAVORITSLIBS0034E": (
        "TAVORITSLIBS0034E: n_intervals {0} is not supported; use 'sqrt', 'log' or a "
        "fraction greater than 0 and at most 1."
    ),
    "TAVORITSLIBS0035E": (
        "TAVORITSLIBS0035E: feature_col_index and target_col_index must hold the same "
        "columns in the same order."
    ),
    # Regressor factory and ensembling.
    "TAVORITSLIBS0036E": (
        "TAVORITSLIBS0036E: Unknown regressor kind {0}; use AutoRegressor or AutoEnsemble."
    ),
    "TAVORITSLIBS0037E": (
        "TAVORITSLIBS0037E: Unknown dag_granularity; use one of the named search stage sets."
    ),
    "TAVORITSLIBS0052E": (
        "TAVORITSLIBS0052E: Prediction intervals could not be computed; they need an "
        "ensemble of more than one model."
    ),
    "TAVORITSLIBS0053E": (
        "TAVORITSLIBS0053E: Prediction intervals need an ensembling regressor as the final step."
    ),
    # Windowed estimator pipelines.
    "TAVORITSLIBS0042E": "TAVORITSLIBS0042E: Unknown data transformation scheme.",
    "TAVORITSLIBS0043E": (
        "TAVORITSLIBS0043E: The pipeline steps hold no transformer step before the final estimator."
    ),
    "TAVORITSLIBS0044E": "TAVORITSLIBS0044E: The last pipeline step is not an estimator.",
    "TAVORITSLIBS0045E": (
        "TAVORITSLIBS0045E: No look-back history is stored; store_lookback_history is off."
    ),
    "TAVORITSLIBS0046E": "TAVORITSLIBS0046E: The prediction type {0} is not supported.",
    "TAVORITSLIBS0047E": (
        "TAVORITSLIBS0047E: A forecast needs at least {0} rows of look-back data, "
        "but only {1} rows are available."
    ),
    "TAVORITSLIBS0048E": (
        "TAVORITSLIBS0048E: Recursive multi-step prediction needs exactly {0} rows, "
        "but {1} rows were given."
    ),
    "TAVORITSLIBS0049E": "TAVORITSLIBS0049E: Recursive multi-step prediction needs pred_win 1.",
    "TAVORITSLIBS0050E": (
        "TAVORITSLIBS0050E: Recursive prediction over several steps needs the same "
        "feature and target columns."
    ),
    "TAVORITSLIBS0051E": (
        "TAVORITSLIBS0051E: Multi-step sliding-window prediction needs a look-back window "
        "greater than 0 and multistep_prediction_strategy 'recursive' or 'multioutput'."
    ),
    "TAVORITSLIBS0055E": "TAVORITSLIBS0055E: Prediction failed: {0}",
    "TAVORITSLIBS0067E": "TAVORITSLIBS0067E: The input data holds missing values (NaN).",
    # Imputer selection.
    "TAVORITSLIBS0059E": (
        "TAVORITSLIBS0059E: No imputer has been chosen yet; call transform with data first."
    ),
    "TAVORITSLIBS0063E": (
        "TAVORITSLIBS0063E: No performance scores are available yet; call fit or transform first."
    ),
    # Input data validation.
    "TAVORITSLIBS0068E": (
        "TAVORITSLIBS0068E: The learning type must be {0}, but {1} was given."
    ),
    "TAVORITSLIBS0069E": "TAVORITSLIBS0069E: No input data was given.",
    "TAVORITSLIBS0070E": (
        "TAVORITSLIBS0070E: The user holdout data has {0} rows; it must hold at least one "
        "row (the training data has {1} rows)."
    ),
    "TAVORITSLIBS0071E": (
        "TAVORITSLIBS0071E: The time stamps of column {0}{1} do not advance: the mean gap "
        "between consecutive time stamps is 0."
    ),
    "TAVORITSLIBS0072E": (
        "TAVORITSLIBS0072E: No usable {0} column was found among {1}."
    ),
    "TAVORITSLIBS0073E": (
        "TAVORITSLIBS0073E: Could not convert the {0} column {1} to numbers: {2}"
    ),
    "TAVORITSLIBS0074E": (
        "TAVORITSLIBS0074E: The time stamp column {0} is also given as a {1} column."
    ),
    "TAVORITSLIBS0075E": "TAVORITSLIBS0075E: The time stamp column holds repeated time stamps.",
    "TAVORITSLIBS0076E": (
        "TAVORITSLIBS0076E: The time stamp column {0} holds the value {1}, which is not a "
        "recognised date or time."
    ),
    "TAVORITSLIBS0077E": (
        "TAVORITSLIBS0077E: The time stamp column{0} must hold numbers, text or date-times."
    ),
    "TAVORITSLIBS0081E": (
        "TAVORITSLIBS0081E: The user holdout data has {0} columns, but the training data has {1}."
    ),
    "TAVORITSLIBS0082E": (
        "TAVORITSLIBS0082E: The user holdout data columns {0} differ from the training "
        "data columns {1}."
    ),
    "TAVORITSLIBS0084E": (
        "TAVORITSLIBS0084E: Forecasting needs at least {0} rows of training data."
    ),
    "TAVORITSLIBS0087E": (
        "TAVORITSLIBS0087E: The user holdout data starts before the last time stamp of the "
        "training data."
    ),
    "TAVORITSLIBS0091E": "TAVORITSLIBS0091E: The column {0} holds missing values.",
    "TAVORITSLIBS0092E": (
        "TAVORITSLIBS0092E: No {0} columns were given; at least one {1} column is required."
    ),
    "TAVORITSLIBS0093E": (
        "TAVORITSLIBS0093E: Too many {0} columns: this size class allows at most {1}."
    ),
    "TAVORITSLIBS0094E": (
        "TAVORITSLIBS0094E: User holdout data is not supported for anomaly prediction."
    ),
    "TAVORITSLIBS0095E": "TAVORITSLIBS0095E: The holdout size {0} must be greater than 0.",
    "TAVORITSLIBS0096E": (
        "TAVORITSLIBS0096E: Anomaly prediction needs at least {0} rows of data."
    ),
    "TAVORITSLIBS0097E": (
        "TAVORITSLIBS0097E: The holdout size {0} is below the minimum of {1} rows."
    ),
    "TAVORITSLIBS0098E": (
        "TAVORITSLIBS0098E: The holdout ratio {0} gives fewer holdout rows than the "
        "minimum; use a ratio of at least {1}."
    ),
    "TAVORITSLIBS0101E": (
        "TAVORITSLIBS0101E: The holdout size {0} is larger than the maximum of {1} rows "
        "(a share of {2} of the data)."
    ),
    "TAVORITSLIBS0102E": (
        "TAVORITSLIBS0102E: The holdout ratio {0} is larger than the maximum ratio {1}."
    ),
    "TAVORITSLIBS0103E": (
        "TAVORITSLIBS0103E: The size class {0} is not supported; use one of {1}."
    ),
    "TAVORITSLIBS00104E": (
        "TAVORITSLIBS00104E: No usable {0} column was found among {1}; exactly one is required."
    ),
    "TAVORITSLIBS0004W": (
        "TAVORITSLIBS0004W: The time stamps{0} are irregularly spaced: their gaps vary by "
        "more than a fifth of the mean gap."
    ),
    "TAVORITSLIBS0005W": (
        "TAVORITSLIBS0005W: The data has more rows than this size class allows; only the "
        "last {0} rows are used."
    ),
    "TAVORITSLIBS0006W": (
        "TAVORITSLIBS0006W: The user holdout data was larger than the largest holdout share "
        "({0}) and was shortened."
    ),
    "TAVORITSLIBS0007W": (
        "TAVORITSLIBS0007W: The training data has few rows; forecasts may be unreliable."
    ),
    "TAVORITSLIBS0012W": (
        "TAVORITSLIBS0012W: The holdout size {0} is larger than the maximum of {1} rows; "
        "{2} rows are used."
    ),
    "TAVORITSLIBS0013W": (
        "TAVORITSLIBS0013W: The holdout ratio {0} is larger than the maximum ratio {1}; "
        "a ratio of {2} is used."
    ),
    "TAVORITSLIBS0016W": (
        "TAVORITSLIBS0016W: The column {0} is not a column of the data and is ignored."
    ),
}

_UNKNOWN = "Unknown message id {0}; arguments: {1}"
_MISSING = "<missing>"
_FORMATTER = string.Formatter()


def _text(value):
    """Text form of one message argument; never raises."""
    try:
        return str(value)
    except Exception:  # a broken __str__ must not hide the message itself
        try:
            return repr(value)
        except Exception:
            return "<{0} object>".format(type(value).__name__)


def _fill(template, texts):
    """Put ``texts`` into the numbered fields of ``template``.

    Fields without a matching argument show ``<missing>``; arguments beyond
    the highest field are appended in parentheses.
    """
    parts = []
    highest = -1
    for literal, field, _spec, _conversion in _FORMATTER.parse(template):
        parts.append(literal)
        if field is None:
            continue
        index = int(field)
        highest = max(highest, index)
        parts.append(texts[index] if index < len(texts) else _MISSING)
    extra = texts[highest + 1:]
    if extra:
        parts.append(" (" + ", ".join(extra) + ")")
    return "".join(parts)


class Messages:
    """Catalogue of the library's error and warning texts, keyed by message id."""

    messages = MESSAGES

    @classmethod
    def get_message(cls, *args, message_id=None):
        """Return the text of a catalogue message.

        Parameters
        ----------
        *args
            Values put into the message, in order; each is shown in its text form.
            Missing values show as ``<missing>``, surplus ones are appended.
        message_id : str
            Catalogue id, for example ``"TAVORITSLIBS0029E"``.

        Returns
        -------
        str
            The message text, which starts with the id.  An id that is not in the
            catalogue gives a text saying so, with the arguments listed; nothing
            is raised.
        """
        texts = [_text(arg) for arg in args]
        template = cls.messages.get(message_id) if isinstance(message_id, str) else None
        if template is None:
            return _UNKNOWN.format(_text(message_id), "(" + ", ".join(texts) + ")")
        return _fill(template, texts)
