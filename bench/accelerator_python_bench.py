"""The accelerator functions on "cpu" against NumPy and SciPy doing the same from the same Python lists
back to lists, and the graph encoder fits from Python against the engine's own time.

Kernels: every function gets inputs of about 10^4 and 10^6 values as Python lists (rows as lists of
lists, pairs as tuples). The peer converts them with numpy.asarray (float32 where vantrel computes in
single precision, float64 where it computes in double), computes the same quantity with NumPy or
scipy.sparse / scipy.spatial and turns the result back into lists with tolist(). Peers run on one
thread (their BLAS and OpenMP thread counts are set to 1 before NumPy is imported); vantrel's CPU
kernels run on the calling thread. Time is the best of --repeat runs of each call; ratio = vantrel
time / peer time (target at most 1.0). "max diff" is the largest difference over the largest magnitude
of the peer's result (single precision: below about 1e-6). Peak memory is measured around one call:
the process's high-water mark is reset through /proc/self/clear_refs, freed memory handed back to the
system first, and the growth of the mark is reported; the bound is one native copy of the inputs
(4 bytes a single-precision value or 32-bit index, 8 a double or machine word) beside the result
(its native copy and the Python lists holding it).

Where NumPy has no vectorised form of the computation (online training of the tanh network, one row at a
time) the peer runs the same loop in Python over NumPy rows.

--backend webgpu (or any other backend name) runs vantrel's side of the kernel table on that backend; the
peers stay on the CPU. The single-precision agreement then holds to the device's rounding, except for the
scalar-graph training step, whose device kernel adds the weight decay to the gradient where the CPU step
(and the peer here) applies it beside the adaptive term.

Encoder fits: GraphSageEncoder and Node2VecEncoder fitted from Python on the graph and settings of
bench/graph_embeddings_bench.cpp (whose "edges" mode prints its graph), against that binary's time for
the engine's training alone, the two runs alternated --repeat times and the best of each kept. The
Python time includes reading the edges and features and building the returned lists (target at most
1.1 times the engine's time).

    bash bench/setup.sh
    cmake --build build/test --target graph_embeddings_bench
    PYTHONPATH=<dir holding the built vantrel package> build/bench-venv/bin/python bench/accelerator_python_bench.py
    options: --sizes 10000 1000000 --repeat 3 --only dense layer_norm ... --binary build/test/bench/graph_embeddings_bench
             --nodes 20000 --degree 10 --parts kernels encoders --backend cpu
"""

import os

for _variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import argparse  # noqa: E402
import ctypes  # noqa: E402
import gc  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import scipy.sparse  # noqa: E402
import scipy.spatial.distance  # noqa: E402

import vantrel  # noqa: E402

KERNEL_TARGET, ENCODER_TARGET = 1.0, 1.1
BACKEND = "cpu"  # the backend of vantrel's kernel calls (--backend)
WIDTH = 16
F32, F64 = np.float32, np.float64


# ---- inputs ----------------------------------------------------------------------------------------

def rows_list(rng, rows, width, scale=1.0):
    return (rng.normal(size=(rows, width)) * scale).tolist()


def csr_lists(rng, nodes, degree):
    """Every row holds `degree` edges to random nodes."""
    indptr = list(range(0, nodes * degree + 1, degree))
    indices = rng.integers(0, nodes, size=nodes * degree).tolist()
    return indptr, indices


def tree_graph(leaves, parameters):
    """Leaves (constants or parameters), tanh of each leaf, then a pairwise sum down to one root."""
    opcodes = [1 if parameters else 0] * leaves + [5] * leaves
    left = [0] * leaves + list(range(leaves))
    right = [0] * (2 * leaves)
    level_start, width = leaves, leaves
    while width > 1:
        for k in range(width // 2):
            opcodes.append(2)
            left.append(level_start + 2 * k)
            right.append(level_start + 2 * k + 1)
        level_start, width = len(opcodes) - width // 2, width // 2
    return opcodes, left, right


# ---- the cases: inputs, vantrel's call, the peer's, native input bytes ------------------------------

def case_dense(rng, n):
    x, w, b = rows_list(rng, n // WIDTH, WIDTH), rng.normal(size=WIDTH * WIDTH).tolist(), rng.normal(size=WIDTH).tolist()

    def peer():
        out = np.asarray(x, dtype=F32) @ np.asarray(w, dtype=F32).reshape(WIDTH, WIDTH) + np.asarray(b, dtype=F32)
        return out.tolist()

    return (lambda: vantrel.accelerator_dense_layer_value(x, w, b, BACKEND)), peer, 4 * (len(x) * WIDTH + len(w) + len(b))


def case_distances(rng, n):
    left, right = rows_list(rng, n // WIDTH, WIDTH), rows_list(rng, WIDTH, WIDTH)

    def peer():
        a, b = np.asarray(left, dtype=F32), np.asarray(right, dtype=F32)
        return scipy.spatial.distance.cdist(a, b, "sqeuclidean").tolist()

    return (lambda: vantrel.accelerator_pairwise_squared_distances_value(left, right, BACKEND)), peer, \
        4 * (len(left) + len(right)) * WIDTH


def case_affine(rng, n):
    rows = n // WIDTH
    x, means, weights, intercepts = rows_list(rng, rows, WIDTH), rng.normal(size=WIDTH).tolist(), \
        rng.normal(size=WIDTH).tolist(), rng.normal(size=rows).tolist()

    def peer():
        a = np.asarray(x, dtype=F64)
        return ((a - np.asarray(means)) @ np.asarray(weights) + np.asarray(intercepts)).tolist()

    return (lambda: vantrel.accelerator_affine_scores_value(x, means, weights, intercepts, BACKEND)), peer, \
        8 * (rows * WIDTH + 2 * WIDTH + rows)


def case_pair_scores(rng, n):
    nodes = n // (2 * WIDTH)
    embeddings = rows_list(rng, nodes, WIDTH, 0.3)
    pairs = [tuple(p) for p in rng.integers(0, nodes, size=(n // 4, 2)).tolist()]

    def peer():
        e = np.asarray(embeddings, dtype=F32).astype(F64)
        p = np.asarray(pairs)
        d = np.einsum("ij,ij->i", e[p[:, 0]], e[p[:, 1]])
        return (1.0 / (1.0 + np.exp(-d))).tolist()

    return (lambda: vantrel.accelerator_pair_sigmoid_scores_value(embeddings, pairs, BACKEND)), peer, \
        4 * nodes * WIDTH + 16 * len(pairs)


def csr_case(rng, n):
    nodes, degree, channels = n // 16, 4, 8
    indptr, indices = csr_lists(rng, nodes, degree)
    weights = rng.uniform(0.1, 1.0, size=len(indices)).tolist()
    values = rng.normal(size=nodes * channels).tolist()
    return nodes, channels, indptr, indices, weights, values


def case_csr_diffusion(rng, n):
    nodes, channels, indptr, indices, weights, values = csr_case(rng, n)

    def peer():
        a = scipy.sparse.csr_matrix((np.asarray(weights, dtype=F32), np.asarray(indices), np.asarray(indptr)),
                                    shape=(nodes, nodes))
        return (a @ np.asarray(values, dtype=F32).reshape(nodes, channels)).ravel().tolist()

    return (lambda: vantrel.accelerator_csr_diffusion_value(indptr, indices, weights, values, channels, BACKEND)), peer, \
        4 * (len(indptr) + 2 * len(indices) + len(values))


def case_csr_diffusion_backward(rng, n):
    nodes, channels, indptr, indices, weights, values = csr_case(rng, n)
    grad = rng.normal(size=len(values)).tolist()

    def peer():
        idx, ptr = np.asarray(indices), np.asarray(indptr)
        a = scipy.sparse.csr_matrix((np.asarray(weights, dtype=F32), idx, ptr), shape=(nodes, nodes))
        v = np.asarray(values, dtype=F32).reshape(nodes, channels)
        g = np.asarray(grad, dtype=F32).reshape(nodes, channels)
        rows = np.repeat(np.arange(nodes), np.diff(ptr))
        return (a.T @ g).ravel().tolist(), (g[rows] * v[idx]).sum(axis=1).tolist()

    return (lambda: vantrel.accelerator_csr_diffusion_backward_value(indptr, indices, weights, values, grad, channels,
                                                                     BACKEND)), peer, \
        4 * (len(indptr) + 2 * len(indices) + 2 * len(values))


def softmax_case(rng, n):
    nodes, degree = n // 8, 4
    indptr = list(range(0, nodes * degree + 1, degree))
    return indptr, rng.normal(size=nodes * degree).tolist()


def case_csr_row_softmax(rng, n):
    indptr, logits = softmax_case(rng, n)

    def peer():
        ptr, x = np.asarray(indptr), np.asarray(logits, dtype=F32)
        starts = ptr[:-1]
        counts = np.diff(ptr)
        e = np.exp(x - np.repeat(np.maximum.reduceat(x, starts), counts))
        return (e / np.repeat(np.add.reduceat(e, starts), counts)).tolist()

    return (lambda: vantrel.accelerator_csr_row_softmax_value(indptr, logits, BACKEND)), peer, \
        4 * (len(indptr) + len(logits))


def case_csr_row_softmax_backward(rng, n):
    indptr, logits = softmax_case(rng, n)
    probabilities = rng.uniform(0.0, 0.5, size=len(logits)).tolist()
    grad = rng.normal(size=len(logits)).tolist()

    def peer():
        ptr, y, g = np.asarray(indptr), np.asarray(probabilities, dtype=F32), np.asarray(grad, dtype=F32)
        sums = np.add.reduceat(y * g, ptr[:-1])
        return (y * (g - np.repeat(sums, np.diff(ptr)))).tolist()

    return (lambda: vantrel.accelerator_csr_row_softmax_backward_value(indptr, probabilities, grad, BACKEND)), peer, \
        4 * (len(indptr) + 2 * len(grad))


def case_graph_smooth(rng, n):
    nodes, degree, smoothing, iterations = n // 8, 4, 0.5, 5
    indptr, indices = csr_lists(rng, nodes, degree)
    weights = rng.uniform(0.0, 1.0, size=len(indices)).tolist()
    values = rng.normal(size=nodes).tolist()

    def peer():
        a = scipy.sparse.csr_matrix((np.asarray(weights), np.asarray(indices), np.asarray(indptr)),
                                    shape=(nodes, nodes))
        y = np.asarray(values)
        degrees = np.asarray(a.sum(axis=1)).ravel()
        x = y.copy()
        for _ in range(iterations):
            x = np.where(degrees > 0, (smoothing * (a @ x) + y) / (smoothing * degrees + 1.0), x)
        return x.tolist()

    return (lambda: vantrel.accelerator_graph_smooth_value(indptr, indices, weights, values, smoothing, iterations,
                                                           BACKEND)), peer, \
        8 * (len(indptr) + 2 * len(indices) + len(values))


def case_adamw(rng, n):
    size = n // 4
    p, m, v, g = (rng.normal(size=size).tolist(), (rng.normal(size=size) * 0.1).tolist(),
                  rng.uniform(0.0, 0.1, size=size).tolist(), rng.normal(size=size).tolist())
    step, lr, decay = 3, F32(0.01), F32(0.1)

    def peer():
        pp, mm, vv, gg = (np.asarray(a, dtype=F32) for a in (p, m, v, g))
        grad = decay * pp + gg
        mm = F32(0.1) * grad + F32(0.9) * mm
        vv = F32(0.001) * grad * grad + F32(0.999) * vv
        pp = pp - mm / (F32(1) - F32(0.9) ** step) * lr / (np.sqrt(vv / (F32(1) - F32(0.999) ** step)) + F32(1e-8))
        return pp.tolist(), mm.tolist(), vv.tolist()

    return (lambda: vantrel.accelerator_adamw_step_value(p, m, v, g, step, 0.01, 0.1, BACKEND)), peer, 16 * size


def case_layer_norm(rng, n):
    rows = n // WIDTH
    values, gamma, beta = rng.normal(size=rows * WIDTH).tolist(), rng.normal(size=WIDTH).tolist(), \
        rng.normal(size=WIDTH).tolist()

    def peer():
        x = np.asarray(values, dtype=F32).reshape(rows, WIDTH)
        mean = x.mean(axis=1, keepdims=True)
        var = ((x - mean) ** 2).mean(axis=1, keepdims=True)
        out = (x - mean) / np.sqrt(var + F32(1e-5)) * np.asarray(gamma, dtype=F32) + np.asarray(beta, dtype=F32)
        return out.ravel().tolist()

    return (lambda: vantrel.accelerator_layer_norm_value(values, gamma, beta, rows, WIDTH, BACKEND)), peer, \
        4 * (len(values) + 2 * WIDTH)


def tree_leaves(n):
    return 1 << max(1, int(math.log2(max(n // 12, 2))))


def tree_values(values, opcodes, left, right, leaves):
    """Every node value of tree_graph, read from the graph's own arrays level by level: the leaves,
    their tanh, then each level of the pairwise sums (each level's nodes are consecutive)."""
    v = values.copy()
    v[leaves:2 * leaves] = np.tanh(v[left[leaves:2 * leaves]])
    start, width = 2 * leaves, leaves // 2
    while width >= 1:
        level = slice(start, start + width)
        assert (opcodes[level] == 2).all()
        v[level] = v[left[level]] + v[right[level]]
        start, width = start + width, width // 2
    return v


def graph_arrays(initial, opcodes, left, right):
    return (np.asarray(initial, dtype=F32), np.asarray(opcodes, dtype=np.uint8), np.asarray(left, dtype=np.uint32),
            np.asarray(right, dtype=np.uint32))


def case_scalar_graph(rng, n):
    leaves = tree_leaves(n)
    opcodes, left, right = tree_graph(leaves, parameters=False)
    initial = rng.normal(size=leaves).tolist() + [0.0] * (len(opcodes) - leaves)

    def peer():
        values, ops, lhs, rhs = graph_arrays(initial, opcodes, left, right)
        return tree_values(values, ops, lhs, rhs, leaves).tolist()

    return (lambda: vantrel.accelerator_scalar_graph_value(initial, opcodes, left, right, BACKEND)), peer, \
        len(opcodes) * (4 + 1 + 4 + 4)


def case_scalar_graph_train_step(rng, n):
    leaves = tree_leaves(n)
    opcodes, left, right = tree_graph(leaves, parameters=True)
    count = len(opcodes)
    initial, slots = [0.0] * count, list(range(leaves)) + [0] * (count - leaves)
    p, m, v = rng.normal(size=leaves).tolist(), [0.0] * leaves, [0.0] * leaves
    step, lr, decay = 1, F32(0.05), F32(0.01)

    def peer():
        values, ops, lhs, rhs = graph_arrays(initial, opcodes, left, right)
        ids = np.asarray(slots, dtype=np.uint32)
        pp, mm, vv = (np.asarray(a, dtype=F32) for a in (p, m, v))
        values[:leaves] = pp[ids[:leaves]]
        node = tree_values(values, ops, lhs, rhs, leaves)
        # Every sum passes its adjoint 1 down, so a leaf's gradient is its tanh node's derivative.
        gradient = np.zeros(len(pp), dtype=F32)
        np.add.at(gradient, ids[:leaves], F32(1) - node[leaves:2 * leaves] * node[leaves:2 * leaves])
        mm = F32(0.1) * gradient + F32(0.9) * mm
        vv = F32(0.001) * (gradient * gradient) + F32(0.999) * vv
        adaptive = (mm / (F32(1) - F32(0.9) ** step)) / (np.sqrt(vv / (F32(1) - F32(0.999) ** step)) + F32(1e-8))
        pp = pp - (decay * pp + adaptive) * lr
        return float(node[-1]), pp.tolist(), mm.tolist(), vv.tolist()

    return (lambda: vantrel.accelerator_scalar_graph_train_step_value(initial, opcodes, left, right, slots, count - 1,
                                                                      p, m, v, step, 0.05, 0.01, BACKEND)), peer, \
        count * (4 + 1 + 4 + 4 + 4) + 12 * leaves


def case_tanh_mlp(rng, n):
    inputs_width, hidden = 8, 8
    rows = n // (inputs_width + 1)
    x, t = rows_list(rng, rows, inputs_width), rng.normal(size=rows).tolist()
    parameters = (rng.normal(size=hidden * inputs_width + 2 * hidden + 1) * 0.3).tolist()
    lr = F32(0.01)

    def peer():
        xs, ts = np.asarray(x, dtype=F32), np.asarray(t, dtype=F32)
        params = np.asarray(parameters, dtype=F32)
        w1 = params[:hidden * inputs_width].reshape(hidden, inputs_width).copy()
        b1 = params[hidden * inputs_width:hidden * inputs_width + hidden].copy()
        w2 = params[hidden * inputs_width + hidden:hidden * inputs_width + 2 * hidden].copy()
        b2 = params[-1]
        for row, target in zip(xs, ts):
            a = np.tanh(w1 @ row + b1)
            e = F32(2) * (b2 + w2 @ a - target)
            b2 = b2 - lr * e
            delta = (F32(1) - a * a) * e * w2 * lr
            w2 -= lr * e * a
            b1 -= delta
            w1 -= np.outer(delta, row)
        return np.concatenate([w1.ravel(), b1, w2, [b2]]).tolist()

    return (lambda: vantrel.accelerator_train_tanh_mlp_value(x, t, hidden, 1, 0.01, parameters, BACKEND)), peer, \
        4 * (rows * (inputs_width + 1) + len(parameters))


CASES = {
    "dense": case_dense, "pairwise_distances": case_distances, "affine": case_affine,
    "pair_scores": case_pair_scores, "csr_diffusion": case_csr_diffusion,
    "csr_diffusion_backward": case_csr_diffusion_backward, "csr_row_softmax": case_csr_row_softmax,
    "csr_row_softmax_backward": case_csr_row_softmax_backward, "graph_smooth": case_graph_smooth,
    "adamw": case_adamw, "layer_norm": case_layer_norm, "scalar_graph": case_scalar_graph,
    "scalar_graph_train_step": case_scalar_graph_train_step, "tanh_mlp": case_tanh_mlp,
}


# ---- measurement -----------------------------------------------------------------------------------

_LIBC = ctypes.CDLL("libc.so.6")


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_growth_mib(call):
    """How far one call raises the process's resident high-water mark, in MiB."""
    gc.collect()
    _LIBC.malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = status_kib("VmRSS")
    result = call()
    growth = status_kib("VmHWM") - before
    del result
    return growth / 1024.0


def best_seconds(call, repeat):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def flat(result):
    """Every number of a result (nested lists and tuples, or one float) in order."""
    if isinstance(result, (tuple, list)):
        parts = [flat(item) for item in result]
        return np.concatenate(parts) if parts else np.zeros(0)
    return np.asarray([result], dtype=F64)


def allocated(size):
    """Python's small-object allocator hands out blocks in steps of 16 bytes."""
    return (size + 15) // 16 * 16 if size <= 512 else size


def python_bytes(result):
    """The memory the lists of the result hold: list objects, their slots and one float per value."""
    if isinstance(result, (list, tuple)):
        return allocated(sys.getsizeof(result)) + sum(python_bytes(item) for item in result)
    return allocated(sys.getsizeof(result))


def kernel_table(sizes, repeat, only):
    print("| function | values | vantrel s | peer s | ratio | max diff | vantrel peak MiB | bound MiB | peer peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    worst = 0.0
    for name, make in CASES.items():
        if only and name not in only:
            continue
        for n in sizes:
            ours, peer, native_inputs = make(np.random.default_rng(n), n)
            ours_result, peer_result = ours(), peer()
            a, b = flat(ours_result), flat(peer_result)
            diff = float(np.max(np.abs(a - b)) / max(np.max(np.abs(b)), 1e-30)) if a.size else 0.0
            # The result's native copy: 4 bytes a value (8 for the double-precision results).
            native_result = a.size * (8 if name in ("affine", "pair_scores", "graph_smooth") else 4)
            bound = (native_inputs + native_result + python_bytes(ours_result)) / 2 ** 20
            del ours_result, peer_result
            ours_peak, peer_peak = peak_growth_mib(ours), peak_growth_mib(peer)
            ours_s, peer_s = best_seconds(ours, repeat), best_seconds(peer, repeat)
            worst = max(worst, ours_s / peer_s)
            print(f"| {name} | {n:,} | {ours_s:.4f} | {peer_s:.4f} | {ours_s / peer_s:.2f} | {diff:.1e} | "
                  f"{ours_peak:.1f} | {bound:.1f} | {peer_peak:.1f} |", flush=True)
    print(f"\nworst ratio {worst:.2f} (target at most {KERNEL_TARGET})")


def encoder_table(binary, nodes, degree, repeat):
    graph = json.loads(subprocess.run([binary, "edges", str(nodes), str(degree)], check=True, capture_output=True,
                                      text=True).stdout)
    edges = [tuple(edge) for edge in graph["edges"]]
    features = np.random.default_rng(3).normal(size=(nodes, 64)).astype(F32).tolist()

    def engine_once(kind):
        out = subprocess.run([binary, kind, str(nodes), str(degree), "0"], check=True, capture_output=True,
                             text=True).stdout
        return json.loads(out.strip().splitlines()[-1])["train_s"]

    def graphsage():
        return vantrel.GraphSageEncoder(64, hidden_dims=[64, 32], epochs=5, negative_samples=1,
                                        backend="cpu").fit(nodes, edges, features)

    def node2vec():
        return vantrel.Node2VecEncoder(dim=64, walk_length=20, walks_per_node=10, window_size=5, epochs=1,
                                       negative_samples=5, p=1.0, q=0.5, backend="cpu").fit(nodes, edges)

    print(f"\n{nodes:,} nodes, {len(edges):,} edges; engine: {binary} (all threads)")
    print("| encoder fit | engine s | from Python s | ratio |")
    print("|---|---|---|---|")
    for name, fit in (("graphsage", graphsage), ("node2vec", node2vec)):
        # Alternated, so that both sides meet the same load of a shared machine.
        engine = python = math.inf
        for _ in range(repeat):
            engine = min(engine, engine_once(name))
            python = min(python, best_seconds(fit, 1))
        print(f"| {name} | {engine:.3f} | {python:.3f} | {python / engine:.2f} |", flush=True)
    print(f"target at most {ENCODER_TARGET}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--parts", nargs="+", default=["kernels", "encoders"])
    parser.add_argument("--binary", default="build/test/bench/graph_embeddings_bench")
    parser.add_argument("--nodes", type=int, default=20000)
    parser.add_argument("--degree", type=int, default=10)
    parser.add_argument("--backend", default="cpu")
    args = parser.parse_args()
    global BACKEND
    BACKEND = args.backend
    print(f"numpy {np.__version__}, scipy {scipy.__version__}, peers on one thread; vantrel's kernels on {BACKEND}")
    if "kernels" in args.parts:
        kernel_table(args.sizes, args.repeat, set(args.only))
    if "encoders" in args.parts:
        encoder_table(args.binary, args.nodes, args.degree, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
