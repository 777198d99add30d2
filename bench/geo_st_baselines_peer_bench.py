"""The four baseline graph forecasters of vantrel beside the same models built from numpy and
scikit-learn on a traffic-like panel.

No deep-learning library computes these closed-form models, so the peer is each model written in
numpy (the same fixed-seed weights, features and recursions) with scikit-learn's Ridge solving the
readouts under the same penalties (fit_intercept=False, alpha = max(ridge, 1e-8); the delay model's
intercept is left unpenalised, as Ridge's own intercept). vantrel's side is the C++ benchmark binary
(built with the tests). The panel: 207 sensors on a road-like directed graph, 5-minute rows over two
weeks, a daily profile and congestion waves that travel along the edges with a delay of two rows;
the last 12 rows are held out. Times are best of 3 on a shared machine; ratio = vantrel / peer.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/geo_st_baselines_peer_bench.py --binary build/dev/bench/geo_st_baselines_bench
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np
import scipy.sparse as sp
from sklearn.linear_model import Ridge

NODES, DAYS, ROWS_PER_DAY, HORIZON = 207, 14, 288, 12
MASK = (1 << 64) - 1


# ---- the panel ----

def road_panel(seed=5):
    rng = np.random.default_rng(seed)
    xy = rng.uniform(0, 10, size=(NODES, 2))
    order = np.argsort(xy[:, 0])
    xy = xy[order]
    sources, targets, weights = [], [], []
    for i in range(NODES):
        ahead = np.arange(i + 1, NODES)
        if len(ahead) == 0:
            continue
        d = np.hypot(*(xy[ahead] - xy[i]).T)
        for j in ahead[np.argsort(d)[:2]]:
            sources.append(i)
            targets.append(int(j))
            weights.append(float(np.exp(-np.hypot(*(xy[j] - xy[i])))))
    adjacency = sp.csr_matrix((weights, (sources, targets)), shape=(NODES, NODES))
    adjacency.sort_indices()
    times = DAYS * ROWS_PER_DAY
    t = np.arange(times)
    day = t % ROWS_PER_DAY
    rush = np.exp(-((day - 96) / 12.0) ** 2) + 0.8 * np.exp(-((day - 210) / 15.0) ** 2)
    incoming = adjacency.T.tocsr()
    counts = np.maximum(np.asarray(incoming.sum(axis=1)).ravel(), 1e-12)
    congestion = np.zeros((times, NODES))
    for s in range(2, times - 1):
        spread = incoming @ congestion[s - 1] / counts
        shocks = (rng.uniform(size=NODES) < 0.002 + 0.01 * rush[s]) * rng.uniform(0.5, 1.5, size=NODES)
        congestion[s + 1] = 0.7 * congestion[s] + 0.25 * spread + shocks
    speed = 62.0 - 18.0 * rush[:, None] - 12.0 * congestion + rng.normal(0, 1.0, size=(times, NODES))
    return speed, adjacency


# ---- shared pieces ----

def lcg_rows(rows, width, seed, scale):
    out = np.empty((rows, width))
    state = seed
    for r in range(rows):
        for c in range(width):
            state = (state * 6364136223846793005 + 1442695040888963407) & MASK
            out[r, c] = ((state >> 11) * 2.0 ** -53 * 2.0 - 1.0) * scale
    return out


def standardize(target):
    mean = target.mean()
    scale = np.sqrt(((target - mean) ** 2).mean())
    scale = scale if scale >= 1e-6 else 1e-6
    return (target - mean) / scale, mean, scale


def row_normalize(a):
    a = a.tocsr().copy()
    sums = np.asarray(abs(a).sum(axis=1)).ravel()
    scale = np.where(sums > 0, sums, 1.0)
    a.data = a.data / np.repeat(scale, np.diff(a.indptr))
    return a


def ridge(features, targets, alpha, intercept=False):
    model = Ridge(alpha=alpha, fit_intercept=intercept).fit(features, targets)
    return model


# ---- DCRNN ----

class Dcrnn:
    K, HIDDEN, EPOCHS, START, END, RIDGE = 2, 8, 160, 1.0, 0.2, 1e-4

    def fit(self, target, adjacency):
        s, self.mean, self.scale = standardize(target)
        h, d = HORIZON, 2 * self.K + 2
        self.enc = lcg_rows(self.HIDDEN, d, 0x9e3779b97f4a7c15, 1 / np.sqrt(d))
        self.rec = lcg_rows(self.HIDDEN, self.HIDDEN, 0xbf58476d1ce4e5b9, 1 / np.sqrt(self.HIDDEN))
        self.fwd = row_normalize(adjacency)
        self.rev = row_normalize(self.fwd.T)
        ramp = np.arange(self.EPOCHS) / (self.EPOCHS - 1) * (self.END - self.START) + self.START
        rho = min(max(ramp.mean(), 0.0), 1.0)
        origins = len(s) - h
        states = np.empty((origins, NODES, self.HIDDEN))
        state = np.zeros((1, NODES, self.HIDDEN))
        for t in range(origins):
            state = self.step(state, self.features(s[t:t + 1]))
            states[t] = state[0]
        x, state = s[:origins], states
        f = self.features(x)
        self.weights = []
        for q in range(h):
            if q > 0:
                x = x * (1 - rho) + s[q:origins + q] * rho
                f = self.features(x)
                state = self.step(state, f)
            rows = np.concatenate([f, state], axis=2).reshape(-1, d + self.HIDDEN)
            self.weights.append(ridge(rows, s[q + 1:origins + q + 1].reshape(-1), max(self.RIDGE, 1e-8)).coef_)
        self.history = s
        return self

    def features(self, x):
        powers, p = [x], x
        for _ in range(self.K):
            p = (self.fwd @ p.T).T
            powers.append(p)
        p = x
        for _ in range(self.K):
            p = (self.rev @ p.T).T
            powers.append(p)
        powers.append(np.ones_like(x))
        return np.stack(powers, axis=2)

    def step(self, state, features):
        return np.tanh(state @ self.rec.T * 0.35 + features @ self.enc.T)

    def predict(self, steps):
        lo, hi = np.nanmin(self.history), np.nanmax(self.history)
        state = np.zeros((1, NODES, self.HIDDEN))
        for row in self.history:
            state = self.step(state, self.features(row[None]))
        x, out = self.history[-1][None], []
        for j in range(steps):
            f = self.features(x)
            rows = np.concatenate([f, state], axis=2)[0]
            scores = np.clip(rows @ self.weights[min(j, len(self.weights) - 1)], lo, hi)
            state = self.step(state, self.features(scores[None]))
            x = scores[None]
            out.append(scores * self.scale + self.mean)
        return np.array(out)


# ---- STAEformer and Graph WaveNet ----

class Windowed:
    LOOKBACK, RIDGE = 8, 1e-4

    def fit(self, target, adjacency):
        s, self.mean, self.scale = standardize(target)
        self.adjacency = row_normalize(adjacency)
        self.prepare()
        nb = (self.adjacency @ s.T).T
        windows = len(s) - self.LOOKBACK - HORIZON + 1
        own = np.lib.stride_tricks.sliding_window_view(s, self.LOOKBACK, axis=0)[:windows]
        near = np.lib.stride_tricks.sliding_window_view(nb, self.LOOKBACK, axis=0)[:windows]
        features = self.features(own, near).reshape(windows * NODES, -1)
        targets = np.stack([s[self.LOOKBACK + q:self.LOOKBACK + q + windows] for q in range(HORIZON)], axis=2)
        self.weights = ridge(features, targets.reshape(-1, HORIZON), max(self.RIDGE, 1e-8)).coef_
        self.history = s
        return self

    def predict(self, steps):
        # Step j reads readout r = min(j, horizon - 1) on the window ending j - r rows after the
        # fitted history: readout r was fitted r + 1 rows before its target.
        work, out = list(self.history[-self.LOOKBACK:]), []
        for j in range(steps):
            r = min(j, len(self.weights) - 1)
            window = np.array(work[j - r:j - r + self.LOOKBACK])
            own = window.T[None]
            near = (self.adjacency @ window.T)[None]
            scores = self.features(own, near)[0] @ self.weights[r]
            work.append(scores)
            out.append(scores * self.scale + self.mean)
        return np.array(out)


class Staeformer(Windowed):
    HEADS = 4

    def prepare(self):
        scale = 1 / np.sqrt(self.LOOKBACK)
        self.queries = lcg_rows(self.HEADS, self.LOOKBACK, 0x94d049bb133111eb, scale)
        self.keys = lcg_rows(self.HEADS, self.LOOKBACK, 0x2545f4914f6cdd1d, scale)

    @staticmethod
    def pool(series, query, key):
        score = np.tanh(query * series + key)
        e = np.exp(score - score.max(axis=-1, keepdims=True))
        return (e / np.maximum(e.sum(axis=-1, keepdims=True), 1e-12) * series).sum(axis=-1)

    def features(self, own, near):
        columns = [own[..., -1], near[..., -1], np.ones(own.shape[:2])]
        for i in range(self.HEADS):
            columns.append(self.pool(own, self.queries[i], self.keys[i]))
            columns.append((i / self.HEADS + 0.5) * self.pool(near, self.queries[i], self.keys[i]))
        return np.stack(columns, axis=2)


class GraphWaveNet(Windowed):
    DEPTH = 3

    def prepare(self):
        L = self.LOOKBACK
        self.taps = [L - min(L, 2 ** k) for k in range(self.DEPTH)]

    def features(self, own, near):
        columns = [own[..., -1], near[..., -1], np.ones(own.shape[:2])]
        for t in self.taps:
            p = max(t - 1, 0)
            change = own[..., t] - own[..., p]
            columns += [np.tanh(own[..., t] + near[..., t]) / (1 + np.exp(-change)), own[..., t], near[..., t], change]
        return np.stack(columns, axis=2)


# ---- propagation delay ----

class Delay:
    DELAY, RIDGE = 2, 1e-6

    def fit(self, target, adjacency):
        s, self.mean, self.scale = standardize(target)
        a = adjacency.tocsr()
        self.sources = np.repeat(np.arange(NODES), np.diff(a.indptr))
        self.targets = a.indices
        self.weights = a.data
        incoming = np.bincount(self.targets, np.abs(self.weights), minlength=NODES)
        self.divisor = np.where(incoming > 1e-12, incoming, 1.0)
        self.spread = sp.csr_matrix((self.weights, (self.targets, self.sources)), shape=(NODES, NODES))
        times = np.arange(self.DELAY - 1, len(s) - 1)
        signal = (self.spread @ s[np.maximum(times + 1 - self.DELAY, 0)].T).T / self.divisor
        features = np.column_stack([s[times].reshape(-1), signal.reshape(-1)])
        model = ridge(features, s[times + 1].reshape(-1), max(self.RIDGE, 1e-12), intercept=True)
        self.coefficients = np.array([model.intercept_, *model.coef_])
        self.history = s
        return self

    def predict(self, steps):
        work, out = list(self.history), []
        c0, c1, c2 = self.coefficients
        for _ in range(steps):
            t = len(work) - 1
            signal = self.spread @ work[max(t + 1 - self.DELAY, 0)] / self.divisor
            scores = c0 + c1 * work[t] + c2 * signal
            work.append(scores)
            value = scores * self.scale + self.mean
            scaled = value * 1e12
            out.append(np.sign(scaled) * np.floor(np.abs(scaled) + 0.5) / 1e12)
        return np.array(out)


PEERS = {"dcrnn": Dcrnn, "staeformer": Staeformer, "graph_wavenet": GraphWaveNet, "delay": Delay}


def vantrel_runs(binary, folder, threads):
    out = subprocess.run([binary, "fit", folder, str(threads), "3"], check=True, capture_output=True, text=True).stdout
    return {row["model"]: row for row in map(json.loads, out.strip().splitlines())}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--backtest-nodes", type=int, default=20000)
    args = parser.parse_args()

    speed, adjacency = road_panel()
    train, holdout = speed[:-HORIZON], speed[-HORIZON:]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "meta.txt"), "w") as meta:
            meta.write(f"{NODES} {len(train)} {HORIZON}\n")
        np.ascontiguousarray(train, dtype=np.float64).tofile(os.path.join(folder, "target.bin"))
        adjacency.indptr.astype(np.uint64).tofile(os.path.join(folder, "indptr.bin"))
        adjacency.indices.astype(np.uint64).tofile(os.path.join(folder, "indices.bin"))
        adjacency.data.astype(np.float64).tofile(os.path.join(folder, "data.bin"))
        every = vantrel_runs(args.binary, folder, 0)
        one = vantrel_runs(args.binary, folder, 1)
        forecasts = {m: np.fromfile(os.path.join(folder, f"forecast_{m}.bin")).reshape(HORIZON, NODES) for m in PEERS}

    def errors(forecast):
        d = forecast - holdout
        return np.abs(d).mean(), np.sqrt((d ** 2).mean())

    print(f"panel: {NODES} nodes, {len(speed)} rows of 5 minutes, {adjacency.nnz} directed edges, horizon {HORIZON}")
    print(f"{'model':14} {'vantrel all':>12} {'vantrel 1':>10} {'peer':>9} {'all/peer':>9} {'1/peer':>7} "
          f"{'max rel diff':>13} {'MAE':>7} {'RMSE':>7}")
    for name, peer_class in PEERS.items():
        best = float("inf")
        for _ in range(3):
            t0 = time.perf_counter()
            peer = peer_class().fit(train, adjacency)
            best = min(best, time.perf_counter() - t0)
        peer_forecast = peer.predict(HORIZON)
        ours = forecasts[name]
        diff = np.max(np.abs(ours - peer_forecast) / np.maximum(np.abs(peer_forecast), 1e-12))
        mae, rmse = errors(ours)
        print(f"{name:14} {every[name]['fit_s']:11.3f}s {one[name]['fit_s']:9.3f}s {best:8.3f}s "
              f"{every[name]['fit_s'] / best:9.2f} {one[name]['fit_s'] / best:7.2f} {diff:13.2e} {mae:7.3f} {rmse:7.3f}")
    last = np.repeat(train[-1:], HORIZON, axis=0)
    seasonal = speed[-HORIZON - ROWS_PER_DAY:-ROWS_PER_DAY]
    for name, forecast in (("last value", last), ("seasonal naive", seasonal)):
        mae, rmse = errors(forecast)
        print(f"{name:14} {'':>12} {'':>10} {'':>9} {'':>9} {'':>7} {'':>13} {mae:7.3f} {rmse:7.3f}")

    out = subprocess.run([args.binary, "backtest", str(args.backtest_nodes), "60", "12", "48"], check=True,
                         capture_output=True, text=True).stdout
    row = json.loads(out)
    print(f"DCRNN backtest on {row['nodes']} nodes x {row['times']} rows: {row['backtest_s']:.2f}s, "
          f"peak resident memory {row['peak_rss_mb']:.1f} MB (target: under 100 MB)")


if __name__ == "__main__":
    main()
