import pytest

from tavori_ts_libs.utils.overrides import is_own_method


class Base:
    def plain(self):
        return 0

    @staticmethod
    def static():
        return 0

    @classmethod
    def klass(cls):
        return 0


class Inherits(Base):
    pass


class Redefines(Base):
    def plain(self):
        return 1

    @staticmethod
    def static():
        return 1

    @classmethod
    def klass(cls):
        return 1


class BelowRedefinition(Redefines):
    pass


@pytest.mark.parametrize("name", ["plain", "static", "klass"])
@pytest.mark.parametrize("obj, own", [
    (Base(), True), (Inherits(), True), (Redefines(), False), (BelowRedefinition(), False),
    (Inherits, True), (Redefines, False),
])
def test_own_unless_a_class_between_redefines_it(obj, own, name):
    assert is_own_method(obj, name, Base) is own


@pytest.mark.parametrize("name", ["plain", "static", "klass"])
def test_a_method_set_on_the_object_is_not_the_base_s(name):
    obj = Inherits()
    setattr(obj, name, lambda: 2)
    assert not is_own_method(obj, name, Base)
    assert is_own_method(Inherits(), name, Base)


def test_a_name_the_base_lacks_is_not_its_own():
    assert not is_own_method(Base(), "missing", Base)
