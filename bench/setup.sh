#!/usr/bin/env bash
# Creates the benchmark's own venv with the peer libraries (never the project's .venv).
#   bash bench/setup.sh [VENV_DIR]     (default: build/bench-venv)
set -euo pipefail
cd "$(dirname "$0")/.."
venv="${1:-build/bench-venv}"
# The interpreter the project's .venv was made from, so the built module's ABI matches; else the
# first python3.12 / python3 that runs.
python=""
if [ -x .venv/bin/python ]; then
  python="$(.venv/bin/python -c 'import sys; print(sys._base_executable)')"
fi
if [ -z "$python" ]; then
  for candidate in python3.12 python3; do
    if "$candidate" --version >/dev/null 2>&1; then python="$candidate"; break; fi
  done
fi
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet "numpy>=2" lightgbm xgboost-cpu scikit-learn
# Spatial peers: spreg/libpysal (maximum-likelihood lag and error fits), gstools (semivariograms).
"$venv/bin/python" -m pip install --quiet spreg libpysal gstools
# Accelerator function peers (bench/accelerator_python_bench.py).
"$venv/bin/python" -m pip install --quiet scipy
# Graph-embedding peers (bench/graph_embeddings_peer_bench.py).
"$venv/bin/python" -m pip install --quiet gensim
# Standalone embedding-model peers (bench/standalone_peer_bench.py): torch on the CPU wheel index,
# torch_geometric's SAGEConv; scikit-learn's TargetEncoder, lightgbm and gensim come from above.
# torch's TransformerEncoder is also the frozen patch encoder's peer
# (bench/geo_st_graph_transformer_peer_bench.py).
"$venv/bin/python" -m pip install --quiet torch --index-url https://download.pytorch.org/whl/cpu
"$venv/bin/python" -m pip install --quiet torch_geometric
# Piecewise linear seasonal peer (bench/piecewise_peer_bench.py).
"$venv/bin/python" -m pip install --quiet prophet
# Statistical forecasting peers and their bundled data sets (bench/forecast_bench.py).
"$venv/bin/python" -m pip install --quiet statsforecast statsmodels
# Deep decision model peers (bench/deep_models_peer_bench.py uses scikit-learn from above;
# bench/directional_pair_peer_bench.py uses scikit-surprise's BaselineOnly and SVD).
"$venv/bin/python" -m pip install --quiet scikit-surprise pandas
# Conformal peer (bench/geo_st_conformal_peer_bench.py).
"$venv/bin/python" -m pip install --quiet crepes
# Neural forecasting peers (bench/neural_forecast_peer_bench.py, bench/neural_panel_peer_bench.py):
# neuralforecast on the torch installed above.
"$venv/bin/python" -m pip install --quiet neuralforecast
# Market-structure peers (bench/market_structure_peer_bench.py): statsforecast above, mlforecast with LightGBM.
"$venv/bin/python" -m pip install --quiet mlforecast
echo "benchmark venv ready: $venv"
echo "run: PYTHONPATH=<dir holding the built vantrel package> $venv/bin/python bench/boosting_bench.py"
