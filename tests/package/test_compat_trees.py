"""The small tree library used in place of the tree package when that is not installed."""
import pytest

from tavori_ts_libs._compat.trees import Node, RenderTree, TreeError, findall


@pytest.fixture
def tree():
    root = Node("root", model=None)
    a = Node("a", parent=root, model=1)
    a1 = Node("a1", parent=a, model=None)
    Node("a1x", parent=a1, model=3)
    b = Node("b", parent=root, model=2)
    Node("b1\nsecond line", parent=b, model=None)
    return root


def test_nodes_keep_parent_children_depth_and_extra_attributes(tree):
    a, b = tree.children
    assert [n.name for n in a.children] == ["a1"] and a.parent is tree and tree.parent is None
    assert [n.depth for n in findall(tree)] == [0, 1, 2, 3, 1, 2]
    assert (a.model, b.model, tree.model) == (1, 2, None)
    a.children[0].parent = b  # moving a subtree
    assert [n.name for n in b.children] == ["b1\nsecond line", "a1"] and a.children == ()
    with pytest.raises(TreeError):
        tree.parent = b
    b.children = [a, b.children[0]]
    assert [n.name for n in b.children] == ["a", "b1\nsecond line"] and tree.children == (b,)
    assert [n.name for n in Node("r", children=[Node("x"), Node("y")]).children] == ["x", "y"]


def test_findall_is_pre_order_and_includes_the_node(tree):
    found = findall(tree, filter_=lambda n: n.model is not None)
    assert [n.name for n in found] == ["a", "a1x", "b"]
    assert [n.name for n in findall(tree.children[0])] == ["a", "a1", "a1x"]


def test_render_tree_by_attr(tree):
    assert RenderTree(tree).by_attr("name") == "\n".join([
        "root",
        "├── a",
        "│   └── a1",
        "│       └── a1x",
        "└── b",
        "    └── b1",
        "        second line",
    ])
    assert RenderTree(Node("alone")).by_attr() == "alone"

