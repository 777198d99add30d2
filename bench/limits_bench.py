"""The figures behind the README's limits of the newest families, each on a seeded panel of its own.

blocks    N-BEATS and N-HiTS (their defaults) beside statsforecast's AutoETS and the seasonal naive forecast on
          200 daily series of 180 days whose levels are spread (40 to 130), then on levels 50 to 100: each
          series a level, a weekly swing of 10% of it at its own phase and noise of 3% of it; the last 14
          days held out. MASE: each series' held-out MAE over its in-sample seasonal naive MAE (season 7),
          averaged over series. Also the mean held-out error of the lowest and highest fifth of the levels.
panel     NeuralPanelForecaster on 50 daily series of a year (levels 50 to 150, a slope of 0.01 a day, one
          weekly profile from -12 to +9, noise 1), the last 14 days held out: MAE with the defaults, with
          weekly_fourier_order=3, and with that and trend_mode="local", beside the seasonal naive forecast.
deep      the event-outcome and service-residual models on 5,000 rows of 8 features whose spreads run from
          0.1 to 1000 (a standard normal times the spread, plus three times it), and on the same features
          standardised; scored on 5,000 more. Event: held-out AUC. Service (actual = baseline + 2 + a linear
          term + noise 0.5): held-out RMSE beside the baseline alone and the baseline plus the mean residual.
links     the four link predictors on two planted communities of 50 nodes (edge probability 0.2 inside,
          0.01 across) with random normal node features of width 8 that say nothing of the communities;
          a fifth of the edges inside held out and scored against the pairs across (AUC). Every predictor
          with its defaults, and GraphSAGE with two layers of 16 over 500 epochs.
market    MarketStructureForecaster (defaults, the machine's threads) fit time against the lane count on a
          year of daily rates (378 days): every lane leaving one hub for 50 destinations, and lanes among
          20 regions. Best of --repeat fits.

    PYTHONPATH=<dir holding the built vantrel package> /work/bench-venv/bin/python bench/limits_bench.py
        [--only blocks panel deep links market] [--seeds 0,1,2] [--repeat 2]

Every section runs once per seed. The README quotes the ranges over seeds 0 to 9 (panel), 0 to 2 (blocks,
deep, links) and 0 to 1 with --repeat 3 (market; times on a machine shared with other work).
"""

import argparse
import datetime
import json
import time
import warnings

import numpy as np

import vantrel

H = 14
START = datetime.date(2024, 1, 1)


def forecast_frame(y):
    """Series s000, s001, ... (their text order is their index order), one row per day."""
    days = [(START + datetime.timedelta(days=d)).isoformat() for d in range(y.shape[1])]
    return vantrel.ForecastFrame([(f"s{k:03d}", days[d], float(y[k, d])) for k in range(y.shape[0])
                                  for d in range(y.shape[1])], "D")


def forecast(model, train):
    model.fit(forecast_frame(train))
    return np.array([row[4] for row in model.predict(H).predictions()]).reshape(train.shape[0], H)


def seasonal_naive(train):
    return train[:, -7:][:, np.arange(H) % 7]


def mase(train, held, predicted):
    scale = np.mean(np.abs(train[:, 7:] - train[:, :-7]), axis=1)
    return float(np.mean(np.mean(np.abs(held - predicted), axis=1) / scale))


def auto_ets(train):
    import pandas as pd
    from statsforecast import StatsForecast
    from statsforecast.models import AutoETS

    n, days = train.shape
    frame = pd.DataFrame({"unique_id": np.repeat([f"s{k:03d}" for k in range(n)], days),
                          "ds": np.tile(pd.date_range(START, periods=days, freq="D"), n), "y": train.ravel()})
    out = StatsForecast(models=[AutoETS(season_length=7)], freq="D", n_jobs=-1).forecast(df=frame, h=H)
    out = out.reset_index() if "unique_id" not in out.columns else out
    return out.sort_values(["unique_id", "ds"])["AutoETS"].to_numpy().reshape(n, H)


def bench_blocks(seed):
    for low, high in ((40.0, 130.0), (50.0, 100.0)):
        rng = np.random.default_rng(seed)
        t = np.arange(180)
        level = rng.uniform(low, high, 200)
        phase = rng.integers(0, 7, 200)
        y = level[:, None] * (1.0 + 0.1 * np.sin(2 * np.pi * (t[None, :] + phase[:, None]) / 7)
                              + 0.03 * rng.normal(size=(200, 180)))
        train, held = y[:, :-H], y[:, -H:]
        fifth = np.argsort(level)
        line = []
        for name, run in (("NBeatsForecaster", lambda: forecast(vantrel.NBeatsForecaster(), train)),
                          ("NHiTSForecaster", lambda: forecast(vantrel.NHiTSForecaster(), train)),
                          ("AutoETS", lambda: auto_ets(train)), ("seasonal naive", lambda: seasonal_naive(train))):
            start = time.perf_counter()
            predicted = run()
            seconds = time.perf_counter() - start
            error = (predicted - held).mean(axis=1)
            line.append(f"  {name:17s} MASE {mase(train, held, predicted):.3f}, mean error of the lowest fifth "
                        f"{error[fifth[:40]].mean():+.2f}, of the highest {error[fifth[-40:]].mean():+.2f} "
                        f"({seconds:.1f} s)")
        print(f"levels {low:.0f} to {high:.0f}, seed {seed}:\n" + "\n".join(line), flush=True)


def bench_panel(seed):
    rng = np.random.default_rng(seed)
    t = np.arange(365)
    profile = 1.5 * np.array([0.0, 2.0, 4.0, 3.0, 6.0, -7.0, -8.0])
    y = rng.uniform(50.0, 150.0, 50)[:, None] + 0.01 * t[None, :] + profile[t % 7][None, :] + rng.normal(size=(50, 365))
    train, held = y[:, :-H], y[:, -H:]
    print(f"neural panel, seed {seed}: seasonal naive MAE {np.mean(np.abs(seasonal_naive(train) - held)):.3f}")
    for options in ({}, {"weekly_fourier_order": 3}, {"weekly_fourier_order": 3, "trend_mode": "local"}):
        start = time.perf_counter()
        predicted = forecast(vantrel.NeuralPanelForecaster(**options), train)
        print(f"  {json.dumps(options) if options else 'defaults':50s} MAE {np.mean(np.abs(predicted - held)):.3f} "
              f"({time.perf_counter() - start:.1f} s)", flush=True)


def auc(positive, negative):
    positive, negative = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean(positive > negative) + 0.5 * np.mean(positive == negative))


def bench_deep(seed):
    spreads = np.array([0.1, 1.0, 10.0, 100.0, 1000.0, 0.5, 5.0, 50.0])
    weights = np.array([1.0, -0.8, 0.6, 0.5, -0.7, 0.4, -0.3, 0.8])

    def rows(n, data_seed):
        rng = np.random.default_rng(data_seed)
        z = rng.normal(size=(n, len(spreads)))
        label = (rng.random(n) < 1.0 / (1.0 + np.exp(0.2 - z @ weights))).astype(float)
        baseline = 20.0 + 5.0 * rng.random(n)
        actual = baseline + 2.0 + z @ (0.5 * weights) + 0.5 * rng.normal(size=n)
        return z * spreads + 3.0 * spreads, label, baseline, actual

    def service(features, baseline, actual):
        return json.dumps([{"baseline_value": b, "actual_value": a, "features": f}
                           for f, b, a in zip(features.tolist(), baseline.tolist(), actual.tolist())])

    x, label, baseline, actual = rows(5000, seed)
    xt, label_t, baseline_t, actual_t = rows(5000, seed + 1000)
    mean, deviation = x.mean(axis=0), x.std(axis=0)
    rmse = lambda predicted: float(np.sqrt(np.mean((predicted - actual_t) ** 2)))
    print(f"deep models, seed {seed}: service baseline alone RMSE {rmse(baseline_t):.3f}, baseline + mean residual "
          f"{rmse(baseline_t + np.mean(actual - baseline)):.3f}")
    for name, train, test in (("features as given", x, xt),
                              ("standardised", (x - mean) / deviation, (xt - mean) / deviation)):
        artifact = vantrel.deep_event_outcome_fit_value(json.dumps(train.tolist()), label.tolist(), "cpu")
        rows_out = json.loads(vantrel.deep_event_outcome_predict_value(artifact, json.dumps(test.tolist())))
        probability = np.array([row["probability"] for row in rows_out])
        artifact = vantrel.deep_service_residual_fit_value(service(train, baseline, actual), "cpu")
        rows_out = json.loads(
            vantrel.deep_service_residual_predict_value(artifact, service(test, baseline_t, actual_t)))
        predicted = np.array([row["prediction"] for row in rows_out])
        print(f"  {name:18s} event AUC {auc(probability[label_t == 1], probability[label_t == 0]):.3f}, "
              f"service RMSE {rmse(predicted):.3f}", flush=True)


def bench_links(seed):
    rng = np.random.default_rng(seed)
    size = 50
    n = 2 * size
    community = np.arange(n) // size
    pairs = [(a, b) for a in range(n) for b in range(a + 1, n)]
    inside = [p for p in pairs if community[p[0]] == community[p[1]] and rng.random() < 0.2]
    across = [p for p in pairs if community[p[0]] != community[p[1]] and rng.random() < 0.01]
    inside = [inside[k] for k in rng.permutation(len(inside))]
    held, kept = inside[: len(inside) // 5], inside[len(inside) // 5:] + across
    edges = kept + [(b, a) for a, b in kept]
    taken = set(across)
    negatives = [p for p in pairs if community[p[0]] != community[p[1]] and p not in taken]
    features = rng.normal(size=(n, 8))
    typed = [(a, b, 0) for a, b in edges]
    on_features = lambda m, p: m.predict_scores(features, p)
    runs = (
        ("StandaloneGraphSageLinkPredictor", vantrel.StandaloneGraphSageLinkPredictor(8),
         lambda m: m.fit(features, edges), on_features),
        ("  two layers of 16, 500 epochs",
         vantrel.StandaloneGraphSageLinkPredictor(8, hidden_dims=[16, 16], epochs=500),
         lambda m: m.fit(features, edges), on_features),
        ("StandaloneHeteroGraphSageLinkPredictor", vantrel.StandaloneHeteroGraphSageLinkPredictor(8, 1),
         lambda m: m.fit(features, typed), on_features),
        ("StandaloneHinSageLinkPredictor", vantrel.StandaloneHinSageLinkPredictor(8, 1, [(0, 0, 0)]),
         lambda m: m.fit(features, [0] * n, typed), on_features),
        ("StandaloneNode2VecLinkPredictor", vantrel.StandaloneNode2VecLinkPredictor(),
         lambda m: m.fit(n, edges), lambda m, p: m.predict_scores(p)),
    )
    print(f"two communities, seed {seed}: {len(edges)} directed edges, {len(held)} held out, "
          f"{len(negatives)} pairs across")
    for name, model, fit, score in runs:
        fit(model)
        print(f"  {name:40s} AUC {auc(score(model, held), score(model, negatives)):.3f}", flush=True)


def market_frame(lanes, hub, seed, days=378):
    rng = np.random.default_rng(seed)
    t = np.arange(days)
    if hub:
        origins = np.zeros(lanes, dtype=int)
        destinations = 1 + np.arange(lanes) % 50
        places = rng.uniform(0.0, 10.0, (51, 2))
    else:
        origins = np.arange(lanes) % 20
        destinations = (origins + 1 + (np.arange(lanes) // 20) % 19) % 20
        places = rng.uniform(0.0, 10.0, (20, 2))
    level = rng.uniform(20.0, 150.0, lanes)
    rate = level[None, :] * (1.0 + 0.05 * np.sin(2 * np.pi * t / 7)[:, None] + 0.03 * rng.normal(size=(days, lanes)))
    volume = np.maximum(0.0, 20.0 + rng.normal(0.0, 2.0, (days, lanes)))
    return vantrel.MarketPanelFrame(
        [f"lane{l}" for l in range(lanes)], list(range(days)), ["rate", "volume"], rate.tolist(), volume.tolist(),
        [f"r{o}" for o in origins], [f"r{d}" for d in destinations],
        [[*places[o], *places[d]] for o, d in zip(origins, destinations)], [[] for _ in range(days)], horizon=H)


def bench_market(seed, repeat):
    for hub in (True, False):
        line = []
        for lanes in (100, 200, 400, 800, 1600):
            frame = market_frame(lanes, hub, seed)
            best = float("inf")
            for _ in range(repeat):
                model = vantrel.MarketStructureForecaster()
                start = time.perf_counter()
                model.fit(frame)
                best = min(best, time.perf_counter() - start)
            line.append(f"{lanes} lanes {best:.2f} s")
        print(f"market fit, {'every lane from one hub' if hub else 'lanes among 20 regions'}, seed {seed}: "
              + ", ".join(line), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", nargs="*", default=["blocks", "panel", "deep", "links", "market"])
    parser.add_argument("--seeds", default="0", help="comma-separated seeds of the panels")
    parser.add_argument("--repeat", type=int, default=2, help="market fits per lane count (the best is kept)")
    args = parser.parse_args()
    warnings.filterwarnings("ignore")
    for seed in (int(s) for s in args.seeds.split(",")):
        for name in args.only:
            if name == "market":
                bench_market(seed, args.repeat)
            else:
                {"blocks": bench_blocks, "panel": bench_panel, "deep": bench_deep, "links": bench_links}[name](seed)


if __name__ == "__main__":
    main()
