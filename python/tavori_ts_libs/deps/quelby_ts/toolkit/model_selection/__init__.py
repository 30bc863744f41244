"""Model selection (deps.quelby_ts.toolkit)."""
