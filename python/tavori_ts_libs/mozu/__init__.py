"""Operators that publish the package's estimators and transformers, with their
hyperparameter, input and output schemas, to the operator-combinator library `mozu`."""
