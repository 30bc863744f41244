"""Catalogue of the models available for download, and the model-name grammar.

A model is stored as ``<name>.zip``; its name is "_"-separated pieces (words
inside a piece are joined by "-")::

    block-type_shortname_v0-3-1[_lang_<code>][_<description>]_<timestamp>

for example ``series-forecaster_lagwin_v0-3-1_lang_de_energy_2021-03-04-101500``.
A name with a language and a description also gets the alias
``block-type_shortname_<code>_<description>`` (here
``series-forecaster_lagwin_de_energy``), which points to the newest model
sharing those four fields.

``ModelCatalog(entries, library_version, artifact_path)`` is a read-only
mapping from name to download address.  ``get_models`` lists the store and
keeps what the running library may load; the ``filter_*`` methods derive
smaller catalogues.  Every method returns a new catalogue and changes nothing.
"""
from re import match

from ...toolkit import vrek
from ...toolkit.errors import fault_reporter
from . import base
from .. import config

__all__ = ["ModelCatalog"]

log = vrek.use_channel("CFGKTZMDL")
error = fault_reporter.get(log)

_ZIP = ".zip"
_VERSION_TOKEN = "^v[0-9]+\\-[0-9]+\\-[0-9]+$"


def _version_token(library_version):
    """"0.0.5" -> "v0-0-5", the version piece of a model name."""
    return "v" + library_version.replace(".", "-")


def _archive_name(address):
    """The model name an address ends in: its last "/" segment without its
    trailing ".", "z", "i" and "p" characters (so without ".zip")."""
    return address.split("/")[-1].rstrip(_ZIP)


class ModelCatalog(base.BaseCatalog):
    """Catalog of models available for download."""

    def get_models(self, username=None, password=None):
        """List the store's block models this library may download.

        Parameters
        ----------
        username, password : str, optional
            Store credentials, handed on to the listing; None takes them from
            ``ARTIFACTORY_USERNAME`` and ``ARTIFACTORY_API_KEY``.

        Returns
        -------
        ModelCatalog
            Full names and aliases (see ``alias_filter_models``).
        """
        models = self._get_all_artifacts("blocks", username, password)
        return ModelCatalog(self.alias_filter_models(models), self.library_version, self.artifact_path)

    def get_alias_models(self, username=None, password=None):
        """``get_models`` reduced to its aliases (``filter_non_aliased``)."""
        return self.get_models(username, password).filter_non_aliased()

    def get_latest_models(self, username=None, password=None):
        """``get_models`` reduced to the newest full name of each alias."""
        return self.get_models(username, password).filter_non_latest()

    def alias_filter_models(self, models):
        """Keep the loadable models of a listing and add their aliases.

        A name that does not parse stays only when its address ends in a
        name that does; every kept model must not need a newer library than
        ``library_version``.  An alias points to the newest of its models;
        two of them of the same version fail an assertion (with assertions
        disabled the first met is kept).

        Parameters
        ----------
        models : dict
            Full model name to download address; not changed.

        Returns
        -------
        dict
            A new dict of the kept models and the aliases.

        Raises
        ------
        TypeError
            "<COR85584002E>": ``models`` is not a dict.
        AssertionError
            "Two models are exactly the same version! This: <name>", naming
            the second of the two met.
        AttributeError, TypeError
            An address that is no text where it is read: that of an invalid
            name, or the one an alias points to.
        """
        error.type_check("<COR85584002E>", dict, models=models)
        output_models = dict(models)
        for name in models:
            name_dict = ModelCatalog._split_model_name(name)
            if not ModelCatalog._is_model_name_valid(name_dict):
                archive_dict = ModelCatalog._split_model_name(_archive_name(models[name]))
                if not ModelCatalog._is_model_name_valid(archive_dict):
                    log.debug("Invalid zip model found and will not be returned: %s", name)
                    del output_models[name]
                elif self._needs_newer_library(name, archive_dict):
                    del output_models[name]
                continue

            log.debug("Model %s is considered valid", name)
            if self._needs_newer_library(name, name_dict):
                del output_models[name]
                continue

            fields = [name_dict[k] for k in ("block_type", "block_shortname", "language", "description")]
            if not all(fields):
                continue
            alias = "_".join(fields)
            log.debug("Model %s has alias %s", name, alias)
            if alias not in output_models:
                output_models[alias] = models[name]
                continue
            other_name = _archive_name(output_models[alias])
            other_name_dict = ModelCatalog._split_model_name(other_name)
            newer = base.BaseCatalog.compare_module_versions(name_dict, other_name_dict)
            assert newer != 0, "Two models are exactly the same version! This: {0}".format(name)
            if newer == 1:
                output_models[alias] = models[name]
        return output_models

    def _needs_newer_library(self, name, name_dict):
        version = name_dict["library_version"]
        if config.compare_versions(version, self.library_version) == 1:
            log.debug("Model %s requires library version >= %s", name, version)
            return True
        return False

    def filter_non_aliased(self):
        """Entries whose names have exactly four "_" pieces (the aliases)."""
        return ModelCatalog(
            {n: a for n, a in self.items() if len(n.split("_")) == 4},
            self.library_version,
            self.artifact_path,
        )

    def filter_non_latest(self):
        """The newest full-name model of each alias."""
        return ModelCatalog(
            self.filter_non_aliased()._filter_non_latest(), self.library_version, self.artifact_path
        )

    def filter_by_block_type(self, *block_types):
        """Entries whose block type (first piece) is one of ``block_types``."""
        return self._derived(self._filter_begin(*block_types))

    def filter_by_block_shortname(self, *block_shortnames):
        """Entries with one of ``block_shortnames`` among their inner pieces."""
        return self._derived(self._filter_inner(*block_shortnames))

    def filter_by_model_language(self, *model_languages):
        """Entries with one of the language codes among their inner pieces."""
        return self._derived(self._filter_inner(*model_languages))

    def filter_by_library_version(self, *library_versions):
        """Entries made with one of the dotted ``library_versions``."""
        return self._derived(self._filter_inner(*library_versions, formatter=_version_token))

    def filter_by_model_description(self, *model_descriptions):
        """Entries whose last piece is one of ``model_descriptions``."""
        return self._derived(self._filter_end(*model_descriptions))

    def _derived(self, entries):
        return ModelCatalog(entries, self.library_version, self.artifact_path)

    @staticmethod
    def _split_model_name(model):
        """Split a model name into its six fields.

        Parameters
        ----------
        model : str

        Returns
        -------
        dict
            "block_type", "block_shortname", "library_version" (dotted),
            "language", "description" and "timestamp"; a field that cannot be
            read is None ("block_type" and "language" may be "").

        Raises
        ------
        TypeError
            "<COR89833884E>": ``model`` is not a str.
        """
        error.type_check("<COR89833884E>", str, model=model)
        pieces = model.split("_")
        block_type = pieces[0]
        block_shortname = pieces[1] if len(pieces) > 1 else None
        library_version = None
        if len(pieces) > 2 and match(_VERSION_TOKEN, pieces[2]):
            library_version = ".".join(pieces[2].lstrip("v").split("-"))
        language = model.split("lang_")[-1].split("_")[0] if "lang_" in model else None
        timestamp_pieces = pieces[-1].split("-")
        timestamp = base._get_timestamp(timestamp_pieces)
        if language:
            description = model.split("lang_" + language + "_")[-1].split("_")[0]
        elif timestamp_pieces and timestamp:
            date_part = "-".join(timestamp_pieces[:3])
            description = model[: model.index(date_part)].strip("_").split("_")[-1]
        else:
            description = None
        return {
            "block_type": block_type,
            "block_shortname": block_shortname,
            "library_version": library_version,
            "language": language,
            "description": description,
            "timestamp": timestamp,
        }

    @staticmethod
    def _is_model_name_valid(name_dict):
        """True when block type, short name, library version and timestamp are all set."""
        for key in ("block_type", "block_shortname", "library_version", "timestamp"):
            if not name_dict[key]:
                return False
        return True
