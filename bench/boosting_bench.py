"""VantrelRegressor (and VantrelClassifier, when built) against lightgbm, xgboost and scikit-learn.

Matched settings: 100 trees, learning rate 0.05, depth 4 / 16 leaves, 20 samples per leaf, 511 bins
(scikit-learn allows at most 255), no L2 penalty, no row or column sampling, no early stopping.
Synthetic data with 28 features; 100k and 1M training rows and 100k test rows; 1 thread and all
threads. Every configuration runs in its own process, so the peak memory is that library's own.

    bash bench/setup.sh
    PYTHONPATH=<dir holding the built vantrel package> build/bench-venv/bin/python bench/boosting_bench.py
    options: --rows 100000 1000000 --threads 1 0 --libraries vantrel lightgbm xgboost sklearn
             --no-classifier
"""

import argparse
import json
import os
import subprocess
import sys
import time

TREES, LEARNING_RATE, DEPTH, LEAVES, MIN_LEAF, BINS = 100, 0.05, 4, 16, 20, 511
FEATURES, TEST_ROWS = 28, 100_000
LIBRARIES = ("vantrel", "lightgbm", "xgboost", "sklearn")


def make_data(rows, task, seed=11):
    import numpy as np

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows + TEST_ROWS, FEATURES))
    signal = (np.sin(x[:, 0]) * 2.0 + x[:, 1] * x[:, 2] + 0.5 * np.abs(x[:, 3]) + 0.3 * x[:, 4] ** 2
              - 0.8 * (x[:, 5] > 0.5) + 0.2 * x[:, 6:12].sum(axis=1))
    if task == "regression":
        y = signal + rng.normal(scale=0.5, size=len(signal))
    else:
        y = (signal + rng.logistic(scale=0.5, size=len(signal)) > np.median(signal)).astype(np.float64)
    return x[:rows], y[:rows], np.ascontiguousarray(x[rows:]), y[rows:]


def memory_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def thread_count(threads):
    """The thread count a --threads value stands for (0: all of the machine's threads)."""
    return threads if threads > 0 else (os.cpu_count() or 1)


def build(library, task, threads):
    jobs = thread_count(threads)
    if library == "vantrel":
        import vantrel

        cls = vantrel.VantrelRegressor if task == "regression" else vantrel.VantrelClassifier
        model = cls(n_estimators=TREES, learning_rate=LEARNING_RATE, max_depth=DEPTH, min_samples_leaf=MIN_LEAF,
                    min_gain=0.0, splitters=[f"axis_histogram:{BINS}"], n_threads=jobs)
        if task == "regression":
            return model, model.fit_arrays, model.predict_arrays
        return model, model.fit_arrays, lambda x: [row[1] for row in model.predict_proba_arrays(x)]
    if library == "lightgbm":
        import lightgbm

        cls = lightgbm.LGBMRegressor if task == "regression" else lightgbm.LGBMClassifier
        model = cls(n_estimators=TREES, learning_rate=LEARNING_RATE, max_depth=DEPTH, num_leaves=LEAVES,
                    min_child_samples=MIN_LEAF, min_child_weight=0.0, min_split_gain=0.0, reg_lambda=0.0,
                    max_bin=BINS, subsample=1.0, colsample_bytree=1.0, n_jobs=jobs, verbose=-1)
    elif library == "xgboost":
        import xgboost

        cls = xgboost.XGBRegressor if task == "regression" else xgboost.XGBClassifier
        # With squared error every row has hessian 1, so a child weight of 20 is 20 rows.
        model = cls(n_estimators=TREES, learning_rate=LEARNING_RATE, max_depth=DEPTH, max_leaves=LEAVES,
                    min_child_weight=float(MIN_LEAF), reg_lambda=0.0, gamma=0.0, max_bin=BINS,
                    tree_method="hist", n_jobs=jobs)
    elif library == "sklearn":
        from sklearn import ensemble

        cls = (ensemble.HistGradientBoostingRegressor if task == "regression"
               else ensemble.HistGradientBoostingClassifier)
        model = cls(max_iter=TREES, learning_rate=LEARNING_RATE, max_depth=DEPTH, max_leaf_nodes=LEAVES,
                    min_samples_leaf=MIN_LEAF, l2_regularization=0.0, max_bins=255, early_stopping=False)
    else:
        raise SystemExit(f"unknown library {library}")
    if task == "regression":
        return model, model.fit, model.predict
    return model, model.fit, lambda x: model.predict_proba(x)[:, 1]


def child(library, task, rows, threads):
    jobs = thread_count(threads)
    # OpenMP peers (scikit-learn) take their thread count from the environment set by the parent.
    import numpy as np

    x, y, x_test, y_test = make_data(rows, task)
    _, fit, predict = build(library, task, threads)
    base = memory_kib("VmRSS")
    start = time.perf_counter()
    fit(x, y)
    fit_seconds = time.perf_counter() - start
    start = time.perf_counter()
    predictions = np.asarray(predict(x_test), dtype=np.float64)
    predict_seconds = time.perf_counter() - start
    if task == "regression":
        score = float(np.sqrt(np.mean((predictions - y_test) ** 2)))
    else:
        p = np.clip(predictions, 1e-15, 1 - 1e-15)
        score = float(-np.mean(y_test * np.log(p) + (1 - y_test) * np.log(1 - p)))
    peak = memory_kib("VmHWM")
    print(json.dumps({"library": library, "task": task, "rows": rows, "threads": jobs, "fit": fit_seconds,
                      "predict": predict_seconds, "score": score, "peak_mib": peak / 1024,
                      "extra_mib": max(peak - base, 0) / 1024}))


def run(library, task, rows, threads):
    env = dict(os.environ)
    jobs = thread_count(threads)
    env["OMP_NUM_THREADS"] = str(jobs)
    # NumPy's BLAS pool is used by none of the libraries measured; left at the machine's size, its idle
    # threads spin beside whichever library is timed.
    env["OPENBLAS_NUM_THREADS"] = "1"
    command = [sys.executable, __file__, "--child", library, task, str(rows), str(threads)]
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"  {library}: failed\n{done.stderr.strip()}", file=sys.stderr)
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    parser.add_argument("--rows", nargs="+", type=int, default=[100_000, 1_000_000])
    parser.add_argument("--threads", nargs="+", type=int, default=[1, 0], help="0 means all threads")
    parser.add_argument("--libraries", nargs="+", default=list(LIBRARIES))
    parser.add_argument("--no-classifier", action="store_true")
    args = parser.parse_args()
    if args.child:
        library, task, rows, threads = args.child
        child(library, task, int(rows), int(threads))
        return

    plans = [("regression", rows, threads) for rows in args.rows for threads in args.threads]
    if not args.no_classifier:
        import vantrel

        if hasattr(vantrel, "VantrelClassifier"):
            plans += [("classification", 1_000_000, threads) for threads in args.threads]
        else:
            print("VantrelClassifier is not in this build: classification skipped")
    metric = {"regression": "test RMSE", "classification": "test log-loss"}
    for task, rows, threads in plans:
        results = [r for r in (run(lib, task, rows, threads) for lib in args.libraries) if r]
        if not results:
            continue
        print(f"\n{task}, {rows} rows x {FEATURES} features, {results[0]['threads']} thread(s)")
        print(f"  {'library':<9} {'fit s':>8} {'predict s':>10} {metric[task]:>13} {'peak MiB':>9} "
              f"{'fit MiB':>8} {'fit ratio':>10} {'pred ratio':>11}")
        ours = next((r for r in results if r["library"] == "vantrel"), None)
        for r in results:
            fit_ratio = f"{ours['fit'] / r['fit']:.2f}" if ours and r is not ours else "-"
            pred_ratio = f"{ours['predict'] / r['predict']:.2f}" if ours and r is not ours else "-"
            print(f"  {r['library']:<9} {r['fit']:>8.3f} {r['predict']:>10.3f} {r['score']:>13.5f} "
                  f"{r['peak_mib']:>9.0f} {r['extra_mib']:>8.0f} {fit_ratio:>10} {pred_ratio:>11}")
        sys.stdout.flush()
    print("\nratios are vantrel / peer (below 1: vantrel is faster); 'fit MiB' is the peak growth during "
          "fit and predict")


if __name__ == "__main__":
    main()
