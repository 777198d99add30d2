#!/usr/bin/env bash
# Builds vantrel and runs every test: the C++ tests in the checked build (AddressSanitizer and
# UndefinedBehaviorSanitizer), the fuzz targets, then the Python tests against the package built
# into .venv. Each stage prints its wall-clock and CPU time.
#
# The C++ tests are compiled once, in the checked build; the plain build holds what Python
# loads (the extension module and the test-only modules) and the micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local name="$1"
  shift
  local TIMEFORMAT="== $name: %0R s wall, %0U s user, %0S s system"
  time "$@"
}

python_tests() {
  export VANTREL_TEST_MODULES="$PWD/build/test/py/testing"
  local rc=0
  .venv/bin/python -m pytest -q tests/python || rc=$?
  if [ "$rc" = 5 ]; then
    echo "pytest collected no tests"
    rc=0
  fi
  return "$rc"
}

run_all() {
  echo "== set-up and plain build"
  stage "set-up and plain build" bash scripts/setup.sh test

  # The checked and fuzz builds use the CMake the set-up installed: from 4.0 on, its unity batches
  # name their sources relative to the checkout, so a clone beside it compiles from its cache.
  export PATH="$PWD/.venv/bin:$PATH"

  echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  stage "C++ tests (checked build)" bash tests/sanitize/run.sh

  if [ -f tests/fuzz/run.sh ]; then
    echo "== fuzz targets"
    stage "fuzz targets" bash tests/fuzz/run.sh
  fi

  echo "== Python tests"
  stage "Python tests" python_tests
}

stage "all stages" run_all
