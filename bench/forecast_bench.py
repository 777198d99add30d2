"""vantrel's local statistical forecasters against statsforecast and statsmodels.

Data: the series that ship with statsmodels (co2 as monthly means, sunspots, nile, elnino, the macro
series) and seeded synthetic panels of 1,000 and 10,000 monthly series (seasonal, trended and noisy
kinds mixed) plus 1,000 intermittent series. The last h points of every series are held out; every
model fits the rest and forecasts h steps. Printed per data set and model: fit+forecast seconds on all
threads and on one thread, MASE (scaled by the in-sample seasonal-naive error), sMAPE, and the ratios
vantrel / best peer (time against the fastest peer, MASE against the most accurate one).

    bash bench/setup.sh            # peers in build/bench-venv
    PYTHONPATH=<dir holding the built vantrel package> build/bench-venv/bin/python bench/forecast_bench.py

Options: --quick (small panels, for a smoke run), --no-peers (vantrel rows only), --threads all|1|both,
--sample N (series per panel given to the per-series statsmodels loops; their time is scaled up to the
whole panel and marked with "~"). A vantrel class missing from the built module prints "not available".
The one-thread figures come from a child process pinned to one CPU (the worker pools of both sides size
themselves from the CPUs the process may use).
"""

import argparse
import hashlib
import json
import math
import os
import subprocess
import sys
import time
import warnings


def pin_to_one_cpu():
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[0]})
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMBA_NUM_THREADS"):
        os.environ[name] = "1"


if __name__ == "__main__" and "--child-threads=1" in sys.argv:
    pin_to_one_cpu()

import numpy as np  # noqa: E402

# ---------------------------------------------------------------------------------------------------------------
# Data


class Panel:
    """Equal-frequency series, each a 1-D float array; `m` is the season length, `h` the holdout."""

    def __init__(self, name, series, m, h, kind="continuous"):
        self.name, self.m, self.h, self.kind = name, m, h, kind
        self.ids = [f"s{i:05d}" for i in range(len(series))]
        self.train = [np.asarray(y[:-h], dtype=float) for y in series]
        self.test = np.stack([np.asarray(y[-h:], dtype=float) for y in series])
        self.positive = all(np.all(y > 0) for y in series)

    def __len__(self):
        return len(self.train)

    def subset(self, count):
        if count >= len(self):
            return self
        sub = Panel.__new__(Panel)
        sub.__dict__.update(self.__dict__)
        sub.ids, sub.train, sub.test = self.ids[:count], self.train[:count], self.test[:count]
        return sub


def real_panels():
    """statsmodels' bundled data sets; nothing is downloaded."""
    try:
        import statsmodels.api as sm
    except ImportError:
        return []
    panels = []
    co2 = sm.datasets.co2.load_pandas().data["co2"]
    monthly = co2.resample("MS").mean().interpolate().dropna().to_numpy()
    panels.append(Panel("co2 (monthly)", [monthly], 12, 12))
    sun = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    panels.append(Panel("sunspots (yearly)", [sun + 1.0], 1, 10))  # shifted: the series holds zeros
    nile = sm.datasets.nile.load_pandas().data["volume"].to_numpy()
    panels.append(Panel("nile (yearly)", [nile], 1, 10))
    elnino = sm.datasets.elnino.load_pandas().data.drop(columns="YEAR").to_numpy().reshape(-1)
    panels.append(Panel("elnino (monthly)", [elnino], 12, 12))
    macro = sm.datasets.macrodata.load_pandas().data
    columns = ["realgdp", "realcons", "realinv", "realgovt", "realdpi", "cpi", "m1", "tbilrate", "unemp", "pop",
               "infl", "realint"]
    panels.append(Panel("macro (quarterly, 12)", [macro[c].to_numpy() for c in columns], 4, 8))
    return panels


def synthetic_panel(count, seed, h=12):
    """Monthly series of 60 to 180 points: a third seasonal, a third trended (and seasonal), a third noisy."""
    rng = np.random.default_rng(seed)
    series = []
    for i in range(count):
        n = int(rng.integers(60, 181)) + h
        t = np.arange(n, dtype=float)
        level = rng.uniform(50.0, 500.0)
        kind = i % 3
        amplitude = level * rng.uniform(0.05, 0.3)
        phase = rng.uniform(0.0, 2.0 * math.pi)
        season = amplitude * np.sin(2.0 * math.pi * t / 12.0 + phase)
        if kind == 0:
            y = level + season + rng.normal(0.0, 0.05 * level, n)
        elif kind == 1:
            slope = level * rng.uniform(-0.004, 0.01)
            y = level + slope * t + season + rng.normal(0.0, 0.04 * level, n)
        else:
            walk = np.cumsum(rng.normal(0.0, 0.03 * level, n))
            y = level + walk + 0.3 * season + rng.normal(0.0, 0.08 * level, n)
        series.append(np.maximum(y, 1.0))
    return series


def intermittent_panel(count, seed, n=108, h=12):
    rng = np.random.default_rng(seed)
    series = []
    for _ in range(count):
        p = rng.uniform(0.1, 0.5)
        size = rng.uniform(2.0, 20.0)
        y = (rng.random(n) < p) * rng.poisson(size, n).astype(float)
        y[int(rng.integers(0, n - h))] = max(1.0, size)  # at least one demand in the history
        series.append(y)
    return series


def all_panels(quick):
    panels = real_panels()
    small, large, sparse = (60, 300, 100) if quick else (1000, 10000, 1000)
    panels.append(Panel(f"synthetic monthly {small}", synthetic_panel(small, 1), 12, 12))
    panels.append(Panel(f"synthetic monthly {large}", synthetic_panel(large, 2), 12, 12))
    panels.append(Panel(f"intermittent {sparse}", intermittent_panel(sparse, 3), 1, 12, kind="intermittent"))
    return panels


# ---------------------------------------------------------------------------------------------------------------
# Scores


def scores(panel, forecast):
    """Mean over series of MASE (seasonal-naive scale, lag 1 when the series is shorter than two seasons) and
    sMAPE (percent; 0/0 counts as 0)."""
    mase, smape = [], []
    for k, y in enumerate(panel.train):
        m = panel.m if len(y) > 2 * panel.m else 1
        scale = np.mean(np.abs(y[m:] - y[:-m]))
        err = np.abs(panel.test[k] - forecast[k])
        if scale > 0:
            mase.append(np.mean(err) / scale)
        denom = np.abs(panel.test[k]) + np.abs(forecast[k])
        smape.append(200.0 * np.mean(np.divide(err, denom, out=np.zeros_like(err), where=denom > 0)))
    return float(np.mean(mase)) if mase else math.nan, float(np.mean(smape))


# ---------------------------------------------------------------------------------------------------------------
# vantrel


def vantrel_frame(panel):
    from vantrel import ForecastFrame

    longest = max(len(y) for y in panel.train)
    days = np.datetime_as_string(np.arange(np.datetime64("2000-01-01"), np.datetime64("2000-01-01") + longest))
    days = days.tolist()
    rows = []
    for sid, y in zip(panel.ids, panel.train):
        rows.extend(zip([sid] * len(y), days[:len(y)], y.tolist()))
    # Daily steps stand for the panel's own period; the season length is passed to every model.
    return ForecastFrame(rows, "D")


def season_args(panel):
    return {"season_length": panel.m} if panel.m > 1 else {}


def vantrel_models(panel, quick=False):
    """(family, class name, constructor keyword arguments) at the settings matched to the peers."""
    m = panel.m
    trees = {"n_estimators": 30, "learning_rate": 0.2} if quick else {}
    if panel.kind == "intermittent":
        return [("naive", "NaiveForecaster", {}),
                ("croston", "CrostonForecaster", {"alpha": 0.1}),
                ("sba", "SbaForecaster", {"alpha": 0.1}),
                ("tsb", "TsbForecaster", {"alpha": 0.1, "beta": 0.1})]
    seasonal = m > 1
    theta_season = {"season_length": m, "seasonality": "multiplicative" if panel.positive else "additive"} \
        if seasonal else {}
    ets = {"alpha": 0.3, "beta": 0.1}
    if seasonal:
        ets.update(gamma=0.1, season_length=m)
    return [("naive", "NaiveForecaster", {}),
            ("seasonal naive", "SeasonalNaiveForecaster", {"season_length": m}),
            ("ets (fixed parameters)", "ETSForecaster", ets),
            ("auto-ets", "AutoEtsForecaster", season_args(panel)),
            ("theta", "ThetaForecaster", dict(theta=2.0, alpha=0.2, **theta_season)),
            ("optimized theta", "OptimizedThetaForecaster", theta_season),
            ("arima(1,1,1)", "ArimaForecaster", {"p": 1, "d": 1, "q": 1}),
            ("auto-arima", "AutoARIMAForecaster", {"max_p": 3, "max_d": 1, "max_q": 2}),
            ("kalman local linear trend", "KalmanForecaster", {}),
            ("kalman local level", "LocalLevelKalmanForecaster", {}),
            ("auto kalman", "AutoKalmanForecaster", {}),
            ("auto kalman local level", "AutoLocalLevelKalmanForecaster", {}),
            ("statistical bank", "AutoStatsBank", {"season_length": m}),
            ("auto forecast (boosted)", "AutoForecastModel", dict(season_length=m, calendar_features=False, **trees)),
            ("lag forecaster (boosted)", "VantrelLagForecaster",
             dict(lags=[1, 2, 3, m] if m > 3 else [1, 2, 3], calendar_features=False, **trees))]


def forecast_array(panel, result):
    index = {sid: k for k, sid in enumerate(panel.ids)}
    out = np.full((len(panel), panel.h), np.nan)
    for row in result.predictions():
        out[index[row[0]], row[2] - 1] = row[4]
    return out


def run_vantrel(panel, frame, class_name, kwargs):
    import vantrel

    cls = getattr(vantrel._native, class_name, None)
    if cls is None:
        return {"status": "not available"}
    try:
        t0 = time.perf_counter()
        model = cls(**kwargs)
        model.fit(frame)
        result = model.predict(panel.h)
        seconds = time.perf_counter() - t0
    except Exception as error:  # a refusal of this data set is a result worth printing, not a crash
        return {"status": f"failed: {type(error).__name__}: {str(error)[:90]}"}
    forecast = forecast_array(panel, result)
    return {"status": "ok", "seconds": seconds, "forecast": forecast}


# ---------------------------------------------------------------------------------------------------------------
# Peers


def peer_models(panel):
    """family -> [(peer label, builder)] at the settings closest to vantrel's rows."""
    try:
        from statsforecast import models as sfm
    except ImportError:
        sfm = None
    m = panel.m
    peers = {}

    def add(family, label, build):
        peers.setdefault(family, []).append((label, build))

    if sfm is not None:
        if panel.kind == "intermittent":
            add("naive", "sf Naive", lambda: sfm.Naive())
            add("croston", "sf CrostonClassic", lambda: sfm.CrostonClassic())
            add("sba", "sf CrostonSBA", lambda: sfm.CrostonSBA())
            add("tsb", "sf TSB", lambda: sfm.TSB(alpha_d=0.1, alpha_p=0.1))
        else:
            add("naive", "sf Naive", lambda: sfm.Naive())
            add("seasonal naive", "sf SeasonalNaive", lambda: sfm.SeasonalNaive(season_length=m))
            add("ets (fixed parameters)", "sf HoltWinters (estimated)" if m > 1 else "sf Holt (estimated)",
                (lambda: sfm.HoltWinters(season_length=m)) if m > 1 else (lambda: sfm.Holt()))
            add("auto-ets", "sf AutoETS", lambda: sfm.AutoETS(season_length=m))
            add("theta", "sf Theta", lambda: sfm.Theta(season_length=m))
            add("optimized theta", "sf OptimizedTheta", lambda: sfm.OptimizedTheta(season_length=m))
            add("arima(1,1,1)", "sf ARIMA", lambda: sfm.ARIMA(order=(1, 1, 1)))
            add("auto-arima", "sf AutoARIMA (non-seasonal)",
                lambda: sfm.AutoARIMA(max_p=3, max_d=1, max_q=2, seasonal=False))
    try:
        import statsmodels  # noqa: F401
        has_sm = True
    except ImportError:
        has_sm = False
    if has_sm and panel.kind != "intermittent":
        add("ets (fixed parameters)", "sm ExponentialSmoothing (fixed)", ("sm", "ets"))
        add("theta", "sm ThetaModel", ("sm", "theta"))
        add("arima(1,1,1)", "sm ARIMA", ("sm", "arima"))
        add("kalman local linear trend", "sm UnobservedComponents (MLE)", ("sm", "lltrend"))
        add("kalman local level", "sm UnobservedComponents (MLE)", ("sm", "llevel"))
    return peers


def sf_frame(panel):
    import pandas as pd

    ids = np.concatenate([[sid] * len(y) for sid, y in zip(panel.ids, panel.train)])
    ds = np.concatenate([np.arange(1, len(y) + 1) for y in panel.train])
    y = np.concatenate(panel.train)
    return pd.DataFrame({"unique_id": ids, "ds": ds, "y": y})


CHEAP_PEERS = ("sf Naive", "sf SeasonalNaive", "sf CrostonClassic", "sf CrostonSBA", "sf TSB")


def run_sf(panel, df, build, label, threads, sample):
    """statsforecast on the whole panel; a costly model on a panel larger than `sample` series fits the first
    `sample` series and its time is scaled to the whole panel."""
    from statsforecast import StatsForecast

    n_jobs = 1 if threads == "1" else -1
    whole = panel
    if label not in CHEAP_PEERS and len(panel) > sample:
        panel = panel.subset(sample)
        df = df[df["unique_id"].isin(set(panel.ids))]
    # Warm-up on two series so that one-time compilation stays out of the timing.
    warm = df[df["unique_id"].isin(panel.ids[:2])]
    try:
        StatsForecast(models=[build()], freq=1, n_jobs=1).forecast(df=warm, h=panel.h)
        t0 = time.perf_counter()
        out = StatsForecast(models=[build()], freq=1, n_jobs=n_jobs).forecast(df=df, h=panel.h)
        seconds = time.perf_counter() - t0
    except Exception as error:
        return {"status": f"failed: {type(error).__name__}: {str(error)[:90]}"}
    out = out.reset_index() if "unique_id" not in out.columns else out
    column = [c for c in out.columns if c not in ("unique_id", "ds", "index")][0]
    index = {sid: k for k, sid in enumerate(panel.ids)}
    forecast = np.full((len(panel), panel.h), np.nan)
    position = out.groupby("unique_id", sort=False).cumcount().to_numpy()
    rows = np.array([index[s] for s in out["unique_id"]])
    forecast[rows, position] = out[column].to_numpy()
    return {"status": "ok", "seconds": seconds * len(whole) / len(panel), "forecast": forecast,
            "sampled": len(panel) < len(whole), "panel": panel}


def sm_forecast(kind, y, m, h, positive):
    warnings.simplefilter("ignore")
    if kind == "ets":
        from statsmodels.tsa.holtwinters import ExponentialSmoothing

        seasonal = m > 1 and len(y) >= 2 * m
        model = ExponentialSmoothing(y, trend="add", seasonal="add" if seasonal else None,
                                     seasonal_periods=m if seasonal else None, initialization_method="estimated")
        fit = model.fit(smoothing_level=0.3, smoothing_trend=0.1, smoothing_seasonal=0.1 if seasonal else None,
                        optimized=False)
        return fit.forecast(h)
    if kind == "theta":
        from statsmodels.tsa.forecasting.theta import ThetaModel

        seasonal = m > 1 and len(y) >= 2 * m
        model = ThetaModel(y, period=m if seasonal else 1, deseasonalize=seasonal,
                           method="multiplicative" if positive else "additive")
        return model.fit().forecast(h)
    if kind == "arima":
        from statsmodels.tsa.arima.model import ARIMA

        return ARIMA(y, order=(1, 1, 1)).fit().forecast(h)
    from statsmodels.tsa.statespace.structural import UnobservedComponents

    level = "local linear trend" if kind == "lltrend" else "local level"
    return UnobservedComponents(y, level=level).fit(disp=False).forecast(h)


def run_sm(panel, kind, sample):
    """A per-series loop (statsmodels fits one series at a time); on a large panel the first `sample` series
    are fitted and the time is scaled to the whole panel."""
    sub = panel.subset(sample)
    try:
        t0 = time.perf_counter()
        forecast = np.stack([np.asarray(sm_forecast(kind, y, panel.m, panel.h, panel.positive), dtype=float)
                             for y in sub.train])
        seconds = (time.perf_counter() - t0) * len(panel) / len(sub)
    except Exception as error:
        return {"status": f"failed: {type(error).__name__}: {str(error)[:90]}"}
    return {"status": "ok", "seconds": seconds, "forecast": forecast, "sampled": len(sub) < len(panel),
            "panel": sub}


# ---------------------------------------------------------------------------------------------------------------
# One process: every data set and model at one thread setting


def measure(args):
    panels = all_panels(args.quick)
    records = []
    for panel in panels:
        frame = None
        vantrel_rows = vantrel_models(panel, args.quick)
        peers = peer_models(panel) if args.peers else {}
        df = None
        for family, class_name, kwargs in vantrel_rows:
            if family in args.skip:
                continue
            if frame is None:
                frame = vantrel_frame(panel)
            outcome = run_vantrel(panel, frame, class_name, kwargs)
            records.append(summarise(panel, family, f"vantrel {class_name}", outcome, args.threads,
                                     (args.sample, args.peer_sample)))
            for label, build in peers.get(family, []):
                if isinstance(build, tuple):
                    if args.threads == "1":
                        continue  # single-threaded anyway: the all-threads row stands for both
                    outcome = run_sm(panel, build[1], args.sample)
                else:
                    if df is None:
                        df = sf_frame(panel)
                    outcome = run_sf(panel, df, build, label, args.threads, args.peer_sample)
                records.append(summarise(panel, family, label, outcome, args.threads))
            print(f"  [{args.threads} thread(s)] {panel.name}: {family} done", file=sys.stderr, flush=True)
    return records


def summarise(panel, family, label, outcome, threads, counts=()):
    record = {"dataset": panel.name, "family": family, "model": label, "threads": threads,
              "status": outcome["status"]}
    if outcome["status"] == "ok":
        scored = outcome.get("panel", panel)
        forecast = outcome["forecast"]
        record["seconds"] = outcome["seconds"]
        record["sampled"] = outcome.get("sampled", False)
        if not np.all(np.isfinite(forecast)):
            record["status"] = "ok, non-finite forecasts"
        record["mase"], record["smape"] = scores(scored, np.nan_to_num(forecast, nan=0.0))
        record["scored"] = len(scored)
        # MASE on the first series only, to stand beside the peers that fit a sample.
        record["mase_at"] = {str(c): scores(panel.subset(c), np.nan_to_num(forecast[:c], nan=0.0))[0]
                             for c in counts if c < len(panel)}
        if label.startswith("vantrel"):
            record["digest"] = hashlib.sha256(forecast.tobytes()).hexdigest()[:16]
    return record


# ---------------------------------------------------------------------------------------------------------------
# Table


def fmt_time(record):
    if record is None or "seconds" not in record:
        return "-"
    text = f"{record['seconds']:.3f}"
    return "~" + text if record.get("sampled") else text


def run_at(runs, model, threads):
    """The record of `model` at `threads`; the statsmodels loops run once and are single-threaded."""
    if threads in runs:
        return runs[threads]
    return runs.get("all") if model.startswith("sm ") else None


def print_table(records, out=sys.stdout):
    by_key = {}
    for r in records:
        by_key.setdefault((r["dataset"], r["family"], r["model"]), {})[r["threads"]] = r
    header = (f"{'model':44} {'all thr s':>10} {'1 thr s':>10} {'MASE':>8} {'sMAPE':>7}  "
              f"{'t/peer all':>10} {'t/peer 1':>9} {'MASE/peer':>9}")
    for dataset in dict.fromkeys(r["dataset"] for r in records):
        print(f"\n== {dataset}", file=out)
        print(header, file=out)
        for family in dict.fromkeys(r["family"] for r in records if r["dataset"] == dataset):
            print(f"-- {family}", file=out)
            keys = [k for k in by_key if k[0] == dataset and k[1] == family]
            peers = [(k[2], by_key[k]) for k in keys if not k[2].startswith("vantrel")]
            for key in keys:
                runs = by_key[key]
                first = runs.get("all") or runs.get("1")
                if not first["status"].startswith("ok"):
                    print(f"{key[2][:44]:44} {first['status']}", file=out)
                    continue
                line = (f"{key[2][:44]:44} {fmt_time(run_at(runs, key[2], 'all')):>10} "
                        f"{fmt_time(run_at(runs, key[2], '1')):>10} {first['mase']:8.4f} {first['smape']:7.2f}")
                if key[2].startswith("vantrel") and peers:
                    line += "  " + ratios(runs, peers)
                if first["status"] != "ok":
                    line += "  (" + first["status"][4:] + ")"
                print(line, file=out)


def ratios(runs, peers):
    parts = []
    for threads in ("all", "1"):
        times = [r["seconds"] for model, p in peers if (r := run_at(p, model, threads)) and r["status"] == "ok"]
        mine = runs.get(threads)
        parts.append(f"{mine['seconds'] / min(times):10.3f}" if times and mine and "seconds" in mine else f"{'-':>10}")
    # MASE against the most accurate peer, each on the series that peer scored (a sampled peer: the first ones).
    mine = runs.get("all") or runs.get("1")
    worst = []
    for _, p in peers:
        r = p.get("all") or p.get("1")
        if r["status"].startswith("ok") and r["mase"] > 0:
            own = mine["mase"] if r["scored"] == mine["scored"] else mine["mase_at"].get(str(r["scored"]), math.nan)
            worst.append(own / r["mase"])
    worst = [w for w in worst if not math.isnan(w)]
    parts.append(f"{max(worst):9.3f}" if worst else f"{'-':>9}")
    return " ".join(parts)


# ---------------------------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="small panels: a smoke run")
    parser.add_argument("--no-peers", dest="peers", action="store_false", help="vantrel rows only")
    parser.add_argument("--threads", choices=["all", "1", "both"], default="both")
    parser.add_argument("--sample", type=int, default=100, help="series per panel for the statsmodels loops")
    parser.add_argument("--peer-sample", type=int, default=1000,
                        help="series per panel for the costly statsforecast models")
    parser.add_argument("--skip", action="append", default=[], help="leave out a model family (repeatable)")
    parser.add_argument("--peers-from", help="take the peer rows from an earlier --json file instead of running them")
    parser.add_argument("--table-from", nargs="+", help="only print the table of earlier --json files")
    parser.add_argument("--json", help="also write the records to this file")
    parser.add_argument("--child-threads", choices=["all", "1"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child_threads:
        args.threads = args.child_threads
        json.dump(measure(args), sys.stdout)
        sys.stdout.flush()
        return
    if args.table_from:
        records = []
        for name in args.table_from:
            with open(name) as f:
                records += json.load(f)
        print_table(sorted(records, key=lambda r: not r["model"].startswith("vantrel")))
        return
    reused = []
    if args.peers_from:
        with open(args.peers_from) as f:
            reused = [r for r in json.load(f) if not r["model"].startswith("vantrel")]
        args.peers = False
    records = []
    for threads in (["all", "1"] if args.threads == "both" else [args.threads]):
        command = [sys.executable, os.path.abspath(__file__), f"--child-threads={threads}",
                   f"--sample={args.sample}", f"--peer-sample={args.peer_sample}"] + (["--quick"] if args.quick else []) + \
                  ([] if args.peers else ["--no-peers"]) + [f"--skip={family}" for family in args.skip]
        done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"the {threads}-thread run failed (exit {done.returncode})")
        records.extend(json.loads(done.stdout))
    # Peer rows after vantrel's within each family, as a fresh run prints them.
    records += [r for r in reused if (r["dataset"], r["family"]) in {(v["dataset"], v["family"]) for v in records}]
    print_table(records)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(records, f, indent=1)


if __name__ == "__main__":
    main()
