"""The README's table of main modules names classes that import from the module of their row."""
import importlib
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def table_rows():
    """(modules, class names) of each row of the "Main modules" table."""
    section = README.read_text(encoding="utf-8").split("## Main modules", 1)[1]
    section = section.split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if not line.startswith("| `"):
            continue
        modules_cell, offers = [cell.strip() for cell in line.strip().strip("|").split("|")][:2]
        modules = re.findall(r"`([\w.]+)`", modules_cell)
        # a class is a backticked name that starts with a capital letter
        classes = [name for name in re.findall(r"`(\w+)`", offers) if name[0].isupper()]
        rows.append((modules, classes))
    return rows


def test_the_table_is_found():
    rows = table_rows()
    assert len(rows) > 20 and sum(len(classes) for _, classes in rows) > 20


@pytest.mark.parametrize("modules, classes", [row for row in table_rows() if row[1]],
                         ids=lambda value: value[0] if isinstance(value, list) else None)
def test_every_class_named_imports_from_its_row(modules, classes):
    loaded = [importlib.import_module(module) for module in modules]
    for name in classes:
        found = [getattr(module, name) for module in loaded if hasattr(module, name)]
        assert found and all(isinstance(obj, type) for obj in found), \
            f"{name} does not import from {', '.join(modules)}"
