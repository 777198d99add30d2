"""Node2Vec training of vantrel beside gensim's skip-gram.

Matched settings: a random graph of --nodes nodes with --degree edges per node (both directions),
10 walks of length 20 per node, p = 1, q = 0.5, window 5 on both sides without shrinking,
64 dimensions, 5 negative samples, one epoch, no subsampling. vantrel's side is the C++ benchmark
binary (built with the tests); its time includes the biased walks. gensim gets uniform random walks
made with numpy beforehand, so its time is the skip-gram alone. vantrel's skip-gram is sequential
by definition (its results do not depend on the number of threads); gensim's workers race.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/graph_embeddings_peer_bench.py --binary build/test/bench/graph_embeddings_bench
    options: --nodes 10000 --degree 10 --threads 1 0
"""

import argparse
import json
import os
import subprocess
import sys
import time

DIM, WALK_LENGTH, WALKS_PER_NODE, WINDOW, NEGATIVE = 64, 20, 10, 5, 5


def vantrel_seconds(binary, nodes, degree, threads):
    out = subprocess.run([binary, "node2vec", str(nodes), str(degree), str(threads)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])["train_s"]


def random_edges(nodes, degree, seed=17):
    import numpy as np

    rng = np.random.default_rng(seed)
    sources = np.repeat(np.arange(nodes), degree // 2)
    targets = rng.integers(0, nodes, size=len(sources))
    return np.concatenate([sources, targets]), np.concatenate([targets, sources])


def uniform_walks(nodes, sources, targets, seed=3):
    import numpy as np

    order = np.argsort(sources, kind="stable")
    neighbours = targets[order]
    offsets = np.searchsorted(sources[order], np.arange(nodes + 1))
    rng = np.random.default_rng(seed)
    current = np.tile(np.arange(nodes), WALKS_PER_NODE)
    walks = [current]
    for _ in range(WALK_LENGTH - 1):
        degree = offsets[current + 1] - offsets[current]
        step = (rng.random(len(current)) * degree).astype(np.int64)
        current = neighbours[offsets[current] + step]
        walks.append(current)
    return np.stack(walks, axis=1).astype(str).tolist()


def gensim_seconds(walks, threads):
    from gensim.models import Word2Vec

    start = time.perf_counter()
    Word2Vec(walks, vector_size=DIM, window=WINDOW, shrink_windows=False, sg=1, negative=NEGATIVE, hs=0,
             min_count=0, sample=0, epochs=1, workers=threads, seed=1)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/test/bench/graph_embeddings_bench")
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--degree", type=int, default=10)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 0])
    args = parser.parse_args()
    sources, targets = random_edges(args.nodes, args.degree)
    walks = uniform_walks(args.nodes, sources, targets)
    print(f"{args.nodes} nodes, {len(sources)} edges, {len(walks)} walks of {WALK_LENGTH}")
    for threads in args.threads:
        workers = threads if threads > 0 else (os.cpu_count() or 1)
        ours = vantrel_seconds(args.binary, args.nodes, args.degree, threads)
        skipgram = gensim_seconds(walks, workers)
        line = f"threads {workers}: vantrel {ours:.2f}s  gensim skip-gram {skipgram:.2f}s  ratio {ours / skipgram:.2f}"
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
