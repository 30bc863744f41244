"""Operators of the operator-combinator library: the base and ``make_operator``."""
from sklearn.exceptions import NotFittedError

from mozu.schemas import check_schema, validate, with_defaults


class Operator:
    """Base of every operator: a named pipeline step that carries hyperparameters.

    Hyperparameters given to the constructor are kept in a mapping and can be
    read as attributes of the operator (``op.target_columns``).

    Parameters
    ----------
    name : str, optional
        Display name; the class name when not given.
    **hyperparams
        The operator's hyperparameter settings.
    """

    def __init__(self, name=None, **hyperparams):
        self._name = type(self).__name__ if name is None else name
        self._hyperparams = dict(hyperparams)

    def name(self):
        """Return the operator's display name."""
        return self._name

    def hyperparams(self):
        """Return a copy of the hyperparameter settings."""
        return dict(self._hyperparams)

    def __getattr__(self, attr):
        # Reached only when ordinary lookup fails; dunder lookups (pickle, copy)
        # must fail normally, also before _hyperparams exists.
        if not attr.startswith("__"):
            hyperparams = self.__dict__.get("_hyperparams", {})
            if attr in hyperparams:
                return hyperparams[attr]
        raise AttributeError(f"{type(self).__name__} has no attribute {attr!r}")

    def __repr__(self):
        settings = ", ".join(f"{k}={v!r}" for k, v in self._hyperparams.items())
        return f"{self._name}({settings})"


class IndividualOp(Operator):
    """An operator made by ``make_operator``: an implementation class and its schemas.

    The operator that ``make_operator`` returns holds no settings; calling
    it with hyperparameters gives a new operator holding them, once they pass
    the "hyperparams" schema (defaults filled in first, so "required" names
    may come from defaults).  ``fit`` checks its arguments against
    "input_fit", builds the implementation from the given hyperparameters
    (the implementation's own defaults hold for the rest), trains it and
    returns the operator; ``predict``, ``predict_proba``, ``transform``,
    ``anomaly_score`` and ``decision_function`` check their arguments against
    "input_<method>" and the result against "output_<method>" when the schemas
    describe them, and hand over to the trained implementation.

    Parameters
    ----------
    impl : type
        The implementation class.
    schemas : dict
        Combined schemas: "properties" holds "hyperparams" and the method
        schemas.
    name : str
        Display name.
    **hyperparams
        The settings given.
    """

    def __init__(self, impl, schemas, name, **hyperparams):
        super().__init__(name=name, **hyperparams)
        self._impl_class = impl
        self._schemas = schemas
        self._impl = None

    def __call__(self, **hyperparams):
        """A new operator with these hyperparameters, checked against the schema.

        Raises
        ------
        mozu.schemas.ValidationError
            Naming the hyperparameter at fault.
        """
        self._check_hyperparams(hyperparams)
        op = IndividualOp(self._impl_class, self._schemas, self._name, **hyperparams)
        op.__doc__ = self.__doc__
        return op

    def _check_hyperparams(self, hyperparams):
        schema = self._schemas.get("properties", {}).get("hyperparams")
        if schema is not None:
            validate(schema, with_defaults(schema, hyperparams), f"hyperparameters of {self._name}")

    def impl_class(self):
        """The implementation class."""
        return self._impl_class

    def schemas(self):
        """The combined schemas (the very dictionary given to ``make_operator``)."""
        return self._schemas

    def hyperparams_all(self):
        """The settings given, with the schema defaults of the others."""
        schema = self._schemas.get("properties", {}).get("hyperparams", {})
        return with_defaults(schema, self._hyperparams)

    def impl(self):
        """The trained implementation object, or None before ``fit``."""
        return self._impl

    def _check(self, key, value, what):
        schema = self._schemas.get("properties", {}).get(key)
        if schema is not None:
            validate(schema, value, f"{what} of {self._name}")

    def fit(self, X, y=None, **fit_params):
        """Train a new implementation object on ``X`` (and ``y``); returns the operator.

        ``y`` counts as given when it is not None.
        """
        self._check_hyperparams(self._hyperparams)  # also when fitted without being called first
        arguments = {"X": X, **({} if y is None else {"y": y}), **fit_params}
        self._check("input_fit", arguments, "arguments of fit")
        impl = self._impl_class(**self._hyperparams)
        impl.fit(X, y, **fit_params)
        self._impl = impl
        return self

    def _forward(self, method, arguments, *args, **kwargs):
        if self._impl is None:
            raise NotFittedError(f"{self._name} must be fitted before {method}")
        self._check("input_" + method, arguments, f"arguments of {method}")
        result = getattr(self._impl, method)(*args, **kwargs)
        self._check("output_" + method, result, f"result of {method}")
        return result

    def predict(self, X=None, **predict_params):
        """Predictions of the trained implementation for ``X``."""
        return self._forward("predict", {"X": X, **predict_params}, X, **predict_params)

    def predict_proba(self, X=None):
        """``predict_proba`` of the trained implementation for ``X``."""
        return self._forward("predict_proba", {"X": X}, X)

    def transform(self, X, y=None):
        """``transform`` of the trained implementation."""
        return self._forward("transform", {"X": X, **({} if y is None else {"y": y})}, X, y)

    def anomaly_score(self, X, y=None):
        """``anomaly_score`` of the trained implementation."""
        return self._forward("anomaly_score", {"X": X, **({} if y is None else {"y": y})}, X, y)

    def decision_function(self, X):
        """``decision_function`` of the trained implementation."""
        return self._forward("decision_function", {"X": X}, X)


def _operator_name(impl):
    name = impl.__name__
    if name.startswith("_") and name.endswith("Impl") and len(name) > len("_Impl"):
        name = name[1:-len("Impl")]
    return name


def make_operator(impl, schemas=None, name=None):
    """An operator for the implementation class ``impl`` described by ``schemas``.

    Parameters
    ----------
    impl : type
        Implementation class: its constructor takes the hyperparameters as
        keywords; ``fit`` and the other methods do the work.
    schemas : dict, optional
        Combined schemas (draft 4 with the library's keywords); "properties"
        may hold "hyperparams", "input_fit" and "input_<method>" /
        "output_<method>" pairs.
    name : str, optional
        Display name; by default the class name, with a leading "_" and a
        trailing "Impl" dropped.

    Returns
    -------
    IndividualOp
        The operator without settings; call it with hyperparameters.

    Raises
    ------
    mozu.schemas.SchemaError
        For schemas that are not draft 4 or use an unknown keyword.
    """
    schemas = {} if schemas is None else schemas
    check_schema(schemas)
    return IndividualOp(impl, schemas, _operator_name(impl) if name is None else name)
