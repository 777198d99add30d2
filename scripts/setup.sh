#!/usr/bin/env bash
# Installs what building and testing vantrel needs, then builds and installs the package into .venv.
# Usage: scripts/setup.sh [demo|test]   (test also builds the C++ tests and test-only modules)
# Safe to re-run: installed packages are skipped and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE="${1:-demo}"

DEBIAN_PACKAGES=(g++ cmake ninja-build ccache pkg-config libtbb-dev libhowardhinnant-date-dev libssl-dev
                 libgtest-dev libeigen3-dev mesa-vulkan-drivers clang libclang-rt-dev)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "setup: installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Python: 3.12 when present (also under pyenv), else any python3 >= 3.11.
find_python() {
  local candidates=(python3.12)
  if command -v pyenv >/dev/null 2>&1; then
    candidates+=("$(pyenv root)"/versions/3.12*/bin/python3.12)
  fi
  candidates+=(/root/.pyenv/versions/3.12*/bin/python3.12 python3 python3.13 python3.11)
  for c in "${candidates[@]}"; do
    if "$c" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' >/dev/null 2>&1; then
      echo "$c"; return 0
    fi
  done
  echo "setup: no Python >= 3.11 found" >&2; return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' 2>/dev/null; then
  rm -rf .venv
  "$(find_python)" -m venv .venv
fi
PIP=(.venv/bin/python -m pip -q --disable-pip-version-check)
if ! .venv/bin/python -c 'import numpy, pytest, scikit_build_core, wgpu' 2>/dev/null \
   || ! cmp -s requirements-dev.txt .venv/.requirements-dev.txt; then
  "${PIP[@]}" install -r requirements-dev.txt
  cp requirements-dev.txt .venv/.requirements-dev.txt
fi

BUILD_ARGS=(--no-build-isolation --no-deps -Cbuild-dir="build/$MODE")
if [ "$MODE" = test ]; then
  # The C++ tests are compiled and run in the checked build (tests/sanitize/run.sh).
  BUILD_ARGS+=(-Ccmake.define.VANTREL_BUILD_TESTS=ON -Ccmake.define.VANTREL_BUILD_CPP_TESTS=OFF)
fi
echo "setup: building vantrel ($MODE)"
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  "${PIP[@]}" install "${BUILD_ARGS[@]}" .
