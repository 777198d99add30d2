"""The market-structure forecaster against statsforecast and mlforecast on one lane panel.

The C++ bench (market_structure_bench) makes a seeded panel of 1,000 lanes among 40 regions over
730 days (lane levels, a weekly profile, origin- and destination-wide shocks, a holiday known ahead,
a volume coupled to the rate), fits vantrel with its defaults (graph kernel and interval calibration
on) on all but the last 14 days, forecasts them and times both. The peers fit the same training
rows of ln(rate):
  - statsforecast: AutoETS and SeasonalNaive (season 7), conformal intervals over 3 windows;
  - mlforecast: LightGBM on lags 1, 7 and 14, the weekday and the holiday, conformal intervals over
    3 windows.
Every side is scored on ln(rate) over the held-out days: MASE (scaled by the in-sample seasonal
naive error, season 7) and the 90% interval score. Prints the best time of `--repeat` runs of each
side, the ratio of vantrel's fit-plus-forecast time to the faster peer's, and vantrel's peak fit
memory in panel-sized double matrices. A second vantrel row, "tuned", fits the same panel with the
options in TUNED and prints the same figures and ratios. The joint heads take 715,000 one-step samples
an epoch here, each moving the weights; at the default step the weights end every epoch well away from
where smaller steps settle, so a smaller step over fewer passes is the ordinary choice at this size and
fits about twice as fast (the forecast holds every lane at its level either way, so their MASE is
about the same). It was picked on the training rows alone, by the same bench with the last 14 training
days held out (`market_structure_bench 1000 716 --calibrate-intervals 0 --head-learning-rate ...`).
Then a variant with missing rates and never-observed lanes runs vantrel alone, with the defaults and
tuned. --seed draws another panel of the same structure.

--panel trend and --panel trend-per-mile draw the panels a user's own lane rates look like instead: 200
lanes among 20 regions over 378 days (rates of about 20 to 150), or 100 lanes among 20 regions over 196
days (rates per mile), each lane a level, a third of them flat and the others rising or falling, a weekly
profile of the lane's own size and noise, no calendar. There every side fits and is scored on the rate
itself, the peers are AutoETS, SeasonalNaive and the last value (Naive) beside LightGBM on lags 1, 7 and 14
and the weekday, and the targets are a MASE below the seasonal naive's and within 1.25 times AutoETS's.

    cmake --build build/dev --target market_structure_bench
    /work/bench-venv/bin/python bench/market_structure_peer_bench.py --bench build/dev/bench/market_structure_bench

--python also fits the same panel through the Python classes (MarketPanelFrame built outside the timing,
MarketStructureForecaster with its defaults, predict_json with the future calendar) and prints their time
beside the engine's with the ratio, and the resident-memory growth of building the frame in panel-sized
double matrices (the vantrel package must be importable: PYTHONPATH). The classes run on all of the
machine's threads, so compare them at the default --threads. The memory figure is the growth of the
process's peak resident size, so it reads 0 when reading the panel file already went higher.
"""

import argparse
import os
import re
import subprocess
import tempfile
import time

import numpy as np
import pandas as pd

HOLDOUT = 14
ALPHA = 0.1
# Options of the tuned row, by the forecaster's option names; every other option keeps its default.
TUNED = {"head_learning_rate": 0.0001, "head_epochs": 20}


def run_vantrel(bench, panel, lanes, days, threads, csv=None, missing=False, options=None, seed=None):
    command = [bench, "--panel", panel, "--threads", str(threads)]
    if lanes is not None:
        command.append(str(lanes))
        if days is not None:
            command.append(str(days))
    if csv:
        command += ["--csv", csv]
    if missing:
        command.append("--missing")
    if seed is not None:
        command += ["--seed", str(seed)]
    for name, value in (options or {}).items():
        command += ["--" + name.replace("_", "-"), str(value)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        match = re.match(r"(\w+) ([-0-9.e+]+)$", line)
        if match:
            values[match.group(1)] = float(match.group(2))
    return values


def scores(train, held, point, lower, upper):
    """MASE and 90% interval score on the scored scale; arrays are [lane, step] (train: [lane, day])."""
    scale = np.nanmean(np.abs(train[:, 7:] - train[:, :-7]), axis=1)
    mase = np.mean(np.mean(np.abs(held - point), axis=1) / scale)
    width = upper - lower
    penalty = (2.0 / ALPHA) * ((lower - held) * (held < lower) + (held - upper) * (held > upper))
    coverage = np.mean((held >= lower) & (held <= upper))
    return {"mase": float(mase), "interval_score": float(np.mean(width + penalty)), "coverage": float(coverage)}


def frames(csv, days, log_scale):
    data = pd.read_csv(csv)
    data["ds"] = pd.Timestamp("2022-01-03") + pd.to_timedelta(data["t"], unit="D")
    data["unique_id"] = data["lane"].astype(str)
    data["y"] = np.log(data["rate"]) if log_scale else data["rate"]
    cutoff = days - HOLDOUT
    train = data[data["t"] < cutoff][["unique_id", "ds", "y", "holiday"]].reset_index(drop=True)
    future = data[data["t"] >= cutoff][["unique_id", "ds", "y", "holiday"]].reset_index(drop=True)
    return train, future


def through_python(csv, days, repeat, with_calendar):
    """Best fit-plus-forecast time of the Python classes in ms, and the resident-memory growth of building
    the frame in panel-sized double matrices."""
    import json
    import resource

    import vantrel

    data = pd.read_csv(csv).sort_values(["t", "lane"])
    lanes = data["lane"].nunique()
    cutoff = days - HOLDOUT
    train = data[data["t"] < cutoff]
    firsts = data[data["t"] == 0]
    rate = train["rate"].to_numpy().reshape(cutoff, lanes).tolist()
    volume = train["volume"].to_numpy().reshape(cutoff, lanes).tolist()
    calendar = [[h] if with_calendar else [] for h in train["holiday"].to_numpy()[::lanes]]
    future_calendar = [[h] if with_calendar else [] for h in data[data["t"] >= cutoff]["holiday"].to_numpy()[::lanes]]
    origins = [f"r{o}" for o in firsts["origin"]]
    destinations = [f"r{d}" for d in firsts["destination"]]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    frame = vantrel.MarketPanelFrame(
        [f"{o}-{d}" for o, d in zip(origins, destinations)], list(range(cutoff)), ["rate", "volume"], rate, volume,
        origins, destinations, firsts[["ox", "oy", "dx", "dy"]].to_numpy().tolist(), calendar,
        hierarchy_groups=[[f"from-{o}", f"to-{d}"] for o, d in zip(origins, destinations)], horizon=HOLDOUT)
    growth = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    best = None
    for _ in range(repeat):
        model = vantrel.MarketStructureForecaster()
        t0 = time.perf_counter()
        model.fit(frame)
        rows = json.loads(model.predict_json(HOLDOUT, future_calendar))
        ms = (time.perf_counter() - t0) * 1000.0
        best = ms if best is None else min(best, ms)
    assert len(rows) == HOLDOUT * lanes
    return best, growth / (cutoff * lanes * 8.0)


def as_matrix(frame, column, lanes):
    pivot = frame.pivot(index="unique_id", columns="ds", values=column)
    return pivot.loc[[str(i) for i in range(lanes)]].to_numpy()


def run_statsforecast(train, future, lanes, threads, naive=False):
    from statsforecast import StatsForecast
    from statsforecast.models import AutoETS, Naive, SeasonalNaive
    from statsforecast.utils import ConformalIntervals

    t0 = time.perf_counter()
    models = [AutoETS(season_length=7), SeasonalNaive(season_length=7)] + ([Naive()] if naive else [])
    sf = StatsForecast(models=models, freq="D", n_jobs=threads)
    out = sf.forecast(df=train[["unique_id", "ds", "y"]], h=HOLDOUT, level=[90],
                      prediction_intervals=ConformalIntervals(h=HOLDOUT, n_windows=3))
    elapsed = (time.perf_counter() - t0) * 1e3
    out = out.reset_index() if "unique_id" not in out.columns else out
    results = {}
    for name in ("AutoETS", "SeasonalNaive") + (("Naive",) if naive else ()):
        results[name] = {column: as_matrix(out, f"{name}{suffix}", lanes)
                         for column, suffix in (("point", ""), ("lower", "-lo-90"), ("upper", "-hi-90"))}
    return elapsed, results


def run_mlforecast(train, future, lanes, threads, holiday=True):
    import lightgbm as lgb
    from mlforecast import MLForecast
    from mlforecast.utils import PredictionIntervals

    t0 = time.perf_counter()
    fcst = MLForecast(models={"LightGBM": lgb.LGBMRegressor(verbosity=-1, n_jobs=threads)}, freq="D",
                      lags=[1, 7, 14], date_features=["dayofweek"], num_threads=threads)
    columns = ["unique_id", "ds", "y"] + (["holiday"] if holiday else [])
    fcst.fit(train[columns], static_features=[], prediction_intervals=PredictionIntervals(n_windows=3, h=HOLDOUT))
    out = fcst.predict(h=HOLDOUT, X_df=future[columns[:2] + columns[3:]] if holiday else None, level=[90])
    elapsed = (time.perf_counter() - t0) * 1e3
    results = {"LightGBM": {column: as_matrix(out, f"LightGBM{suffix}", lanes)
                            for column, suffix in (("point", ""), ("lower", "-lo-90"), ("upper", "-hi-90"))}}
    return elapsed, results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--panel", default="shocks", choices=("shocks", "trend", "trend-per-mile"))
    parser.add_argument("--lanes", type=int, help="lanes (default: the panel's own)")
    parser.add_argument("--days", type=int, help="days (default: the panel's own; needs --lanes)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=os.cpu_count(),
                        help="threads of every side (default: all)")
    parser.add_argument("--python", action="store_true", help="also fit through the Python classes")
    parser.add_argument("--seed", type=int, help="seed of the panel (default: the bench's own)")
    args = parser.parse_args()
    if args.days is not None and args.lanes is None:
        parser.error("--days needs --lanes")
    shocks = args.panel == "shocks"

    def vantrel_run(**extra):
        return run_vantrel(args.bench, args.panel, args.lanes, args.days, args.threads, seed=args.seed, **extra)

    with tempfile.TemporaryDirectory() as tmp:
        csv = os.path.join(tmp, "panel.csv")
        runs = [vantrel_run(csv=csv if i == 0 else None) for i in range(args.repeat)]
        vantrel = min(runs, key=lambda r: r["total"])
        tuned = min((vantrel_run(options=TUNED) for _ in range(args.repeat)), key=lambda r: r["total"])
        days = int(vantrel["days"])
        train, future = frames(csv, days, shocks)
        through = through_python(csv, days, args.repeat, shocks) if args.python else None
    lanes = int(vantrel["lanes"])
    train_y = as_matrix(train, "y", lanes)
    held_y = as_matrix(future, "y", lanes)

    peers = {}
    for runner, options in ((run_statsforecast, {"naive": not shocks}), (run_mlforecast, {"holiday": shocks})):
        best = None
        for _ in range(args.repeat):
            elapsed, results = runner(train, future, lanes, args.threads, **options)
            best = (elapsed, results) if best is None or elapsed < best[0] else best
        elapsed, results = best
        for name, r in results.items():
            peers[name] = dict(scores(train_y, held_y, r["point"], r["lower"], r["upper"]), library=runner.__name__[4:],
                               total=elapsed)

    print(f"panel {args.panel}: {lanes} lanes, {days} days, last {HOLDOUT} held out, scored on "
          f"{'ln(rate)' if shocks else 'the rate'}; best of {args.repeat} runs on {args.threads} threads")
    print(f"{'model':<16}{'fit+forecast ms':>16}{'MASE':>10}{'90% score':>11}{'coverage':>10}")
    for name, v in (("vantrel", vantrel), ("vantrel tuned", tuned)):
        print(f"{name:<16}{v['total']:>16.0f}{v['mase']:>10.4f}{v['interval_score']:>11.4f}{v['coverage']:>10.3f}")
    for name, p in peers.items():
        print(f"{name + ' (' + p['library'][:5] + ')':<16}{p['total']:>16.0f}{p['mase']:>10.4f}"
              f"{p['interval_score']:>11.4f}{p['coverage']:>10.3f}")
    best_mase = min(p["mase"] for p in peers.values())
    best_score = min(p["interval_score"] for p in peers.values())
    fastest = min(p["total"] for p in peers.values())
    for title, v in (("", vantrel), ("tuned (" + ", ".join(f"{k}={w}" for k, w in TUNED.items()) + "): ", tuned)):
        if not shocks:
            print(f"{title}MASE ratio to the seasonal naive: {v['mase'] / peers['SeasonalNaive']['mase']:.3f} "
                  f"(target < 1); to AutoETS: {v['mase'] / peers['AutoETS']['mase']:.3f} (target <= 1.25)")
        print(f"{title}MASE ratio to the best peer: {v['mase'] / best_mase:.3f} (target <= 1.02)")
        print(f"{title}interval score ratio to the best peer: {v['interval_score'] / best_score:.3f} (target <= 1.05)")
        print(f"{title}time ratio to the faster peer library: {v['total'] / fastest:.3f} (target <= 0.8)")
        print(f"{title}peak fit memory: {v['fit_peak_panels']:.2f} panel-sized double matrices (target <= 12)")
    if through:
        print(f"through the Python classes: fit+forecast {through[0]:.0f} ms, time ratio to the engine "
              f"{through[0] / vantrel['total']:.3f} (target <= 1.1); building the frame {through[1]:.2f} "
              f"panel-sized double matrices")

    if shocks:
        for title, options in (("", None), ("tuned ", TUNED)):
            variant = vantrel_run(missing=True, options=options)
            print(f"{title}variant with missing rates and never-observed lanes (vantrel alone): fit+forecast "
                  f"{variant['total']:.0f} ms, MASE {variant['mase']:.4f}, 90% score "
                  f"{variant['interval_score']:.4f}, coverage {variant['coverage']:.3f}")


if __name__ == "__main__":
    main()
