"""Which registered block-package modules a runtime should not expose."""
from tavori_ts_libs.deps import quelby_core
import tavori_ts_libs.deps.quelby_ts  # noqa: F401

__all__ = ["EXCLUDE_TASK", "EXCLUDE_PREFIX", "get_excluded_modules"]

EXCLUDE_TASK = ["clustering", "augmentors"]

EXCLUDE_PREFIX = [
    "quelby_ts.blocks.anomaly_detection.klav_",
    "quelby_ts.blocks.forecasting.qlix",
    "quelby_ts.blocks.transformers.qlix.ForwardDiff",
    "quelby_ts.blocks.transformers.ColumnSelector",
    "quelby_ts.blocks.transformers.qlix.NullDropper",
    "quelby_ts.blocks.transformers.klav_log.Log",
    "quelby_ts.blocks.transformers.klav_data_stationarizer.DataStationarizer",
    "quelby_ts.blocks.transformers.klav_difference_flatten.DifferenceFlatten",
    "quelby_ts.blocks.transformers.klav_flatten.Flatten",
    "quelby_ts.blocks.transformers.klav_localized_flatten.LocalizedFlatten",
    "quelby_ts.workflows.forecasting.qlix_pipeline.QLIXPipeline",
    "quelby_ts.workflows.forecasting.qlix_pipeline_factory_task.FeatureBasedForecastPipelineFactory",
]

_PACKAGE = "quelby_ts"


def _relative(class_path):
    return class_path[class_path.index(_PACKAGE):]


_ABSENT = object()


def _read(cls, name):
    """The class attribute ``name``, or ``_ABSENT`` when reading it fails."""
    try:
        return getattr(cls, name)
    except Exception:
        return _ABSENT


def get_excluded_modules(exclude_id=None, exclude_prefix=None, exclude_task=None,
                         complement=False, return_detail=False):
    """Ids (or, with ``return_detail``, entries (module id, task, class path,
    name)) of the registered block-package modules that the criteria exclude,
    or with ``complement`` of those they keep.  With no criteria nothing is
    excluded."""

    def get_task(module_class):
        return _relative(module_class).split(".")[2]

    entries = []
    for cls in list(quelby_core.MODULE_REGISTRY.values()):
        path = _read(cls, "BLOCK_CLASS")
        if not (path is not _ABSENT and _PACKAGE in path):
            path = _read(cls, "WORKFLOW_CLASS")
            if not (path is not _ABSENT and _PACKAGE in path):
                continue
        module_id = cls.MODULE_ID
        entries.append((module_id, get_task(path), path, cls.MODULE_NAME))

    excluded = []
    for module_id, task, path, _ in entries:
        if exclude_id is not None and module_id in exclude_id:
            excluded.append(module_id)
        elif exclude_task is not None and task in exclude_task:
            excluded.append(module_id)
        elif exclude_prefix is not None and any(
                [_relative(path).startswith(prefix) for prefix in exclude_prefix]):
            excluded.append(module_id)
    if complement:
        dropped = set(excluded)
        excluded = [entry[0] for entry in entries if entry[0] not in dropped]
    if return_detail:
        kept = set(excluded)
        return [entry for entry in entries if entry[0] in kept]
    return excluded
