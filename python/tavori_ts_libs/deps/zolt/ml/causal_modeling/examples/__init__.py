"""Examples (deps.zolt.ml.causal_modeling)."""
