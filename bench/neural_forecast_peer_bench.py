"""N-BEATS and N-HiTS against neuralforecast's NBEATS and NHITS (CPU), on the statsmodels data sets
and a synthetic daily panel of 1,000 series.

Every series' last h points are held out; both sides see the rest with the same input size. The
engine runs its own models (one tanh hidden layer of 16 units, 80 epochs of per-sample
gradient descent, one-step forecasts fed back recursively, N-HiTS pooling 2); the peers run their
own defaults (stacks of 512-unit blocks, 1000 training steps, direct h-step outputs). The engine's
fit is one sequential descent, so its time is the same on one thread and on all; the peers are
timed with torch on one thread and on all threads. MASE divides each series' holdout MAE by its
in-sample seasonal naive MAE and averages over series. Memory: the engine's fit heap growth beside
two copies of the targets plus the network (from the C++ bench).

    cmake --build build/dev --target neural_forecast_bench
    python bench/neural_forecast_peer_bench.py --bench build/dev/bench/neural_forecast_bench \
        [--datasets co2,sunspots,nile,elnino,macrodata,synthetic] [--repeats 3] [--peer-repeats 1] [--python]

--python also runs the same fits through the Python classes (NBeatsForecaster, NHiTSForecaster on a
ForecastFrame; the frame is built outside the timing) and prints their time beside the engine's, with
the ratio, and the resident-memory growth of building the frame beside the size of the caller's rows.
"""

import argparse
import logging
import os
import re
import subprocess
import tempfile
import time
import warnings

import numpy as np


def statsmodels_sets():
    import statsmodels.api as sm

    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()
    sun = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    nile = sm.datasets.nile.load_pandas().data["volume"].to_numpy()
    elnino = sm.datasets.elnino.load_pandas().data.drop(columns=["YEAR"]).to_numpy().ravel()
    macro = sm.datasets.macrodata.load_pandas().data.drop(columns=["year", "quarter"])
    # name: (series, h, input size, season of the MASE scale)
    return {
        "co2": ({"co2": co2}, 13, 52, 52),
        "sunspots": ({"sunspots": sun}, 11, 22, 1),
        "nile": ({"nile": nile}, 10, 20, 1),
        "elnino": ({"elnino": elnino}, 12, 24, 12),
        "macrodata": ({c: macro[c].to_numpy() for c in macro.columns}, 8, 16, 4),
    }


def synthetic_panel(count=1000, length=200, seed=7):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    series = {}
    for s in range(count):
        level = 50.0 + 50.0 * rng.random()
        slope = 0.1 * (rng.random() - 0.5)
        amplitude = 2.0 + 5.0 * rng.random()
        phase = 2.0 * np.pi * rng.random()
        series[f"s{s:04d}"] = level + slope * t + amplitude * np.sin(2.0 * np.pi * t / 7.0 + phase) + rng.normal(0, 1.0, length)
    return series


def mase(actual, forecast, history, season):
    scale = np.mean(np.abs(history[season:] - history[:-season]))
    return np.mean(np.abs(actual - forecast)) / (scale if scale > 0 else 1.0)


def write_train(path, series, h):
    with open(path, "w") as f:
        f.write("series,t,value\n")
        for sid, values in series.items():
            for t, v in enumerate(values[:-h]):
                f.write(f"{sid},{t},{float(v)!r}\n")


def ours(bench, path, h, kind, input_size, repeats, out):
    text = subprocess.run([bench, path, str(h), kind, str(input_size), str(repeats), "2", "--out", out], check=True,
                          capture_output=True, text=True).stdout
    ms = float(re.search(r"_fit_forecast\s+([0-9.]+) ms", text).group(1))
    memory = re.search(r"_fit_memory (\d+) bytes.*ratio to two target copies plus the network ([0-9.]+)", text)
    forecasts = {}
    with open(out) as f:
        next(f)
        for line in f:
            sid, step, mean = line.strip().split(",")
            forecasts.setdefault(sid, []).append(float(mean))
    return ms, {k: np.array(v) for k, v in forecasts.items()}, int(memory.group(1)), float(memory.group(2))


def train_rows(series, h):
    import datetime

    first = datetime.date(2024, 1, 1)
    stamps = [(first + datetime.timedelta(days=d)).isoformat() for d in range(max(len(v) for v in series.values()))]
    return [(sid, stamps[t], float(v)) for sid, values in series.items() for t, v in enumerate(values[:-h])]


def through_python(kind, series, h, input_size, repeats):
    """Best fit-and-forecast time of the Python class in ms, its forecasts, and the resident-memory growth
    of building the frame (bytes) beside the caller's rows (bytes)."""
    import resource
    import sys

    import vantrel

    rows = train_rows(series, h)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    frame = vantrel.ForecastFrame(rows, "D")
    growth = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    row_bytes = sys.getsizeof(rows) + sum(sys.getsizeof(r) + sys.getsizeof(r[1]) + sys.getsizeof(r[2]) for r in rows)
    best = None
    forecasts = {}
    for _ in range(repeats):
        model = (vantrel.NBeatsForecaster(input_size, 16, 80, 0.01, "cpu") if kind == "nbeats"
                 else vantrel.NHiTSForecaster(input_size, 16, 80, 0.01, 2, "cpu"))
        t0 = time.perf_counter()
        model.fit(frame)
        result = model.predict(h)
        ms = (time.perf_counter() - t0) * 1000.0
        best = ms if best is None else min(best, ms)
    forecasts = {}
    for sid, _, _, _, mean in result.predictions():
        forecasts.setdefault(sid, []).append(mean)
    return best, {k: np.array(v) for k, v in forecasts.items()}, growth, row_bytes


def peer(kind, series, h, input_size, threads, repeats, max_steps):
    import pandas as pd
    import torch
    from neuralforecast import NeuralForecast
    from neuralforecast.models import NBEATS, NHITS

    torch.set_num_threads(threads)
    frames = []
    start = pd.Timestamp("2024-01-01")
    for sid, values in series.items():
        train = values[:-h]
        frames.append(pd.DataFrame({"unique_id": sid, "ds": pd.date_range(start, periods=len(train), freq="D"),
                                    "y": train}))
    df = pd.concat(frames, ignore_index=True)
    model_class = NBEATS if kind == "nbeats" else NHITS
    best = None
    forecasts = None
    for _ in range(repeats):
        model = model_class(h=h, input_size=input_size, max_steps=max_steps, random_seed=1,
                            enable_progress_bar=False, logger=False, accelerator="cpu", enable_model_summary=False)
        nf = NeuralForecast(models=[model], freq="D")
        t0 = time.perf_counter()
        nf.fit(df)
        predicted = nf.predict()
        ms = (time.perf_counter() - t0) * 1000.0
        best = ms if best is None else min(best, ms)
        column = [c for c in predicted.columns if c not in ("unique_id", "ds")][0]
        forecasts = {sid: g[column].to_numpy() for sid, g in predicted.groupby("unique_id")}
    return best, forecasts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--datasets", default="co2,sunspots,nile,elnino,macrodata,synthetic")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--peer-repeats", type=int, default=1)
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--peer-max-steps", type=int, default=1000, help="the peers' training steps (their default)")
    parser.add_argument("--peer-threads", default="1,all", help="thread counts of the peer runs; empty: no peers")
    parser.add_argument("--python", action="store_true", help="also run the fits through the Python classes")
    args = parser.parse_args()

    logging.getLogger("pytorch_lightning").setLevel(logging.ERROR)
    logging.getLogger("lightning.pytorch").setLevel(logging.ERROR)
    warnings.filterwarnings("ignore")
    sets = statsmodels_sets()
    sets["synthetic"] = (synthetic_panel(args.series), 14, 28, 7)
    all_threads = os.cpu_count() or 1
    peer_threads = [all_threads if t == "all" else int(t) for t in args.peer_threads.split(",") if t]

    with tempfile.TemporaryDirectory() as tmp:
        for name in args.datasets.split(","):
            series, h, input_size, season = sets[name]
            path = os.path.join(tmp, f"{name}.csv")
            write_train(path, series, h)
            print(f"== {name}: {len(series)} series, h {h}, input size {input_size}, MASE season {season}")
            for kind in ("nbeats", "nhits"):
                ms, fc, growth, memory_ratio = ours(args.bench, path, h, kind, input_size, args.repeats,
                                                    os.path.join(tmp, f"{name}.{kind}.out"))
                score = np.mean([mase(v[-h:], fc[sid], v[:-h], season) for sid, v in series.items()])
                line = f"  {kind:7s} vantrel {ms:10.1f} ms  MASE {score:.3f}  fit memory {growth} B ({memory_ratio:.2f} of 2 target copies + network)"
                print(line, flush=True)
                if args.python:
                    py_ms, py_fc, growth, row_bytes = through_python(kind, series, h, input_size, args.repeats)
                    py_score = np.mean([mase(v[-h:], py_fc[sid], v[:-h], season) for sid, v in series.items()])
                    print(f"  {kind:7s} python class {py_ms:10.1f} ms  MASE {py_score:.3f}  time ratio to the engine "
                          f"{py_ms / ms:.3f}  frame build memory {growth} B ({growth / row_bytes:.2f} of the caller's rows)",
                          flush=True)
                for threads in peer_threads:
                    peer_ms, peer_fc = peer(kind, series, h, input_size, threads, args.peer_repeats,
                                            args.peer_max_steps)
                    peer_score = np.mean([mase(v[-h:], peer_fc[sid], v[:-h], season) for sid, v in series.items()])
                    print(f"  {kind:7s} peer {threads} thread(s) {peer_ms:10.1f} ms  MASE {peer_score:.3f}  "
                          f"time ratio {ms / peer_ms:.3f}  MASE ratio {score / peer_score:.3f}", flush=True)


if __name__ == "__main__":
    main()
