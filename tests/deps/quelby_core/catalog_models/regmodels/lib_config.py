"""Library settings of the test models."""
library_version = "0.3.1"
