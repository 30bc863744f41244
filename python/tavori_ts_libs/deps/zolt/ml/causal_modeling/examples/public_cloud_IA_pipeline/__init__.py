"""Public cloud ia pipeline (deps.zolt.ml.causal_modeling.examples)."""
