#!/usr/bin/env bash
# Builds vantrel and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
.venv/bin/python examples/demo.py
