"""The graph transformer's frozen patch encoder beside torch's TransformerEncoder, and one forward
pass of every graph transformer profile.

The encoder: 207 nodes, a week of five-minute rows (168 hourly patches), hidden 16, 4 heads, random
parameters. vantrel's side is the C++ benchmark binary (built with the tests), which also writes
its parameters, rows and double-precision patch states. The peer is torch.nn.TransformerEncoder
(four post-norm layers, ReLU, feed-forward 64, layer-norm epsilon 1e-5, no dropout, float64) with
the same weights copied in, fed the same patch embedding (the learned convolution plus positions,
scaled by sqrt(16), computed in torch); every node is one sequence of the batch. Times are best of
3 on a shared machine, on all threads and on one; ratio = vantrel / torch.

The forward passes: one CPU pass of each profile with the default options on a road-like graph
of 50 and 207 nodes (and the mixture of experts at 100; at 207 only with --heavy, as it needs about
13 GiB): tape nodes, time and the peak resident memory of the process that ran it.

    bash bench/setup.sh
    build/bench-venv/bin/python bench/geo_st_graph_transformer_peer_bench.py \\
        --binary build/dev/bench/geo_st_graph_transformer_bench
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

import numpy as np
import torch

PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]


def read_folder(folder):
    nodes, rows, hidden, heads, periodicity, context = map(int, open(os.path.join(folder, "meta.txt")).read().split())
    e = [int(v) for v in open(os.path.join(folder, "layout.txt")).read().split()]
    params = np.fromfile(os.path.join(folder, "params.bin"))
    window = np.fromfile(os.path.join(folder, "window.bin")).reshape(rows, nodes)
    patch = max(1, periodicity // 24)
    patches = rows // patch
    states = np.fromfile(os.path.join(folder, "states.bin")).reshape(nodes, patches, hidden)
    return dict(nodes=nodes, rows=rows, hidden=hidden, heads=heads, periodicity=periodicity, context=context, e=e,
                params=params, window=window, patch=patch, patches=patches, states=states)


def matrix(params, start, inputs, outputs):
    """An input-major map as (weight outputs x inputs, bias) in torch's Linear layout."""
    w = params[start:start + inputs * outputs].reshape(inputs, outputs)
    b = params[start + inputs * outputs:start + inputs * outputs + outputs]
    return torch.from_numpy(w.T.copy()), torch.from_numpy(b.copy())


def torch_encoder(d):
    h, e, p = d["hidden"], d["e"], d["params"]
    layer = torch.nn.TransformerEncoderLayer(h, d["heads"], dim_feedforward=4 * h, dropout=0.0, activation="relu",
                                             layer_norm_eps=1e-5, batch_first=True, norm_first=False,
                                             dtype=torch.float64)
    model = torch.nn.TransformerEncoder(layer, num_layers=4, enable_nested_tensor=False).eval()
    slot = h * (h + 1)
    with torch.no_grad():
        for l, block in enumerate(model.layers):
            q, qb = matrix(p, e[5] + l * slot, h, h)
            k, kb = matrix(p, e[6] + l * slot, h, h)
            v, vb = matrix(p, e[7] + l * slot, h, h)
            block.self_attn.in_proj_weight.copy_(torch.cat([q, k, v]))
            block.self_attn.in_proj_bias.copy_(torch.cat([qb, kb, vb]))
            o, ob = matrix(p, e[37] + l * slot, h, h)
            block.self_attn.out_proj.weight.copy_(o)
            block.self_attn.out_proj.bias.copy_(ob)
            ff = e[35] + l * h * (8 * h + 5)
            w1, b1 = matrix(p, ff, h, 4 * h)
            w2, b2 = matrix(p, ff + 4 * h * h + 4 * h, 4 * h, h)
            block.linear1.weight.copy_(w1)
            block.linear1.bias.copy_(b1)
            block.linear2.weight.copy_(w2)
            block.linear2.bias.copy_(b2)
            norms = e[36] + l * 4 * h
            block.norm1.weight.copy_(torch.from_numpy(p[norms:norms + h].copy()))
            block.norm1.bias.copy_(torch.from_numpy(p[norms + h:norms + 2 * h].copy()))
            block.norm2.weight.copy_(torch.from_numpy(p[norms + 2 * h:norms + 3 * h].copy()))
            block.norm2.bias.copy_(torch.from_numpy(p[norms + 3 * h:norms + 4 * h].copy()))
    return model


def torch_embedding_inputs(d):
    h, e, p, L, K = d["hidden"], d["e"], d["params"], d["patch"], d["patches"]
    positions = max(1, -(-d["context"] // L))
    weight = torch.from_numpy(p[e[34]:e[34] + L * h].reshape(L, h).copy())
    bias = torch.from_numpy(p[e[34] + L * h:e[34] + L * h + h].copy())
    table = torch.from_numpy(p[e[32]:e[32] + positions * h].reshape(positions, h).copy())
    pos = table[torch.arange(K) % positions]
    series = torch.from_numpy(d["window"][:K * L].T.reshape(d["nodes"], K, L).copy())
    return weight, bias, pos, series


def run_torch(model, inputs, h):
    weight, bias, pos, series = inputs
    with torch.inference_mode():
        x = (series @ weight + bias + pos) * (h ** 0.5)
        return model(x)


def best_of(function, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--skip-forward", action="store_true")
    parser.add_argument("--heavy", action="store_true", help="also the mixture of experts at 207 nodes")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        ours = json.loads(subprocess.run([args.binary, "encoder", folder, "207", "2016", "3"], check=True,
                                         capture_output=True, text=True).stdout)
        d = read_folder(folder)
    model = torch_encoder(d)
    inputs = torch_embedding_inputs(d)
    threads = torch.get_num_threads()
    out = run_torch(model, inputs, d["hidden"]).numpy()
    rel = np.max(np.abs(out - d["states"]) / np.maximum(np.abs(d["states"]), 1e-12))
    torch_all = best_of(lambda: run_torch(model, inputs, d["hidden"]))
    torch.set_num_threads(1)
    torch_one = best_of(lambda: run_torch(model, inputs, d["hidden"]))
    torch.set_num_threads(threads)
    print(f"frozen encoder: {d['nodes']} nodes x {d['patches']} patches, hidden {d['hidden']}, {d['heads']} heads")
    print(f"{'':14} {'vantrel':>9} {'torch':>9} {'ratio':>7}")
    print(f"{'all threads':14} {ours['encoder_s']:8.3f}s {torch_all:8.3f}s {ours['encoder_s'] / torch_all:7.2f}")
    print(f"{'one thread':14} {ours['encoder_one_thread_s']:8.3f}s {torch_one:8.3f}s "
          f"{ours['encoder_one_thread_s'] / torch_one:7.2f}")
    print(f"largest relative difference of the patch states: {rel:.2e} (target: within 1e-9)")

    if args.skip_forward:
        return
    print()
    print(f"{'profile':28} {'nodes':>5} {'tape nodes':>12} {'forward':>9} {'encoder':>8} {'peak memory':>12}")
    runs = [(p, n) for n in (50, 207) for p in PROFILES]
    runs.insert(5, ("heterogeneous_moe", 100))
    for profile, nodes in runs:
        if profile == "heterogeneous_moe" and nodes == 207 and not args.heavy:
            # About 200 M tape nodes: 6.4 GB, and near 13 GB while the tape doubles for the last time.
            print(f"{profile:28} {nodes:5d} {'skipped: needs about 13 GiB; run with --heavy':>46}")
            continue
        row = json.loads(subprocess.run([args.binary, "forward", profile, str(nodes)], check=True,
                                        capture_output=True, text=True).stdout)
        print(f"{profile:28} {nodes:5d} {row['tape_nodes']:12,d} {row['forward_s']:8.2f}s {row['encoder_s']:7.3f}s "
              f"{row['peak_rss_mb'] / 1024:9.2f} GiB")
    print("target: the mixture of experts at 100 nodes under 6 GiB")


if __name__ == "__main__":
    main()
