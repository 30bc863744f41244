"""Small graph recorder standing in for TensorFlow's version-1 graph interface.

Used only when TensorFlow is not installed.  It records the operations a
graph builder creates (names under name scopes, static shapes, element types
and graph collections) and can evaluate a recorded graph with NumPy through
`Session.run`, so graph-building code can be built and checked without
TensorFlow.  `_gradients` differentiates recorded scalars with respect to
variables (reverse mode, for the operations recorded here), which is what the
`tflearn` stand-in trains with; variables keep their current value in
``op.value``.  The module is reachable only as `tavori_ts_libs._compat.tf_v1`,
never as `tensorflow`.
"""
import contextlib
import sys
import types

import numpy as np


class DType:
    """An element type with its NumPy counterpart."""

    def __init__(self, name):
        self.name = name
        self.as_numpy_dtype = np.dtype(name).type

    def __repr__(self):
        return "tf.%s" % self.name


float32 = DType("float32")
float64 = DType("float64")
int32 = DType("int32")


class Dimension:
    """One extent of a static shape; `value` is an int or None when unknown."""

    def __init__(self, value):
        self.value = None if value is None else int(value)

    def __eq__(self, other):
        other = other.value if isinstance(other, Dimension) else other
        return self.value == other

    def __hash__(self):
        return hash(self.value)

    def __repr__(self):
        return "Dimension(%s)" % self.value


class TensorShape:
    """Static shape of a tensor; indexing gives `Dimension` objects."""

    def __init__(self, dims):
        self.dims = [d if isinstance(d, Dimension) else Dimension(d) for d in dims]

    @property
    def ndims(self):
        return len(self.dims)

    def as_list(self):
        return [d.value for d in self.dims]

    def __len__(self):
        return len(self.dims)

    def __iter__(self):
        return iter(self.dims)

    def __getitem__(self, index):
        return self.dims[index]

    def __eq__(self, other):
        other = other.as_list() if isinstance(other, TensorShape) else list(other)
        return self.as_list() == other

    def __repr__(self):
        return "TensorShape(%s)" % self.as_list()


class GraphKeys:
    """Names of the standard graph collections."""

    INPUTS = "inputs"
    TARGETS = "targets"
    TRAIN_OPS = "trainops"
    GLOBAL_VARIABLES = "variables"
    TRAINABLE_VARIABLES = "trainable_variables"
    REGULARIZATION_LOSSES = "regularization_losses"
    LOSSES = "losses"


class Operation:
    """One recorded operation: its type, unique name, inputs and attributes."""

    def __init__(self, graph, op_type, name, inputs, compute, attrs):
        self.graph = graph
        self.type = op_type
        self.name = name
        self.inputs = list(inputs)
        self.attrs = dict(attrs)
        self._compute = compute
        self.outputs = []


class Tensor:
    """The output of an operation, with a static shape and an element type."""

    def __init__(self, op, shape, dtype):
        self.op = op
        self.shape = TensorShape(shape)
        self.dtype = dtype
        self.graph = op.graph
        self.name = "%s:0" % op.name

    def get_shape(self):
        return self.shape

    def __repr__(self):
        return "<Tensor %r shape=%s dtype=%s>" % (self.name, self.shape.as_list(), self.dtype.name)

    def _binary(self, other, op_type, func, reverse=False):
        other = other if isinstance(other, Tensor) else constant(other)
        left, right = (other, self) if reverse else (self, other)
        shape = _broadcast_shape(left.shape.as_list(), right.shape.as_list())
        return _make_op(op_type, [left, right], shape, self.dtype, func)

    def __add__(self, other):
        return self._binary(other, "AddV2", np.add)

    def __radd__(self, other):
        return self._binary(other, "AddV2", np.add, reverse=True)

    def __sub__(self, other):
        return self._binary(other, "Sub", np.subtract)

    def __rsub__(self, other):
        return self._binary(other, "Sub", np.subtract, reverse=True)

    def __mul__(self, other):
        return self._binary(other, "Mul", np.multiply)

    def __rmul__(self, other):
        return self._binary(other, "Mul", np.multiply, reverse=True)

    def __truediv__(self, other):
        return self._binary(other, "truediv", np.true_divide)

    def __rtruediv__(self, other):
        return self._binary(other, "truediv", np.true_divide, reverse=True)

    def __neg__(self):
        return _make_op("Neg", [self], self.shape.as_list(), self.dtype, np.negative)


def _broadcast_shape(left, right):
    """NumPy broadcasting of two static shapes whose extents may be None."""
    out = []
    for i in range(1, max(len(left), len(right)) + 1):
        a = left[-i] if i <= len(left) else 1
        b = right[-i] if i <= len(right) else 1
        if a == 1:
            out.append(b)
        elif b == 1 or b is None or a == b:
            out.append(a)
        elif a is None:
            out.append(b)
        else:
            raise ValueError("Dimensions must be equal, but are %d and %d" % (a, b))
    return out[::-1]


class Graph:
    """A recorded graph: operations by unique name and named collections."""

    def __init__(self):
        self._ops = {}
        self._order = []
        self._names = set()
        self._collections = {}
        self._scopes = []

    @contextlib.contextmanager
    def as_default(self):
        _DEFAULT_GRAPHS.append(self)
        try:
            yield self
        finally:
            _DEFAULT_GRAPHS.pop()

    def unique_name(self, name):
        """`name` under the open name scopes, with "_N" added when it is taken."""
        full = "/".join(self._scopes + [name])
        if full in self._names:
            i = 1
            while "%s_%d" % (full, i) in self._names:
                i += 1
            full = "%s_%d" % (full, i)
        self._names.add(full)
        return full

    def add_to_collection(self, name, value):
        self._collections.setdefault(name, []).append(value)

    def get_collection(self, name):
        return list(self._collections.get(name, []))

    def get_all_collection_keys(self):
        return list(self._collections)

    def get_operations(self):
        return [self._ops[name] for name in self._order]

    def get_operation_by_name(self, name):
        try:
            return self._ops[name]
        except KeyError:
            raise KeyError("The name %r refers to an Operation not in the graph." % name) from None

    def get_tensor_by_name(self, name):
        op_name, _, index = name.partition(":")
        if index != "0":
            raise ValueError("The name %r does not name a recorded tensor output "
                             "(expected '<op name>:0')." % name)
        return self.get_operation_by_name(op_name).outputs[0]

    def _add_op(self, op):
        self._ops[op.name] = op
        self._order.append(op.name)


_ROOT_GRAPH = Graph()
_DEFAULT_GRAPHS = []


def get_default_graph():
    return _DEFAULT_GRAPHS[-1] if _DEFAULT_GRAPHS else _ROOT_GRAPH


def reset_default_graph():
    global _ROOT_GRAPH
    _ROOT_GRAPH = Graph()


def _make_op(op_type, inputs, shape, dtype, compute, name=None, attrs=()):
    graph = get_default_graph()
    op = Operation(graph, op_type, graph.unique_name(name or op_type), inputs, compute, attrs)
    graph._add_op(op)
    out = Tensor(op, shape, dtype)
    op.outputs.append(out)
    return out


@contextlib.contextmanager
def name_scope(name):
    """Names ops created inside under ``name/``."""
    graph = get_default_graph()
    scope = graph.unique_name(name)
    saved = graph._scopes
    graph._scopes = scope.split("/")
    try:
        yield scope + "/"
    finally:
        graph._scopes = saved


def add_to_collection(name, value):
    get_default_graph().add_to_collection(name, value)


def get_collection(name):
    return get_default_graph().get_collection(name)


def _as_shape(shape):
    if shape is None:
        raise ValueError("shape: this graph recorder needs a known number of axes")
    return list(shape.as_list() if isinstance(shape, TensorShape) else shape)


def placeholder(dtype, shape=None, name=None):
    """An input tensor whose value comes from the feed of `Session.run`."""
    return _make_op("Placeholder", [], _as_shape(shape), dtype, None,
                    name=name or "Placeholder")


def constant(value, dtype=None, name=None):
    dtype = dtype or (float32 if np.asarray(value).dtype.kind == "f" else int32)
    array = np.asarray(value, dtype=dtype.as_numpy_dtype)
    return _make_op("Const", [], list(array.shape), dtype, lambda: array, name=name or "Const")


def Variable(initial_value, name=None, trainable=True):
    """A variable; its current value is ``op.value`` (set from ``initial_value``, changed by training)."""
    array = np.asarray(initial_value, dtype=np.float32)
    out = _make_op("VariableV2", [], list(array.shape), float32, None, name=name or "Variable")
    op = out.op
    op.value = array
    op._compute = lambda: op.value
    op.attrs["trainable"] = trainable
    add_to_collection(GraphKeys.GLOBAL_VARIABLES, out)
    if trainable:
        add_to_collection(GraphKeys.TRAINABLE_VARIABLES, out)
    return out


def concat(values, axis, name="concat"):
    values = list(values)
    if not values:
        raise ValueError("values: concat needs at least one tensor")
    shapes = [v.shape.as_list() for v in values]
    rank = len(shapes[0])
    ax = axis % rank
    extents = [s[ax] for s in shapes]
    shape = list(shapes[0])
    shape[ax] = None if None in extents else sum(extents)
    return _make_op("ConcatV2", values, shape, values[0].dtype,
                    lambda *arrays: np.concatenate(arrays, axis=axis), name=name,
                    attrs={"axis": axis})


def matmul(a, b, name="MatMul"):
    return _make_op("MatMul", [a, b], [a.shape.as_list()[0], b.shape.as_list()[1]], a.dtype,
                    np.matmul, name=name)


def square(x, name="Square"):
    return _make_op("Square", [x], x.shape.as_list(), x.dtype, np.square, name=name)


def reduce_mean(x, name="Mean"):
    return _make_op("Mean", [x], [], x.dtype, lambda a: np.mean(a, dtype=np.float64), name=name)


def reduce_sum(x, name="Sum"):
    return _make_op("Sum", [x], [], x.dtype, lambda a: np.sum(a, dtype=np.float64), name=name)


def _log_softmax(logits):
    shifted = logits - logits.max(axis=-1, keepdims=True)
    return shifted - np.log(np.exp(shifted).sum(axis=-1, keepdims=True))


def _softmax_cross_entropy(labels, logits):
    return -(labels * _log_softmax(logits)).sum(axis=-1)


def _softmax_cross_entropy_with_logits_v2(labels, logits, name="softmax_cross_entropy_with_logits"):
    shape = _broadcast_shape(labels.shape.as_list(), logits.shape.as_list())[:-1]
    return _make_op("SoftmaxCrossEntropyWithLogits", [labels, logits], shape, logits.dtype,
                    _softmax_cross_entropy, name=name)


def _activation(kind, x):
    funcs = {"Tanh": np.tanh, "Relu": lambda a: np.maximum(a, 0),
             "Sigmoid": lambda a: 1.0 / (1.0 + np.exp(-a))}
    return _make_op(kind, [x], x.shape.as_list(), x.dtype, funcs[kind])


nn = types.SimpleNamespace(
    softmax_cross_entropy_with_logits_v2=_softmax_cross_entropy_with_logits_v2,
    tanh=lambda x: _activation("Tanh", x),
    relu=lambda x: _activation("Relu", x),
    sigmoid=lambda x: _activation("Sigmoid", x),
)


class Session:
    """Evaluates recorded tensors with NumPy, placeholders taken from ``feed_dict``."""

    def __init__(self, graph=None):
        self.graph = graph or get_default_graph()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        pass

    def run(self, fetches, feed_dict=None):
        feeds = _feeds(self.graph, feed_dict)
        memo = {}
        if isinstance(fetches, (list, tuple)):
            return [_value(self.graph, t, feeds, memo) for t in fetches]
        return _value(self.graph, fetches, feeds, memo)


def _feeds(graph, feed_dict):
    """Fed values by placeholder name, as arrays of the placeholders' element types."""
    feeds = {}
    for key, value in (feed_dict or {}).items():
        tensor = graph.get_tensor_by_name(key) if isinstance(key, str) else key
        value = np.asarray(value, dtype=tensor.dtype.as_numpy_dtype)
        expected = tensor.shape.as_list()
        if value.ndim != len(expected) or any(e is not None and e != v for e, v in zip(expected, value.shape)):
            raise ValueError("feed_dict: cannot feed a value of shape %s for tensor %s, which has shape %s"
                             % (value.shape, tensor.name, expected))
        feeds[tensor.op.name] = value
    return feeds


def _value(graph, tensor, feeds, memo, rng=None):
    """Value of ``tensor``; ``memo`` gets every op evaluated, inputs before users.

    With a random generator ``rng`` the graph runs as in training: dropout
    layers drop inputs (keeping the mask in ``memo`` under ``(name, "mask")``).
    """
    op = tensor.op
    if op.graph is not graph:
        raise ValueError("fetches: tensor %s is not an element of this graph" % tensor.name)
    if op.name in memo:
        return memo[op.name]
    if op.type == "Placeholder":
        if op.name not in feeds:
            raise ValueError("feed_dict: no value fed for placeholder %s" % tensor.name)
        value = feeds[op.name]
    else:
        args = [_value(graph, t, feeds, memo, rng) for t in op.inputs]
        if op.type == "Dropout" and rng is not None:
            keep = op.attrs["keep_prob"]
            mask = (rng.random(np.shape(args[0])) < keep) / keep if keep > 0 else np.zeros(np.shape(args[0]))
            memo[(op.name, "mask")] = mask
            value = args[0] * mask
        else:
            value = np.asarray(op._compute(*args))
    memo[op.name] = value
    return value


def _unbroadcast(grad, shape):
    """``grad`` summed down to ``shape``: the reverse of NumPy broadcasting."""
    grad = np.asarray(grad)
    while grad.ndim > len(shape):
        grad = grad.sum(axis=0)
    for axis, extent in enumerate(shape):
        if extent == 1 and grad.shape[axis] != 1:
            grad = grad.sum(axis=axis, keepdims=True)
    return grad


def _concat_gradient(op, args, out, g):
    sizes = [np.shape(a)[op.attrs["axis"]] for a in args]
    return np.split(g, np.cumsum(sizes)[:-1], axis=op.attrs["axis"])


def _cross_entropy_gradient(op, args, out, g):
    labels, logits = args
    log_softmax = _log_softmax(logits)
    g = np.asarray(g)[..., None]
    return [-g * log_softmax,
            g * (np.exp(log_softmax) * labels.sum(axis=-1, keepdims=True) - labels)]


# Gradient of each input of an operation, from its inputs' values, its value
# and the gradient of its value.
_GRADIENTS = {
    "AddV2": lambda op, a, y, g: [_unbroadcast(g, np.shape(a[0])), _unbroadcast(g, np.shape(a[1]))],
    "Sub": lambda op, a, y, g: [_unbroadcast(g, np.shape(a[0])), _unbroadcast(-g, np.shape(a[1]))],
    "Mul": lambda op, a, y, g: [_unbroadcast(g * a[1], np.shape(a[0])),
                                _unbroadcast(g * a[0], np.shape(a[1]))],
    "truediv": lambda op, a, y, g: [_unbroadcast(g / a[1], np.shape(a[0])),
                                    _unbroadcast(-g * a[0] / a[1] ** 2, np.shape(a[1]))],
    "Neg": lambda op, a, y, g: [-g],
    "MatMul": lambda op, a, y, g: [g @ a[1].T, a[0].T @ g],
    "BiasAdd": lambda op, a, y, g: [g, _unbroadcast(g, np.shape(a[1]))],
    "Tanh": lambda op, a, y, g: [g * (1.0 - y * y)],
    "Relu": lambda op, a, y, g: [g * (a[0] > 0)],
    "Sigmoid": lambda op, a, y, g: [g * y * (1.0 - y)],
    "Square": lambda op, a, y, g: [2.0 * a[0] * g],
    "Mean": lambda op, a, y, g: [np.full(np.shape(a[0]), g / max(np.size(a[0]), 1))],
    "Sum": lambda op, a, y, g: [np.full(np.shape(a[0]), g)],
    "ConcatV2": _concat_gradient,
    "SoftmaxCrossEntropyWithLogits": _cross_entropy_gradient,
}
_LEAVES = ("Placeholder", "Const", "VariableV2")


def _gradients(losses, variables, feed_dict, rng=None):
    """Value of the sum of the scalar tensors ``losses`` and its gradient for each variable.

    Parameters
    ----------
    losses : list of Tensor
        Scalars of one graph.
    variables : list of Tensor
        Variables of that graph.
    feed_dict : dict
        Values of the placeholders the losses need.
    rng : numpy.random.Generator or None
        Run as in training (dropout active) with this generator.

    Returns
    -------
    (float, list of ndarray)

    Raises
    ------
    ValueError
        For an operation on the way that has no gradient here.
    """
    graph = losses[0].graph
    feeds = _feeds(graph, feed_dict)
    memo = {}
    total = float(sum(np.sum(_value(graph, loss, feeds, memo, rng)) for loss in losses))
    grads = {}
    for loss in losses:
        grads[loss.op.name] = grads.get(loss.op.name, 0.0) + np.ones_like(memo[loss.op.name], dtype=np.float64)
    for name in reversed([key for key in memo if isinstance(key, str)]):
        op = graph._ops[name]
        if name not in grads or op.type in _LEAVES:
            continue
        g = grads[name]
        if op.type == "Dropout":
            mask = memo.get((name, "mask"))
            inputs = [g if mask is None else g * mask]
        elif op.type in _GRADIENTS:
            inputs = _GRADIENTS[op.type](op, [memo[t.op.name] for t in op.inputs], memo[name], g)
        else:
            raise ValueError("no gradient for the operation %s of type %s" % (name, op.type))
        for tensor, grad in zip(op.inputs, inputs):
            if grad is not None:
                key = tensor.op.name
                grads[key] = grads[key] + grad if key in grads else grad
    return total, [np.asarray(grads.get(v.op.name, np.zeros(np.shape(v.op.value))), dtype=np.float64)
                   for v in variables]


def global_variables_initializer():
    """Nothing to do: recorded variables hold their initial values."""
    return None


def disable_v2_behavior():
    """Graph building is the only behaviour of this recorder."""


class _Logging:
    DEBUG, INFO, WARN, ERROR, FATAL = 10, 20, 30, 40, 50

    def __init__(self):
        self.verbosity = self.WARN

    def set_verbosity(self, level):
        self.verbosity = level

    def get_verbosity(self):
        return self.verbosity


logging = _Logging()

# `tf.compat.v1` of the version-1 interface is the interface itself
compat = types.SimpleNamespace(v1=sys.modules[__name__])
