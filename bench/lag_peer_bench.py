"""The global boosted lag forecaster against LightGBM on lag features built by hand with NumPy.

Both sides fit one model on every series' rows of the same synthetic daily panel (made by the C++
bench, which also times vantrel) with the same lags (1, 2, 3, 7, 14) and the same trees (100
rounds, learning rate 0.1, depth 6, at least 20 rows a leaf, 512 histogram bins), then forecast the
held-out last `horizon` points of every series recursively, all series at once per step. The script
prints both timings (fit, predict, total), both forecast errors and the ratio of the totals.

    cmake --build build/dev --target lag_forecasting_bench
    build/bench-venv/bin/python bench/lag_peer_bench.py --bench build/dev/bench/lag_forecasting_bench
"""

import argparse
import os
import re
import subprocess
import tempfile
import time

import numpy as np

LAGS = (1, 2, 3, 7, 14)


def run_vantrel(bench, series, length, horizon, trees, csv):
    out = subprocess.run([bench, str(series), str(length), str(horizon), str(trees), "--csv", csv], check=True,
                         capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        match = re.match(r"(fit|predict|total|mae) ([0-9.]+)", line)
        if match:
            values[match.group(1)] = float(match.group(2))
    return values


def lag_matrix(y, start):
    """Rows t = start .. len(y) - 1 of every series: y[:, t - L] for each lag."""
    return np.stack([y[:, start - lag:y.shape[1] - lag] for lag in LAGS], axis=-1)


def run_lightgbm(panel, horizon, trees):
    import lightgbm as lgb

    train = panel[:, :-horizon]
    start = max(LAGS)
    t0 = time.perf_counter()
    x = lag_matrix(train, start).reshape(-1, len(LAGS))
    y = train[:, start:].reshape(-1)
    params = dict(objective="regression", learning_rate=0.1, num_leaves=64, max_depth=6, min_data_in_leaf=20,
                  min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=1e-8, max_bin=512,
                  bagging_fraction=1.0, feature_fraction=1.0, verbose=-1, num_threads=os.cpu_count())
    model = lgb.train(params, lgb.Dataset(x, y), num_boost_round=trees)
    t1 = time.perf_counter()
    history = train.copy()
    forecasts = np.empty((panel.shape[0], horizon))
    for h in range(horizon):
        features = np.stack([history[:, -lag] for lag in LAGS], axis=1)
        step = model.predict(features, num_threads=os.cpu_count())
        forecasts[:, h] = step
        history = np.concatenate([history, step[:, None]], axis=1)
    t2 = time.perf_counter()
    mae = float(np.mean(np.abs(forecasts - panel[:, -horizon:])))
    return {"fit": (t1 - t0) * 1e3, "predict": (t2 - t1) * 1e3, "total": (t2 - t0) * 1e3, "mae": mae}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=500)
    parser.add_argument("--horizon", type=int, default=14)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        csv = os.path.join(tmp, "panel.csv")
        runs = [run_vantrel(args.bench, args.series, args.length, args.horizon, args.trees, csv)
                for _ in range(args.repeat)]
        data = np.loadtxt(csv, delimiter=",", skiprows=1)
    panel = data[:, 2].reshape(args.series, args.length)
    peers = [run_lightgbm(panel, args.horizon, args.trees) for _ in range(args.repeat)]
    ours = min(runs, key=lambda r: r["total"])
    peer = min(peers, key=lambda r: r["total"])
    print(f"panel: {args.series} series x {args.length} points, horizon {args.horizon}, {args.trees} trees, "
          f"lags {LAGS}; best of {args.repeat}")
    for name, r in (("vantrel", ours), ("lightgbm + numpy lags", peer)):
        print(f"{name:>22}: fit {r['fit']:9.1f} ms  predict {r['predict']:8.1f} ms  total {r['total']:9.1f} ms  "
              f"holdout MAE {r['mae']:.4f}")
    print(f"ratio (lightgbm total / vantrel total): {peer['total'] / ours['total']:.2f}")


if __name__ == "__main__":
    main()
