"""Joint optimizers (klav)."""
