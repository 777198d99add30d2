import importlib
import os
import signal
import sys

import pytest

_TEST_MODULES = os.environ.get("VANTREL_TEST_MODULES")
if _TEST_MODULES and _TEST_MODULES not in sys.path:
    sys.path.insert(0, _TEST_MODULES)

# A run started in the background by a shell (`cmd &`, as CI runners and nohup do) inherits an ignored
# SIGINT, and Python then installs no handler for it: the Ctrl-C tests' signal would be dropped and
# their fits, sized to run for minutes, would never stop. They get the handler a terminal gives.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def ft():
    """The test-only extension _frame_testing (built with the tests)."""
    if not _TEST_MODULES:
        pytest.skip("VANTREL_TEST_MODULES is not set (run scripts/test.sh)")
    return importlib.import_module("_frame_testing")


@pytest.fixture(scope="session")
def panic_type(ft):
    counter = ft.Counter()
    try:
        counter.fail("logic")
    except BaseException as error:  # noqa: BLE001 - the panic exception is a BaseException
        return type(error)
    raise AssertionError("no panic raised")
