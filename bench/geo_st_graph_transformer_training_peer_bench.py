"""The graph transformer's training steps beside a torch transcription of the same network, and the
default fit of the README's ring.

vantrel's side is the C++ benchmark binary (built with the tests and the benchmarks), which also
writes the parameters, the data, the graph and the losses and gradients of its own steps. The peer
is the same network written in torch (float64, CPU) over one flat parameter vector laid out as
vantrel lays it out, vectorised over nodes, heads and (for the long-short fusion profile) the
windows of a batch, trained by torch.optim.Adam with weight_decay. Two sizes: the benchmark's (207
nodes on a road-like graph, horizon 12) and the README's (8 sensors on a ring, horizon 3); the
defaults otherwise (lookback 12, hidden 16, 4 heads, graph order 2, 4 experts, periodicity 24,
recent window 12), the long-short fusion profile with lookback 192 (its lookback must exceed a week
of hourly patches).

The supervised step is a fit's unit of work: one origin's forward pass, loss, backward pass and Adam
step; for the graphon profile also the held-out environment's step of the same origin; for the
long-short fusion profile a batch of 32 origins with cached frozen encodings, the frozen blocks'
gradients zeroed and the norm clipped at 3. Times are best of --repeats (after one untimed step),
on all threads and on one; ratio = vantrel / torch (targets: at most 1.0 on all threads, 1.5 on
one; "best" sets vantrel on all threads beside torch on the faster of its two settings, since
torch's thread pool can lose much of its speed on a loaded machine; its OpenMP threads wait
passively unless OMP_WAIT_POLICY says otherwise). The pretraining window:
masked-patch pretraining of one window of 192 hourly patches (the long-short fusion profile's
lookback) at both sizes, timed the same way from the fresh parameters, with the window's peak
memory beside its tape allowance.

The check: torch computes the loss and the gradient of the same step at vantrel's parameters,
drawing vantrel's own dropout masks and graphon noise (the counter-based draws of the engine),
and prints the relative difference of the losses and the largest difference of the gradient
entries over the largest gradient entry; both should be near 1e-12 in float64, which shows that
the two sides compute the same thing. (While timing, torch draws its own masks and noise.)

The README's ring (8 sensors, 600 steps, the last 3 held out, horizon 3) is fitted with the
default options (80 epochs, on the CPU, all threads) for every profile: the fit's wall time
(target: under a minute each on 8 cores) and the forecast's mean absolute error over the held-out
steps. --epochs N fits N epochs instead and scales the time to 80 epochs (an estimate).

    bash bench/setup.sh
    cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=ON \\
        -DVANTREL_BUILD_CPP_TESTS=OFF -DVANTREL_BUILD_MODULE=OFF -DVANTREL_BUILD_BENCH=ON
    cmake --build build/dev --target geo_st_graph_transformer_training_bench
    build/bench-venv/bin/python bench/geo_st_graph_transformer_training_peer_bench.py \\
        --binary build/dev/bench/geo_st_graph_transformer_training_bench

Quick runs: --epochs 1 (the ring fits), --only readme (skip the 207-node size), --nodes 50 (a
smaller benchmark size), --skip-steps, --skip-pretrain, --skip-ring, --check-only (no timing),
--lsttn-batch N. --peer-only heterogeneous_moe,long_short_fusion times only torch for these
profiles at the benchmark's size: the scalar tape these profiles were trained on needed about 13
GiB for one mixture-of-experts step and about 5 GiB for each long-short fusion window of a batch
at 207 nodes.
"""

import argparse
import json
import math
import os
import subprocess
import tempfile
import time

import numpy as np

# torch's OpenMP threads wait for work passively unless the caller chose otherwise: on a shared
# machine, threads that spin while others hold the cores slowed a small step on 8 threads more
# than a hundredfold (650 ms against 2.5 ms on one thread, 6 ms waiting passively).
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
import torch  # noqa: E402  (after the OpenMP setting, which the runtime reads when it loads)

PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]
U64 = np.uint64
F = torch.nn.functional

# ---- the engine's counter-based draws, reproduced for the check ----------------------------------


def dropout_keep(seed, element, p):
    """True where the engine keeps a value: its hash of (seed, element) mod 10000 is not below 10000 p."""
    with np.errstate(over="ignore"):
        h = np.asarray(seed, U64) ^ (np.asarray(element, U64) * U64(0x9E3779B97F4A7C15))
        h = h ^ (h << U64(13))
        h = h ^ (h >> U64(7))
        h = h ^ (h << U64(17))
    return h % U64(10000) >= U64(round(10000 * p))


def graphon_noise(experts, nodes, hidden, steps):
    """The logistic noise of every (expert, node, other node, unit) at this step count."""
    x = np.arange(experts, dtype=U64)[:, None, None, None]
    node = np.arange(nodes, dtype=U64)[None, :, None, None]
    other = np.arange(nodes, dtype=U64)[None, None, :, None]
    unit = np.arange(hidden, dtype=U64)[None, None, None, :]
    with np.errstate(over="ignore"):
        s0 = (x * U64(0x9E3779B97F4A7C15)) ^ U64(steps)
        s1 = (other * U64(0x94D049BB133111EB)) ^ s0
        v = s1 ^ (unit * U64(0xD6E8FD506A6A5A93)) ^ (node * U64(0xBF58476D1CE4E5B9))
        z = (v ^ (v >> U64(30))) * U64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> U64(27))) * U64(0x94D049BB133111EB)
        bits = (z ^ (z >> U64(31))) >> U64(11)
    u = (bits.astype(np.float64) + 0.5) * 2.0 ** -53
    u = np.where(u < 1.0, u, np.nextafter(1.0, 0.0))
    return torch.from_numpy(np.log(u / (1.0 - u)))


def mask_of(steps, patches):
    """The masked and visible patches of a pretraining window at this step count."""
    order = list(range(patches))
    x = steps ^ 0x9E3779B97F4A7C15
    mask64 = (1 << 64) - 1
    for k in range(patches - 1, 0, -1):
        x ^= (x << 13) & mask64
        x ^= x >> 7
        x ^= (x << 17) & mask64
        j = x % (k + 1)
        order[k], order[j] = order[j], order[k]
    hidden = min((3 * patches + 3) // 4, patches - 1)
    return sorted(order[:hidden]), sorted(order[hidden:])


class Draws:
    """Dropout and graphon noise: the engine's own draws (exact, for the check) or torch's."""

    def __init__(self, exact):
        self.exact = exact

    def dropout(self, x, p, sites):
        """sites() gives the seed and element arrays, broadcastable to x, of the engine's draws."""
        if not self.exact:
            return F.dropout(x, p, True)
        seed, element = sites()
        keep = torch.from_numpy(np.broadcast_to(dropout_keep(seed, element, p), x.shape).copy())
        return torch.where(keep, x * (1.0 / (1.0 - p)), torch.zeros((), dtype=x.dtype))

    def logistic(self, shape, exact_noise):
        if self.exact:
            return exact_noise()
        u = torch.rand(shape, dtype=torch.float64)
        return torch.log(u / (1.0 - u))


class Flat:
    """Views of the flat parameter vector."""

    def __init__(self, theta, e, hidden):
        self.theta, self.e, self.h = theta, e, hidden

    def block(self, start, *shape):
        return self.theta[start:start + math.prod(shape)].view(*shape)

    def affine(self, start, x, inputs, outputs):
        """Input-major weights (inputs x outputs), then the biases."""
        return x @ self.block(start, inputs, outputs) + self.block(start + inputs * outputs, outputs)

    def rows(self, start, x, count):
        """Output-major rows of h weights followed by their bias."""
        m = self.block(start, count, self.h + 1)
        return x @ m[:, :self.h].T + m[:, self.h]


class Neighbours:
    """A graph as padded neighbour lists: row i's columns and weights, zero weights past its end.
    Propagation gathers the listed rows, so its cost follows the edges, not nodes squared."""

    def __init__(self, indptr, indices, weights):
        nodes = len(indptr) - 1
        width = max(1, int(np.diff(indptr).max(initial=0)))
        self.columns = np.zeros((nodes, width), dtype=np.int64)
        self.valid = np.zeros((nodes, width), dtype=bool)
        self.weights = np.zeros((nodes, width))
        for i in range(nodes):
            count = indptr[i + 1] - indptr[i]
            self.columns[i, :count] = indices[indptr[i]:indptr[i + 1]]
            self.valid[i, :count] = True
            self.weights[i, :count] = weights[indptr[i]:indptr[i + 1]]
        self.columns, self.valid = torch.from_numpy(self.columns), torch.from_numpy(self.valid)
        self.weights = torch.from_numpy(self.weights)

    def apply(self, v, weights=None):
        """out[..., i, :] = sum over row i of weight * v[..., column, :]; v [..., nodes, width]."""
        w = self.weights if weights is None else weights
        out = w[:, 0, None] * v[..., self.columns[:, 0], :]
        for k in range(1, self.columns.shape[1]):
            out = out + w[:, k, None] * v[..., self.columns[:, k], :]
        return out


def read_graph(folder, name):
    indptr = np.fromfile(os.path.join(folder, name + "_indptr.bin"), dtype=np.uint64).astype(np.int64)
    indices = np.fromfile(os.path.join(folder, name + "_indices.bin"), dtype=np.uint64).astype(np.int64)
    return indptr, indices, np.fromfile(os.path.join(folder, name + "_data.bin"))


# ---- the supervised steps ---------------------------------------------------------------------


class Supervised:
    """One problem written by the C++ benchmark's supervised mode, and its step in torch."""

    def __init__(self, folder):
        m = json.load(open(os.path.join(folder, "meta.json")))
        self.meta = m
        self.profile = m["profile"]
        self.n, self.h, self.heads, self.H = m["nodes"], m["hidden"], m["heads"], m["horizon"]
        self.T, self.E, self.order = m["lookback"], m["experts"], m["graph_order"]
        self.steps, self.scale, self.batch = m["steps"], m["target_scale"], m["batch"]
        assert self.h % self.heads == 0, "the transcription splits the hidden units into equal heads"
        self.e = [int(v) for v in open(os.path.join(folder, "layout.txt")).read().split()]
        self.params = torch.from_numpy(np.fromfile(os.path.join(folder, "params.bin")))
        n = self.n
        history = np.fromfile(os.path.join(folder, "history.bin")).reshape(m["rows"], n)
        self.history = torch.from_numpy(history)
        indptr, indices, weights = read_graph(folder, "graph")
        self.graph = Neighbours(indptr, indices, weights)
        self.reverse = Neighbours(*read_graph(folder, "reverse"))
        self.hop = torch.from_numpy(np.fromfile(os.path.join(folder, "hop.bin"), dtype=np.uint64).astype(np.int64)
                                    .reshape(n, n))
        # The degree features and the rows of the degree embeddings.
        out_degree = np.diff(indptr)
        in_degree = np.bincount(indices, minlength=n)
        self.degrees = torch.from_numpy(np.stack([in_degree, out_degree], 1) / max(1, n))
        self.degree_rows = (torch.from_numpy(np.minimum(in_degree, n)), torch.from_numpy(np.minimum(out_degree, n)))
        # The adaptive supports' lists: each row's columns, then the node itself unless listed.
        looped_indptr, looped_indices = [0], []
        for i in range(n):
            row = list(indices[indptr[i]:indptr[i + 1]])
            looped_indices += row + ([] if i in row else [i])
            looped_indptr.append(len(looped_indices))
        self.looped = Neighbours(np.array(looped_indptr), np.array(looped_indices, dtype=np.int64),
                                 np.zeros(len(looped_indices)))
        self.origins = [m["first_origin"] + b for b in range(self.batch)]
        origin = self.origins[0]
        self.window = self.history[origin:origin + self.T]
        last = self.history[origin + self.T - 1]
        self.targets = self.history[origin + self.T:origin + self.T + self.H] - last  # [H, n]
        if self.profile == "long_short_fusion":
            patches = m["patches"]
            encoding = np.fromfile(os.path.join(folder, "encoding.bin"), dtype=np.float32)
            self.encoding = torch.from_numpy(encoding.reshape(self.batch, patches, n, self.h).astype(np.float64))
        self.frozen = [(self.e[0], self.e[8]), (self.e[31], self.e[45])]
        # The short and the long period of the features: both the periodicity on a frame that is
        # not weekly (the only kind the benchmark writes).
        self.periods = (m["periodicity"], m["periodicity"])

    # -- common steps

    def embed(self, p):
        """The input embedding of every window row and node: [T, n, h]."""
        e, h, T = self.e, self.h, self.T
        x = self.window
        diffusion = self.graph.apply(x[..., None])[..., 0]
        position = torch.arange(1, T + 1, dtype=torch.float64) / T
        step = torch.arange(1, T + 1, dtype=torch.float64) + self.origins[0]
        short, long = (torch.sin(6.283185307179586 * step / period)[:, None, None] for period in self.periods)
        unit = torch.sin(p.block(e[1], h)[None, :] * position[:, None] + p.block(e[2], h))  # [T, h]
        w = p.block(e[0], 7, h)
        a = (p.block(e[0] + 7 * h, h) + x[..., None] * w[0] + diffusion[..., None] * w[1] + (unit * w[2])[:, None, :]
             + short * w[3] + long * w[4] + self.degrees[:, 0, None] * w[5]
             + self.degrees[:, 1, None] * w[6] + p.block(e[3], self.n + 1, h)[self.degree_rows[0]]
             + p.block(e[4], self.n + 1, h)[self.degree_rows[1]])
        return torch.tanh(a)

    def heads_of(self, x):
        return x.reshape(*x.shape[:-1], self.heads, self.h // self.heads)

    def temporal_attention(self, p, embedded):
        """Every node's last row queries its own rows: [n, h]."""
        e, h = self.e, self.h
        q = self.heads_of(p.affine(e[5], embedded[-1], h, h))
        k = self.heads_of(p.affine(e[6], embedded, h, h))
        v = self.heads_of(p.affine(e[7], embedded, h, h))
        weights = torch.softmax(torch.einsum("naw,tnaw->nat", q, k), -1)
        return torch.einsum("nat,tnaw->naw", weights, v).reshape(self.n, h)

    def hop_bias(self, p):
        return p.theta[self.e[11] + self.hop]

    def spatial_attention(self, p, x, bias, slot=0):
        """Every node queries every node of its row, scores biased by hop distance: x [..., n, h]."""
        e, h = self.e, self.h
        q = self.heads_of(p.affine(e[8] + slot, x, h, h))
        k = self.heads_of(p.affine(e[9] + slot, x, h, h))
        v = self.heads_of(p.affine(e[10] + slot, x, h, h))
        weights = torch.softmax(torch.einsum("...iaw,...jaw->...aij", q, k) + bias, -1)
        return torch.einsum("...aij,...jaw->...iaw", weights, v).reshape(x.shape)

    def direct_head(self, p, z):
        return p.rows(self.e[30], z, self.H)

    # -- the profiles

    def gated_graph_temporal(self, p, draws, held_out):
        e, h = self.e, self.h
        t = self.temporal_attention(p, self.embed(p))
        g = p.affine(e[10], self.graph.apply(t), h, h)
        reset = torch.sigmoid(t + p.block(e[16] + 1, h) * g)
        update = torch.sigmoid(g + p.block(e[16] + h + 1, h))
        candidate = torch.tanh(t + reset * g)
        return self.direct_head(p, update * t + (1.0 - update) * candidate), 0.0

    def efficient_high_order(self, p, draws, held_out):
        e, h, n, T = self.e, self.h, self.n, self.T

        def unit(x):
            return x / torch.sqrt(1e-12 + (x * x).sum(-1, keepdim=True))

        embedded = self.embed(p)
        q = unit(self.heads_of(p.affine(e[5], embedded[-1], h, h)))
        k = unit(self.heads_of(p.affine(e[6], embedded, h, h)))
        v = self.heads_of(p.affine(e[7], embedded, h, h))
        numerator = T * v[-1] + torch.einsum("naw,nawc->nac", q, torch.einsum("tnaw,tnac->nawc", k, v))
        temporal = (numerator / ((q * k.sum(0)).sum(-1) + T)[..., None]).reshape(n, h)
        x = y = z = embedded[-1]
        for r in range(self.order):
            u = x + temporal
            q = unit(self.heads_of(p.affine(e[5], u, h, h)))
            k = unit(self.heads_of(p.affine(e[6], u, h, h)))
            v = self.heads_of(p.affine(e[7], u, h, h))
            numerator = n * v + torch.einsum("naw,awc->nac", q, torch.einsum("naw,nac->awc", k, v))
            attended = (numerator / ((q * k.sum(0)).sum(-1) + n)[..., None]).reshape(n, h)
            weight = 1.0 if r == 0 else 0.01 if r == 1 else 0.001
            z = z + weight * (attended * p.affine(e[19] + r * h * (h + 1), y, h, h))
            y = attended
            x = self.graph.apply(x)
        return self.direct_head(p, z), 0.0

    def heterogeneous_moe(self, p, draws, held_out):
        e, h, n, T, E, H = self.e, self.h, self.n, self.T, self.E, self.H
        causal = torch.ones(T, T, dtype=torch.bool).tril()
        bias = self.hop_bias(p)
        x = self.embed(p)
        for s in range(3):
            slot = s * h * (h + 1)
            q = self.heads_of(p.affine(e[5] + slot, x, h, h))
            k = self.heads_of(p.affine(e[6] + slot, x, h, h))
            v = self.heads_of(p.affine(e[7] + slot, x, h, h))
            scores = torch.einsum("tnaw,rnaw->natr", q, k).masked_fill(~causal, -math.inf)
            temporal = torch.einsum("natr,rnaw->tnaw", torch.softmax(scores, -1), v).reshape(T, n, h)
            spatial = self.spatial_attention(p, temporal, bias, slot)
            x = temporal + spatial
        ts, ss = temporal[-1], spatial[-1]
        rt = torch.softmax(p.rows(e[12], ts, E), -1)
        rs = torch.softmax(p.rows(e[13], ss, E), -1)
        to = p.rows(e[15], ts, E * H).view(n, E, H)
        so = p.rows(e[14], ss, E * H).view(n, E, H)
        predictions = 0.5 * ((rt[..., None] * to).sum(1) + (rs[..., None] * so).sum(1))
        mean = (rt.sum(0) + rs.sum(0)) / (2 * n)
        return predictions, 0.01 * E * (mean * mean).sum()

    def spatial_shift_graphon_moe(self, p, draws, held_out):
        e, h, n, E, H = self.e, self.h, self.n, self.E, self.H
        temporal = self.temporal_attention(p, self.embed(p))
        spatial = self.spatial_attention(p, temporal, self.hop_bias(p))
        c = p.block(e[28], E, n)
        noise = draws.logistic((E, n, n, h), lambda: graphon_noise(E, n, h, self.steps))
        logit = (c[:, :, None] * c[:, None, :])[..., None] + p.block(e[29], E, h)[:, None, None, :] \
            + temporal[None, :, None, :] + noise
        messages = torch.einsum("xijh,jh->xih", torch.sigmoid(2.0 * logit), spatial)
        if held_out is not None:
            messages = messages.detach()
        inputs = temporal[None] + messages  # [E, n, h]
        router = p.block(e[12], E, h + 1)
        logits = torch.einsum("xih,xh->ix", inputs, router[:, :h]) + router[:, h]
        if held_out is not None:
            shift = torch.zeros(E, dtype=torch.float64)
            shift[held_out] = -30.0
            logits = logits + shift
        gate = torch.softmax(logits, -1)
        heads = p.block(e[15], E, H, h + 1)
        forecasts = torch.einsum("xih,xkh->ixk", inputs, heads[..., :h]) + heads[..., h]
        return (gate[..., None] * forecasts).sum(1), 0.0

    def loss(self, p, draws, held_out=None):
        if self.profile == "long_short_fusion":
            return self.long_short_fusion_loss(p, draws)
        predictions, extra = getattr(self, self.profile)(p, draws, held_out)
        return ((predictions - self.targets.T) ** 2).sum() / (self.n * self.H) + extra

    # -- the long-short fusion profile, a batch of windows

    def adaptive(self, p, rows, columns):
        """The weights of the self-looped lists: a softmax of max(0, E_row[i] . E_col[j]) over row i."""
        looped = self.looped
        logits = torch.relu((p.block(rows, self.n, 10)[:, None, :] * p.block(columns, self.n, 10)[looped.columns])
                            .sum(-1))
        return torch.softmax(logits.masked_fill(~looped.valid, -math.inf), -1)

    def convolution_inputs(self, v, adaptive):
        """v, its two steps along each support: [..., n, 7h]."""
        parts = [v]
        for support, weights in ((self.graph, None), (self.reverse, None), (self.looped, adaptive)):
            once = support.apply(v, weights)
            parts += [once, support.apply(once, weights)]
        return torch.cat(parts, -1)

    def long_short_fusion_loss(self, p, draws):
        e, h, n, H, B = self.e, self.h, self.n, self.H, self.batch
        steps = self.steps
        encoding = self.encoding  # [B, K, n, h]
        patches = encoding.shape[1]
        nodes = np.arange(n, dtype=U64)[:, None]
        units = np.arange(h, dtype=U64)[None, :]
        # Periodic views: the states one short and one long period before the end (patches of one
        # row here), through the graph convolution of their slot; a lag past the first patch is
        # left out.
        periodic = []
        for lag in self.periods:
            if lag >= patches:
                continue
            q = len(periodic)
            adaptive = self.adaptive(p, e[20 + 2 * q], e[21 + 2 * q])
            inputs = self.convolution_inputs(encoding[:, patches - 1 - lag], adaptive)
            out = p.affine(e[26] + q * (7 * h * h + h), inputs, 7 * h, h)
            periodic.append(draws.dropout(out, 0.3, lambda q=q: (U64((q << 40) ^ steps), units + nodes * U64(h))))
        while len(periodic) < 2:
            periodic.append(torch.zeros(B, n, h, dtype=torch.float64))
        # The long trend: four convolutions of stride 2 and dilation 1, 2, 4, 8 (taps at 2j - d, 2j
        # and 2j + d, zero outside) with GELU, each followed by a max-pool of window 3 and stride 2
        # centred the same way. (torch's own conv1d takes a slow path in float64 with a dilation.)
        x = encoding.transpose(1, 2).reshape(B * n, patches, h)
        for s in range(4):
            d, m = 1 << s, x.shape[1]
            outputs = m - m // 2
            padded = F.pad(x, (0, 0, d, d))
            taps = torch.cat([padded[:, k * d:k * d + 2 * outputs - 1:2] for k in range(3)], -1)
            slot = e[17] + s * (3 * h * h + h)
            y = F.gelu(p.affine(slot, taps, 3 * h, h), approximate="tanh")
            pooled = outputs - outputs // 2
            padded = F.pad(y, (0, 0, 1, 1), value=-math.inf)
            x = torch.maximum(torch.maximum(padded[:, 0:2 * pooled - 1:2], padded[:, 1:2 * pooled:2]),
                              padded[:, 2:2 * pooled + 1:2])
        trend = x[:, -1].reshape(B, n, h)
        # The short view: eight causal gated layers over the recent rows with graph convolutions.
        block = e[18]
        recent = min(self.T, self.meta["recent_window"])
        first = self.T - recent
        positions = max(13, recent + 1)
        period = self.meta["periodicity"]
        origins = torch.tensor(self.origins, dtype=torch.int64)
        rows = origins[:, None] + first + torch.arange(recent)  # [B, recent]
        values = self.history[rows]  # [B, recent, n]
        phase = ((rows % period).to(torch.float64) / period)[..., None].expand(B, recent, n)
        x = torch.cat([torch.zeros(B, positions - recent, n, h, dtype=torch.float64),
                       p.affine(block, torch.stack([values, phase], -1), 2, h)], 1)
        adaptive = self.adaptive(p, e[24], e[25])
        skip = torch.zeros(B, positions, n, h, dtype=torch.float64)
        for layer in range(8):
            d = 1 if layer % 2 == 0 else 2
            base = block + 3 * h + layer * (12 * h * h + 6 * h)
            early, late = x[:, :-d], x[:, d:]
            wf = p.block(base, 2, h, h)
            wg = p.block(base + 2 * h * h, 2, h, h)
            filt = early @ wf[0] + late @ wf[1] + p.block(base + 4 * h * h, h)
            gate = early @ wg[0] + late @ wg[1] + p.block(base + 4 * h * h + h, h)
            gated = torch.tanh(filt) * torch.sigmoid(gate)
            skip = skip[:, d:] + p.affine(base + 11 * h * h + 3 * h, gated, h, h)
            convolved = p.affine(base + 4 * h * h + 2 * h, self.convolution_inputs(gated, adaptive), 7 * h, h)
            outputs = convolved.shape[1]

            def sites(layer=layer, outputs=outputs):
                cells = np.arange(outputs, dtype=U64)[:, None, None] * U64(n) + nodes[None]
                return U64((layer << 48) ^ steps), units[None] + cells * U64(h)

            y = draws.dropout(convolved, 0.3, sites) + late
            mean = y.mean((1, 2), keepdim=True)
            variance = ((y - mean) ** 2).mean((1, 2), keepdim=True)
            x = (y - mean) / torch.sqrt(variance + 1e-5) * p.block(base + 12 * h * h + 4 * h, h) \
                + p.block(base + 12 * h * h + 5 * h, h)
        first_out = p.affine(block + 96 * h * h + 51 * h, torch.relu(skip[:, -1]), h, h)
        short = p.affine(block + 97 * h * h + 52 * h, torch.relu(first_out), h, h)
        # The fusion and the direct head.
        a = e[27]
        joined = torch.relu(p.affine(a, torch.cat([trend] + periodic, -1), 3 * h, h))
        second = p.affine(a + 3 * h * h + h, joined, h, h)
        z = torch.relu(p.affine(a + 4 * h * h + 2 * h, torch.cat([short, second], -1), 2 * h, h))
        predictions = self.direct_head(p, z)  # [B, n, H]
        targets = self.history[origins[:, None] + self.T + torch.arange(H)].transpose(1, 2)  # [B, n, H]
        errors = torch.sqrt((self.scale * (predictions - targets)) ** 2 + 1e-12)
        return (errors.sum((1, 2)) / (n * H)).mean()

    # -- training

    def gradient(self, held_out=None):
        theta = self.params.clone().requires_grad_(True)
        loss = self.loss(Flat(theta, self.e, self.h), Draws(True), held_out)
        loss.backward()
        return loss.item(), theta.grad.numpy()

    def trainer(self):
        """The fit's unit of work as torch runs it, from vantrel's parameters."""
        lr, wd = self.meta["learning_rate"], self.meta["weight_decay"]
        theta = self.params.clone().requires_grad_(True)
        lsttn = self.profile == "long_short_fusion"
        graphon = self.profile == "spatial_shift_graphon_moe"
        optimizer = torch.optim.Adam([theta], lr=lr * 0.5 if graphon else lr, weight_decay=wd)
        p = Flat(theta, self.e, self.h)
        draws = Draws(False)

        def one(held_out=None):
            optimizer.zero_grad()
            self.loss(p, draws, held_out).backward()
            if lsttn:
                for start, end in self.frozen:
                    theta.grad[start:end] = 0.0
                torch.nn.utils.clip_grad_norm_([theta], 3.0)
            optimizer.step()

        def unit():
            one()
            if graphon:
                one(self.meta["environment"])

        return unit


# ---- masked-patch pretraining -----------------------------------------------------------------

ATTENTION_SALT = U64(0x6A09E667F3BCC909)
FEED_FORWARD_SALT = U64(0xA5A5A5A5A5A5A5A5)


class Pretraining:
    """The masked-subseries transformer over one flat parameter vector, every node one sequence."""

    def __init__(self, theta, e, hidden, heads, patch, positions, draws, steps):
        self.p = Flat(theta, e, hidden)
        self.theta, self.e, self.h, self.heads, self.patch = theta, e, hidden, heads, patch
        self.positions, self.draws, self.steps = positions, draws, steps

    def norm(self, offset, x):
        h = self.h
        mean = x.mean(-1, keepdim=True)
        var = ((x - mean) ** 2).mean(-1, keepdim=True)
        return (x - mean) / torch.sqrt(var + 1e-5) * self.theta[offset:offset + h] + self.theta[offset + h:offset + 2 * h]

    def layer(self, x, q, k, v, o, ff, norms, seed):
        """seed: the layer's seed of every node, [nodes] uint64."""
        h, heads, p = self.h, self.heads, self.p
        nodes, tokens = x.shape[0], x.shape[1]
        width = h // heads
        positions = np.arange(tokens, dtype=U64)[:, None] * U64(h) + np.arange(h, dtype=U64)[None, :]
        node_seed = seed[:, None, None]

        def split(t):
            return t.view(nodes, tokens, heads, width)

        scores = torch.einsum("nqaw,nkaw->naqk", split(p.affine(q, x, h, h)), split(p.affine(k, x, h, h)))
        weights = torch.softmax((1.0 / math.sqrt(width)) * scores, -1)

        def attention_sites():
            qk = np.arange(tokens, dtype=U64)[:, None] * U64(tokens) + np.arange(tokens, dtype=U64)[None, :]
            element = (qk[None] * U64(heads) + np.arange(heads, dtype=U64)[:, None, None])[None]
            return (seed ^ ATTENTION_SALT)[:, None, None, None], element

        weights = self.draws.dropout(weights, 0.1, attention_sites)
        context = torch.einsum("naqk,nkaw->nqaw", weights, split(p.affine(v, x, h, h))).reshape(nodes, tokens, h)
        attended = self.draws.dropout(p.affine(o, context, h, h), 0.1, lambda: (node_seed, positions[None]))
        y = self.norm(norms, x + attended)
        fed = p.affine(ff + 4 * h * (h + 1), torch.relu(p.affine(ff, y, h, 4 * h)), 4 * h, h)
        fed = self.draws.dropout(fed, 0.1, lambda: (node_seed ^ FEED_FORWARD_SALT, positions[None]))
        return self.norm(norms + 2 * h, y + fed)

    def reconstruct(self, window, visible, masked):
        """window: [rows, nodes]; returns [nodes, masked, patch]."""
        e, h, p, steps = self.e, self.h, self.patch, U64(self.steps)
        nodes = window.shape[1]
        node = np.arange(nodes, dtype=U64)
        patches = window.T.reshape(nodes, -1, p)
        pos = self.theta[e[32]:e[33]].view(self.positions, h)
        vis = torch.tensor(visible)
        vis_elements = np.asarray(visible, dtype=U64)[:, None] * U64(h) + np.arange(h, dtype=U64)[None, :]
        gain = math.sqrt(h)
        tokens = (self.p.affine(e[34], patches[:, vis, :], p, h) + pos[vis % self.positions]) * gain
        x = self.draws.dropout(tokens, 0.1, lambda: ((node ^ steps)[:, None, None], vis_elements[None]))
        s = h * (h + 1)
        for layer in range(4):
            seed = (node << U64(16)) ^ steps ^ U64(layer)
            x = self.layer(x, e[5] + layer * s, e[6] + layer * s, e[7] + layer * s, e[37] + layer * s,
                           e[35] + layer * h * (8 * h + 5), e[36] + layer * 4 * h, seed)
        encoded = self.p.affine(e[38], x, h, h) * gain
        mk = torch.tensor(masked)
        mask_elements = np.asarray(masked, dtype=U64)[:, None] * U64(h) + np.arange(h, dtype=U64)[None, :]
        placed = (self.theta[e[31]:e[32]] + pos[mk % self.positions]).expand(nodes, -1, -1)
        mask_tokens = self.draws.dropout(
            placed, 0.1, lambda: (((node << U64(32)) ^ steps)[:, None, None], mask_elements[None])) * gain
        inputs = torch.cat([encoded, mask_tokens], 1)
        z = self.layer(inputs, e[39], e[40], e[41], e[42], e[43], e[44], (node << U64(48)) ^ steps)[:, len(visible):, :]
        head = self.theta[e[33]:e[33] + p * h].view(p, h)
        bias = self.theta[e[33] + p * h:e[33] + p * h + p]
        return z @ head.T + bias


def pretraining_loss(theta, e, meta, window, steps, draws, scale):
    nodes, hidden, heads, patches = meta
    masked, visible = mask_of(steps, patches)
    net = Pretraining(theta, e, hidden, heads, 1, patches, draws, steps)
    out = net.reconstruct(window, visible, masked)[..., 0]  # [nodes, masked]
    target = window[torch.tensor(masked)].T
    return torch.sqrt((scale * (out - target)) ** 2 + 1e-12).sum() / target.numel()


def torch_pretraining(folder, windows, repeats):
    nodes, hidden, heads, patches, _, days, lr, wd = open(os.path.join(folder, "meta.txt")).read().split()
    nodes, hidden, heads, patches, days = int(nodes), int(hidden), int(heads), int(patches), int(days)
    lr, wd = float(lr), float(wd)
    meta = (nodes, hidden, heads, patches)
    e = [int(v) for v in open(os.path.join(folder, "layout.txt")).read().split()]
    history = torch.from_numpy(np.fromfile(os.path.join(folder, "history.bin")).reshape(days * patches, nodes))

    def window_of(w):
        return history[(w % days) * patches:(w % days + 1) * patches]

    def train(count, timed):
        theta = torch.from_numpy(np.fromfile(os.path.join(folder, "params.bin"))).requires_grad_(True)
        optimizer = torch.optim.Adam([theta], lr=lr, weight_decay=wd)
        losses, best = [], 1e300
        for w in range(count + (1 if timed else 0)):
            t0 = time.perf_counter()
            optimizer.zero_grad()
            loss = pretraining_loss(theta, e, meta, window_of(0 if timed else w), w, Draws(False), 1.0)
            loss.backward()
            optimizer.step()
            if not timed or w > 0:
                best = min(best, (time.perf_counter() - t0) * 1000.0)
            losses.append(loss.item())
        return losses, best

    probe = torch.from_numpy(np.fromfile(os.path.join(folder, "probe.bin"))).requires_grad_(True)
    loss = pretraining_loss(probe, e, meta, window_of(0), 3, Draws(True), 1.3)
    loss.backward()
    check = (loss.item(), probe.grad.numpy())
    return check, (lambda: train(repeats, True)[1]), (lambda: train(windows, False)[0])


# ---- running both sides -----------------------------------------------------------------------


def run(binary, args):
    out = subprocess.run([binary] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def differences(ours, loss, gradient, folder, name):
    reference = np.fromfile(os.path.join(folder, name))
    largest = max(np.abs(reference).max(), 1e-300)
    return abs(loss - ours) / max(abs(ours), 1e-300), np.abs(gradient - reference).max() / largest


def best_ms(unit, repeats):
    unit()  # untimed: the optimizer's moments and the allocator's first blocks
    best = 1e300
    for _ in range(repeats):
        t0 = time.perf_counter()
        unit()
        best = min(best, (time.perf_counter() - t0) * 1000.0)
    return best


def ratio(ours, peer):
    return f"{ours / peer:6.2f}" if ours > 0 and peer > 0 else "     -"


def timing_cells(ours_all, ours_one, peer_all, peer_one):
    def ms(v):
        return f"{v:10.2f}" if v > 0 else f"{'-':>10}"
    # torch's faster setting: on a loaded machine (or for a small step) one thread can beat all.
    peer_best = min(peer_all, peer_one) if peer_all > 0 and peer_one > 0 else -1.0
    return (f"{ms(ours_all)} {ms(peer_all)} {ratio(ours_all, peer_all)} {ratio(ours_all, peer_best)}   "
            f"{ms(ours_one)} {ms(peer_one)} {ratio(ours_one, peer_one)}")


HEADER = (f"{'':>10} {'vantrel':>10} {'torch':>10} {'ratio':>6} {'best':>6}   {'vantrel':>10} {'torch':>10} "
          f"{'ratio':>6}   check: loss, gradient")


def supervised_section(args, sizes, threads):
    print("supervised step (ms; all threads, then one thread; ratio = vantrel / torch, target <= 1.0 and <= 1.5;\n"
          "best = vantrel on all threads / torch on its faster setting)")
    for label, nodes, graph, horizon in sizes:
        print(f"\n{label}: {nodes} nodes, {graph} graph, horizon {horizon}")
        print(f"{'profile':28}{HEADER}")
        for profile in args.profiles:
            lsttn = profile == "long_short_fusion"
            lookback = 192 if lsttn else 12
            batch = args.lsttn_batch if lsttn else 1
            peer_only = label == "benchmark" and profile in args.peer_only
            with tempfile.TemporaryDirectory() as folder:
                ours = run(args.binary, ["supervised", folder, profile, nodes, graph, horizon, lookback, batch,
                                         args.repeats, "files" if peer_only else threads])
                problem = Supervised(folder)
                checks = []
                if not peer_only:
                    loss, gradient = problem.gradient()
                    checks.append(differences(ours["loss"], loss, gradient, folder, "gradient.bin"))
                if profile == "spatial_shift_graphon_moe" and not peer_only:
                    loss, gradient = problem.gradient(problem.meta["environment"])
                    checks.append(differences(ours["environment_loss"], loss, gradient, folder,
                                              "gradient_environment.bin"))
                peer_all = peer_one = -1.0
                if threads in ("both", "all"):
                    torch.set_num_threads(os.cpu_count())
                    peer_all = best_ms(problem.trainer(), args.repeats)
                if threads in ("both", "one"):
                    torch.set_num_threads(1)
                    peer_one = best_ms(problem.trainer(), args.repeats)
                torch.set_num_threads(os.cpu_count())
            name = profile + (f" (batch {batch})" if lsttn else "")
            check = "; ".join(f"{a:.1e}, {b:.1e}" for a, b in checks) or "- (torch only)"
            print(f"{name:38} {timing_cells(ours['step_ms'], ours['step_ms_one_thread'], peer_all, peer_one)}   "
                  f"{check}", flush=True)


def pretraining_section(args, sizes, threads):
    print(f"\npretraining window ({args.pretrain_patches} hourly patches, hidden 16, 4 heads; ms)")
    print(f"{'size':28}{HEADER}")
    for label, nodes, _, _ in sizes:
        with tempfile.TemporaryDirectory() as folder:
            ours = run(args.binary, ["pretrain", folder, nodes, 16, args.pretrain_patches, args.windows,
                                     0 if threads == "none" else args.repeats])
            check, timing, trajectory = torch_pretraining(folder, args.windows, args.repeats)
            loss_rel, grad_rel = differences(ours["probe_loss"], check[0], check[1], folder, "probe_gradient.bin")
            peer_all = peer_one = -1.0
            if threads in ("both", "all"):
                torch.set_num_threads(os.cpu_count())
                peer_all = timing()
            if threads in ("both", "one"):
                torch.set_num_threads(1)
                peer_one = timing()
            torch.set_num_threads(os.cpu_count())
            losses = trajectory() if args.windows > 1 else []
        print(f"{label + f' ({nodes} nodes)':38} "
              f"{timing_cells(ours['window_ms'], ours['window_ms_one_thread'], peer_all, peer_one)}   "
              f"{loss_rel:.1e}, {grad_rel:.1e}")
        print(f"{'':38} window peak {ours['window_peak_mb']:.1f} MiB, allowance {ours['allowance_mb']:.1f} MiB "
              f"(40 bytes x {ours['chunk_tape_nodes']:.0f} chunk tape nodes, bounded, + 4 parameter vectors)")
        if losses:
            last10 = sum(losses[-10:]) / len(losses[-10:])
            print(f"{'':38} loss: first vantrel {ours['first_loss']:.5f} torch {losses[0]:.5f}; mean of the last 10 "
                  f"of {args.windows} windows vantrel {ours['last10_loss']:.5f} torch {last10:.5f}")


def torch_adam(count, repeats):
    torch.set_num_threads(os.cpu_count())
    theta = (torch.rand(count, dtype=torch.float64) - 0.5).requires_grad_(True)
    theta.grad = torch.rand(count, dtype=torch.float64) - 0.5
    optimizer = torch.optim.Adam([theta], lr=0.001, weight_decay=0.01)
    best = 1e300
    for _ in range(repeats):
        t0 = time.perf_counter()
        optimizer.step()
        best = min(best, (time.perf_counter() - t0) * 1000.0)
    return best


def readme_ring():
    """The README's data: 8 sensors on a ring, 600 steps; the fit sees all but the last 3."""
    n, t = 8, 600
    rng = np.random.default_rng(3)
    speed = np.zeros((t, n))
    for s in range(1, t):
        speed[s] = 0.8 * np.roll(speed[s - 1], 1) + rng.normal(scale=0.5, size=n)
    speed += 60.0
    return speed[:-3], speed[-3:]


def ring_section(args):
    history, actual = readme_ring()
    print(f"\nthe README's ring: default fit on the CPU, all {os.cpu_count()} threads "
          f"({args.epochs} epochs{'' if args.epochs == 80 else ', time scaled to 80'}; target under 60 s)")
    print(f"{'profile':28} {'lookback':>8} {'fit':>10} {'80 epochs':>10} {'MAE':>7}")
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "meta.txt"), "w") as meta:
            meta.write(f"{history.shape[1]} {history.shape[0]} {actual.shape[0]}\n")
        history.tofile(os.path.join(folder, "ring.bin"))
        for profile in args.profiles:
            ours = run(args.binary, ["ring", folder, profile, args.epochs])
            forecast = np.fromfile(os.path.join(folder, "forecast.bin")).reshape(actual.shape)
            mae = np.abs(forecast - actual).mean()
            # Pretraining runs epochs / 4 passes (at least one) and the cache is built once; the
            # supervised epochs take the rest.
            pretraining, cache = ours["pretraining_s"], ours["cache_s"]
            supervised = ours["fit_s"] - pretraining - cache
            scaled = supervised * 80 / args.epochs + cache
            if ours["pretraining_passes"]:
                scaled += pretraining * 20 / ours["pretraining_passes"]
            print(f"{profile:28} {ours['lookback']:8d} {ours['fit_s']:9.1f}s {scaled:9.1f}s {mae:7.3f}", flush=True)
    print(f"{'last value':28} {'':8} {'':10} {'':10} {np.abs(history[-1] - actual).mean():7.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/dev/bench/geo_st_graph_transformer_training_bench")
    parser.add_argument("--profiles", default=",".join(PROFILES))
    parser.add_argument("--nodes", type=int, default=207, help="nodes of the benchmark's size")
    parser.add_argument("--only", choices=["readme", "benchmark"], help="run one of the two sizes")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--lsttn-batch", type=int, default=32)
    parser.add_argument("--threads", choices=["both", "all", "one"], default="both")
    parser.add_argument("--check-only", action="store_true", help="compare the steps, time nothing")
    parser.add_argument("--peer-only", default="",
                        help="profiles whose step at the benchmark's size only torch runs (vantrel's side writes "
                             "the problem and runs nothing)")
    parser.add_argument("--pretrain-patches", type=int, default=192)
    parser.add_argument("--windows", type=int, default=1, help="pretraining windows trained for the loss trajectory")
    parser.add_argument("--epochs", type=int, default=80, help="epochs of the README ring's fits")
    parser.add_argument("--skip-steps", action="store_true")
    parser.add_argument("--skip-pretrain", action="store_true")
    parser.add_argument("--skip-ring", action="store_true")
    args = parser.parse_args()
    args.profiles = [p for p in args.profiles.split(",") if p]
    args.peer_only = [p for p in args.peer_only.split(",") if p]
    threads = "none" if args.check_only else args.threads
    sizes = [("benchmark", args.nodes, "road", 12), ("README", 8, "ring", 3)]
    if args.only:
        sizes = [s for s in sizes if (s[0] == "README") == (args.only == "readme")]
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"torch {torch.__version__}, {os.cpu_count()} cores, float64, OMP_WAIT_POLICY "
          f"{os.environ['OMP_WAIT_POLICY']}; timings on a shared machine (load average {load})")
    if not args.skip_steps:
        supervised_section(args, sizes, threads)
    if not args.skip_pretrain:
        pretraining_section(args, sizes, threads)
    if not args.check_only:
        ours = run(args.binary, ["adamw", 1000000, 10])
        peer = torch_adam(1000000, 10)
        print(f"\nadamw_step, 1M parameters: vantrel {ours['step_ms']:.2f} ms, torch.optim.Adam {peer:.2f} ms, "
              f"ratio {ours['step_ms'] / peer:.2f}")
    if not args.skip_ring:
        ring_section(args)


if __name__ == "__main__":
    main()
