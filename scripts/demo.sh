#!/usr/bin/env bash
# Builds vantrel and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
# Mesa's software Vulkan driver (the WebGPU device on machines without a GPU) complains on stderr when
# there is no login session's runtime directory; give it one for the demo.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
.venv/bin/python examples/demo.py
