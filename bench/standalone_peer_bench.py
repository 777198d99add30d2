"""The standalone embedding models of vantrel beside their peers, with ratios.

Three comparisons, each side run in its own process so that its peak memory (maximum resident set)
is its own:

  trainer    1M rows over 100k ids (one dense column, planted per-id effects). vantrel's
             embedding-table trainer against scikit-learn's TargetEncoder.fit (time), and the
             embedding regressor against TargetEncoder (cross-fitted) + lightgbm at matched trees
             (80 trees, learning rate 0.07, depth 4, 2 samples per leaf, 256 bins): held-out RMSE.
  graphsage  a planted-partition graph (20k nodes, 20 communities, noisy one-hot features). The
             GraphSAGE link predictor against torch_geometric's SAGEConv at matched settings: one
             mean-aggregating layer of 64 ReLU units with self loops, full-batch gradient descent
             (SGD, learning rate 5, weight decay 1e-5), one uniform negative per edge, logistic
             loss averaged over all terms, 100 epochs, CPU. Fit time and held-out AUC.
  node2vec   a planted-partition graph (10k nodes). The Node2Vec link predictor against gensim's
             skip-gram trained on the very walks vantrel trains on (written out by the benchmark
             binary): 32 dimensions, window 5 without shrinking, 5 negatives, one epoch. AUC of
             the normalised embeddings' sigmoid(dot) on held-out edges against random non-edges.

    bash bench/setup.sh            (peers: scikit-learn, lightgbm, gensim, torch, torch_geometric)
    build/bench-venv/bin/python bench/standalone_peer_bench.py --binary build/dev/bench/standalone_bench
    options: --only trainer graphsage node2vec  --threads 0 (all)  --table-dim 8
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


# ---- data ----

def trainer_data(directory, rows=1_000_000, ids=100_000, test_rows=200_000, seed=7):
    rng = np.random.default_rng(seed)
    effects = rng.normal(0.0, 1.0, ids)
    def draw(n, unseen_share):
        idx = rng.integers(0, ids, n)
        x = rng.uniform(-1.0, 1.0, n)
        y = effects[idx] + 0.5 * x + rng.normal(0.0, 0.5, n)
        id_values = (idx.astype(np.uint64) * np.uint64(2654435761)) + np.uint64(17)
        unseen = rng.random(n) < unseen_share
        id_values[unseen] = np.uint64(1) << np.uint64(63) | rng.integers(0, 1 << 40, unseen.sum()).astype(np.uint64)
        y[unseen] = 0.5 * x[unseen] + rng.normal(0.0, 1.1, unseen.sum())
        return id_values, x, y
    ids_train, x_train, y_train = draw(rows, 0.0)
    ids_test, x_test, y_test = draw(test_rows, 0.1)
    for name, values in [("ids_train.u64", ids_train), ("y_train.f64", y_train), ("dense_train.f64", x_train),
                         ("ids_test.u64", ids_test), ("dense_test.f64", x_test), ("y_test.f64", y_test)]:
        values.tofile(os.path.join(directory, name))


def planted_graph(directory, nodes, communities, intra_degree, inter_degree, features, seed=3):
    """Undirected planted partition; 10% of the edges held out; as many random non-edges."""
    rng = np.random.default_rng(seed)
    community = rng.integers(0, communities, nodes)
    members = [np.flatnonzero(community == c) for c in range(communities)]
    edges = set()
    for u in range(nodes):
        group = members[community[u]]
        for v in rng.choice(group, intra_degree // 2):
            if v != u:
                edges.add((min(u, v), max(u, v)))
        for v in rng.integers(0, nodes, max(inter_degree // 2, 1)):
            if v != u:
                edges.add((min(u, v), max(u, v)))
    edges = np.array(sorted(edges), dtype=np.uint64)
    rng.shuffle(edges)
    held = edges[: len(edges) // 10]
    train = edges[len(edges) // 10:]
    known = set(map(tuple, edges.tolist()))
    negatives = []
    while len(negatives) < len(held):
        u, v = rng.integers(0, nodes, 2)
        if u != v and (min(u, v), max(u, v)) not in known:
            negatives.append((u, v))
    pairs = np.concatenate([held, np.array(negatives, dtype=np.uint64)])
    both = np.concatenate([train, train[:, ::-1]])
    both.astype(np.uint64).tofile(os.path.join(directory, "edges.u64"))
    pairs.astype(np.uint64).tofile(os.path.join(directory, "pairs.u64"))
    np.array([nodes, features], dtype=np.uint64).tofile(os.path.join(directory, "shape.u64"))
    x = rng.normal(0.0, 0.5, (nodes, features)).astype(np.float32)
    x[np.arange(nodes), community % features] += 1.0
    x.tofile(os.path.join(directory, "features.f32"))
    labels = np.concatenate([np.ones(len(held)), np.zeros(len(negatives))])
    np.save(os.path.join(directory, "labels.npy"), labels)


# ---- measured processes ----

def run_measured(command):
    """Runs a command; returns its last stdout line as JSON and its peak memory in MiB."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return json.loads(out.strip().splitlines()[-1]), usage.ru_maxrss / 1024.0


def worker(args):
    directory, threads = args.dir, args.threads or (os.cpu_count() or 1)
    if args.worker in ("te_fit", "te_lgbm"):
        from sklearn.preprocessing import TargetEncoder
        ids = np.fromfile(os.path.join(directory, "ids_train.u64"), dtype=np.uint64).reshape(-1, 1)
        y = np.fromfile(os.path.join(directory, "y_train.f64"))
        if args.worker == "te_fit":
            runs = [timed(lambda: TargetEncoder(target_type="continuous").fit(ids, y)) for _ in range(3)]
            wall, cpu = min(runs)
            print(json.dumps({"fit_s": wall, "fit_cpu_s": cpu}))
            return
        import lightgbm
        x = np.fromfile(os.path.join(directory, "dense_train.f64"))
        ids_test = np.fromfile(os.path.join(directory, "ids_test.u64"), dtype=np.uint64).reshape(-1, 1)
        x_test = np.fromfile(os.path.join(directory, "dense_test.f64"))
        start = time.perf_counter()
        encoder = TargetEncoder(target_type="continuous")
        encoded = encoder.fit_transform(ids, y)
        model = lightgbm.LGBMRegressor(n_estimators=80, learning_rate=0.07, max_depth=4, num_leaves=16,
                                       min_child_samples=2, min_child_weight=0.0, max_bin=256, reg_lambda=0.0,
                                       n_jobs=threads, verbose=-1)
        model.fit(np.column_stack([x, encoded[:, 0]]), y)
        fit_s = time.perf_counter() - start
        predictions = model.predict(np.column_stack([x_test, encoder.transform(ids_test)[:, 0]]))
        predictions.tofile(os.path.join(directory, "peer_pred_test.f64"))
        print(json.dumps({"fit_s": fit_s}))
    elif args.worker == "pyg":
        import torch
        from torch_geometric.nn import SAGEConv
        from torch_geometric.utils import add_self_loops
        torch.set_num_threads(threads)
        torch.manual_seed(0)
        nodes, width = np.fromfile(os.path.join(directory, "shape.u64"), dtype=np.uint64).tolist()
        x = torch.from_numpy(np.fromfile(os.path.join(directory, "features.f32"), dtype=np.float32).reshape(nodes, width))
        edges = torch.from_numpy(np.fromfile(os.path.join(directory, "edges.u64"), dtype=np.uint64).astype(np.int64).reshape(-1, 2).T.copy())
        pairs = torch.from_numpy(np.fromfile(os.path.join(directory, "pairs.u64"), dtype=np.uint64).astype(np.int64).reshape(-1, 2))
        # Messages flow from source to target; our encoder averages each node's targets, so the
        # aggregation runs over the reversed edges, self loops added.
        message_edges, _ = add_self_loops(edges.flip(0), num_nodes=nodes)
        conv = SAGEConv(width, args.hidden, aggr="mean")
        optimizer = torch.optim.SGD(conv.parameters(), lr=args.learning_rate, weight_decay=1e-5)
        loss_of = torch.nn.BCEWithLogitsLoss()
        start = time.perf_counter()
        for _ in range(args.epochs):
            optimizer.zero_grad()
            z = torch.relu(conv(x, message_edges))
            negatives = torch.randint(0, nodes, (edges.shape[1],))
            logits = torch.cat([(z[edges[0]] * z[edges[1]]).sum(1), (z[edges[0]] * z[negatives]).sum(1)])
            labels = torch.cat([torch.ones(edges.shape[1]), torch.zeros(edges.shape[1])])
            loss = loss_of(logits, labels)
            loss.backward()
            optimizer.step()
        fit_s = time.perf_counter() - start
        with torch.no_grad():
            z = torch.relu(conv(x, message_edges))
            scores = torch.sigmoid((z[pairs[:, 0]] * z[pairs[:, 1]]).sum(1).double()).numpy()
        scores.tofile(os.path.join(directory, "peer_scores.f64"))
        print(json.dumps({"fit_s": fit_s}))
    elif args.worker == "gensim":
        from gensim.models import Word2Vec
        pairs = np.fromfile(os.path.join(directory, "pairs.u64"), dtype=np.uint64).reshape(-1, 2)
        start = time.perf_counter()
        model = Word2Vec(corpus_file=os.path.join(directory, "walks.txt"), vector_size=args.dim, window=5,
                         shrink_windows=False, sg=1, negative=5, hs=0, min_count=0, sample=0, epochs=1,
                         alpha=0.025, min_alpha=0.0001, workers=threads, seed=1)
        fit_s = time.perf_counter() - start
        vectors = model.wv
        def unit(node):
            v = vectors[str(node)] if str(node) in vectors else np.zeros(args.dim, dtype=np.float32)
            n = np.linalg.norm(v)
            return v / n if n > 0 else v
        scores = np.array([1.0 / (1.0 + np.exp(-float(unit(u) @ unit(v)))) for u, v in pairs])
        scores.tofile(os.path.join(directory, "peer_scores.f64"))
        print(json.dumps({"fit_s": fit_s}))


def timed(call):
    """Wall and processor seconds of one call."""
    start, cpu_start = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - start, time.process_time() - cpu_start


def auc(directory, scores_file):
    from sklearn.metrics import roc_auc_score
    labels = np.load(os.path.join(directory, "labels.npy"))
    return roc_auc_score(labels, np.fromfile(os.path.join(directory, scores_file)))


def rmse(directory, predictions_file):
    y = np.fromfile(os.path.join(directory, "y_test.f64"))
    return float(np.sqrt(np.mean((np.fromfile(os.path.join(directory, predictions_file)) - y) ** 2)))


def peer_command(args, name, directory, **extra):
    command = [sys.executable, os.path.abspath(__file__), "--worker", name, "--dir", directory,
               "--threads", str(args.threads)]
    for key, value in extra.items():
        command += [f"--{key.replace('_', '-')}", str(value)]
    return command


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/dev/bench/standalone_bench")
    parser.add_argument("--only", nargs="+", default=["trainer", "graphsage", "node2vec"])
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--worker")
    parser.add_argument("--dir")
    parser.add_argument("--hidden", type=int, default=64)
    parser.add_argument("--epochs", type=int, default=100)
    parser.add_argument("--learning-rate", type=float, default=5.0)
    parser.add_argument("--dim", type=int, default=32)
    parser.add_argument("--table-dim", type=int, default=8)
    args = parser.parse_args()
    if args.worker:
        worker(args)
        return
    threads = str(args.threads)
    with tempfile.TemporaryDirectory() as root:
        if "trainer" in args.only:
            d = os.path.join(root, "trainer")
            os.makedirs(d)
            trainer_data(d)
            table, table_mb = run_measured([args.binary, "table", d, str(args.table_dim), threads, "3"])
            ours, ours_mb = run_measured([args.binary, "trainer", d, str(args.table_dim), threads, "1"])
            te, te_mb = run_measured(peer_command(args, "te_fit", d))
            peer, peer_mb = run_measured(peer_command(args, "te_lgbm", d))
            ours_rmse, peer_rmse = rmse(d, "pred_test.f64"), rmse(d, "peer_pred_test.f64")
            print(f"trainer, 1M rows, 100k ids, {args.table_dim} dimensions:")
            print(f"  table trainer {table['trainer_s']:.3f}s  TargetEncoder.fit {te['fit_s']:.3f}s  "
                  f"ratio {table['trainer_s'] / te['fit_s']:.2f}  (processor time {table['trainer_cpu_s']:.3f}s "
                  f"vs {te['fit_cpu_s']:.3f}s, ratio {table['trainer_cpu_s'] / te['fit_cpu_s']:.2f})")
            print(f"  regressor fit {ours['fit_s']:.3f}s  TargetEncoder+lightgbm {peer['fit_s']:.3f}s  "
                  f"ratio {ours['fit_s'] / peer['fit_s']:.2f}")
            print(f"  held-out RMSE {ours_rmse:.4f}  peer {peer_rmse:.4f}  ratio {ours_rmse / peer_rmse:.3f}")
            print(f"  peak memory: trainer {table_mb:.0f} MiB  TargetEncoder {te_mb:.0f} MiB  "
                  f"ratio {table_mb / te_mb:.2f}")
            print(f"  peak memory: regressor {ours_mb:.0f} MiB  TargetEncoder+lightgbm {peer_mb:.0f} MiB  "
                  f"ratio {ours_mb / peer_mb:.2f}")
        if "graphsage" in args.only:
            d = os.path.join(root, "graphsage")
            os.makedirs(d)
            planted_graph(d, nodes=20_000, communities=20, intra_degree=16, inter_degree=2, features=20)
            ours, ours_mb = run_measured([args.binary, "graphsage", d, str(args.hidden), str(args.epochs),
                                          str(args.learning_rate), threads, "1"])
            peer, peer_mb = run_measured(peer_command(args, "pyg", d, hidden=args.hidden, epochs=args.epochs,
                                                      learning_rate=args.learning_rate))
            ours_auc, peer_auc = auc(d, "scores.f64"), auc(d, "peer_scores.f64")
            print("graphsage link prediction, 20k nodes:")
            print(f"  fit {ours['fit_s']:.3f}s  torch_geometric SAGEConv {peer['fit_s']:.3f}s  "
                  f"ratio {ours['fit_s'] / peer['fit_s']:.2f}")
            print(f"  held-out AUC {ours_auc:.4f}  peer {peer_auc:.4f}  difference {ours_auc - peer_auc:+.4f}")
            print(f"  peak memory {ours_mb:.0f} MiB  peer {peer_mb:.0f} MiB  ratio {ours_mb / peer_mb:.2f}")
        if "node2vec" in args.only:
            d = os.path.join(root, "node2vec")
            os.makedirs(d)
            planted_graph(d, nodes=10_000, communities=10, intra_degree=10, inter_degree=2, features=1)
            ours, ours_mb = run_measured([args.binary, "node2vec", d, str(args.dim), "1", threads])
            peer, peer_mb = run_measured(peer_command(args, "gensim", d, dim=args.dim))
            ours_auc, peer_auc = auc(d, "scores.f64"), auc(d, "peer_scores.f64")
            print("node2vec link prediction, 10k nodes, the same walks:")
            print(f"  fit {ours['fit_s']:.3f}s (walks included)  gensim skip-gram {peer['fit_s']:.3f}s")
            print(f"  held-out AUC {ours_auc:.4f}  gensim {peer_auc:.4f}  difference {ours_auc - peer_auc:+.4f}")
            print(f"  peak memory {ours_mb:.0f} MiB  gensim {peer_mb:.0f} MiB  ratio {ours_mb / peer_mb:.2f}")


if __name__ == "__main__":
    main()
