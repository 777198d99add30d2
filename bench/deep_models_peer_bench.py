"""The deep decision models beside scikit-learn.

event:    the event outcome model (tanh network, 8 hidden units, 240 epochs of per-sample descent) against
          MLPClassifier with one tanh layer of 8 units, 240 epochs and no early stopping, on 100,000 x 16
          logistic rows; held-out log loss on 20,000 more.
service:  the service residual model against MLPRegressor (same layer and epochs) fitted on the residual
          (actual - baseline) of the same kind of rows; held-out RMSE of baseline + residual; with
          standardised features and with features of a quarter of that spread.
temporal: the temporal entity fit on 2,000 entities (120 steps, lookback 8, horizon 3) against the same
          model built with NumPy (the same seeded attention features) and one
          Ridge(alpha=1e-4, fit_intercept=False) per entity; the forecasts of the two are compared too.
memory:   the accelerated temporal entity forecast at 5,000 entities: peak memory while it runs.

vantrel's side is the C++ benchmark binary (built with the tests), on the "cpu" backend. Each side runs
three times and the best time is kept; figures on a shared machine are noisy.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/deep_models_peer_bench.py --binary build/dev/bench/deep_models_bench
    options: --only event service temporal memory
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np

EPOCHS, HIDDEN = 240, 8


def run_binary(binary, *args):
    out = subprocess.run([binary, *map(str, args)], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def best_of(runs, key):
    return min(runs, key=lambda r: r[key])


def write(path, array):
    np.ascontiguousarray(array, dtype="<f8").tofile(path)


def event_data(n, d, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, d))
    w = np.random.default_rng(98).normal(scale=0.6, size=d)
    z = x @ w + 0.8 * np.tanh(x[:, 0] * x[:, 1]) - 0.2
    y = (rng.random(n) < 1.0 / (1.0 + np.exp(-z))).astype(float)
    return x, y


def service_data(n, d, seed, spread=1.0):
    rng = np.random.default_rng(seed)
    x = rng.normal(scale=spread, size=(n, d))
    v = np.random.default_rng(99).normal(scale=0.3, size=d)
    baseline = 20.0 + 5.0 * rng.random(n)
    actual = baseline + 2.0 + (x / spread) @ v + 0.8 * np.tanh(x[:, 2] / spread) + 0.5 * rng.normal(size=n)
    return x, baseline, actual


def log_loss(p, y):
    p = np.clip(p, 1e-15, 1 - 1e-15)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def sklearn_mlp(kind):
    from sklearn.neural_network import MLPClassifier, MLPRegressor

    cls = MLPClassifier if kind == "event" else MLPRegressor
    return cls(hidden_layer_sizes=(HIDDEN,), activation="tanh", max_iter=EPOCHS, early_stopping=False, tol=0.0,
               n_iter_no_change=EPOCHS + 1, random_state=0)


def bench_event(binary, tmp, n=100_000, n_test=20_000, d=16):
    import warnings

    x, y = event_data(n, d, 1)
    xt, yt = event_data(n_test, d, 2)
    train, test = os.path.join(tmp, "event_train.f64"), os.path.join(tmp, "event_test.f64")
    write(train, np.column_stack([x, y]))
    write(test, np.column_stack([xt, yt]))
    ours = best_of([run_binary(binary, "event", train, test, d) for _ in range(3)], "fit_s")
    runs = []
    for _ in range(3):
        model = sklearn_mlp("event")
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(x, y)
        fit = time.perf_counter() - start
        runs.append((fit, log_loss(model.predict_proba(xt)[:, 1], yt)))
    fit, loss = min(runs)
    print(f"event outcome {n} x {d}: vantrel fit {ours['fit_s']:.2f}s log loss {ours['log_loss']:.4f} | "
          f"MLPClassifier fit {fit:.2f}s log loss {loss:.4f} | fit ratio {ours['fit_s'] / fit:.2f}, "
          f"log loss ratio {ours['log_loss'] / loss:.3f}")


def bench_service(binary, tmp, spread, n=100_000, n_test=20_000, d=16):
    import warnings

    x, b, a = service_data(n, d, 3, spread)
    xt, bt, at = service_data(n_test, d, 4, spread)
    train, test = os.path.join(tmp, "service_train.f64"), os.path.join(tmp, "service_test.f64")
    write(train, np.column_stack([x, b, a]))
    write(test, np.column_stack([xt, bt, at]))
    ours = best_of([run_binary(binary, "service", train, test, d) for _ in range(3)], "fit_s")
    runs = []
    for _ in range(3):
        model = sklearn_mlp("service")
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(x, a - b)
        fit = time.perf_counter() - start
        rmse = float(np.sqrt(np.mean((bt + model.predict(xt) - at) ** 2)))
        runs.append((fit, rmse))
    fit, rmse = min(runs)
    print(f"service residual {n} x {d}, feature spread {spread}: vantrel fit {ours['fit_s']:.2f}s RMSE {ours['rmse']:.4f} | "
          f"MLPRegressor fit {fit:.2f}s RMSE {rmse:.4f} | fit ratio {ours['fit_s'] / fit:.2f}, "
          f"RMSE ratio {ours['rmse'] / rmse:.3f}")


def lcg_rows(rows, cols, state, scale):
    mask = (1 << 64) - 1
    out = np.empty((rows, cols))
    for r in range(rows):
        for c in range(cols):
            state = (state * 6364136223846793005 + 1442695040888963407) & mask
            out[r, c] = ((state >> 11) * 2.0 ** -53 * 2.0 - 1.0) * scale
    return out


def readouts(windows, q, k):
    """windows (..., L): the attention readout of every window with one query/key row."""
    scores = np.tanh(q * windows + k)
    weights = np.exp(scores - scores.max(axis=-1, keepdims=True))
    return (weights / np.maximum(weights.sum(axis=-1, keepdims=True), 1e-12) * windows).sum(axis=-1)


def numpy_ridge_fit(y, lookback, horizon):
    from numpy.lib.stride_tricks import sliding_window_view
    from sklearn.linear_model import Ridge

    steps, entities = y.shape
    heads = min(max(lookback, 2), 6)
    q = lcg_rows(heads, lookback, 0x17C9AA7F9E3779B9, 1.0 / np.sqrt(lookback))
    k = lcg_rows(heads, lookback, 0x6A09E667F3BCC909, 1.0 / np.sqrt(lookback))
    n = steps - lookback - horizon + 1
    means = y.mean(axis=1)
    x_windows = sliding_window_view(y[: n + lookback - 1], lookback, axis=0)  # (n, E, L)
    s_windows = sliding_window_view(means[: n + lookback - 1], lookback)  # (n, L)
    columns = [x_windows[:, :, -1], np.repeat(s_windows[:, -1:], entities, axis=1), np.ones((n, entities))]
    for a in range(heads):
        columns.append(readouts(x_windows, q[a], k[a]))
        columns.append(np.repeat(readouts(s_windows, q[a], k[a])[:, None], entities, axis=1))
    features = np.stack(columns, axis=-1)  # (n, E, F)
    targets = np.stack([y[lookback + h: lookback + h + n] for h in range(horizon)], axis=-1)  # (n, E, h)
    weights = [Ridge(alpha=1e-4, fit_intercept=False).fit(features[:, e], targets[:, e]).coef_ for e in range(entities)]
    return q, k, np.stack(weights)  # (E, h, F)


def numpy_forecast(y, lookback, horizon, q, k, weights):
    window = y[-lookback:].copy()
    out = []
    for step in range(horizon):
        s = window.mean(axis=1)
        cols = [window[-1], np.full(window.shape[1], s[-1]), np.ones(window.shape[1])]
        for a in range(q.shape[0]):
            cols.append(readouts(window.T, q[a], k[a]))
            cols.append(np.full(window.shape[1], readouts(s, q[a], k[a])))
        f = np.stack(cols, axis=-1)
        row = (weights[:, min(step, horizon - 1)] * f).sum(axis=-1)
        out.append(row)
        window = np.vstack([window[1:], row])
    return np.array(out)


def bench_temporal(binary, tmp, steps=120, entities=2000, lookback=8, horizon=3):
    rng = np.random.default_rng(5)
    t = np.arange(steps)[:, None]
    e = np.arange(entities)[None, :]
    y = 5.0 + (e % 7) + 0.02 * t + np.sin(0.5 * t + e) + rng.normal(scale=0.5, size=(steps, entities))
    panel, forecast_path = os.path.join(tmp, "panel.f64"), os.path.join(tmp, "forecast.f64")
    write(panel, y)
    ours = best_of([run_binary(binary, "temporal-fit", panel, steps, entities, lookback, horizon, forecast_path)
                    for _ in range(3)], "fit_s")
    ours_forecast = np.fromfile(forecast_path, dtype="<f8").reshape(horizon, entities)
    times = []
    for _ in range(3):
        start = time.perf_counter()
        q, k, weights = numpy_ridge_fit(y, lookback, horizon)
        times.append(time.perf_counter() - start)
    peer_forecast = numpy_forecast(y, lookback, horizon, q, k, weights)
    diff = float(np.max(np.abs(peer_forecast - ours_forecast)))
    print(f"temporal entity fit, {entities} entities x {steps} steps: vantrel {ours['fit_s']:.3f}s | NumPy features + "
          f"per-entity Ridge {min(times):.3f}s | ratio {ours['fit_s'] / min(times):.2f} | largest forecast difference "
          f"{diff:.2e}")


def bench_memory(binary):
    for backend in ("webgpu", "cpu"):
        r = run_binary(binary, "temporal-predict", 5000, backend)
        print(f"temporal entity forecast, 5000 entities, 3 steps on {backend}: {r['predict_s']:.2f}s, peak memory "
              f"rise while forecasting {r['peak_increase_mib']:.1f} MiB (process peak {r['peak_mib']:.1f} MiB, "
              f"of which {r['rss_before_mib']:.1f} MiB resident before, device driver included)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--only", nargs="*", default=["event", "service", "temporal", "memory"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if "event" in args.only:
            bench_event(args.binary, tmp)
        if "service" in args.only:
            # Standardised features, then features of a quarter of that spread (same targets): the
            # fixed-rate per-sample descent of the model leaves an excess error that grows with
            # the inputs' energy (learning rate times the summed feature variances).
            for spread in (1.0, 0.25):
                bench_service(args.binary, tmp, spread)
        if "temporal" in args.only:
            bench_temporal(args.binary, tmp)
        if "memory" in args.only:
            bench_memory(args.binary)


if __name__ == "__main__":
    main()
