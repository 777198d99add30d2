"""Type objects of bound classes and instance creation."""
import os
import subprocess
import sys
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


ALLOCATION_WITHOUT_MEMORY = """
import os, sys, _testcapi
sys.path.insert(0, os.environ["VANTREL_TEST_MODULES"])
import _frame_testing as ft
outcomes = []
for start in range(8):
    before = ft.live_bound()
    _testcapi.set_nomemory(start, start + 1)
    try:
        bound = ft.Bound()
        outcome = "ok"
    except BaseException as error:  # noqa: BLE001
        outcome = type(error).__name__
    finally:
        _testcapi.remove_mem_hooks()
    bound = None
    outcomes.append((outcome, ft.live_bound() - before))
    if outcome == "ok":
        break
print(outcomes)
"""


def test_failed_allocation_raises_memory_error_and_releases_the_value(ft):
    pytest.importorskip("_testcapi")
    result = subprocess.run([sys.executable, "-c", ALLOCATION_WITHOUT_MEMORY],
                            capture_output=True, text=True, env=dict(os.environ), timeout=60)
    assert result.returncode == 0, result.stderr
    outcomes = eval(result.stdout)  # noqa: S307 - a list printed by the script above
    assert outcomes[-1][0] == "ok"
    assert ("MemoryError", 0) in outcomes
    # No native value outlives a failed creation.
    assert all(live == 0 for _, live in outcomes)
