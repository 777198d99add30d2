"""Exceptions raised at the boundary, the panic exception and failed imports."""
import os
import subprocess
import sys

import pytest


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("value", ValueError, "bad value"),
        ("runtime", RuntimeError, "bad state"),
        ("os", OSError, "disk gone"),
        ("component", ValueError, "fixture failed: 7"),
        ("bad_alloc", MemoryError, None),
        ("logic", "panic", "index 9 out of range"),
        ("without_gil", "panic", "worker fault"),
        ("unknown", "panic", None),
    ],
)
def test_failures_become_one_python_exception(ft, panic_type, kind, error, message):
    expected = panic_type if error == "panic" else error
    with pytest.raises(BaseException) as info:
        ft.Counter(1).fail(kind)
    assert type(info.value) is expected
    if message is not None:
        assert str(info.value) == message
        assert info.value.args == (message,)


@pytest.mark.parametrize("released", [True, False], ids=["lock released", "lock held"])
def test_a_ctrl_c_a_poll_took_is_raised_even_when_the_computation_carries_on(ft, released):
    # The signal comes from a child process: a call that holds the lock keeps a timer thread out.
    counter = ft.Counter(1)
    child = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            counter.add_after_stop(5, released)
    finally:
        child.wait()
    if released:
        assert counter.value == 1
    assert ft.Counter(2).value == 2  # nothing is left over to stop the next call


def test_panic_exception_class(panic_type):
    assert issubclass(panic_type, BaseException)
    assert not issubclass(panic_type, Exception)
    assert panic_type.__bases__ == (BaseException,)
    assert "BaseException" in panic_type.__doc__
    try:
        raise panic_type("x")
    except Exception:  # noqa: BLE001
        pytest.fail("an Exception handler caught the panic exception")
    except BaseException:
        pass


def test_neural_invalid_argument_text(ft):
    with pytest.raises(ValueError) as info:
        ft.neural_invalid("rows must be positive")
    assert str(info.value) == "invalid argument: rows must be positive"


def test_no_argument_function_refuses_arguments(ft):
    assert ft.no_args() is None
    with pytest.raises(TypeError, match="takes no arguments"):
        ft.no_args(1)


def _import_with(fail):
    script = (
        "import os, sys\n"
        "sys.path.insert(0, os.environ['VANTREL_TEST_MODULES'])\n"
        "try:\n"
        "    import _frame_testing\n"
        "except BaseException as error:\n"
        "    cause = error.__cause__\n"
        "    print(type(error).__name__, '|', error, '|', type(cause).__name__, '|', cause)\n"
        "else:\n"
        "    print('imported')\n"
        "os.environ.pop('VANTREL_FRAME_TESTING_FAIL')\n"
        "import _frame_testing\n"
        "print('retry', _frame_testing.__all__[:3], _frame_testing.Counter(2).value)\n"
    )
    env = dict(os.environ, VANTREL_FRAME_TESTING_FAIL=fail)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize(
    "fail, first_line",
    [
        ("panic", "PanicException | registration failed on purpose | NoneType | None"),
        ("error", "ValueError | registration refused on purpose | NoneType | None"),
        ("class", "RuntimeError | An error occurred while initializing class Broken | "
                  "PanicException | Broken.__new__(): parameter 'value' has an unusable default"),
        # The append failure's own description follows the fixed beginning.
        ("all", "PanicException | could not append __name__ to __all__: "),
        ("twice", "PanicException | echo_int_again() binds the native function already bound "
                  "as echo_int(); give it a function of its own | NoneType | None"),
    ],
)
def test_failed_import_leaves_nothing_and_retries(ft, fail, first_line):
    lines = _import_with(fail)
    assert lines[0].startswith(first_line)
    assert lines[1] == "retry ['Counter', 'Frozen', 'Bound'] 2"


@pytest.mark.parametrize(
    "kind, message",
    [
        ("invalid_input", "invalid input: rows must be positive"),
        # Outside the boosting classes' own file methods the I/O case is a ValueError too.
        ("io", "model IO error: rows must be positive"),
        ("serialization", "serialization error: rows must be positive"),
    ],
)
def test_engine_errors_become_value_errors_with_their_display_text(ft, kind, message):
    with pytest.raises(BaseException) as info:
        ft.model_error(kind, "rows must be positive")
    assert type(info.value) is ValueError
    assert str(info.value) == message and info.value.args == (message,)


@pytest.mark.parametrize("convert", [False, True])
@pytest.mark.parametrize(
    "line, message", [(1, "expected value at line 1 column 7"), (0, "expected value")]
)
def test_json_errors_show_their_position(ft, convert, line, message):
    with pytest.raises(ValueError) as info:
        ft.json_error(line, convert)
    assert str(info.value) == message


SUB_INTERPRETER_IMPORT = """
import sys
sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else "")
try:
    import _frame_testing
except ImportError as error:
    print("sub", "sub-interpreters" in str(error))
"""

FAILED_FIRST_IMPORT = """
import os, sys, _testcapi
sys.path.insert(0, os.environ["VANTREL_TEST_MODULES"])
try:
    import _frame_testing
except ValueError as error:
    print("first", error)
sys.stdout.flush()
_testcapi.run_in_subinterp(sys.argv[1])
os.environ.pop("VANTREL_FRAME_TESTING_FAIL")
import _frame_testing
print("main", _frame_testing.Counter(1).value)
"""


def test_failed_first_import_still_refuses_sub_interpreters(ft):
    pytest.importorskip("_testcapi")
    sub_code = SUB_INTERPRETER_IMPORT.replace(
        'sys.argv[1] if len(sys.argv) > 1 else ""', repr(os.environ["VANTREL_TEST_MODULES"]))
    env = dict(os.environ, VANTREL_FRAME_TESTING_FAIL="error")
    result = subprocess.run([sys.executable, "-c", FAILED_FIRST_IMPORT, sub_code],
                            capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "first registration refused on purpose", "sub True", "main 1"]
