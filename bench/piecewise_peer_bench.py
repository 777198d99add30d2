"""The piecewise linear seasonal forecaster against Prophet on one synthetic daily panel.

Both sides fit every series with a linear trend, 25 changepoints over the whole history and a weekly
Fourier seasonality of order 3 (no yearly or daily terms), then forecast 30 days. Prophet fits its
MAP estimate with Stan's optimiser and no uncertainty samples; the engine solves its penalised least
squares. The models differ in their priors (Prophet's Laplace prior on the changepoint deltas, the
engine's ridge), so the script prints how far apart their forecasts are relative to each series'
spread, then both timings per series and their ratio (one thread each; Prophet's time is its fit
alone).

    cmake --build build/dev --target piecewise_bench
    python bench/piecewise_peer_bench.py --bench build/dev/bench/piecewise_bench [--series 200]
"""

import argparse
import csv
import logging
import os
import re
import statistics
import subprocess
import tempfile
import time


def read_panel(path):
    series = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            series.setdefault(row["series"], ([], []))
            series[row["series"]][0].append(row["date"])
            series[row["series"]][1].append(float(row["value"]))
    return series


def read_forecasts(path):
    out = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            out.setdefault(row["series"], []).append(float(row["mean"]))
    return out


def vantrel_fit_ms(bench, series, length):
    out = subprocess.run([bench, str(series), str(length), "1"], check=True, capture_output=True, text=True).stdout
    match = re.search(r"piecewise_fit\s+([0-9.]+) ms", out)
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--length", type=int, default=365)
    args = parser.parse_args()

    import pandas as pd
    from prophet import Prophet

    logging.getLogger("cmdstanpy").disabled = True
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "panel.csv")
        subprocess.run([args.bench, str(args.series), str(args.length), "1", "--csv", path], check=True,
                       capture_output=True)
        panel = read_panel(path)
        ours = read_forecasts(path + ".forecasts")
    ours_ms = vantrel_fit_ms(args.bench, args.series, args.length)

    peer_ms = 0.0
    gaps = []
    for series_id, (dates, values) in panel.items():
        frame = pd.DataFrame({"ds": pd.to_datetime(dates), "y": values})
        model = Prophet(growth="linear", n_changepoints=25, changepoint_range=1.0, yearly_seasonality=False,
                        weekly_seasonality=3, daily_seasonality=False, uncertainty_samples=0)
        start = time.perf_counter()
        model.fit(frame)
        peer_ms += (time.perf_counter() - start) * 1000.0
        future = model.make_future_dataframe(periods=30, include_history=False)
        theirs = model.predict(future)["yhat"].to_numpy()
        spread = statistics.pstdev(values) or 1.0
        gaps.append(sum(abs(a - b) for a, b in zip(ours[series_id], theirs)) / len(theirs) / spread)

    n = len(panel)
    print(f"piecewise fit {n} series x {args.length}: vantrel {ours_ms / n:8.3f} ms/series   "
          f"prophet {peer_ms / n:8.3f} ms/series   ratio {peer_ms / ours_ms:8.1f}x   "
          f"(30-day forecasts apart by {statistics.mean(gaps):.3f} series std on average)")


if __name__ == "__main__":
    main()
