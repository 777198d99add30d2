"""The Kalman filters and smoothers against statsmodels' UnobservedComponents on one synthetic panel.

Both sides filter and smooth every series with the same fixed variances (local linear trend: 0.05,
0.005, 1.0; local level: 0.05, 1.0). statsmodels is given the same start: the first observation
taken as the level with the observation variance as its uncertainty, which is its known
initialisation applied to the remaining observations. The script checks that both give the same
final level and log-likelihood, then prints both timings and their ratio (one thread each; the
engine's time is its own filter and smoother, statsmodels' includes building each model).

    cmake --build build/dev --target kalman_kriging_bench
    python bench/kalman_peer_bench.py --bench build/dev/bench/kalman_kriging_bench [--series 1000]
"""

import argparse
import csv
import os
import re
import subprocess
import tempfile
import time

LEVEL, TREND, OBSERVATION = 0.05, 0.005, 1.0
LN_2PI = 1.8378770664093453


def read_panel(path):
    series = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            series.setdefault(int(row["series"]), []).append(float(row["value"]))
    return [series[k] for k in sorted(series)]


def vantrel_times(bench, series, length):
    out = subprocess.run([bench, str(series), str(length), "2", "1"], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        match = re.match(r"(\S+).*?([0-9.]+) ms", line)
        if match:
            times[match.group(1)] = float(match.group(2))
    return times


def statsmodels_fit(y, trend):
    import numpy as np
    from statsmodels.tsa.statespace.structural import UnobservedComponents

    y = np.asarray(y)
    if trend:
        model = UnobservedComponents(y[1:], level="lltrend")
        # The filter's start: state (y0, 0) with covariance r*I, moved one step ahead.
        t = np.array([[1.0, 1.0], [0.0, 1.0]])
        p1 = t @ (OBSERVATION * np.eye(2)) @ t.T + np.diag([LEVEL, TREND])
        model.ssm.initialize_known(np.array([y[0], 0.0]), p1)
        params = [OBSERVATION, LEVEL, TREND]
    else:
        model = UnobservedComponents(y[1:], level="llevel")
        model.ssm.initialize_known(np.array([y[0]]), np.array([[OBSERVATION + LEVEL]]))
        params = [OBSERVATION, LEVEL]
    # No switch to a steady-state filter once the covariance settles: every step is filtered in full.
    model.ssm.tolerance = 0.0
    result = model.smooth(params)
    # llf leaves out the first observation of a structural model (its burn-in); every observation
    # counts here, as in the engine.
    return result.filtered_state[0, -1], float(result.llf_obs.sum())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=120)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "panel.csv")
        subprocess.run([args.bench, str(args.series), str(args.length), "2", "1", "--csv", path], check=True,
                       capture_output=True)
        panel = read_panel(path)
        with open(path + ".fits", newline="") as f:
            fits = [row for row in csv.DictReader(f)]
    times = vantrel_times(args.bench, args.series, args.length)

    for trend, key, name, prefix in ((True, "kalman_filter_smoother", "local linear trend", "trend"),
                                     (False, "local_level_kalman_filter_smoother", "local level", "level")):
        worst = 0.0
        for y, fit in zip(panel[:50], fits[:50]):
            peer_level, peer_ll = statsmodels_fit(y, trend)
            worst = max(worst, abs(peer_level - float(fit[prefix + "_level"])),
                        abs(peer_ll - float(fit[prefix + "_loglik"])))
        start = time.perf_counter()
        for y in panel:
            statsmodels_fit(y, trend)
        peer_ms = (time.perf_counter() - start) * 1000.0
        ours = times[key]
        print(f"{name:20s} {len(panel)} series x {args.length}: vantrel {ours:9.1f} ms   "
              f"statsmodels {peer_ms:9.1f} ms   ratio {peer_ms / ours:8.1f}x   (max |difference| {worst:.2e})")


if __name__ == "__main__":
    main()
