#!/usr/bin/env bash
# Builds vantrel with its tests and runs all of them: C++ tests (ctest, then again in a sanitized
# build), fuzz targets, Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

echo "== C++ tests"
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 600

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash tests/sanitize/run.sh

if [ -f tests/fuzz/run.sh ]; then
  echo "== fuzz targets"
  bash tests/fuzz/run.sh
fi

echo "== Python tests"
export VANTREL_TEST_MODULES="$PWD/build/test/py/testing"
set +e
.venv/bin/python -m pytest -q tests/python
rc=$?
set -e
if [ "$rc" = 5 ]; then
  echo "pytest collected no tests"
  rc=0
fi
exit "$rc"
