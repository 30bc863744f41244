"""Why an engine forecaster's training made no model for a target, as recorded and told."""


# Why a multiplicative Holt-Winters start made no model when every training
# size gave a model.
_IMPLAUSIBLE_START = ("at every training size tried, its forecast of the last training value was implausible "
                      "(a symmetric percentage error of 90 or more)")


def _no_model_reason(model):
    """Why an engine model made no model, as it tells (a stand-in may not)."""
    return getattr(model, "no_model_reason", "") or "it did not initialise"


def _training_reasons(estimator):
    """Why targets' models made none, as recorded during a training, by target position (a new dict
    when there is none)."""
    reasons = getattr(estimator, "_no_model_reasons", None)
    if reasons is None:
        reasons = estimator._no_model_reasons = {}
    return reasons


def _no_model_text(reasons):
    """The text that fit made no model, and why, per target column."""
    return "fit made no model for " + "; ".join(
        f"target column {column}: {reason}" for column, reason in reasons.items()) + "."
