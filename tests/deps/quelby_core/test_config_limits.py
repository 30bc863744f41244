"""Hostile `config.yml` files: nesting that would overflow the reader's stack and
aliases of aliases that would expand beyond memory are refused at load, naming
the file and the limit; configs within the limits load (and save again) whole."""
import zipfile

import pytest

from tavori_ts_libs.deps.quelby_core import module
from tavori_ts_libs.deps.quelby_core.module import ModuleConfig


def _laughs(levels):
    """A config whose anchor `l<n>` holds ten aliases of `l<n-1>`: 10**(levels + 1) nodes written out."""
    lines = ["module_id: a", "l0: &l0 [" + ", ".join(["lol"] * 10) + "]"]
    lines += ["l{}: &l{} [{}]".format(i, i, ", ".join(["*l{}".format(i - 1)] * 10)) for i in range(1, levels + 1)]
    return "\n".join(lines) + "\n"


HOSTILE = {
    "lists 100,000 deep": ("module_id: a\nv: " + "[" * 100_000 + "]" * 100_000 + "\n", "MAX_CONFIG_DEPTH"),
    "mappings 100,000 deep": ("module_id: a\nv: " + "{a: " * 100_000 + "1" + "}" * 100_000 + "\n",
                              "MAX_CONFIG_DEPTH"),
    "billion laughs": (_laughs(8), "MAX_CONFIG_NODES"),
}


@pytest.mark.parametrize("through", ["ModuleConfig.load", "ModuleKeeper.load of a zip"])
@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_configs_are_refused_before_they_are_built(in_child, tmp_path, case, through):
    text, limit = HOSTILE[case]
    (tmp_path / "m").mkdir()
    (tmp_path / "m" / "config.yml").write_text(text)
    with zipfile.ZipFile(tmp_path / "m.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("config.yml", text)
    call = ("ModuleConfig.load({!r})".format(str(tmp_path / "m")) if through == "ModuleConfig.load" else
            "ModuleKeeper('unused', None, None, None).load({!r})".format(str(tmp_path / "m.zip")))
    out = in_child(f"""
        from tavori_ts_libs.deps.quelby_core.module import ModuleConfig
        from tavori_ts_libs.deps.quelby_core.module_keeper import ModuleKeeper
        try:
            config = {call}
        except ValueError as exc:
            print(exc)
        else:
            config.save({str(tmp_path / "m")!r})
            print("loaded")
    """, memory_gb=2)
    assert "config.yml` " in out
    assert "raise `tavori_ts_libs.deps.quelby_core.module.{}` to load it".format(limit) in out


def test_a_config_at_the_depth_limit_loads_and_saves_again(tmp_path, coded):
    levels = module.MAX_CONFIG_DEPTH - 1  # the top mapping is the first level
    (tmp_path / "config.yml").write_text("module_id: a\nv: " + "[" * levels + "]" * levels + "\n")
    config = ModuleConfig.load(str(tmp_path))
    config.save(str(tmp_path))
    assert ModuleConfig.load(str(tmp_path)) == config
    (tmp_path / "config.yml").write_text("module_id: a\nv: " + "[" * (levels + 1) + "]" * (levels + 1) + "\n")
    with coded(ValueError, "<COR41730256E>", match="more than {} levels deep".format(module.MAX_CONFIG_DEPTH)):
        ModuleConfig.load(str(tmp_path))


# Nodes written out: the mapping, its 3 keys, `module_id`'s value, the list [1, 2] (3),
# and [*x, *x] (1 + 3 + 3) = 15.
ALIASED = "module_id: a\nx: &x [1, 2]\ny: [*x, *x]\n"


@pytest.mark.parametrize("limit,loads", [(15, True), (14, False)])
def test_aliases_count_as_the_nodes_they_stand_for(tmp_path, monkeypatch, limit, loads):
    (tmp_path / "config.yml").write_text(ALIASED)
    monkeypatch.setattr(module, "MAX_CONFIG_NODES", limit)
    if loads:
        assert ModuleConfig.load(str(tmp_path)) == {"module_id": "a", "x": [1, 2], "y": [[1, 2], [1, 2]]}
    else:
        with pytest.raises(ValueError, match="holds more than 14 nodes with its aliases written out"):
            ModuleConfig.load(str(tmp_path))
