"""Holds on self and on class-typed arguments, and thread-bound classes."""
import gc
import sys
import threading
import time

import pytest

MUTABLY = "Already mutably borrowed"
BORROWED = "Already borrowed"


def _outcome(call):
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return "ok"


@pytest.mark.parametrize(
    "holder, inner, expected",
    [
        # While a method holds the object exclusively, nothing else may hold it.
        ("call_exclusive", lambda c: c.value, MUTABLY),
        ("call_exclusive", lambda c: c.freeze(), MUTABLY),
        ("call_exclusive", lambda c: c.add(1), BORROWED),
        ("call_exclusive", lambda c: c.call_exclusive(lambda: None), BORROWED),
        # Shared holds coexist; an exclusive one is refused.
        ("call_shared", lambda c: c.value, "ok"),
        ("call_shared", lambda c: c.call_shared(lambda: c.value), "ok"),
        ("call_shared", lambda c: c.add(1), BORROWED),
        ("call_shared", lambda c: c.fail("value"), BORROWED),
    ],
)
def test_conflicting_holds_fail_at_once(ft, holder, inner, expected):
    counter = ft.Counter(3)
    seen = []
    getattr(counter, holder)(lambda: seen.append(_outcome(lambda: inner(counter))))
    assert seen == [expected]
    counter.add(1)  # every hold was given back
    assert counter.value == 4


def test_class_typed_argument(ft):
    counter = ft.Counter(2)
    other = ft.Counter(5)
    counter.merge(other)
    assert counter.value == 7
    assert ft.counter_total(counter) == 7
    # Passing the exclusively held object as an argument is a borrow conflict, never wrapped.
    with pytest.raises(RuntimeError) as info:
        counter.merge(counter)
    assert str(info.value) == MUTABLY
    # A shared hold of the argument coexists with a shared self.
    assert counter.call_shared(lambda: ft.counter_total(counter)) == 7
    for value, type_name in [(None, "NoneType"), ([1], "list"), (counter.freeze(), "Frozen")]:
        with pytest.raises(TypeError) as info:
            counter.merge(value)
        assert str(info.value) == (
            f"argument 'other': '{type_name}' object cannot be converted to 'Counter'"
        )
        assert info.value.__cause__ is None
    assert counter.value == 7
    counter.add(0)


def _object_whose_type_name(result):
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                return result()
            return super().__getattribute__(name)

    return Meta("Odd", (), {})()


def _raise():
    raise RuntimeError("no name")


@pytest.mark.parametrize("name_result", [_raise, lambda: 5], ids=["raises", "not text"])
def test_unreadable_type_name_in_the_wrong_type_message(ft, name_result):
    with pytest.raises(TypeError) as info:
        ft.Counter(1).merge(_object_whose_type_name(name_result))
    assert str(info.value) == (
        "argument 'other': '<failed to extract type name>' object cannot be converted to 'Counter'"
    )


def test_wrong_self_type(ft):
    with pytest.raises(TypeError) as info:
        ft.Counter.add(ft.Counter(1).freeze(), 1)
    assert "Frozen" in str(info.value)


@pytest.mark.parametrize(
    "hold, other_call, expected",
    [
        ("hold_exclusive", lambda c: c.value, MUTABLY),
        ("hold_exclusive", lambda c: c.add(1), BORROWED),
        ("hold_shared", lambda c: c.value, "ok"),
        ("hold_shared", lambda c: c.add(1), BORROWED),
    ],
)
def test_holds_outlive_the_released_interpreter_lock(ft, hold, other_call, expected):
    counter = ft.Counter(1)
    ft.release_holds(False)
    worker = threading.Thread(target=getattr(counter, hold))
    worker.start()
    try:
        deadline = time.monotonic() + 10
        while ft.holding() == 0:
            assert time.monotonic() < deadline, "worker never took its hold"
            time.sleep(0.001)
        assert _outcome(lambda: other_call(counter)) == expected
    finally:
        ft.release_holds(True)
        worker.join()
    counter.add(1)


def test_hold_is_released_after_failures(ft, panic_type):
    counter = ft.Counter(1)
    for kind in ["value", "component", "os", "logic", "without_gil", "unknown"]:
        with pytest.raises(BaseException):
            counter.fail(kind)
        counter.add(1)
    assert counter.value == 7


def _run_in_thread(function):
    result = {}

    def target():
        try:
            result["value"] = function()
        except BaseException as error:  # noqa: BLE001
            result["error"] = error

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return result


def test_thread_bound_use_on_another_thread_panics(ft, panic_type):
    bound = ft.Bound()
    assert bound.touch() == 1
    result = _run_in_thread(bound.touch)
    error = result["error"]
    assert type(error) is panic_type
    assert "_frame_testing::NativeBound is unsendable, but sent to another thread" in str(error)
    assert bound.touch() == 1  # still usable on its own thread


def test_thread_bound_created_on_worker_belongs_to_worker(ft, panic_type):
    box = {}

    def create_and_use():
        box["bound"] = ft.Bound()
        return box["bound"].touch()

    assert _run_in_thread(create_and_use)["value"] == 1
    with pytest.raises(panic_type, match="unsendable, but sent to another thread"):
        box["bound"].touch()
    gc.collect()
    live = ft.live_bound()
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = reports.append
    try:
        del box["bound"]
    finally:
        sys.unraisablehook = previous
    assert len(reports) == 1
    assert isinstance(reports[0].exc_value, RuntimeError)
    assert str(reports[0].exc_value) == (
        "_frame_testing::NativeBound is unsendable, but is being dropped on another thread"
    )
    # The value is freed even so.
    assert ft.live_bound() == live - 1


def test_thread_bound_dropped_on_its_thread_reports_nothing(ft):
    gc.collect()
    live = ft.live_bound()
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = reports.append
    try:
        bound = ft.Bound()
        assert ft.live_bound() == live + 1
        del bound
    finally:
        sys.unraisablehook = previous
    assert reports == []
    assert ft.live_bound() == live
