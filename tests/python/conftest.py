import importlib
import os
import sys

import pytest

_TEST_MODULES = os.environ.get("VANTREL_TEST_MODULES")
if _TEST_MODULES and _TEST_MODULES not in sys.path:
    sys.path.insert(0, _TEST_MODULES)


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
