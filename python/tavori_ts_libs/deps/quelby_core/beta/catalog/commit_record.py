"""Commit records: one model committed to a model repository.

A record says where the model's archive lies in the repository
(``repo_path``), what the model is (kind of framework module, feature,
algorithm, the ``module_id`` of the class that loads it, its languages and the
version of the library its code lives in) and its place in the model's
history (``uuid`` of this commit, ``parent_uuid`` of the parent's).  The
archive path is ``<kind segment>/<feature>/<algorithm>/<name>_@<uuid>.zip``,
for example ``blocks/forecasting/arima/m1_@<uuid>.zip``.

``CommitRecord.from_loaded_module(model, name)`` makes the record of a loaded
framework module.  Failures are raised plainly; nothing is logged.
"""
import os
import sys
from dataclasses import dataclass
from typing import List
from uuid import uuid4, UUID

from tavori_ts_libs.deps.quelby_core import ModuleBase
from tavori_ts_libs.deps.quelby_core.toolkit import vrek, fault_reporter

__all__ = ["ImmutableModelCommit", "CommitRecord"]

log = vrek.use_channel("MODEL_COMMIT")
error = fault_reporter.get(log)

_INCORRECT_TYPE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


@dataclass(frozen=True)
class ImmutableModelCommit:
    """Represents a model that has been saved into a repository.

    Attributes
    ----------
    repo_path : str
        Path of the model's archive, relative to the repository root.
    name : str
        Human-readable name of the model.
    kind : str
        Kind of framework module: "block", "workflow" or "resource".
    feature : str
        The feature the model serves.
    algorithm : str
        The specific algorithm used.
    module_id : str
        Unique id of the framework module class that loads the archive.
    languages : list of str or None
        Languages the model supports.
    library_version : str
        Version of the library the model's code lives in, at commit time (not
        the framework's version).
    uuid : UUID
        Id of this commit.
    parent_uuid : UUID or None, default None
        Id of the parent model's commit, when the model has a parent.
    """

    repo_path: str
    name: str
    kind: str
    feature: str
    algorithm: str
    module_id: str
    languages: List[str]
    library_version: str
    uuid: UUID
    parent_uuid: UUID = None


class CommitRecord(ImmutableModelCommit):
    """Interface with ImmutableModelCommit.

    Adds a deleted flag, false after construction, that can be switched with
    ``set_deleted``; it takes no part in comparisons.
    """

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._deleted = False

    def set_deleted(self, deleted: bool) -> None:
        """Store ``deleted`` as the deleted flag, unchanged."""
        self._deleted = deleted

    @property
    def deleted(self) -> bool:
        """The deleted flag; change it with ``set_deleted``."""
        return self._deleted

    @classmethod
    def from_loaded_module(cls, model: ModuleBase, name: str, parent_uuid: UUID = None,
                           languages_supported: List[str] = None) -> "CommitRecord":
        """Make the commit record of a loaded framework module.

        Parameters
        ----------
        model : ModuleBase
            A loaded block, workflow or resource; its class's module path
            holds "blocks", "workflows" or "resources" followed by the
            feature and the algorithm.
        name : str
            Name of the model, the start of its archive's file name; it must
            not lead out of the model's folder (an absolute name, or ".."
            parts that climb above it).
        parent_uuid : UUID, optional
            Id of the parent model's commit.
        languages_supported : list of str, optional
            Languages the model supports.

        Returns
        -------
        CommitRecord
            Always this class, with a new random ``uuid`` and the deleted
            flag false.

        Raises
        ------
        TypeError
            "Argument 'name' has incorrect type (expected str, got T)" when
            ``name`` is neither a str nor None (checked first); the host's
            own error when it is None.
        ValueError
            ``name`` leads out of the model's folder; or the model is "Not a
            block, workflow, or resource".
        IndexError, AssertionError, AttributeError
            See ``_extract_module_data``; AttributeError also when ``model``
            has no ``MODULE_ID``.
        """
        if type(name) is not str and name is not None:
            raise TypeError(_INCORRECT_TYPE % ("name", "str", type(name).__name__))
        kind, feature, algorithm, sub_path, library_version = cls._extract_module_data(model)
        if name is not None and _leaves_folder(name):
            raise ValueError(
                "Argument 'name' must keep the archive inside the model's folder (not absolute, "
                "no '..' part leading out of it), got %.200r" % name
            )
        commit_uuid = uuid4()
        repo_path = os.path.join(sub_path, name + "_@" + str(commit_uuid) + ".zip")
        return CommitRecord(
            name=name,
            repo_path=repo_path,
            module_id=model.MODULE_ID,
            kind=kind,
            feature=feature,
            algorithm=algorithm,
            languages=languages_supported,
            parent_uuid=parent_uuid,
            library_version=library_version,
            uuid=commit_uuid,
        )

    @staticmethod
    def _extract_module_data(loaded_model):
        """Read kind, feature, algorithm, sub-path and library version of a module.

        The module path of the model's class is searched for "blocks", then
        "workflows", then "resources"; the first segment found (its first
        occurrence) is the kind segment, the next two are the feature and
        the algorithm.  The library version is ``lib_config.library_version``
        of the module path's top-level package, which must be imported.

        Returns
        -------
        tuple
            (kind, feature, algorithm, sub-path, library version); the
            sub-path joins the kind segment, feature and algorithm with the
            host's path separator.

        Raises
        ------
        ValueError
            "Not a block, workflow, or resource".
        IndexError
            Fewer than two segments after the kind segment.
        AssertionError
            "Failed to find the base module!": the top-level package is not
            imported (an assertion: with assertions off, the AttributeError
            of reading its ``lib_config`` instead).
        AttributeError
            That package has no ``lib_config.library_version``.
        """
        module_path = loaded_model.__module__.split(".")
        for segment, kind in (("blocks", _BLOCK_KIND), ("workflows", _WORKFLOW_KIND),
                              ("resources", _RESOURCE_KIND)):
            if segment in module_path:
                break
        else:
            raise ValueError("Not a block, workflow, or resource")
        kind_index = module_path.index(segment)
        feature = module_path[kind_index + 1]
        algorithm = module_path[kind_index + 2]
        sub_path = os.path.join(segment, feature, algorithm)
        base_module = sys.modules.get(module_path[0])
        assert base_module is not None, "Failed to find the base module!"
        library_version = base_module.lib_config.library_version
        return kind, feature, algorithm, sub_path, library_version


_BLOCK_KIND = "block"
_WORKFLOW_KIND = "workflow"
_RESOURCE_KIND = "resource"


def _leaves_folder(name):
    """Whether the archive file named after ``name`` would lie outside its folder.

    That is an absolute name, or one whose ".." parts climb above the folder;
    "model..v2", a backslash (no separator here) or "a/b" (a folder inside)
    stay within it.
    """
    file_name = name + "_@.zip"
    if os.path.isabs(file_name):
        return True
    return os.path.normpath(file_name).split(os.sep)[0] == os.pardir
