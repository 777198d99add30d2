"""Type objects of bound classes and instance creation."""
import weakref

import pytest


def test_type_object_shape(ft):
    counter_type = ft.Counter
    assert counter_type.__module__ == "builtins"
    assert counter_type.__qualname__ == counter_type.__name__ == "Counter"
    assert counter_type.__doc__ == ""
    assert counter_type.__text_signature__ == "(start=0)"
    assert counter_type.__bases__ == (object,)
    assert repr(ft.Counter()).startswith("<builtins.Counter object at ")
    assert counter_type.add.__text_signature__ == "($self, amount)"
    assert counter_type.from_value.__text_signature__ == "(value)"
    assert counter_type.zero.__text_signature__ == "($cls)"
    # The type object itself is not immutable.
    counter_type.extra_attribute = 1
    del counter_type.extra_attribute


def test_class_without_constructor(ft):
    assert ft.Frozen.__doc__ is None
    with pytest.raises(TypeError):
        ft.Frozen()
    frozen = ft.Counter(6).freeze()
    assert type(frozen) is ft.Frozen
    assert frozen.value == 6


@pytest.mark.parametrize("name", ["Counter", "Frozen", "Bound"])
def test_classes_cannot_be_subclassed(ft, name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(ft, name),), {})


def test_instances_are_closed(ft):
    counter = ft.Counter(1)
    with pytest.raises(AttributeError):
        counter.new_attribute = 1
    with pytest.raises(AttributeError):
        counter.value = 2
    with pytest.raises(TypeError):
        weakref.ref(counter)
    assert not hasattr(counter, "__dict__")


def test_instances_from_every_path_start_free(ft):
    # Constructor, static method, class method and a returned object can all be held exclusively.
    for counter in (ft.Counter(2), ft.Counter.from_value(2), ft.Counter.zero()):
        counter.add(1)
    frozen = ft.Counter(3).freeze()
    assert frozen.value == 3
    many = ft.Counter(4).freeze_many(3)
    assert [type(item) for item in many] == [ft.Frozen] * 3
    assert [item.value for item in many] == [4, 4, 4]
