"""Asset registry over in-memory repositories: histories, filters, lookups, save, cache, delete, tree."""
import dataclasses
import os
import random
import signal
import subprocess
import sys
import textwrap
from uuid import uuid4

import pytest

from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry

ESC = "\x1b"


def red(text):
    return f"{ESC}[31m{text}{ESC}[0m"


def green(text):
    return f"{ESC}[32m{text}{ESC}[0m"


@pytest.fixture
def chain(commit):
    """Three commits of "sales", each the parent of the next."""
    c1 = commit("sales")
    c2 = commit("sales", parent=c1)
    c3 = commit("sales", parent=c2)
    return c1, c2, c3


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize("defaults", [[], [False], [False, False], [True, True]])
def test_exactly_one_default_repository(fake_repo, defaults):
    with pytest.raises(ValueError, match="^No default repo$"):
        AssetRegistry([fake_repo(f"r{i}", default=d) for i, d in enumerate(defaults)])


def test_repositories_is_the_given_list(fake_repo):
    repos = [fake_repo("a"), fake_repo("b", default=True)]
    assert AssetRegistry(repos).repositories is repos


# ---------------------------------------------------------------- histories


def test_history_follows_parents_whatever_the_mapping_order(commit, chain):
    foreign_parent = commit("other")
    lone = commit("lone", parent=uuid4())
    adopted = commit("adopted", parent=foreign_parent)
    child = commit("adopted", parent=adopted)
    commits = [*chain, lone, adopted, child, foreign_parent]
    for seed in range(3):
        random.Random(seed).shuffle(commits)
        histories = AssetRegistry._build_model_histories({c.uuid: c for c in commits})
        assert histories == {"sales": list(chain), "lone": [lone], "adopted": [adopted, child],
                             "other": [foreign_parent]}


@pytest.mark.parametrize("shape", ["same parent", "unlinked", "loop"])
def test_commits_that_are_not_one_chain_raise_an_assertion_error_that_holds_without_asserts(commit, shape):
    root = commit("m")
    if shape == "same parent":
        commits = [root, commit("m", parent=root), commit("m", parent=root)]
    elif shape == "unlinked":
        commits = [root, commit("m")]
    else:
        a, b = commit("m"), commit("m")
        commits = [commit("m", parent=a), _reparented(a, b), _reparented(b, a)]
    with pytest.raises(AssertionError, match="commits of model 'm' do not form one chain"):
        AssetRegistry._build_model_histories({c.uuid: c for c in commits})


def _reparented(record, parent):
    """A copy of ``record`` naming ``parent`` as its parent (records are frozen)."""
    return dataclasses.replace(record, parent_uuid=parent.uuid)


@pytest.mark.parametrize("flags", [[], ["-O"]])
def test_broken_chain_error_does_not_depend_on_assertions(flags):
    script = textwrap.dedent("""
        import uuid
        from tavori_ts_libs.deps.quelby_core.beta.catalog import CommitRecord
        from tavori_ts_libs.deps.quelby_core.beta.catalog.asset_registry import AssetRegistry

        def rec(parent):
            return CommitRecord(repo_path="p", name="m", kind="block", feature="f", algorithm="a",
                                module_id="i", languages=[], library_version="1", uuid=uuid.uuid4(),
                                parent_uuid=parent)
        root = rec(None)
        commits = [root, rec(root.uuid), rec(root.uuid)]
        try:
            AssetRegistry._build_model_histories({c.uuid: c for c in commits})
        except ValueError as exc:
            print("ValueError:", exc)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, *flags, "-c", script], capture_output=True, text=True, env=env,
                         check=True).stdout
    assert out.startswith("ValueError: commits of model 'm' do not form one chain")


# ---------------------------------------------------------------- listing and lookups


def test_models_fetches_every_repository_and_later_repositories_win(fake_repo, commit, chain):
    calls = []
    first = fake_repo("first", chain, default=True, calls=calls)
    second = fake_repo("second", chain[:1], calls=calls)
    registry = AssetRegistry([first, second])
    assert registry.models() == {"sales": [chain[0]]}
    assert calls == [("fetch", "first"), ("fetch", "second")]
    # the history of the last repository holding the name, the first repository holding its oldest commit
    assert registry._find_by_name("sales") == ([chain[0]], first)
    other = commit("sales")
    second.commits = {other.uuid: other}
    assert registry._find_by_name("sales") == ([other], second)
    assert registry._find_by_name("nobody") == ([], None)
    assert registry._find_by_uuid(uuid4()) == (None, None)
    assert registry._find_by_uuid(chain[1].uuid) == (chain[1], first)


def test_filters_test_the_oldest_commit_and_drop_deleted_commits(fake_repo, commit):
    old = commit("m", kind="block", languages=["python"])
    newer = commit("m", parent=old, kind="workflow", deleted=True)
    newest = commit("m", parent=newer, kind="workflow")
    gone = commit("gone", deleted=True)
    other = commit("w", kind="workflow", feature="f2", algorithm="a2", languages=["java"])
    registry = AssetRegistry([fake_repo("r", [old, newer, newest, gone, other], default=True)])

    assert registry.models() == {"m": [old, newest], "w": [other]}
    assert registry.models(latest_only=True) == registry.models()
    assert registry.models(show_deleted=True) == {"m": [old, newer, newest], "gone": [gone], "w": [other]}
    assert registry.models(kind="") == registry.models(kind=None) == registry.models()
    assert registry.models(kind="block") == {"m": [old, newest]}
    assert registry.models(kind="workflow", feature="f2", algorithm="a2") == {"w": [other]}
    assert registry.models(language="java") == {"w": [other]}
    assert registry.models(kind="Block") == {}


class Text(str):
    pass


@pytest.mark.parametrize("call, argument, given", [
    (lambda r: r.models(kind=5), "kind", "int"),
    (lambda r: r.models("block", "f", b"a"), "algorithm", "bytes"),
    (lambda r: r.models(language=Text("py")), "language", "Text"),
    (lambda r: r._find_by_name(3.5), "name", "float"),
    (lambda r: r.exists(Text("m")), "name", "Text"),
    (lambda r: r.save(object(), ["python"], model_name=7), "model_name", "int"),
])
def test_text_arguments_of_another_type_raise_before_any_fetch(fake_repo, call, argument, given):
    calls = []
    registry = AssetRegistry([fake_repo("r", default=True, calls=calls)])
    message = f"Argument '{argument}' has incorrect type (expected str, got {given})"
    with pytest.raises(TypeError) as info:
        call(registry)
    assert str(info.value) == message and calls == []


def test_exists(fake_repo, commit):
    alive = commit("alive")
    dead = commit("alive", parent=alive, deleted=True)
    gone = commit("gone", deleted=True)
    registry = AssetRegistry([fake_repo("r", [alive, dead, gone], default=True)])
    assert registry.exists("alive") and registry.exists(alive.uuid)
    assert not registry.exists("gone") and not registry.exists(gone.uuid) and not registry.exists(dead.uuid)
    assert not registry.exists(uuid4()) and not registry.exists("nobody")
    assert not registry.exists(str(alive.uuid))  # a text is a name


# ---------------------------------------------------------------- save


@pytest.mark.parametrize("case", ["only parent", "new name", "name with history", "name and parent",
                                  "newest deleted"])
def test_save_chooses_repository_and_parent(fake_repo, commit, case):
    calls = []
    elsewhere_old = commit("sales")
    elsewhere_new = commit("sales", parent=elsewhere_old, deleted=(case == "newest deleted"))
    default = fake_repo("default", default=True, calls=calls)
    other = fake_repo("other", [elsewhere_old, elsewhere_new], calls=calls)
    registry = AssetRegistry([other, default])
    model, languages = object(), ["python"]
    given_parent = commit("parent-name")
    arguments, expected = {
        "only parent": ({"parent": given_parent}, ("default", "parent-name", given_parent)),
        "new name": ({"model_name": "fresh"}, ("default", "fresh", None)),
        "name with history": ({"model_name": "sales"}, ("other", "sales", elsewhere_new)),
        "newest deleted": ({"model_name": "sales"}, ("other", "sales", elsewhere_new)),
        "name and parent": ({"model_name": "sales", "parent": given_parent}, ("default", "sales", given_parent)),
    }[case]
    record = registry.save(model, languages, **arguments)
    committed = [c for c in calls if c[0] == "commit"]
    assert calls[:2] == [("fetch", "other"), ("fetch", "default")]
    assert committed == [("commit", expected[0], {"loaded_model": model, "languages_supported": languages,
                                                  "model_name": expected[1], "parent": expected[2]})]
    assert list(committed[0][2]) == ["loaded_model", "languages_supported", "model_name", "parent"]
    assert record.name == expected[1]


@pytest.mark.parametrize("name", [None, ""])
def test_save_needs_a_name_or_a_parent(fake_repo, name):
    calls = []
    registry = AssetRegistry([fake_repo("r", default=True, calls=calls)])
    with pytest.raises(ValueError, match="^Either model name or parent is required to catalog a model$"):
        registry.save(object(), ["python"], model_name=name)
    assert calls == []


# ---------------------------------------------------------------- cache, cached, delete


def test_cache_pulls_the_newest_and_cached_tests_the_oldest_archive(fake_repo, chain, tmp_path):
    calls = []
    registry = AssetRegistry([fake_repo("r", chain, default=True, calls=calls, root=str(tmp_path))])
    registry.cache("sales")
    registry.cache(chain[1].uuid)
    assert [c for c in calls if c[0] == "pull"] == [("pull", "r", chain[2]), ("pull", "r", chain[1])]
    newest = tmp_path / chain[2].repo_path
    newest.parent.mkdir(parents=True)
    newest.write_bytes(b"zip")
    assert registry.cached(chain[2].uuid) and not registry.cached(chain[0].uuid)
    assert not registry.cached("sales")
    with pytest.raises(AttributeError):
        registry.cached("nobody")


def test_delete_by_name_uuid_or_record(fake_repo, commit, chain):
    calls = []
    registry = AssetRegistry([fake_repo("r", chain, default=True, calls=calls)])
    registry.delete("sales")
    registry.delete(chain[1].uuid)
    registry.delete(chain[2])
    registry.delete("nobody")
    deletes = [c for c in calls if c[0] == "delete"]
    assert deletes == [("delete", "r", c) for c in (*chain, chain[1], chain[2])]
    with pytest.raises(ValueError, match="^Model does not exist$"):
        registry.delete(commit("stranger"))


@pytest.mark.parametrize("value", [5, None, b"sales", ["sales"]])
def test_delete_of_another_type_does_nothing(fake_repo, chain, value):
    calls = []
    registry = AssetRegistry([fake_repo("r", chain, default=True, calls=calls)])
    assert registry.delete(value) is None
    assert [c for c in calls if c[0] == "delete"] == []


# ---------------------------------------------------------------- tree


def test_tree_of_a_three_commit_chain(fake_repo, chain, capsys):
    AssetRegistry([fake_repo("team", chain[::-1], default=True, nickname="shared")]).print_tree()
    assert capsys.readouterr().out == (
        "AssetRegistry\n"
        "└── team(shared)\n"
        "    └── block\n"
        "        └── forecasting\n"
        "            └── trend_residual\n"
        f"                └── {red('sales (v0)')}\n"
        f"                    └── {red('sales (v1)')}\n"
        f"                        └── {red('sales (v2)')}\n"
    )


def test_tree_without_repositories_is_the_root_alone(fake_repo, capsys):
    registry = AssetRegistry([fake_repo("r", default=True)])
    registry.repositories.clear()
    registry.print_tree()
    assert capsys.readouterr().out == "AssetRegistry\n"


def test_tree_branches_colours_and_empty_repositories(fake_repo, commit, tmp_path, capsys):
    root = commit("m", kind="block", feature="f", algorithm="a")
    left = commit("m", parent=root, kind="workflow", feature="g", algorithm="b")
    right = commit("m", parent=root)
    archive = tmp_path / root.repo_path
    archive.parent.mkdir(parents=True)
    archive.write_bytes(b"zip")
    repos = [fake_repo("empty", nickname="e"),
             fake_repo("main", [left, right, root], default=True, nickname="m", root=str(tmp_path)),
             fake_repo("mirror", [root], nickname="copy")]
    AssetRegistry(repos).print_tree()
    assert capsys.readouterr().out == (
        "AssetRegistry\n"
        "├── empty(e)\n"
        "├── main(m)\n"
        "│   ├── workflow\n"
        "│   │   └── g\n"
        "│   │       └── b\n"
        "│   └── block\n"
        "│       ├── forecasting\n"
        "│       │   └── trend_residual\n"
        "│       └── f\n"
        "│           └── a\n"
        f"│               └── {green('m (v0)')}\n"
        f"│                   ├── {red('m (v1)')}\n"
        f"│                   └── {red('m (v1)')}\n"
        "└── mirror(copy)\n"
        "    └── block\n"
        "        └── f\n"
        "            └── a\n"
        f"                └── {green('m (v0)')}\n"
    )


def test_tree_ends_when_a_parent_lies_in_another_repository(fake_repo, commit, capsys):
    def give_up(*_):
        raise TimeoutError("the tree print did not end")

    origin = commit("m")
    moved = commit("m", parent=origin)
    child = commit("m", parent=moved)
    lost = commit("lost", parent=uuid4())
    repos = [fake_repo("a", [origin], default=True), fake_repo("b", [child, moved, lost])]
    previous = signal.signal(signal.SIGALRM, give_up)
    signal.alarm(10)
    try:
        AssetRegistry(repos).print_tree()
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    lines = capsys.readouterr().out.splitlines()
    assert lines[-4:] == [
        "            └── trend_residual",
        f"                ├── {red('m (v0)')}",
        f"                │   └── {red('m (v1)')}",
        f"                └── {red('lost (v0)')}",
    ]
