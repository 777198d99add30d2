"""VantrelRegressor (and VantrelClassifier, when built) against lightgbm, xgboost and scikit-learn.

Matched settings: 100 trees, learning rate 0.05, depth 4 / 16 leaves, 20 samples per leaf, 511 bins
(scikit-learn allows at most 255), no L2 penalty, no row or column sampling, no early stopping.
Synthetic data with 28 features; 100k and 1M training rows and 100k test rows; 1 thread and all
threads. Every configuration runs in its own process, so the peak memory is that library's own, and
runs --repeat times (default 3); the best fit and the best predict time are kept. The predict time is
that of the call alone (classifiers: predict_proba_arrays or predict_proba on the test matrix); taking
the positive class's column for the log-loss comes after it.

Besides the side-by-side tables it measures the losses scored by their node loss on --loss-rows rows
(default 100k): QuantileRegressorSet with levels 0.1, 0.5, 0.9 against lightgbm's quantile objective
fitting the same three levels, and an L1 and a monotone-constrained VantrelRegressor against an L2 one
(all with the default splitters). Every table ends with its target ratios.

    bash bench/setup.sh
    PYTHONPATH=<dir holding the built vantrel package> build/bench-venv/bin/python bench/boosting_bench.py
    options: --rows 100000 1000000 --threads 1 0 --libraries vantrel lightgbm xgboost sklearn
             --no-classifier --repeat 3 --loss-rows 100000 --parts peers quantile losses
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
QUANTILES = (0.1, 0.5, 0.9)
# The monotone fit constrains the features the signal raises everywhere (6 to 11).
MONOTONE = [1 if 6 <= f < 12 else 0 for f in range(FEATURES)]
# Targets: vantrel time over the fastest peer's (fit, predict), RMSE over the best peer's.
FIT_TARGET, PREDICT_TARGET, SCORE_TARGET, QUANTILE_TARGET, LOSS_TARGET = 0.8, 0.5, 1.01, 1.0, 3.0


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
            return model, model.fit_arrays, model.predict_arrays, None
        return model, model.fit_arrays, model.predict_proba_arrays, lambda rows: [row[1] for row in rows]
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
        return model, model.fit, model.predict, None
    return model, model.fit, model.predict_proba, lambda p: p[:, 1]


def pinball(y, predictions, alpha):
    import numpy as np

    d = y - predictions
    return float(np.mean(np.where(d >= 0, alpha * d, (alpha - 1.0) * d)))


def build_quantiles(library, threads):
    """A fit and a predict over the three levels: vantrel's set, or one lightgbm model per level."""
    jobs = thread_count(threads)
    if library == "vantrel":
        import vantrel

        model = vantrel.QuantileRegressorSet(list(QUANTILES), n_estimators=TREES, learning_rate=LEARNING_RATE,
                                             max_depth=DEPTH, min_samples_leaf=MIN_LEAF, min_gain=0.0,
                                             n_threads=jobs)
        return model.fit, model.predict_quantiles
    if library == "lightgbm":
        import lightgbm
        import numpy as np

        models = [lightgbm.LGBMRegressor(objective="quantile", alpha=a, n_estimators=TREES,
                                         learning_rate=LEARNING_RATE, max_depth=DEPTH, num_leaves=LEAVES,
                                         min_child_samples=MIN_LEAF, min_child_weight=0.0, min_split_gain=0.0,
                                         reg_lambda=0.0, max_bin=BINS, subsample=1.0, colsample_bytree=1.0,
                                         n_jobs=jobs, verbose=-1) for a in QUANTILES]

        def fit(x, y):
            for m in models:
                m.fit(x, y)

        return fit, lambda x: np.column_stack([m.predict(x) for m in models])
    raise SystemExit(f"unknown library {library} for quantiles")


def build_loss(variant, threads):
    """vantrel regressors with the default splitters: l2, l1 or monotone (l2 with constraints)."""
    import vantrel

    options = dict(n_estimators=TREES, learning_rate=LEARNING_RATE, max_depth=DEPTH, min_samples_leaf=MIN_LEAF,
                   min_gain=0.0, n_threads=thread_count(threads))
    if variant == "l1":
        options["loss"] = "l1"
    elif variant == "monotone":
        options["monotonic_constraints"] = MONOTONE
    elif variant != "l2":
        raise SystemExit(f"unknown loss variant {variant}")
    model = vantrel.VantrelRegressor(**options)
    return model, model.fit_arrays, model.predict_arrays, None


def child(library, task, rows, threads):
    jobs = thread_count(threads)
    # OpenMP peers (scikit-learn) take their thread count from the environment set by the parent.
    import numpy as np

    x, y, x_test, y_test = make_data(rows, "classification" if task == "classification" else "regression")
    # `positive`: the positive class's column of the probabilities, taken after the timed call.
    positive = None
    if task == "quantile":
        fit, predict = build_quantiles(library, threads)
    elif task == "loss":
        _, fit, predict, _ = build_loss(library, threads)
    else:
        _, fit, predict, positive = build(library, task, threads)
    base = memory_kib("VmRSS")
    start = time.perf_counter()
    fit(x, y)
    fit_seconds = time.perf_counter() - start
    start = time.perf_counter()
    raw = predict(x_test)
    predict_seconds = time.perf_counter() - start
    predictions = np.asarray(positive(raw) if positive else raw, dtype=np.float64)
    if task == "quantile":
        score = sum(pinball(y_test, predictions[:, k], a) for k, a in enumerate(QUANTILES)) / len(QUANTILES)
    elif task == "loss" and library == "l1":
        score = float(np.mean(np.abs(predictions - y_test)))
    elif task in ("regression", "loss"):
        score = float(np.sqrt(np.mean((predictions - y_test) ** 2)))
    else:
        p = np.clip(predictions, 1e-15, 1 - 1e-15)
        score = float(-np.mean(y_test * np.log(p) + (1 - y_test) * np.log(1 - p)))
    peak = memory_kib("VmHWM")
    print(json.dumps({"library": library, "task": task, "rows": rows, "threads": jobs, "fit": fit_seconds,
                      "predict": predict_seconds, "score": score, "peak_mib": peak / 1024,
                      "extra_mib": max(peak - base, 0) / 1024}))


def run_best(library, task, rows, threads, repeat):
    """The configuration run `repeat` times, each in its own process: the best fit and predict times."""
    runs = [r for r in (run(library, task, rows, threads) for _ in range(max(repeat, 1))) if r]
    if not runs:
        return None
    best = dict(min(runs, key=lambda r: r["fit"]))
    best["predict"] = min(r["predict"] for r in runs)
    best["fit_spread"] = max(r["fit"] for r in runs) / best["fit"] - 1.0
    return best


def ratio_line(label, value, target, detail=""):
    verdict = "met" if value <= target else "MISSED"
    print(f"  target {label}: {value:.2f} (at most {target:.2f}: {verdict}){detail}")


def peer_targets(task, rows, results):
    ours = next((r for r in results if r["library"] == "vantrel"), None)
    peers = [r for r in results if r["library"] != "vantrel"]
    if not ours or not peers:
        return
    fastest = min(peers, key=lambda r: r["fit"])
    ratio_line(f"fit / fastest peer ({fastest['library']})", ours["fit"] / fastest["fit"], FIT_TARGET)
    fastest_predict = min(peers, key=lambda r: r["predict"])
    ratio_line(f"predict / fastest peer ({fastest_predict['library']})", ours["predict"] / fastest_predict["predict"],
               PREDICT_TARGET)
    if task == "regression":
        best = min(peers, key=lambda r: r["score"])
        ratio_line(f"RMSE / best peer ({best['library']})", ours["score"] / best["score"], SCORE_TARGET)
    # Fit memory: at most the fastest peer's growth plus one copy of the training matrix.
    input_mib = rows * FEATURES * 8 / 2**20
    limit = fastest["extra_mib"] + input_mib
    ratio_line("fit memory growth / (fastest peer's + one input copy)", ours["extra_mib"] / max(limit, 1e-9), 1.0,
               f" [{ours['extra_mib']:.0f} MiB vs {fastest['extra_mib']:.0f} + {input_mib:.0f} MiB]")


def print_table(title, metric, results, ours_name="vantrel"):
    print(f"\n{title}")
    print(f"  {'run':<9} {'fit s':>8} {'predict s':>10} {metric:>13} {'peak MiB':>9} "
          f"{'fit MiB':>8} {'fit ratio':>10} {'pred ratio':>11} {'fit spread':>11}")
    ours = next((r for r in results if r["library"] == ours_name), None)
    for r in results:
        fit_ratio = f"{ours['fit'] / r['fit']:.2f}" if ours and r is not ours else "-"
        pred_ratio = f"{ours['predict'] / r['predict']:.2f}" if ours and r is not ours else "-"
        print(f"  {r['library']:<9} {r['fit']:>8.3f} {r['predict']:>10.3f} {r['score']:>13.5f} "
              f"{r['peak_mib']:>9.0f} {r['extra_mib']:>8.0f} {fit_ratio:>10} {pred_ratio:>11} "
              f"{r['fit_spread']:>10.0%}")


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
    parser.add_argument("--repeat", type=int, default=3, help="runs per configuration; the best is kept")
    parser.add_argument("--loss-rows", type=int, default=100_000)
    parser.add_argument("--parts", nargs="+", default=["peers", "quantile", "losses"],
                        choices=["peers", "quantile", "losses"])
    args = parser.parse_args()
    if args.child:
        library, task, rows, threads = args.child
        child(library, task, int(rows), int(threads))
        return

    plans = []
    if "peers" in args.parts:
        plans = [("regression", rows, threads) for rows in args.rows for threads in args.threads]
        if not args.no_classifier:
            import vantrel

            if hasattr(vantrel, "VantrelClassifier"):
                plans += [("classification", 1_000_000, threads) for threads in args.threads]
            else:
                print("VantrelClassifier is not in this build: classification skipped")
    metric = {"regression": "test RMSE", "classification": "test log-loss"}
    for task, rows, threads in plans:
        results = [r for r in (run_best(lib, task, rows, threads, args.repeat) for lib in args.libraries) if r]
        if not results:
            continue
        print_table(f"{task}, {rows} rows x {FEATURES} features, {results[0]['threads']} thread(s)", metric[task],
                    results)
        peer_targets(task, rows, results)
        sys.stdout.flush()

    rows = args.loss_rows
    for threads in args.threads if "quantile" in args.parts else []:
        results = [r for r in (run_best(lib, "quantile", rows, threads, args.repeat) for lib in ("vantrel", "lightgbm"))
                   if r]
        if not results:
            continue
        print_table(f"quantile levels {', '.join(map(str, QUANTILES))}, {rows} rows x {FEATURES} features, "
                    f"{results[0]['threads']} thread(s) (vantrel: QuantileRegressorSet; lightgbm: one quantile "
                    "model per level)", "mean pinball", results)
        ours = next((r for r in results if r["library"] == "vantrel"), None)
        peer = next((r for r in results if r["library"] == "lightgbm"), None)
        if ours and peer:
            ratio_line("QuantileRegressorSet fit / lightgbm quantile fits", ours["fit"] / peer["fit"], QUANTILE_TARGET)
        sys.stdout.flush()
    for threads in args.threads if "losses" in args.parts else []:
        results = [r for r in (run_best(v, "loss", rows, threads, args.repeat) for v in ("l2", "l1", "monotone")) if r]
        if not results:
            continue
        print_table(f"vantrel losses, {rows} rows x {FEATURES} features, {results[0]['threads']} thread(s) "
                    "(ratios: l2 over each)", "RMSE (l1: MAE)", results, ours_name="l2")
        base = next((r for r in results if r["library"] == "l2"), None)
        for r in results:
            if base and r is not base:
                ratio_line(f"{r['library']} fit / l2 fit", r["fit"] / base["fit"], LOSS_TARGET)
        sys.stdout.flush()
    print("\nratios are vantrel / peer (below 1: vantrel is faster); 'fit MiB' is the peak growth during "
          "fit and predict; 'fit spread' is the slowest of the repeated fits over the fastest (the noise)")


if __name__ == "__main__":
    main()
