"""Framework configuration helpers: comparison of dotted library versions."""
import re

import semver

__all__ = ["parse_version", "compare_versions"]

_DOTTED = re.compile(r"^[0-9]+(\.[0-9]+){0,2}$")


def parse_version(version, name="version"):
    """Return ``version`` as a semantic version.

    Parameters
    ----------
    version : str
        Semantic version text ("0.3.1", "1.0.0-rc.1"); a dotted version of
        one to three numbers with leading zeros ("01.2", "3") is read as its
        numbers, missing parts being 0.
    name : str
        Argument name used in the error text.

    Raises
    ------
    ValueError
        The text is neither form.
    """
    if not isinstance(version, str):
        raise TypeError(f"`{name}` must be a str such as '0.3.1', not {type(version).__name__}")
    try:
        return semver.VersionInfo.parse(version)
    except ValueError:
        if not _DOTTED.match(version):
            raise ValueError(
                f"`{name}` must be a version such as '0.3.1', got {version!r}"
            ) from None
    parts = [int(p) for p in version.split(".")] + [0, 0]
    return semver.VersionInfo(*parts[:3])


def compare_versions(version, other):
    """Compare two library versions.

    Returns
    -------
    int
        1 when ``version`` is newer than ``other``, 0 when they are equal,
        -1 when it is older.
    """
    return parse_version(version, "version").compare(parse_version(other, "other"))
