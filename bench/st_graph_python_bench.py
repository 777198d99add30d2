"""The spatio-temporal graph classes from Python, beside the engine's own benchmark and the numpy /
scikit-learn peers, on the traffic panel of bench/geo_st_baselines_peer_bench.py (207 sensors, two weeks
of 5-minute rows, the last 12 held out); and the memory GraphTemporalFrame.from_numpy and the model files
take.

Speed: each baseline forecaster is fitted through its class on a GraphTemporalFrame of the panel (best of
3) and set beside the engine binary's fit of the same panel with the same options (best of 3; target:
class / engine within 1.1), the two alternating over --rounds rounds and beside its peer (the class / peer ratio should stay where the engine
benchmark puts the engine's). from_numpy and predict are timed on their own.
The graph transformer's five profiles are fitted through the class and by the engine's training
benchmark on the same frame (lookback 48, horizon 12, CPU): time per epoch on both sides (target: class /
engine within 1.1).
Memory, each part in a fresh process: the peak resident memory from_numpy adds to the arrays it is given
(target: at most twice their bytes); save and load of a 207-sensor DCRNN with hidden size 64 (target: the
peak beyond the model under twice the file size). Figures come from a shared machine.

    bash bench/setup.sh
    PYTHONPATH=<dir holding the built vantrel package> build/bench-venv/bin/python bench/st_graph_python_bench.py \\
        --binary build/dev/bench/geo_st_baselines_bench
    options: --parts speed memory transformer --rounds 3 --transformer-size 4 120
        (transformer: --transformer-binary build/dev/bench/geo_st_graph_transformer_training_bench)
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import geo_st_baselines_peer_bench as baselines  # noqa: E402

HORIZON, NODES = baselines.HORIZON, baselines.NODES
TIME_TARGET, FRAME_MEMORY_TARGET, FILE_MEMORY_TARGET = 1.1, 2.0, 2.0


def panel_frame(vantrel, train, adjacency, **extra):
    return vantrel.GraphTemporalFrame.from_numpy(
        [f"s{n}" for n in range(NODES)], [t * 300 for t in range(len(train))], train,
        adjacency.indptr.tolist(), adjacency.indices.tolist(), adjacency.data.tolist(), HORIZON, "5min", **extra)


def models(vantrel, edges):
    # The engine benchmark's options: every default, the CPU, and the delay model's prior of two rows.
    return {
        "dcrnn": lambda: vantrel.DCRNNForecaster(backend="cpu"),
        "staeformer": lambda: vantrel.STAEformerForecaster(backend="cpu"),
        "graph_wavenet": lambda: vantrel.GraphWaveNetForecaster(backend="cpu"),
        "delay": lambda: vantrel.PropagationDelayGraphForecaster(horizon=HORIZON, edge_delay_prior=[2] * edges,
                                                                 backend="cpu"),
    }


def best_of(repeats, work):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - t0)
    return best


def speed(binary, rounds):
    import vantrel

    speed_rows, adjacency = baselines.road_panel()
    train, holdout = speed_rows[:-HORIZON], speed_rows[-HORIZON:]
    frame_s = best_of(3, lambda: panel_frame(vantrel, train, adjacency))
    frame = panel_frame(vantrel, train, adjacency)
    makers = models(vantrel, adjacency.nnz)
    engine_s = dict.fromkeys(makers, float("inf"))
    class_s = dict.fromkeys(makers, float("inf"))
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "meta.txt"), "w") as meta:
            meta.write(f"{NODES} {len(train)} {HORIZON}\n")
        np.ascontiguousarray(train).tofile(os.path.join(folder, "target.bin"))
        adjacency.indptr.astype(np.uint64).tofile(os.path.join(folder, "indptr.bin"))
        adjacency.indices.astype(np.uint64).tofile(os.path.join(folder, "indices.bin"))
        adjacency.data.astype(np.float64).tofile(os.path.join(folder, "data.bin"))
        fitted = {name: make() for name, make in makers.items()}
        # Rounds alternate the engine's runs (best of 3 each) with the classes' fits, so that the load of a
        # shared machine falls on both alike; each side keeps its best.
        for _ in range(rounds):
            for name, row in baselines.vantrel_runs(binary, folder, 0).items():
                engine_s[name] = min(engine_s[name], row["fit_s"])
            for name, model in fitted.items():
                class_s[name] = min(class_s[name], best_of(3, lambda: model.fit(frame)))
        engine_forecasts = {m: np.fromfile(os.path.join(folder, f"forecast_{m}.bin")).reshape(HORIZON, NODES)
                            for m in baselines.PEERS}

    print(f"panel: {NODES} nodes, {len(train)} training rows, {adjacency.nnz} edges, horizon {HORIZON}; "
          f"from_numpy {frame_s * 1000:.1f} ms")
    print(f"{'model':14} {'class fit':>10} {'engine fit':>11} {'class/engine':>13} {'peer fit':>9} "
          f"{'class/peer':>11} {'engine/peer':>12} {'predict':>9} {'same forecast':>14} {'MAE':>7}")
    worst = 0.0
    for name, model in fitted.items():
        predict_s = best_of(3, lambda: model.predict(HORIZON))
        forecast = np.array(model.predict(HORIZON))
        peer_s = best_of(3, lambda: baselines.PEERS[name]().fit(train, adjacency))
        ratio = class_s[name] / engine_s[name]
        worst = max(worst, ratio)
        same = np.array_equal(forecast, engine_forecasts[name])
        mae = np.abs(forecast - holdout).mean()
        print(f"{name:14} {class_s[name]:9.3f}s {engine_s[name]:10.3f}s {ratio:13.2f} {peer_s:8.3f}s "
              f"{class_s[name] / peer_s:11.2f} {engine_s[name] / peer_s:12.2f} {predict_s * 1000:7.1f}ms "
              f"{str(same):>14} {mae:7.3f}")
    print(f"largest class / engine ratio {worst:.2f} (target: at most {TIME_TARGET})")


# ---- memory, one fresh process per measurement ----

MEMORY_SCRIPT = r"""
import json, os, sys
import numpy as np
import vantrel

def kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])

def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")

folder, part, horizon = sys.argv[1], sys.argv[2], int(sys.argv[3])
# The process's one-time accelerator probe (a WebGPU device holds tens of MiB) is not the part's.
vantrel.graph_st_available_backends_value()
train = np.load(os.path.join(folder, "train.npy"))
graph = [np.load(os.path.join(folder, name + ".npy")).tolist() for name in ("indptr", "indices", "data")]
ids = [f"s{n}" for n in range(train.shape[1])]
stamps = list(range(len(train)))
path = os.path.join(folder, "dcrnn.json")
if part.startswith("frame"):
    extra = {}
    if part == "frame_all":
        rng = np.random.default_rng(1)
        extra = dict(target_mask=np.ones(train.shape, dtype=bool), imputed_mask=np.zeros(train.shape, dtype=bool),
                     target_weights=np.ones(train.shape), covariates=rng.normal(size=train.shape + (8,)))
    arrays = [train, *extra.values()]
    reset_peak()
    before = kib("VmRSS")
    frame = vantrel.GraphTemporalFrame.from_numpy(ids, stamps, train, *graph, horizon, "5min", **extra)
    print(json.dumps({"added_kib": kib("VmHWM") - before, "array_kib": sum(a.nbytes for a in arrays) / 1024}))
elif part == "save":
    frame = vantrel.GraphTemporalFrame.from_numpy(ids, stamps, train, *graph, horizon, "5min")
    model = vantrel.DCRNNForecaster(hidden_size=64, backend="cpu")
    model.fit(frame)
    del frame
    reset_peak()
    before = kib("VmRSS")
    model.save(path)
    print(json.dumps({"added_kib": kib("VmHWM") - before, "file_kib": os.path.getsize(path) / 1024}))
else:
    reset_peak()
    before = kib("VmRSS")
    model = vantrel.DCRNNForecaster.load(path)
    peak = kib("VmHWM")
    count = lambda v: sum(map(count, v.values() if isinstance(v, dict) else v)) if isinstance(v, (list, dict)) else 1
    # The model's own numbers, 8 bytes each.
    model_kib = 8 * count(json.loads(model.to_json())) / 1024
    print(json.dumps({"added_kib": peak - before, "model_kib": model_kib, "file_kib": os.path.getsize(path) / 1024}))
"""


def measure(folder, part):
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, folder, part, str(HORIZON)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def memory():
    speed_rows, adjacency = baselines.road_panel()
    with tempfile.TemporaryDirectory() as folder:
        # Each measuring process reads the panel from files, so that no heap freed by building it is at hand.
        np.save(os.path.join(folder, "train.npy"), np.ascontiguousarray(speed_rows[:-HORIZON]))
        for name in ("indptr", "indices", "data"):
            np.save(os.path.join(folder, name + ".npy"), getattr(adjacency, name))
        for part, label in (("frame", "target only"), ("frame_all", "target, masks, weights, 8 covariates")):
            row = measure(folder, part)
            print(f"from_numpy ({label}): adds {row['added_kib'] / 1024:.1f} MiB to {row['array_kib'] / 1024:.1f} "
                  f"MiB of arrays = {row['added_kib'] / row['array_kib']:.2f}x (target: at most "
                  f"{FRAME_MEMORY_TARGET}x)")
        saved = measure(folder, "save")
        print(f"save of a {NODES}-sensor DCRNN, hidden 64: file {saved['file_kib'] / 1024:.1f} MiB, peak "
              f"{saved['added_kib'] / 1024:.1f} MiB beyond the model = {saved['added_kib'] / saved['file_kib']:.2f}x "
              f"the file (target: under {FILE_MEMORY_TARGET}x)")
        loaded = measure(folder, "load")
        beyond = loaded["added_kib"] - loaded["model_kib"]
        print(f"load of it: peak {loaded['added_kib'] / 1024:.1f} MiB, {beyond / 1024:.1f} MiB beyond the "
              f"model's {loaded['model_kib'] / 1024:.1f} MiB of numbers = {beyond / loaded['file_kib']:.2f}x the "
              f"file (target: under {FILE_MEMORY_TARGET}x)")


# ---- graph transformer fits, class beside engine ----

PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]


def transformer_frame(vantrel, nodes, rows):
    # The engine benchmark's frame: a daily swing per node with a little noise (drawn here by numpy, which
    # changes the values but not the work), a ring in both directions, horizon 12, weekly.
    rng = np.random.default_rng(3)
    t = np.arange(rows)[:, None] % 24
    target = 10.0 + np.sin(2 * np.pi * t / 24 + (np.arange(nodes) % 5)[None, :]) + 0.1 * rng.random((rows, nodes))
    indices = [j for n in range(nodes) for j in ((n + nodes - 1) % nodes, (n + 1) % nodes)]
    return vantrel.GraphTemporalFrame.from_numpy([f"n{n}" for n in range(nodes)], list(range(rows)), target,
                                                 list(range(0, 2 * nodes + 1, 2)), indices, [1.0] * (2 * nodes), 12,
                                                 "weekly")


def transformer(binary, nodes, rows, rounds):
    import vantrel

    frame = transformer_frame(vantrel, nodes, rows)
    engine = {p: float("inf") for p in PROFILES}
    ours = {p: float("inf") for p in PROFILES}

    def class_fit(profile, epochs):
        model = vantrel.PaperGraphTransformerForecaster(profile, lookback=48, epochs=epochs, backend="cpu")
        t0 = time.perf_counter()
        model.fit(frame)
        return (time.perf_counter() - t0) * 1000

    # Per epoch: a two-epoch fit less a one-epoch fit, on both sides; rounds alternate the two sides.
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(rounds):
            out = subprocess.run([binary, "fit", folder, str(nodes), str(rows)], check=True, capture_output=True,
                                 text=True).stdout
            for row in map(json.loads, out.strip().splitlines()):
                engine[row["profile"]] = min(engine[row["profile"]], row["epoch_ms"])
            for profile in PROFILES:
                ours[profile] = min(ours[profile], class_fit(profile, 2) - class_fit(profile, 1))
    print(f"graph transformer fits: {nodes} nodes, {rows} rows, lookback 48, horizon 12 (ms per epoch, best of "
          f"{rounds})")
    print(f"{'profile':28} {'class':>9} {'engine':>9} {'class/engine':>13}")
    worst = 0.0
    for profile in PROFILES:
        ratio = ours[profile] / engine[profile]
        worst = max(worst, ratio)
        print(f"{profile:28} {ours[profile]:9.1f} {engine[profile]:9.1f} {ratio:13.2f}")
    print(f"largest class / engine ratio {worst:.2f} (target: at most {TIME_TARGET})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", help="the engine benchmark, build/dev/bench/geo_st_baselines_bench")
    parser.add_argument("--transformer-binary",
                        help="the graph transformer's training benchmark, "
                             "build/dev/bench/geo_st_graph_transformer_training_bench")
    parser.add_argument("--parts", nargs="+", default=["speed", "memory"],
                        choices=["speed", "memory", "transformer"])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--transformer-size", nargs=2, type=int, default=[4, 120], metavar=("NODES", "ROWS"))
    args = parser.parse_args()
    if "speed" in args.parts:
        if not args.binary:
            parser.error("--binary is needed for the speed part")
        speed(args.binary, args.rounds)
    if "transformer" in args.parts:
        if not args.transformer_binary:
            parser.error("--transformer-binary is needed for the transformer part")
        transformer(args.transformer_binary, *args.transformer_size, args.rounds)
    if "memory" in args.parts:
        memory()


if __name__ == "__main__":
    main()
