"""The neural panel forecaster against statsforecast's MSTL and neuralforecast's NHITS on a planted
daily panel: two years per series with a trend that changes slope, weekly and yearly waves, a
promotion event, a price regressor and AR(1) noise; the last 30 days are held out.

Matched settings: the engine and NHITS both see the event and price as known future covariates
and the same days of lags (--lags, 7 by default); MSTL decomposes the weekly and yearly seasons (7, 365) without covariates. The
engine's fit is one sequential pass, so it is timed once (its time does not depend on the thread
count); the peers are timed on one thread and on all threads. MASE divides each series' holdout
MAE by its in-sample weekly seasonal naive MAE, averaged over series. Memory: the engine's fit peak
heap growth over the frame's own heap, and the peak heap of the known-future map the Python classes
build from the future frame on every call over that frame's heap (both from the C++ bench).

A second engine row, "tuned", fits the same panel with the options in TUNED (every other setting as
in the first row) and prints the same figures, with its ratios beside the first row's on every peer
line. The planted slope change falls anywhere up to 80% of the two years, that is up to 83% of the
training days, while the default changepoints_range spreads the changepoints over the first 80% only:
the latest changes cannot be represented, and the last trend segment, fitted over the final fifth of
the history, blends the old slope with the new one. Spreading them over 95% covers every planted
change and leaves the last 5% (about 35 days) to the final segment. The value was picked on the
training days alone: with the panel cut to its 700 training days and the last 30 of those held out,
0.8, 0.9, 0.95 and 1.0 give MASE 0.686, 0.472, 0.405 and 0.586. --seed draws another panel of the
same structure.

    cmake --build build/dev --target neural_panel_bench
    python bench/neural_panel_peer_bench.py --bench build/dev/bench/neural_panel_bench [--series 1000] [--seed 7]
                                            [--python]

--python also runs the same fit and forecast through the Python class NeuralPanelForecaster (frames
built outside the timing; the known-future map is built inside it, as every call builds it) and prints
its time beside the engine's with the ratio, and the resident-memory growth of building the frames
beside the size of the caller's rows; then the same for the tuned options.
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

# Options of the tuned row, by the forecaster's option names; every other setting is the first row's.
TUNED = {"changepoints_range": 0.95}


def planted_panel(count, length, seed=7):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    panel = {}
    for s in range(count):
        level = 20.0 + 60.0 * rng.random()
        slope = 0.05 * (rng.random() - 0.3)
        late = 0.08 * (rng.random() - 0.3)
        change = int(length * (0.5 + 0.3 * rng.random()))
        trend = level + slope * np.minimum(t, change) + late * np.maximum(t - change, 0)
        weekly = (2.0 + 3.0 * rng.random()) * np.sin(2 * np.pi * t / 7.0 + rng.random())
        yearly = (2.0 + 4.0 * rng.random()) * np.sin(2 * np.pi * t / 365.25 + rng.random())
        promo = ((t + s) % 17 == 0).astype(float)
        price = np.sin(0.37 * t + s)
        noise = np.zeros(length)
        innovations = rng.normal(0.0, 1.0, length)
        for i in range(1, length):
            noise[i] = 0.5 * noise[i - 1] + innovations[i]
        y = trend + weekly + yearly + 4.0 * promo - 2.0 * price + noise
        panel[f"s{s:04d}"] = (y, promo, price)
    return panel


def write_csv(path, panel, part, h):
    with open(path, "w") as f:
        f.write("series,t,value,promo,price\n")
        for sid, (y, promo, price) in panel.items():
            n = len(y)
            rows = range(0, n - h) if part == "train" else range(n - h, n)
            for t in rows:
                f.write(f"{sid},{t},{float(y[t])!r},{float(promo[t])!r},{float(price[t])!r}\n")


def mase(actual, forecast, history, season=7):
    scale = np.mean(np.abs(history[season:] - history[:-season]))
    return np.mean(np.abs(actual - forecast)) / (scale if scale > 0 else 1.0)


def score(panel, forecasts, h):
    return np.mean([mase(y[-h:], np.asarray(forecasts[sid]), y[:-h]) for sid, (y, _, _) in panel.items()])


def frames(panel, h):
    import pandas as pd

    start = pd.Timestamp("2024-01-01")
    train, future = [], []
    for sid, (y, promo, price) in panel.items():
        n = len(y)
        ds = pd.date_range(start, periods=n, freq="D")
        frame = pd.DataFrame({"unique_id": sid, "ds": ds, "y": y, "promo": promo, "price": price})
        train.append(frame.iloc[: n - h])
        future.append(frame.iloc[n - h :].drop(columns=["y"]))
    return pd.concat(train, ignore_index=True), pd.concat(future, ignore_index=True)


def through_python(panel, h, repeats, epochs, lags, changepoints, option_sets):
    """Per entry of `option_sets` (further keywords of the class), the best fit-and-forecast time of the
    Python class in ms and its forecasts; then the resident-memory growth of building both frames
    (bytes) and the size of the caller's rows (bytes)."""
    import datetime
    import resource
    import sys

    import vantrel

    first = datetime.date(2024, 1, 1)
    length = max(len(y) for y, _, _ in panel.values())
    stamps = [(first + datetime.timedelta(days=d)).isoformat() for d in range(length)]
    parts = {"train": ([], []), "future": ([], [])}
    for sid, (y, promo, price) in panel.items():
        n = len(y)
        for t in range(n):
            rows, covariates = parts["train" if t < n - h else "future"]
            rows.append((sid, stamps[t], float(y[t]) if t < n - h else float("nan")))
            covariates.append({"event:promo:0": float(promo[t]), "price": float(price[t])})
    row_bytes = sum(sys.getsizeof(rows) + sum(sys.getsizeof(r) + sys.getsizeof(r[1]) + sys.getsizeof(r[2]) + sys.getsizeof(c)
                                              for r, c in zip(rows, covariates))
                    for rows, covariates in parts.values())
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    train = vantrel.ForecastFrame(parts["train"][0], "D", row_covariates=parts["train"][1])
    future = vantrel.ForecastFrame(parts["future"][0], "D", row_covariates=parts["future"][1],
                                   allow_missing_targets=True)
    growth = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    runs = []
    for options in option_sets:
        best = None
        for _ in range(repeats):
            model = vantrel.NeuralPanelForecaster(
                n_lags=lags, n_forecasts=7, quantiles=[0.1, 0.5, 0.9], n_changepoints=changepoints,
                weekly_fourier_order=3, yearly_fourier_order=6, events={"promo": [0]},
                future_regressors={"price": "additive"}, trend_mode="local", seasonality_global_local="glocal",
                epochs=epochs, backend="cpu", **options)
            t0 = time.perf_counter()
            model.fit(train)
            result = model.predict_with_known_future(h, future)
            ms = (time.perf_counter() - t0) * 1000.0
            best = ms if best is None else min(best, ms)
        forecasts = {}
        for sid, _, _, _, mean in result.predictions():
            forecasts.setdefault(sid, []).append(mean)
        runs.append((best, forecasts))
    return runs, growth, row_bytes


def mstl(train, h, threads):
    from statsforecast import StatsForecast
    from statsforecast.models import MSTL

    sf = StatsForecast(models=[MSTL(season_length=[7, 365])], freq="D", n_jobs=threads)
    t0 = time.perf_counter()
    predicted = sf.forecast(df=train[["unique_id", "ds", "y"]], h=h)
    ms = (time.perf_counter() - t0) * 1000.0
    return ms, {sid: g["MSTL"].to_numpy() for sid, g in predicted.groupby("unique_id")}


def nhits(train, future, h, threads, max_steps, lags):
    import torch
    from neuralforecast import NeuralForecast
    from neuralforecast.models import NHITS

    torch.set_num_threads(threads)
    model = NHITS(h=h, input_size=max(lags, 1), futr_exog_list=["promo", "price"], max_steps=max_steps, random_seed=1,
                  enable_progress_bar=False, logger=False, accelerator="cpu", enable_model_summary=False)
    nf = NeuralForecast(models=[model], freq="D")
    t0 = time.perf_counter()
    nf.fit(train)
    predicted = nf.predict(futr_df=future)
    ms = (time.perf_counter() - t0) * 1000.0
    return ms, {sid: g["NHITS"].to_numpy() for sid, g in predicted.groupby("unique_id")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=730)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--epochs", type=int, default=10)
    parser.add_argument("--peer-max-steps", type=int, default=1000, help="NHITS training steps (its default)")
    parser.add_argument("--peer-threads", default="1,all")
    parser.add_argument("--lags", type=int, default=7)
    parser.add_argument("--changepoints", type=int, default=25)
    parser.add_argument("--seed", type=int, default=7, help="seed of the planted panel")
    parser.add_argument("--python", action="store_true", help="also run the fit through the Python class")
    args = parser.parse_args()

    logging.getLogger("pytorch_lightning").setLevel(logging.ERROR)
    logging.getLogger("lightning.pytorch").setLevel(logging.ERROR)
    warnings.filterwarnings("ignore")
    h = 30
    panel = planted_panel(args.series, args.length, args.seed)
    tuned_name = "tuned (" + ", ".join(f"{k}={v}" for k, v in TUNED.items()) + ")"
    print(f"== {args.series} series x {args.length} days, h {h}, seed {args.seed}")
    rows = {}
    with tempfile.TemporaryDirectory() as tmp:
        train_path, future_path, out = (os.path.join(tmp, n) for n in ("train.csv", "future.csv", "out.csv"))
        write_csv(train_path, panel, "train", h)
        write_csv(future_path, panel, "future", h)
        for name, options in (("vantrel neural panel", {}), ("vantrel " + tuned_name, TUNED)):
            command = [args.bench, train_path, future_path, str(h), str(args.repeats), str(args.epochs),
                       "--lags", str(args.lags), "--changepoints", str(args.changepoints), "--out", out]
            for option, value in options.items():
                command += ["--" + option.replace("_", "-"), str(value)]
            text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
            ms = float(re.search(r"_fit_forecast\s+([0-9.]+) ms", text).group(1))
            memory = re.search(r"fit_memory (\d+) bytes peak beyond the frame; frame (\d+) bytes; ratio ([0-9.]+)", text)
            known = re.search(r"known_future_memory (\d+) bytes peak; future frame (\d+) bytes; ratio ([0-9.]+)", text)
            forecasts = {}
            with open(out) as f:
                next(f)
                for line in f:
                    sid, _, mean = line.strip().split(",")
                    forecasts.setdefault(sid, []).append(float(mean))
            mase_value = score(panel, forecasts, h)
            print(f"  {name:20s} {ms:10.1f} ms  MASE {mase_value:.3f}  fit peak {memory.group(1)} B over a frame of "
                  f"{memory.group(2)} B (ratio {memory.group(3)})", flush=True)
            if not rows:
                print(f"  known-future map     peak {known.group(1)} B beside the future frame's {known.group(2)} B "
                      f"(ratio {known.group(3)})", flush=True)
            rows[name] = (ms, mase_value)
    (ours_ms, ours), (tuned_ms, tuned) = rows.values()
    if args.python:
        if args.peer_threads:
            # neuralforecast loads torch's compiler stack, whose bundled LLVM crashes while initialising when it
            # is first loaded after the class has probed the Vulkan driver (which loads the system's LLVM);
            # loaded first, both coexist.
            import neuralforecast.models  # noqa: F401
        runs, growth, row_bytes = through_python(panel, h, args.repeats, args.epochs, args.lags, args.changepoints,
                                                 [{}, TUNED])
        for i, (name, engine_ms, (py_ms, py_fc)) in enumerate(zip(("python class", "python class " + tuned_name),
                                                                  (ours_ms, tuned_ms), runs)):
            memory = f"  frame build memory {growth} B ({growth / row_bytes:.2f} of the caller's rows)" if i == 0 else ""
            print(f"  {name:20s} {py_ms:10.1f} ms  MASE {score(panel, py_fc, h):.3f}  time ratio to the engine "
                  f"{py_ms / engine_ms:.3f}{memory}", flush=True)
    train, future = frames(panel, h)
    all_threads = os.cpu_count() or 1
    for threads in [all_threads if t == "all" else int(t) for t in args.peer_threads.split(",") if t]:
        for name, run in (("MSTL", lambda: mstl(train, h, threads)),
                          ("NHITS", lambda: nhits(train, future, h, threads, args.peer_max_steps, args.lags))):
            ms, fc = run()
            peer = score(panel, fc, h)
            print(f"  {name:5s} {threads} thread(s) {ms:10.1f} ms  MASE {peer:.3f}  time ratio {ours_ms / ms:.3f}  "
                  f"MASE ratio {ours / peer:.3f}  tuned: time ratio {tuned_ms / ms:.3f}  MASE ratio {tuned / peer:.3f}",
                  flush=True)


if __name__ == "__main__":
    main()
