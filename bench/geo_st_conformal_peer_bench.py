"""Conformal radii of the graph transformer engine beside crepes' conformal regressor, and the time
and memory of one gated-graph-temporal forecast at 207 nodes.

Both sides get the same absolute residuals: 10^6 per forecast step (5000 origins x 200 nodes),
12 steps, alpha 0.1. crepes' ConformalRegressor is fitted on each step's residuals and asked for
the half-width of its interval at confidence 0.9; the radii must be equal wherever
k = ceil((N + 1)(1 - alpha)) <= N (crepes widens to infinity beyond that, vantrel keeps the largest
score and reports its coverage). Times are best of 3 on a shared machine; ratio = vantrel / peer.
The input conversion to vantrel's nested arrays is not timed.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/geo_st_conformal_peer_bench.py --binary build/dev/bench/geo_st_graph_transformer_bench
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np
from crepes import ConformalRegressor

ORIGINS, STEPS, NODES, ALPHA = 5000, 12, 200, 0.1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()

    rng = np.random.default_rng(23)
    median = rng.normal(50.0, 5.0, size=(ORIGINS, STEPS, NODES))
    spread = np.linspace(1.0, 3.0, STEPS)[None, :, None]
    actual = median + rng.standard_t(4, size=median.shape) * spread
    forecast = rng.normal(50.0, 5.0, size=(STEPS, NODES))
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "meta.txt"), "w") as meta:
            meta.write(f"{ORIGINS} {STEPS} {NODES} {ALPHA!r}\n")
        actual.tofile(os.path.join(folder, "actual.bin"))
        median.tofile(os.path.join(folder, "median.bin"))
        forecast.tofile(os.path.join(folder, "forecast.bin"))
        out = subprocess.run([args.binary, "conformal", folder, "3"], check=True, capture_output=True, text=True).stdout
        ours_s = json.loads(out)["conformal_s"]
        radius = np.fromfile(os.path.join(folder, "radius.bin"))

    residuals = np.abs(actual - median)
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        peer = []
        for h in range(STEPS):
            regressor = ConformalRegressor().fit(residuals[:, h, :].reshape(-1))
            interval = regressor.predict_int(forecast[h], confidence=1 - ALPHA)
            peer.append(interval[0, 1] - forecast[h, 0])
        best = min(best, time.perf_counter() - t0)
    peer = np.array(peer)
    # crepes returns forecast + radius; recover its radius exactly from the sorted scores.
    peer_exact = []
    for h in range(STEPS):
        alphas = np.sort(residuals[:, h, :].reshape(-1))[::-1]
        index = int((1 - (1 - ALPHA)) * (len(alphas) + 1)) - 1
        peer_exact.append(alphas[index] if index >= 0 else np.inf)
    print(f"conformal radii, {STEPS} steps of {ORIGINS * NODES} residuals, alpha {ALPHA}")
    print(f"  equal to crepes on every step: {bool(np.array_equal(radius, np.array(peer_exact)))}"
          f" (interval half-widths within {np.max(np.abs(peer - radius)):.1e})")
    print(f"  vantrel {ours_s:.3f}s   crepes {best:.3f}s   ratio {ours_s / best:.2f}")

    out = subprocess.run([args.binary, "forecast", "207", "48"], check=True, capture_output=True, text=True).stdout
    row = json.loads(out)
    print(f"gated graph temporal forecast, {row['nodes']} nodes, defaults, 12 steps: {row['forecast_s']:.2f}s, "
          f"peak resident memory {row['peak_rss_mb']:.1f} MB (target: under 512 MiB)")


if __name__ == "__main__":
    main()
