"""The graph transformer's training steps beside torch.

Masked-patch pretraining: 200 nodes, hidden 16 (and 64), 4 heads, windows of 24 hourly patches on a
planted daily cycle, one Adam step per window. vantrel's side is the C++ benchmark binary (built with
the tests), which also writes the fresh parameters and the history. The peer is the same network in
torch (float64, CPU): patch tokens with positions scaled by sqrt(hidden), four post-norm encoder
layers and a one-layer decoder over the encoded and mask tokens (dropout 0.1 on the tokens, the
attention weights and both residual branches), the linear reconstruction head, the smoothed
absolute error over the masked values, the same masks (drawn from the step count) and
torch.optim.Adam with weight_decay, every node one sequence of the batch. Times are best of 3 of
one window from the fresh parameters, on all threads and on one, on a shared machine; ratio =
vantrel / torch. The losses after 200 windows are set side by side (dropout draws differ).

The Adam step: 1M parameters with weight decay, vantrel's adamw_step against torch.optim.Adam's
step (float64, foreach), best of 10.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/geo_st_graph_transformer_training_peer_bench.py \\
        --binary build/dev/bench/geo_st_graph_transformer_training_bench
"""

import argparse
import json
import math
import os
import subprocess
import tempfile
import time

import numpy as np
import torch

MASK64 = (1 << 64) - 1


def xorshift(x):
    x ^= (x << 13) & MASK64
    x ^= x >> 7
    x ^= (x << 17) & MASK64
    return x


def mask_of(steps, patches):
    order = list(range(patches))
    x = steps ^ 0x9E3779B97F4A7C15
    for k in range(patches - 1, 0, -1):
        x = xorshift(x)
        j = x % (k + 1)
        order[k], order[j] = order[j], order[k]
    hidden = min((3 * patches + 3) // 4, patches - 1)
    return sorted(order[:hidden]), sorted(order[hidden:])


class Network:
    """The masked-subseries transformer over one flat parameter vector, as the layout places it."""

    def __init__(self, theta, e, hidden, heads, patch, positions):
        self.theta, self.e, self.h, self.heads, self.patch, self.positions = theta, e, hidden, heads, patch, positions

    def linear(self, start, x, inputs, outputs):
        w = self.theta[start:start + inputs * outputs].view(inputs, outputs)
        b = self.theta[start + inputs * outputs:start + inputs * outputs + outputs]
        return x @ w + b

    def norm(self, offset, x):
        h = self.h
        mean = x.mean(-1, keepdim=True)
        var = ((x - mean) ** 2).mean(-1, keepdim=True)
        return (x - mean) / torch.sqrt(var + 1e-5) * self.theta[offset:offset + h] + self.theta[offset + h:offset + 2 * h]

    def layer(self, x, q, k, v, o, ff, norms, training):
        h, heads = self.h, self.heads
        drop = torch.nn.functional.dropout
        Q, K, V = self.linear(q, x, h, h), self.linear(k, x, h, h), self.linear(v, x, h, h)
        context = []
        for j in range(heads):
            lo, hi = j * h // heads, (j + 1) * h // heads
            scores = Q[..., lo:hi] @ K[..., lo:hi].transpose(-1, -2) / math.sqrt(hi - lo)
            weights = drop(torch.softmax(scores, -1), 0.1, training)
            context.append(weights @ V[..., lo:hi])
        attended = self.linear(o, torch.cat(context, -1), h, h)
        y = self.norm(norms, x + drop(attended, 0.1, training))
        f = self.linear(ff + 4 * h * (h + 1), torch.relu(self.linear(ff, y, h, 4 * h)), 4 * h, h)
        return self.norm(norms + 2 * h, y + drop(f, 0.1, training))

    def reconstruct(self, window, visible, masked, training):
        """window: [rows, nodes]; returns [nodes, masked, patch]."""
        e, h, p = self.e, self.h, self.patch
        drop = torch.nn.functional.dropout
        patches = window.T.reshape(window.shape[1], -1, p)  # [nodes, patches, p]
        pos = self.theta[e[32]:e[33]].view(self.positions, h)
        vis = torch.tensor(visible)
        tokens = self.linear(e[34], patches[:, vis, :], p, h) + pos[vis % self.positions]
        x = drop(tokens * math.sqrt(h), 0.1, training)
        s = h * (h + 1)
        for layer in range(4):
            x = self.layer(x, e[5] + layer * s, e[6] + layer * s, e[7] + layer * s, e[37] + layer * s,
                           e[35] + layer * h * (8 * h + 5), e[36] + layer * 4 * h, training)
        gain = math.sqrt(h)
        enc = self.linear(e[38], x, h, h) * gain
        mk = torch.tensor(masked)
        mask_tokens = drop(self.theta[e[31]:e[32]] + pos[mk % self.positions], 0.1, training) * gain
        inputs = torch.cat([enc, mask_tokens.expand(enc.shape[0], -1, -1)], 1)
        z = self.layer(inputs, e[39], e[40], e[41], e[42], e[43], e[44], training)[:, len(visible):, :]
        head = self.theta[e[33]:e[33] + p * h].view(p, h)
        bias = self.theta[e[33] + p * h:e[33] + p * h + p]
        return z @ head.T + bias


def torch_pretraining(folder, windows, threads):
    torch.set_num_threads(threads)
    nodes, hidden, heads, patches, _, days, lr, wd = open(os.path.join(folder, "meta.txt")).read().split()
    nodes, hidden, heads, patches, days = int(nodes), int(hidden), int(heads), int(patches), int(days)
    lr, wd = float(lr), float(wd)
    e = [int(v) for v in open(os.path.join(folder, "layout.txt")).read().split()]
    fresh = torch.from_numpy(np.fromfile(os.path.join(folder, "params.bin")))
    history = torch.from_numpy(np.fromfile(os.path.join(folder, "history.bin")).reshape(days * patches, nodes))

    def train(count, timed=False):
        theta = fresh.clone().requires_grad_(True)
        optimizer = torch.optim.Adam([theta], lr=lr, weight_decay=wd)
        net = Network(theta, e, hidden, heads, 1, patches)
        losses = []
        for w in range(count):
            window = history[(w % days) * patches:(w % days + 1) * patches]
            masked, visible = mask_of(w, patches)
            t0 = time.perf_counter()
            optimizer.zero_grad()
            out = net.reconstruct(window, visible, masked, True)[..., 0]  # [nodes, masked]
            target = window[torch.tensor(masked)].T
            loss = torch.sqrt((out - target) ** 2 + 1e-12).sum() / target.numel()
            loss.backward()
            optimizer.step()
            elapsed = time.perf_counter() - t0
            losses.append(loss.item())
        return losses, elapsed * 1000.0

    best = min(train(1, True)[1] for _ in range(3))
    losses = train(windows)[0] if windows > 1 else []
    return best, losses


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


def run(binary, args):
    out = subprocess.run([binary] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/dev/bench/geo_st_graph_transformer_training_bench")
    parser.add_argument("--windows", type=int, default=200)
    parser.add_argument("--nodes", type=int, default=200)
    args = parser.parse_args()
    threads = os.cpu_count()
    for hidden, windows in ((16, args.windows), (64, 1)):
        with tempfile.TemporaryDirectory() as folder:
            ours = run(args.binary, ["pretrain", folder, args.nodes, hidden, windows, 3])
            peer_all, losses = torch_pretraining(folder, windows, threads)
            peer_one, _ = torch_pretraining(folder, 1, 1)
        print(f"pretraining window, {args.nodes} nodes, hidden {hidden}, 4 heads, 24 patches "
              f"({ours['parameters']} parameters)")
        print(f"  all threads: vantrel {ours['window_ms']:.1f} ms, torch {peer_all:.1f} ms, "
              f"ratio {ours['window_ms'] / peer_all:.2f}")
        print(f"  one thread:  vantrel {ours['window_ms_one_thread']:.1f} ms, torch {peer_one:.1f} ms, "
              f"ratio {ours['window_ms_one_thread'] / peer_one:.2f}")
        print(f"  window peak {ours['window_peak_mb']:.1f} MiB, allowance {ours['allowance_mb']:.1f} MiB "
              f"(40 bytes x {ours['chunk_tape_nodes']:.0f} chunk tape nodes + 4 parameter vectors)")
        if windows > 1:
            last10 = sum(losses[-10:]) / len(losses[-10:])
            print(f"  loss: first vantrel {ours['first_loss']:.5f} torch {losses[0]:.5f}; mean of the last 10 of "
                  f"{windows} windows vantrel {ours['last10_loss']:.5f} torch {last10:.5f}, "
                  f"ratio {ours['last10_loss'] / last10:.3f}")
    ours = run(args.binary, ["adamw", 1000000, 10])
    peer = torch_adam(1000000, 10)
    print(f"adamw_step, 1M parameters: vantrel {ours['step_ms']:.2f} ms, torch.optim.Adam {peer:.2f} ms, "
          f"ratio {ours['step_ms'] / peer:.2f}")


if __name__ == "__main__":
    main()
