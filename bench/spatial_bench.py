"""Spatial statistics against their peers, side by side.

The engines run through the C++ executable `spatial_bench` (built with the tests:
build/<dir>/bench/spatial_bench), the peers in this interpreter. Both get the same data: this
script makes it with a fixed seed and writes it to a temporary folder for the executable.

  bash bench/setup.sh                      # venv with spreg, libpysal, gstools, scikit-learn
  build/bench-venv/bin/python bench/spatial_bench.py --exe build/dev/bench/spatial_bench

Peers: spreg ML_Lag / ML_Error (maximum likelihood, method "full"), gstools vario_estimate
(classical estimator on the same bin edges), scikit-learn GaussianProcessRegressor with the same
kernel, nugget and mean, no optimizer (a dense GP). Ratio = peer seconds / vantrel seconds.
"""

import argparse
import contextlib
import io
import json
import os
import subprocess
import tempfile
import time

import numpy as np


def write(path, array):
    np.savetxt(path, np.atleast_2d(np.asarray(array, dtype=float)).reshape(len(array), -1), fmt="%.17g")


def run(exe, mode, folder):
    out = subprocess.run([exe, mode, folder], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def lattice(rows, cols):
    triplets = []
    for r in range(rows):
        for c in range(cols):
            i = r * cols + c
            for rr, cc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if 0 <= rr < rows and 0 <= cc < cols:
                    triplets.append((i, rr * cols + cc, 1.0))
    return triplets


def dense_row_standardised(n, triplets):
    w = np.zeros((n, n))
    for i, j, v in triplets:
        w[i, j] += v
    return w / w.sum(axis=1, keepdims=True)


def regression(exe, sizes, repeats):
    import libpysal
    from spreg import ML_Error, ML_Lag

    shapes = {500: (20, 25), 1000: (25, 40), 2000: (40, 50)}
    # The first fit of a process pays for one-time setup (lazy imports, compilation); not timed.
    warm = libpysal.weights.lat2W(5, 5)
    warm.transform = "r"
    warm_x = np.random.default_rng(0).normal(size=(25, 2))
    warm_y = warm_x.sum(axis=1, keepdims=True) + np.random.default_rng(1).normal(size=(25, 1))
    with contextlib.redirect_stdout(io.StringIO()):
        ML_Lag(warm_y, warm_x, w=warm, method="full")
        ML_Error(warm_y, warm_x, w=warm, method="full")
    print("## Maximum-likelihood spatial lag and error fits (rook lattice, row-standardised, 2 features)")
    print("| n | model | vantrel s | spreg s | ratio | rho/lambda vantrel | spreg | max |beta diff| | logL vantrel | spreg |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    rng = np.random.default_rng(20)
    for n in sizes:
        rows, cols = shapes.get(n, (n // 50, 50))
        triplets = lattice(rows, cols)
        w = dense_row_standardised(n, triplets)
        x = rng.normal(size=(n, 2))
        eps = rng.normal(scale=0.5, size=n)
        mean = 1.0 + 2.0 * x[:, 0] - 1.0 * x[:, 1]
        lag_y = np.linalg.solve(np.eye(n) - 0.4 * w, mean + eps)
        data = {
            "lag": (lag_y, x, triplets),
            "error": (mean + np.linalg.solve(np.eye(n) - 0.4 * w, eps), x, triplets),
        }
        # The same lag data with the nodes numbered at random: no band for the factorisation to
        # keep to, so every likelihood evaluation is a full dense one.
        order = rng.permutation(n)
        shuffled = [(int(order[i]), int(order[j]), v) for i, j, v in triplets]
        y_s, x_s = np.empty(n), np.empty((n, 2))
        y_s[order], x_s[order] = lag_y, x
        data["lag, nodes shuffled"] = (y_s, x_s, shuffled)
        for model, (y, xm, trip) in data.items():
            neighbors, weights = {}, {}
            for i, j, v in trip:
                neighbors.setdefault(i, []).append(j)
                weights.setdefault(i, []).append(v)
            pw = libpysal.weights.W(neighbors, weights, silence_warnings=True)
            pw.transform = "r"
            x = xm
            kind = "error" if model == "error" else "lag"
            with tempfile.TemporaryDirectory() as folder:
                write(os.path.join(folder, "X.txt"), x)
                write(os.path.join(folder, "y.txt"), y)
                write(os.path.join(folder, "w.txt"), trip)
                ours = min((run(exe, kind, folder) for _ in range(repeats)), key=lambda r: r["seconds"])
            best = None
            for _ in range(repeats):
                start = time.perf_counter()
                quiet = contextlib.redirect_stdout(io.StringIO())  # spreg prints the model's name
                quiet.__enter__()
                if kind == "lag":
                    peer = ML_Lag(y.reshape(-1, 1), x, w=pw, method="full")
                    spatial = float(peer.rho)
                    betas = np.ravel(peer.betas)[:3]
                else:
                    peer = ML_Error(y.reshape(-1, 1), x, w=pw, method="full")
                    spatial = float(peer.lam)
                    betas = np.ravel(peer.betas)[:3]
                seconds = time.perf_counter() - start
                quiet.__exit__(None, None, None)
                best = seconds if best is None else min(best, seconds)
            diff = float(np.max(np.abs(np.asarray(ours["betas"]) - betas)))
            print(f"| {n} | {model} | {ours['seconds']:.3f} | {best:.3f} | {best / ours['seconds']:.2f} | "
                  f"{ours['spatial']:.6f} | {spatial:.6f} | {diff:.2e} | {ours['log_likelihood']:.4f} | {float(peer.logll):.4f} |")


def semivariogram(exe, sizes, repeats):
    import gstools as gs

    print()
    print("## Empirical semivariogram (12 bins up to distance 50, classical estimator)")
    print("| n | pairs | vantrel s | gstools s | ratio | max |gamma diff| (bins with equal counts) |")
    print("|---|---|---|---|---|---|")
    rng = np.random.default_rng(30)
    for n in sizes:
        coords = rng.uniform(0, 100, size=(n, 2))
        values = np.sin(coords[:, 0] / 15.0) + np.cos(coords[:, 1] / 20.0) + rng.normal(scale=0.2, size=n)
        with tempfile.TemporaryDirectory() as folder:
            write(os.path.join(folder, "coords.txt"), coords)
            write(os.path.join(folder, "values.txt"), values)
            write(os.path.join(folder, "bins.txt"), [[12, 50.0]])
            ours = min((run(exe, "semivariogram", folder) for _ in range(repeats)), key=lambda r: r["seconds"])
        edges = np.linspace(0.0, 50.0, 13)
        gs.vario_estimate((coords[:50, 0], coords[:50, 1]), values[:50], edges)  # warm-up, not timed
        best = None
        for _ in range(repeats):
            start = time.perf_counter()
            _, gamma, counts = gs.vario_estimate((coords[:, 0], coords[:, 1]), values, edges, return_counts=True)
            seconds = time.perf_counter() - start
            best = seconds if best is None else min(best, seconds)
        same = [k for k in range(12) if int(counts[k]) == int(ours["counts"][k])]
        diff = max(abs(gamma[k] - ours["semivariance"][k]) for k in same) if same else float("nan")
        print(f"| {n} | {n * (n - 1) // 2} | {ours['seconds']:.3f} | {best:.3f} | {best / ours['seconds']:.2f} | "
              f"{diff:.2e} ({len(same)}/12) |")


def nngp(exe, sizes, repeats):
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import ConstantKernel, Matern, WhiteKernel

    print()
    print("## Nearest-neighbour GP (exponential kernel, range 10, sill 1, nugget 0.01) against a dense GP")
    print("| n train | queries | k | vantrel s | scikit-learn s | ratio | max |mean diff| | max |variance diff| |")
    print("|---|---|---|---|---|---|---|---|")
    rng = np.random.default_rng(40)
    warm = GaussianProcessRegressor(ConstantKernel(1.0, "fixed") * Matern(10.0, "fixed", nu=0.5), optimizer=None)
    warm.fit(np.zeros((2, 2)) + [[0, 0], [1, 1]], [0.0, 1.0]).predict(np.zeros((1, 2)), return_std=True)
    for n, k in sizes:
        coords = rng.uniform(0, 100, size=(n, 2))
        values = np.sin(coords[:, 0] / 15.0) + np.cos(coords[:, 1] / 20.0) + rng.normal(scale=0.1, size=n)
        queries = rng.uniform(0, 100, size=(1000, 2))
        with tempfile.TemporaryDirectory() as folder:
            write(os.path.join(folder, "coords.txt"), coords)
            write(os.path.join(folder, "values.txt"), values)
            write(os.path.join(folder, "queries.txt"), queries)
            write(os.path.join(folder, "nngp.txt"), [[k, 10.0, 1.0, 0.01]])
            ours = min((run(exe, "nngp", folder) for _ in range(repeats)), key=lambda r: r["seconds"])
        kernel = ConstantKernel(1.0, "fixed") * Matern(10.0, "fixed", nu=0.5) + WhiteKernel(0.01, "fixed")
        best = None
        for _ in range(repeats):
            start = time.perf_counter()
            gp = GaussianProcessRegressor(kernel, alpha=1e-12, optimizer=None)
            gp.fit(coords, values - values.mean())
            mean, std = gp.predict(queries, return_std=True)
            seconds = time.perf_counter() - start
            best = seconds if best is None else min(best, seconds)
        mean = mean + values.mean()
        dm = float(np.max(np.abs(mean - np.asarray(ours["mean"]))))
        dv = float(np.max(np.abs(std**2 - np.asarray(ours["variance"]))))
        print(f"| {n} | 1000 | {k} | {ours['seconds']:.3f} | {best:.3f} | {best / ours['seconds']:.2f} | {dm:.2e} | {dv:.2e} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default="build/dev/bench/spatial_bench")
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs")
    parser.add_argument("--sizes", default="500,1000,2000", help="regression sizes")
    args = parser.parse_args()
    regression(args.exe, [int(s) for s in args.sizes.split(",")], args.repeats)
    semivariogram(args.exe, [2000, 5000], args.repeats)
    # k = n: every point is a neighbour, so the two must agree; then the local GP at scale.
    nngp(args.exe, [(500, 500), (2000, 16), (5000, 16)], args.repeats)


if __name__ == "__main__":
    main()
