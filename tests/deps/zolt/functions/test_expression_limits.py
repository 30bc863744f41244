"""Expressions at their limits: regular expressions that backtrack a great deal,
trees nested deeply, and trees whose shared operands make them huge written out.
Whatever once crashed or hung the interpreter runs in a child process, so that a
regression fails a test instead of ending the run."""
import pickle

import pytest

from tavori_ts_libs.deps.zolt.functions import expressions as X


_MATCH = """
from tavori_ts_libs.deps.zolt.functions import expressions as X
print(X.matches(X.id(), {pattern!r}).evaluate({text}))
"""


@pytest.mark.parametrize("pattern,text,expected", [
    ("[a-z]+@[a-z]+", "'a' * 30_000", "False"),
    ("[a-z]+@[a-z]+", "'a' * 30_000 + '@b'", "True"),
    (".*x", "'a' * 50_000", "False"),
    ("(a+)+b", "'a' * 27", "False"),
    ("(?:[a-z]+ )*end", "'word ' * 50_000 + 'end'", "True"),
], ids=["email 30 KB", "email 30 KB matching", "dot-star 50,000", "nested plus", "long repeated group"])
def test_matches_on_long_texts_keeps_the_interpreter(in_child, pattern, text, expected):
    assert in_child(_MATCH.format(pattern=pattern, text=text)) == expected


def test_matches_inside_a_live_series_filter_keeps_the_interpreter(in_child):
    out = in_child("""
        from tavori_ts_libs.deps import zolt
        from tavori_ts_libs.deps.zolt.functions import expressions as X
        pairs = [(0, 'a' * 50_000), (1, 'a' * 50_000 + 'x'), (2, 'bx')]
        live = zolt.live_series.from_iterable(iter(pairs)).filter(X.matches(X.id(), '.*x'))
        print([t for ts in live for t in ts.materialize().ticks.tolist()])
    """)
    assert out == "[1, 2]"


@pytest.mark.parametrize("pattern,text", [("(?:a|aa)+$", "'a' * 60 + 'b'"), ("(a*)*b", "'a' * 5000 + 'c'")])
def test_runaway_backtracking_stops_at_the_step_limit(in_child, pattern, text):
    out = in_child(f"""
        from tavori_ts_libs.deps.zolt.functions import expressions as X
        try:
            X.matches(X.id(), {pattern!r}).evaluate({text})
        except ValueError as err:
            print(err)
    """)
    assert out.startswith(f"the pattern of matches, {pattern!r}, needs more than the limit of 10000000 "
                          "backtracking steps on a text of ")


def test_whole_text_match_and_unicode_characters():
    assert X.matches(X.id(), "a|ab").evaluate("ab")  # backtracks into the longer branch
    assert not X.matches(X.id(), "b").evaluate("ab")
    assert X.matches(X.id(), r"caf.").evaluate("café")
    assert X.matches(X.id(), r"\w+ \d").evaluate("naïve ٣")
    assert X.matches(X.id("s"), X.id("p")).evaluate({"s": "xyz", "p": "x.z"})  # a pattern per value


# ---- depth and size of trees -------------------------------------------------------------

def _abs_chain(levels):
    e = X.id()
    for _ in range(levels - 1):
        e = X.abs(e)
    return e


def test_a_tree_at_the_depth_limit_works_and_one_level_more_is_refused():
    deepest = _abs_chain(1000)
    assert deepest.evaluate(-2.5) == 2.5
    assert repr(deepest).count("abs(") == 999 and hash(deepest) == hash(pickle.loads(pickle.dumps(deepest)))
    with pytest.raises(ValueError, match="the operands of abs nest 1001 levels deep, above the limit of 1000 levels"):
        X.abs(deepest)


def test_deep_builder_loops_and_states_are_refused_without_a_crash(in_child):
    out = in_child("""
        from tavori_ts_libs.deps.zolt.functions import expressions as X
        e = X.id()
        try:
            for level in range(200_000):
                e = X.logical_not(e) if level else X.gt(e, 0)
        except ValueError as err:
            print(level, err)
        cls = type(e)
        nodes = (("id", "number", None, ()),) + tuple(("abs", "number", None, (i,)) for i in range(1_000_000))
        try:
            cls.__new__(cls).__setstate__((1, nodes))
        except ValueError as err:
            print(err)
    """)
    assert out.splitlines() == [
        "999 the operands of not nest 1001 levels deep, above the limit of 1000 levels",
        "cannot restore an expression: the operands of abs nest 1001 levels deep, above the limit of 1000 levels",
    ]


def test_shared_operands_count_at_every_use():
    e = X.id()
    with pytest.raises(ValueError, match=r"the operands of add make a tree of 131071 nodes written out \(a shared "
                                         r"operand counts at every use\), above the limit of 100000 nodes"):
        for _ in range(60):
            e = X.add(e, e)
    assert e.evaluate(1.0) == 2.0 ** 15 and len(e.__getstate__()[1]) == 2 + 15  # two ids, then one node per step


def test_a_small_state_of_doubling_nodes_is_refused_without_a_hang(in_child):
    out = in_child("""
        from tavori_ts_libs.deps.zolt.functions import expressions as X
        nodes = (("id", "number", None, ()),) + tuple(("add", "number", None, (i, i)) for i in range(80))
        cls = type(X.abs(X.id()))
        try:
            cls.__new__(cls).__setstate__((1, nodes))
        except ValueError as err:
            print(err)
    """)
    assert out.startswith("cannot restore an expression: the operands of add make a tree of 131071 nodes")
