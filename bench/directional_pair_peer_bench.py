"""The directional pair forecaster beside scikit-surprise.

shrinkage: "shrinkage_effects" against BaselineOnly (per-id biases shrunk towards the mean, fitted by
           alternating least squares) on 1,000,000 rows over 10,000 sources and 10,000 targets whose
           values are a mean, a source effect, a target effect and noise; fit plus prediction of
           100,000 held-out rows, held-out RMSE.
network:   "pair_embedding_mlp" against SVD on 100,000 rows over 500 sources and 500 targets with a
           planted rank-4 interaction besides the effects; held-out RMSE on 20,000 rows, times
           printed (the network trains by per-row updates by definition). Twice: with the default
           options (embedding width 4, which cannot hold a rank-4 interaction beside the per-id
           effects) and with embedding width 8 at learning rate 0.005, still far below SVD's 100
           factors.

vantrel's side is the C++ benchmark binary (built with the tests) on the "cpu" backend; both sides
time fit and prediction only (not the reading of the data). Best of three runs for the shrinkage
comparison; figures on a shared machine are noisy.

With --python, both comparisons also call deep_directional_pair_fit_value and
deep_directional_pair_predict_artifact_value on the same rows as JSON text, in a process of their
own, beside the binary's run of the same path from the same texts (parse, fit, write the artifact;
parse, predict) and beside the peer.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/directional_pair_peer_bench.py --binary build/dev/bench/deep_models_bench
    options: --only shrinkage network  --python (needs the built vantrel on PYTHONPATH)
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def run_binary(binary, *args):
    out = subprocess.run([binary, *map(str, args)], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def planted_pairs(rows, sources, targets, rank, interaction, seed):
    rng = np.random.default_rng(seed)
    alpha = np.random.default_rng(11).normal(size=sources)
    beta = np.random.default_rng(12).normal(size=targets)
    u = np.random.default_rng(13).normal(size=(sources, rank))
    v = np.random.default_rng(14).normal(size=(targets, rank))
    s = rng.integers(0, sources, size=rows)
    t = rng.integers(0, targets, size=rows)
    y = 3.0 + alpha[s] + beta[t] + interaction * np.einsum("ij,ij->i", u[s], v[t]) + 0.5 * rng.normal(size=rows)
    return np.column_stack([s, t, y])


def surprise_data(table):
    import pandas as pd
    from surprise import Dataset, Reader

    frame = pd.DataFrame({"s": table[:, 0].astype(int), "t": table[:, 1].astype(int), "y": table[:, 2]})
    reader = Reader(rating_scale=(float(frame.y.min()), float(frame.y.max())))
    return Dataset.load_from_df(frame[["s", "t", "y"]], reader).build_full_trainset()


def surprise_run(algo, train, test):
    trainset = surprise_data(train)
    testset = [(int(s), int(t), y) for s, t, y in test]
    start = time.perf_counter()
    algo.fit(trainset)
    predictions = algo.test(testset)
    seconds = time.perf_counter() - start
    estimates = np.array([p.est for p in predictions])
    return seconds, float(np.sqrt(np.mean((estimates - test[:, 2]) ** 2)))


def write(path, table):
    np.ascontiguousarray(table, dtype="<f8").tofile(path)


def write_json_rows(directory, train, test, architecture):
    def rows(table):
        return [{"source_id": f"s{int(a)}", "target_id": f"t{int(b)}", "features": [], "target": y}
                for a, b, y in table.tolist()]

    for name, value in [("rows.json", rows(train)), ("test.json", rows(test)),
                        ("options.json", {"architecture": architecture})]:
        with open(os.path.join(directory, name), "w") as out:
            json.dump(value, out)


def python_face(binary, directory, peer_seconds):
    """The Python functions on the texts in `directory` beside the binary's run of the same path."""
    engine = run_binary(binary, "json", "pair", directory)
    command = [sys.executable, os.path.abspath(__file__), "--worker", "pair", "--dir", directory]
    ours = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip().splitlines()[-1])
    total = ours["fit_s"] + ours["predict_s"]
    print(f"  Python face: fit {ours['fit_s']:.3f}s predict {ours['predict_s']:.3f}s | engine from the same texts: "
          f"fit {engine['fit_s']:.3f}s predict {engine['predict_s']:.3f}s | ratios {ours['fit_s'] / engine['fit_s']:.3f}, "
          f"{ours['predict_s'] / engine['predict_s']:.3f} | Python fit+predict against the peer {total / peer_seconds:.2f}")


def python_worker(directory):
    import vantrel

    def text(name):
        with open(os.path.join(directory, name)) as source:
            return source.read()

    rows, options, test = text("rows.json"), text("options.json"), text("test.json")
    fits, predictions = [], []
    for _ in range(3):
        start = time.perf_counter()
        artifact = vantrel.deep_directional_pair_fit_value(rows, options, "cpu")
        fits.append(time.perf_counter() - start)
        start = time.perf_counter()
        vantrel.deep_directional_pair_predict_artifact_value(artifact, test)
        predictions.append(time.perf_counter() - start)
    print(json.dumps({"fit_s": min(fits), "predict_s": min(predictions)}))


def bench_shrinkage(binary, tmp, python):
    from surprise import BaselineOnly

    train = planted_pairs(1_000_000, 10_000, 10_000, 1, 0.0, 1)
    test = planted_pairs(100_000, 10_000, 10_000, 1, 0.0, 2)
    train_path, test_path = os.path.join(tmp, "pairs_train.f64"), os.path.join(tmp, "pairs_test.f64")
    write(train_path, train)
    write(test_path, test)
    ours = min((run_binary(binary, "pair", "shrinkage_effects", train_path, test_path) for _ in range(3)),
               key=lambda r: r["fit_s"] + r["predict_s"])
    runs = [surprise_run(BaselineOnly(verbose=False), train, test) for _ in range(3)]
    seconds, rmse = min(runs)
    total = ours["fit_s"] + ours["predict_s"]
    print(f"shrinkage effects, 1M rows, 10k sources and targets: vantrel fit+predict {total:.2f}s RMSE "
          f"{ours['rmse']:.4f} | BaselineOnly {seconds:.2f}s RMSE {rmse:.4f} | time ratio {total / seconds:.2f}, "
          f"RMSE ratio {ours['rmse'] / rmse:.3f}")
    if python:
        write_json_rows(tmp, train, test, "shrinkage_effects")
        python_face(binary, tmp, seconds)


def bench_network(binary, tmp, python):
    from surprise import SVD

    train = planted_pairs(100_000, 500, 500, 4, 0.5, 3)
    test = planted_pairs(20_000, 500, 500, 4, 0.5, 4)
    train_path, test_path = os.path.join(tmp, "net_train.f64"), os.path.join(tmp, "net_test.f64")
    write(train_path, train)
    write(test_path, test)
    effects = run_binary(binary, "pair", "shrinkage_effects", train_path, test_path)
    seconds, rmse = surprise_run(SVD(random_state=0), train, test)
    for label, options in [("default options", []), ("embedding width 8, learning rate 0.005", [0, 0.005, 8])]:
        ours = run_binary(binary, "pair", "pair_embedding_mlp", train_path, test_path, *options)
        print(f"pair embedding network ({label}), 100k rows, rank-4 interaction: vantrel fit {ours['fit_s']:.1f}s "
              f"predict {ours['predict_s']:.2f}s RMSE {ours['rmse']:.4f} (its effects model: {effects['rmse']:.4f}) | "
              f"SVD {seconds:.1f}s RMSE {rmse:.4f} | RMSE ratio {ours['rmse'] / rmse:.3f}")
    if python:
        write_json_rows(tmp, train, test, "pair_embedding_mlp")
        python_face(binary, tmp, seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary")
    parser.add_argument("--only", nargs="*", default=["shrinkage", "network"])
    parser.add_argument("--python", action="store_true")
    parser.add_argument("--worker")
    parser.add_argument("--dir")
    args = parser.parse_args()
    if args.worker:
        python_worker(args.dir)
        return
    with tempfile.TemporaryDirectory() as tmp:
        if "shrinkage" in args.only:
            bench_shrinkage(args.binary, tmp, args.python)
        if "network" in args.only:
            bench_network(args.binary, tmp, args.python)


if __name__ == "__main__":
    main()
