"""A small tree library: nodes with a parent and ordered children, search and text drawing.

Used where the tree package the framework names is not installed.  It offers
what the asset registry's tree print needs::

    root = Node("AssetRegistry", model=None)
    repo = Node("local(cache)", parent=root, model=None)
    findall(root, filter_=lambda node: node.model is not None)   # pre-order tuple
    print(RenderTree(root).by_attr("name"))

- `Node`: ``name``, ``parent`` (None for a root), ``children`` in the order
  of attachment, ``depth`` (0 for a root), ``path``, ``root`` and any further
  keyword given to the constructor as a plain attribute.  A node is attached
  by creating it with ``parent`` or by setting ``parent`` later; setting it to
  None detaches it.  A node cannot become its own ancestor.
- `findall`: the nodes of a subtree, in pre-order, that pass a predicate.
- `RenderTree`: the drawing, one line per node in pre-order, each line the
  tree-drawing prefix of its position and the node's text::

      AssetRegistry
      ├── local(cache)
      │   └── block
      └── remote(shared)
"""

__all__ = ["Node", "findall", "PreOrderIter", "RenderTree", "ContStyle", "TreeError"]


class TreeError(RuntimeError):
    """A parent link that would make a loop."""


class Node:
    """One node of a tree.

    Parameters
    ----------
    name : object
        The node's name (the text a drawing shows by default).
    parent : Node or None, default None
        The node to attach this one under, as its last child.
    children : iterable of Node, optional
        Nodes to attach under this one, in order.
    **kwargs
        Further attributes, stored as given (for example ``model``).
    """

    def __init__(self, name, parent=None, children=None, **kwargs):
        self.name = name
        self._parent = None
        self._children = []
        self.__dict__.update(kwargs)
        self.parent = parent
        if children is not None:
            self.children = children

    @property
    def parent(self):
        """The parent node, None for a root; assigning moves the node."""
        return self._parent

    @parent.setter
    def parent(self, value):
        if value is not None and not isinstance(value, Node):
            raise TreeError("parent of {!r} must be a Node or None, got {}".format(
                self.name, type(value).__name__))
        if value is self._parent:
            return
        ancestor = value
        while ancestor is not None:
            if ancestor is self:
                raise TreeError("node {!r} cannot be its own ancestor".format(self.name))
            ancestor = ancestor._parent
        if self._parent is not None:
            self._parent._children.remove(self)
        self._parent = value
        if value is not None:
            value._children.append(self)

    @property
    def children(self):
        """The child nodes, in the order in which they were attached."""
        return tuple(self._children)

    @children.setter
    def children(self, nodes):
        nodes = list(nodes)
        for node in self._children[:]:
            node.parent = None
        for node in nodes:
            node.parent = self

    @property
    def depth(self):
        """Number of links up to the root: 0 for a root."""
        depth, node = 0, self._parent
        while node is not None:
            depth, node = depth + 1, node._parent
        return depth

    @property
    def path(self):
        """The nodes from the root down to this one."""
        nodes, node = [], self
        while node is not None:
            nodes.append(node)
            node = node._parent
        return tuple(reversed(nodes))

    @property
    def root(self):
        """The topmost ancestor (the node itself for a root)."""
        return self.path[0]

    @property
    def is_leaf(self):
        return not self._children

    def __repr__(self):
        extra = ", ".join("{}={!r}".format(key, value) for key, value in self.__dict__.items()
                          if not key.startswith("_") and key != "name")
        path = "/" + "/".join(str(node.name) for node in self.path)
        return "Node({!r}{})".format(path, ", " + extra if extra else "")


def PreOrderIter(node, filter_=None, stop=None, maxlevel=None):
    """Iterate the subtree of ``node`` (the node first) in pre-order.

    ``filter_`` keeps only the nodes it is true for (their subtrees are still
    walked); ``stop`` cuts a node and its subtree off the walk; ``maxlevel``
    limits the depth below ``node`` (1 = ``node`` alone).
    """
    stack = [(node, 1)]
    while stack:
        current, level = stack.pop()
        if stop is not None and stop(current):
            continue
        if filter_ is None or filter_(current):
            yield current
        if maxlevel is None or level < maxlevel:
            stack.extend((child, level + 1) for child in reversed(current._children))


def findall(node, filter_=None, stop=None, maxlevel=None):
    """Nodes of the subtree of ``node`` (``node`` included) for which ``filter_`` is true.

    Returns
    -------
    tuple of Node
        In pre-order (a parent before its children, children in order of
        attachment); every node when ``filter_`` is None.
    """
    return tuple(PreOrderIter(node, filter_=filter_, stop=stop, maxlevel=maxlevel))


class ContStyle:
    """The default drawing style: continuous lines."""

    vertical = "\u2502   "
    cont = "\u251c\u2500\u2500 "
    end = "\u2514\u2500\u2500 "
    empty = "    "


class RenderTree:
    """Drawing of the tree under ``node``.

    Iterating gives one ``(pre, fill, node)`` triple per node in pre-order:
    ``pre`` the prefix of the node's first line, ``fill`` the prefix of any
    further line of its text.  `by_attr` gives the whole drawing as text.
    """

    def __init__(self, node, style=None, childiter=list):
        self.node = node
        self.style = style if style is not None else ContStyle()
        self.childiter = childiter

    def __iter__(self):
        style = self.style
        # (node, prefix inherited from the ancestors, is the last child)
        stack = [(self.node, "", None)]
        while stack:
            node, inherited, last = stack.pop()
            if last is None:
                pre, fill, below = "", "", ""
            else:
                pre = inherited + (style.end if last else style.cont)
                fill = inherited + (style.empty if last else style.vertical)
                below = fill
            yield pre, fill, node
            children = list(self.childiter(node.children))
            for index in range(len(children) - 1, -1, -1):
                stack.append((children[index], below, index == len(children) - 1))

    def by_attr(self, attrname="name"):
        """The drawing as text: each node's ``attrname`` behind its prefix, one node per line.

        A text with line breaks continues on the following lines behind the
        node's fill prefix.  No line break follows the last line.
        """
        lines = []
        for pre, fill, node in self:
            text = getattr(node, attrname, "")
            first, *rest = str(text).split("\n")
            lines.append(pre + first)
            lines.extend(fill + line for line in rest)
        return "\n".join(lines)

    def __str__(self):
        return "\n".join("{}{!r}".format(pre, node) for pre, _, node in self)
