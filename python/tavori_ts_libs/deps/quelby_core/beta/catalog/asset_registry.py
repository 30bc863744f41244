"""Model AssetRegistry of the FUUUUTURE."""
from contextlib import ExitStack, contextmanager
import os
import tempfile
import threading
from typing import Dict, List, Set, Tuple
from uuid import UUID
import zipfile

from tavori_ts_libs.deps.quelby_core.beta.catalog import Repository, CommitRecord
from tavori_ts_libs.deps.quelby_core import ModuleBase
from tavori_ts_libs.deps.quelby_core.toolkit import vrek, fault_reporter
import tavori_ts_libs.deps.quelby_core as quelby_core

try:
    from anytree import Node, RenderTree, findall
except ImportError:
    from tavori_ts_libs._compat.trees import Node, RenderTree, findall

__all__ = ["AssetRegistry"]

log = vrek.use_channel("CATALOG")
error = fault_reporter.get(log)

_INCORRECT_TYPE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
_ESC = "\x1b"
_GREEN = _ESC + "[32m"
_RED = _ESC + "[31m"
_RESET = _ESC + "[0m"
# depth of the algorithm nodes: root, repository, kind, feature, algorithm
_ALGORITHM_DEPTH = 4
# Held from finding a save's parent to committing it, so saves of one name from
# several threads of the process extend one history instead of forking it.
_SAVE_LOCK = threading.Lock()


def _check_text(**arguments):
    """TypeError naming the first argument that is neither None nor of type str itself."""
    for name, value in arguments.items():
        if value is not None and type(value) is not str:
            raise TypeError(_INCORRECT_TYPE % (name, "str", type(value).__name__))


def _extract_archive(archive_path, target):
    """Unpack the ZIP ``archive_path`` into the directory ``target``; no member lands outside it."""
    from tavori_ts_libs.deps.quelby_core.module_keeper import _extract_members

    with zipfile.ZipFile(archive_path, "r") as archive:
        _extract_members(archive, target)


@contextmanager
def _save_locks(repositories):
    """Hold the ``save_lock`` of every repository that offers one, each directory once,
    taken in the order of their real paths so that processes never wait on each other in a ring."""
    lockable = {}
    for repo in repositories:
        if callable(getattr(repo, "save_lock", None)):
            lockable.setdefault(os.path.realpath(repo.root), repo)
    with ExitStack() as stack:
        for root in sorted(lockable):
            stack.enter_context(lockable[root].save_lock())
        yield


class BrokenHistoryError(AssertionError, ValueError):
    """The commits of one model name do not form one chain of parents.

    An ``AssertionError``, raised explicitly so the check also holds when
    assertions are disabled; also a ``ValueError`` for callers that catch
    bad registry content as such.
    """


class _LoopedHistoryError(BrokenHistoryError, KeyError):
    """The parents of one model name loop: a ``KeyError`` carrying the parent uuid
    that the walk down the chain met a second time, and a `BrokenHistoryError`."""

    def __init__(self, parent_uuid, message):
        super().__init__(parent_uuid)
        self.message = message

    def __str__(self):
        return self.message

    def __reduce__(self):
        return type(self), (self.args[0], self.message)


def _distinct(values):
    """The distinct values, in order of first occurrence."""
    return list(dict.fromkeys(values))


class AssetRegistry:
    """AssetRegistry of all available saved models"""

    def __init__(self, repositories: List[Repository]):
        """Keep ``repositories`` (the list itself); exactly one of them must be the default.

        Raises
        ------
        ValueError
            "No default repo": none, or more than one, of the repositories
            has a true ``default_repository`` (an empty list included).
        """
        self._repositories = repositories
        if sum(1 for repo in repositories if repo.default_repository) != 1:
            raise ValueError("No default repo")

    @property
    def repositories(self) -> List[Repository]:
        """Returns the underlying repositories, which expose a lower-level API"""
        return self._repositories

    # ------------------------------------------------------------------ loading and saving
    def load(self, model: (str, UUID)) -> ModuleBase:
        """Retrieves a specific model by UUID or searches for the latest version of the model by name.

        The commit's archive is pulled into its repository's root when it is
        not there, unpacked into a temporary directory (no member is written
        outside it) and loaded with ``quelby_core.load``; the directory is
        removed before this returns or raises.

        Loading runs code: the saved module's class unpickles and imports
        what the archive's files name.  Load only models from repositories
        you trust.

        Parameters
        ----------
        model : str or UUID
            A model name (its newest commit is loaded, even when that commit
            is marked deleted) or a commit uuid.

        Returns
        -------
        ModuleBase
            What ``quelby_core.load`` returns for the unpacked directory.

        Raises
        ------
        ValueError
            "Model does not exist": no commit of that name is undeleted, or
            the uuid's commit is missing or deleted; or an archive member
            that would land outside the directory.
        """
        if not self.exists(model):
            raise ValueError("Model does not exist")
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            commit = history[-1]
        else:
            commit, repo = self._find_by_uuid(model)
        self.cache(model)
        archive_path = os.path.join(repo.root, commit.repo_path)
        with tempfile.TemporaryDirectory() as module_dir:
            _extract_archive(archive_path, module_dir)
            loaded = quelby_core.load(module_dir)
        return loaded

    def save(self, model: ModuleBase, languages_supported: List[str], parent: CommitRecord = None,
             model_name: str = None) -> CommitRecord:
        """Catalog a new model.

        The commit goes to the default repository, or, when no ``parent``
        is given and the name has a history, to that history's repository
        with the history's newest commit (deleted or not) as parent.
        Saves from several threads of one process take turns, and so do
        processes saving into the same repository directories (through each
        repository's ``save_lock``, when it has one).

        Parameters
        ----------
        model : ModuleBase
            The loaded model to register.
        languages_supported : list of str
            The languages the model supports.
        parent : CommitRecord, optional
            The exact model to use as a parent.
        model_name : str, optional
            The model's name in the registry; default the parent's name.

        Returns
        -------
        CommitRecord
            The new commit, as the repository's ``commit`` returns it.

        Raises
        ------
        TypeError
            ``model_name`` (or, without it, the parent's name) is not a str.
        ValueError
            "Either model name or parent is required to catalog a model".
        """
        _check_text(model_name=model_name)
        has_name = model_name is not None and model_name != ""
        has_parent = bool(parent)
        if not has_name and not has_parent:
            raise ValueError("Either model name or parent is required to catalog a model")
        target = self._default_repo()
        with _SAVE_LOCK, _save_locks(self.repositories):
            for repo in self.repositories:
                repo.fetch()
            if not has_name:
                model_name = parent.name
                if type(model_name) is not str:
                    raise TypeError(_INCORRECT_TYPE % ("parent.name", "str", type(model_name).__name__))
            if not has_parent:
                history, repo = self._find_by_name(model_name)
                if history:
                    parent = history[-1]
                    target = repo
            return target.commit(loaded_model=model, languages_supported=languages_supported,
                                 model_name=model_name, parent=parent)

    # ------------------------------------------------------------------ listing
    def models(self, kind: str = None, feature: str = None, algorithm: str = None, language: str = None,
               latest_only: bool = False, show_deleted: bool = False) -> Dict[str, List[CommitRecord]]:
        """Returns all cataloged models that meet the optional filtering criteria.

        Every repository is fetched first.  Each value is a whole history,
        oldest commit first; a name held by several repositories gets the
        history of the last of them.  ``kind``, ``feature``, ``algorithm``
        and ``language`` test the oldest commit of a history (None or "" for
        no test); deleted commits are dropped unless ``show_deleted``, and a
        name left without commits is absent.  ``latest_only`` changes nothing.

        Raises
        ------
        TypeError
            A text argument that is neither None nor a str.
        BrokenHistoryError
            The commits of one name in one repository do not form one chain
            of parents (see ``_build_model_histories``); an AssertionError.
        """
        _check_text(kind=kind, feature=feature, algorithm=algorithm, language=language)
        histories = {}
        self._update_all_repos()
        for repo in self.repositories:
            histories.update(self._build_model_histories(repo.commits))
        filtered = self._filter_models(histories, kind, feature, algorithm, language, show_deleted)
        return {name: history for name, history in filtered.items() if history}

    def cached(self, model: (str, UUID)) -> bool:
        """Check if a model is cached locally"""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            return os.path.exists(os.path.join(repo.root, history[0].repo_path))
        commit, repo = self._find_by_uuid(model)
        return os.path.exists(os.path.join(repo.root, commit.repo_path))

    def cache(self, model: (str, UUID)) -> None:
        """Download a model from a remote and cache it locally"""
        if isinstance(model, str):
            history, repo = self._find_by_name(model)
            repo.pull(history[-1])
        else:
            commit, repo = self._find_by_uuid(model)
            repo.pull(commit)

    def delete(self, model: (str, UUID)) -> None:
        """Delete a model, referenced by name, commit, or UUID

        A name deletes every commit of its history, oldest first; a
        ``CommitRecord`` or a ``UUID`` deletes that one commit in the first
        repository that holds it.  Any other value is ignored.

        Raises
        ------
        ValueError
            "Model does not exist": no repository holds the given record.
        """
        if isinstance(model, UUID):
            commit, repo = self._find_by_uuid(model)
            repo.delete(commit)
        elif isinstance(model, str):
            history, repo = self._find_by_name(model)
            for commit in history:
                repo.delete(commit)
        elif isinstance(model, CommitRecord):
            commit, repo = self._find_by_uuid(model.uuid)
            if repo is None:
                raise ValueError("Model does not exist")
            repo.delete(commit)

    def exists(self, model: (str, UUID)) -> bool:
        """Check for the existence of a model, either by name or ID"""
        if isinstance(model, str):
            history, _ = self._find_by_name(model)
            return any(not commit.deleted for commit in history)
        commit, _ = self._find_by_uuid(model)
        return commit is not None and not commit.deleted

    # ------------------------------------------------------------------ tree
    def print_tree(self) -> None:
        """Print out the tree of cataloged models"""
        catalog_node = Node("AssetRegistry", model=None)
        for repo in self.repositories:
            self._add_repository_tree(catalog_node, repo)
        print(RenderTree(catalog_node).by_attr("name"))

    # ------------------------------------------------------------------ internals
    def _update_all_repos(self) -> None:
        """Fetch every repository, in list order."""
        for repo in self.repositories:
            repo.fetch()

    @staticmethod
    def _build_model_histories(model_uuid_map: Dict[UUID, CommitRecord]) -> Dict[str, List[CommitRecord]]:
        """One history per model name of a repository's commits, oldest commit first.

        The head is the commit no other commit of the name names as parent;
        the history follows the parents from it until a parent that is not
        a commit of the name.  A name with one commit is that commit alone.

        Raises
        ------
        BrokenHistoryError
            An AssertionError: the commits of a name do not form one chain: two commits name
            the same parent, two chains share the name, or the parents loop; a loop that the
            walk from the head enters is also a KeyError carrying the parent uuid met twice.
        """
        ordered_model_histories_map = {}
        all_names = {commit.name for commit in model_uuid_map.values()}
        for name in all_names:
            model_history = [commit for commit in model_uuid_map.values() if commit.name == name]
            if len(model_history) == 1:
                ordered_model_histories_map[name] = model_history
                continue
            parent_uuids = {commit.parent_uuid for commit in model_history}
            reverse_ordered_model_history = []
            while model_history:
                heads = [commit for commit in model_history if commit.uuid not in parent_uuids]
                if len(heads) != 1:
                    raise BrokenHistoryError(_broken_chain_message(name, heads, model_history))
                last_model = heads[0]
                reverse_ordered_model_history.append(last_model)
                model_history.remove(last_model)
                if last_model.parent_uuid not in parent_uuids:
                    raise _LoopedHistoryError(last_model.parent_uuid, _broken_chain_message(
                        name, [], model_history + [last_model], last_model.parent_uuid))
                parent_uuids.remove(last_model.parent_uuid)
            ordered_model_histories_map[name] = reverse_ordered_model_history[::-1]
        return ordered_model_histories_map

    @staticmethod
    def _filter_models(models: Dict[str, List[CommitRecord]], kind: str = None, feature: str = None,
                       algorithm: str = None, language: str = None,
                       show_deleted: bool = False) -> Dict[str, List[CommitRecord]]:
        """The histories whose oldest commit matches every given text, without deleted commits unless asked."""
        _check_text(kind=kind, feature=feature, algorithm=algorithm, language=language)
        result = models
        for field, wanted in (("kind", kind), ("feature", feature), ("algorithm", algorithm)):
            if wanted:
                result = {name: history for name, history in result.items()
                          if getattr(history[0], field) == wanted}
        if language:
            result = {name: history for name, history in result.items()
                      if language in history[0].languages}
        if not show_deleted:
            result = {name: [commit for commit in history if not commit.deleted]
                      for name, history in result.items()}
        return dict(result)

    def _find_by_name(self, name: str) -> Tuple[List[CommitRecord], Repository]:
        """(history of ``name``, first repository holding its oldest commit), or ([], None)."""
        _check_text(name=name)
        all_models_by_name = self.models(show_deleted=True)
        if name in all_models_by_name:
            history = all_models_by_name[name]
            for repo in self.repositories:
                if history[0].uuid in repo.commits:
                    return history, repo
        return [], None

    def _find_by_uuid(self, uuid: UUID) -> Tuple[CommitRecord, Repository]:
        """(commit, first repository holding ``uuid``), or (None, None); nothing is fetched."""
        for repo in self.repositories:
            if uuid in repo.commits:
                return repo.commits[uuid], repo
        return None, None

    def _default_repo(self) -> Repository:
        """The first repository whose ``default_repository`` is true now."""
        return [repo for repo in self.repositories if repo.default_repository][0]

    def _add_repository_tree(self, catalog_node: Node, repo: Repository) -> None:
        """\U0001F336\uFE0F\U0001F336\uFE0F\U0001F336\uFE0F"""
        repo_node = Node(repo.name + "(" + repo.nickname + ")", parent=catalog_node, model=None)
        commits = repo.commits
        algorithm_nodes = {}
        for kind in _distinct(commit.kind for commit in commits.values()):
            kind_commits = [commit for commit in commits.values() if commit.kind == kind]
            kind_node = Node(kind, parent=repo_node, model=None)
            for feature in _distinct(commit.feature for commit in kind_commits):
                feature_commits = [commit for commit in kind_commits if commit.feature == feature]
                feature_node = Node(feature, parent=kind_node, model=None)
                for algorithm in _distinct(commit.algorithm for commit in feature_commits):
                    algorithm_node = Node(algorithm, parent=feature_node, model=None)
                    algorithm_nodes[kind, feature, algorithm] = algorithm_node
                    for commit in feature_commits:
                        if commit.algorithm == algorithm and commit.parent_uuid is None:
                            self._create_node(commit, algorithm_node)

        uuids_in_tree = self._uuids_in_tree(repo_node)
        repo_models = [commit for commit in commits.values() if commit.uuid not in uuids_in_tree]
        while repo_models:
            attached = False
            for commit in repo_models:
                if commit.parent_uuid in uuids_in_tree:
                    parent_node = findall(
                        repo_node,
                        filter_=lambda node, wanted=commit.parent_uuid: (
                            node.model is not None and node.model.uuid == wanted),
                    )[0]
                    self._create_node(commit, parent_node)
                    attached = True
            if not attached:
                # The parents of the rest never enter this subtree (they lie in another
                # repository, are gone, or loop): draw those that wait for no other
                # commit of the rest under their algorithm node, and go on from there.
                waiting = {commit.uuid for commit in repo_models}
                orphans = [commit for commit in repo_models if commit.parent_uuid not in waiting]
                for commit in orphans or repo_models[:1]:
                    self._create_node(commit, algorithm_nodes[commit.kind, commit.feature, commit.algorithm])
            uuids_in_tree = self._uuids_in_tree(repo_node)
            repo_models = [commit for commit in repo_models if commit.uuid not in uuids_in_tree]

    @staticmethod
    def _uuids_in_tree(node: Node) -> Set[UUID]:
        """The ``uuid`` of the commit of every commit node in the subtree of ``node``."""
        return {found.model.uuid for found in findall(node, filter_=lambda each: each.model is not None)}

    def _create_node(self, commit: CommitRecord, parent: Node) -> None:
        """Attach the node of ``commit`` under ``parent``: green when its archive is local, red otherwise."""
        version = parent.depth - _ALGORITHM_DEPTH
        colour = _GREEN if self.cached(commit.uuid) else _RED
        label = "{}{} (v{}){}".format(colour, commit.name, version, _RESET)
        Node(label, parent=parent, model=commit)


def _broken_chain_message(name, heads, commits, parent_uuid=None):
    """Why the commits of ``name`` are not one chain of parents."""
    if heads:
        return ("commits of model {!r} do not form one chain: {} of them ({}) are named as parent by no other "
                "(two commits name the same parent, or unlinked commits share the name)").format(
                    name, len(heads), ", ".join(str(commit.uuid) for commit in heads))
    return "commits of model {!r} do not form one chain: the parents of {} loop back to {}".format(
        name, ", ".join(str(commit.uuid) for commit in commits), parent_uuid)
