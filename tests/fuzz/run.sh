#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) into
# build/fuzz and runs each for a bounded time on a scratch copy of its seed corpus. Exits non-zero
# on a crash, a sanitizer report or a broken property.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/fuzz
seconds="${VANTREL_FUZZ_SECONDS:-20}"
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${VANTREL_FUZZ_CXX:-clang++}" >/dev/null
cmake --build "$build" -j3

for target in json_reader_fuzzer; do
  name="${target%_fuzzer}"
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  echo "-- $target (${seconds}s)"
  # New inputs go to the scratch directory (listed first); the committed seeds stay untouched.
  set +e
  "$build/$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$name" >"$build/$name.log" 2>&1
  status=$?
  set -e
  tail -n 8 "$build/$name.log"
  if [ "$status" -ne 0 ]; then
    grep -E "ERROR|runtime error|property broken|Test unit written" "$build/$name.log" >&2 || true
    echo "$target failed (exit $status); reproducer in $artifacts" >&2
    exit "$status"
  fi
done
