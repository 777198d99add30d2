"""The lane forecaster beside the plain neural panel forecaster fitted on the same frame, seasonal naive and
statsforecast's AutoETS, on small lane panels: lanes "o{i}:d{i}" with their own levels, a daily slope, a weekly
swing and unit noise. The last 14 days are held out and forecast from the rest.

Panels:
  steady   8 lanes, levels 50 + 5i, slope 0.02 a day, weekly swing 10, 266 days.
  far      6 lanes, levels 5 to 1000, half of them flat and half rising 0.1 a day, the same swing, 266 days.

Both forecasters take the same options (n_lags=14 and the forecaster defaults, or --options); the lane forecaster
also sees its lane embeddings and graph features. Printed per panel and seed: the mean absolute error over lanes
and steps of each model, the ratio of the lane forecaster's to the plain one's, and the mean over lanes of
|forecast mean - actual mean| (how far each forecast sits from its lane's level), and the fit-and-forecast time.
AutoETS runs when statsforecast imports (the benchmark venv, bench/setup.sh). With the default n_forecasts=1 both
neural forecasters hold their first step for the whole horizon, so neither follows the weekly swing; the
level miss is the figure the lane terms answer for. --options '{"n_forecasts": 14}' forecasts every step.

    PYTHONPATH=<dir holding the built vantrel package> python bench/lane_panel_peer_bench.py
        [--seeds 0,1] [--panels steady,far] [--options '{"weekly_fourier_order": 3}']
"""

import argparse
import datetime
import json
import time
import warnings

import numpy as np

import vantrel

H = 14
DAYS = 266


def lane_panel(kind, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(DAYS)
    if kind == "steady":
        levels = [50.0 + 5.0 * i for i in range(8)]
        slopes = [0.02] * 8
    else:
        levels = [5.0, 40.0, 120.0, 300.0, 600.0, 1000.0]
        slopes = [0.0, 0.1] * 3
    swing = 10.0 * np.sin(2 * np.pi * t / 7.0)
    return {f"o{i}:d{i}": level + slope * t + swing + rng.normal(0.0, 1.0, DAYS)
            for i, (level, slope) in enumerate(zip(levels, slopes))}


def frame(panel):
    first = datetime.date(2024, 1, 1)
    rows = [(sid, (first + datetime.timedelta(days=d)).isoformat(), float(y[d]))
            for sid, y in panel.items() for d in range(DAYS - H)]
    return vantrel.ForecastFrame(rows, "D")


def through(make, train):
    model = make()
    t0 = time.perf_counter()
    model.fit(train)
    result = model.predict(H)
    ms = (time.perf_counter() - t0) * 1000.0
    paths = {}
    for sid, _, _, _, mean in result.predictions():
        paths.setdefault(sid, []).append(mean)
    return ms, {sid: np.asarray(v) for sid, v in paths.items()}


def auto_ets(panel):
    try:
        import pandas as pd
        from statsforecast import StatsForecast
        from statsforecast.models import AutoETS
    except ImportError:
        return None
    ds = pd.date_range("2024-01-01", periods=DAYS - H, freq="D")
    train = pd.concat([pd.DataFrame({"unique_id": sid, "ds": ds, "y": y[: DAYS - H]}) for sid, y in panel.items()])
    t0 = time.perf_counter()
    predicted = StatsForecast(models=[AutoETS(season_length=7)], freq="D", n_jobs=1).forecast(df=train, h=H)
    ms = (time.perf_counter() - t0) * 1000.0
    return ms, {sid: g["AutoETS"].to_numpy() for sid, g in predicted.groupby("unique_id")}


def scores(panel, paths):
    mae = np.mean([np.mean(np.abs(paths[sid] - y[DAYS - H:])) for sid, y in panel.items()])
    level = np.mean([abs(np.mean(paths[sid]) - np.mean(y[DAYS - H:])) for sid, y in panel.items()])
    return mae, level


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", default="0,1")
    parser.add_argument("--panels", default="steady,far")
    parser.add_argument("--options", default="{}", help="further options of both forecasters, as JSON")
    args = parser.parse_args()
    warnings.filterwarnings("ignore")
    options = {"n_lags": 14, **json.loads(args.options)}
    print(f"== lane panels, h {H}, {DAYS} days, options {options}")
    for kind in args.panels.split(","):
        for seed in (int(s) for s in args.seeds.split(",")):
            panel = lane_panel(kind, seed)
            train = frame(panel)
            rows = {
                "lane": through(lambda: vantrel.LaneNeuralPanelForecaster(**options), train),
                "plain": through(lambda: vantrel.NeuralPanelForecaster(**options), train),
                "seasonal naive": (0.0, {sid: np.tile(y[DAYS - H - 7: DAYS - H], 2) for sid, y in panel.items()}),
            }
            ets = auto_ets(panel)
            if ets is not None:
                rows["AutoETS"] = ets
            figures = {name: scores(panel, paths) for name, (_, paths) in rows.items()}
            print(f"-- {kind}, seed {seed}, {len(panel)} lanes")
            for name, (ms, _) in rows.items():
                mae, level = figures[name]
                print(f"  {name:15s} MAE {mae:7.3f}  level miss {level:7.3f}  {ms:8.1f} ms", flush=True)
            print(f"  lane / plain MAE ratio {figures['lane'][0] / figures['plain'][0]:.3f}"
                  f"  lane / seasonal naive {figures['lane'][0] / figures['seasonal naive'][0]:.3f}", flush=True)


if __name__ == "__main__":
    main()
