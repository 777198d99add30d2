"""Communities of a small graph: three planted communities, a fifth of the edges inside them held out,
and node embeddings learned without labels by Node2Vec and GraphSAGE. The held-out edges should score
above pairs across communities (the AUC), and grouping the Node2Vec embeddings should find the
communities again (the purity). The encoder is saved and loaded back, and the directional features of
the busiest node are printed from the embeddings."""

import os
import tempfile

import numpy as np

import vantrel

COMMUNITIES, SIZE = 3, 20          # three communities of 20 nodes
P_IN, P_OUT = 0.35, 0.02           # edge probabilities inside and across communities


def planted_graph(rng):
    n = COMMUNITIES * SIZE
    label = np.arange(n) // SIZE
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    inside = [p for p in pairs if label[p[0]] == label[p[1]] and rng.random() < P_IN]
    across = [p for p in pairs if label[p[0]] != label[p[1]] and rng.random() < P_OUT]
    inside = [inside[k] for k in rng.permutation(len(inside))]
    held = inside[: len(inside) // 5]
    kept = inside[len(inside) // 5:] + across
    edges = [(a, b) for a, b in kept] + [(b, a) for a, b in kept]   # both directions
    negatives = [p for p in pairs if label[p[0]] != label[p[1]] and p not in set(across)]
    return n, label, edges, held, negatives


def auc(embeddings, positives, negatives):
    """Share of (held-out edge, cross pair) comparisons the cosine similarity orders correctly."""
    z = np.asarray(embeddings)
    z = z / np.maximum(np.linalg.norm(z, axis=1, keepdims=True), 1e-12)
    pos = np.array([z[a] @ z[b] for a, b in positives])
    neg = np.array([z[a] @ z[b] for a, b in negatives])
    return (pos[:, None] > neg[None, :]).mean() + 0.5 * (pos[:, None] == neg[None, :]).mean()


def purity(embeddings, label, rng, rounds=20):
    """Spherical k-means with COMMUNITIES groups; the share of nodes in their group's majority community."""
    z = np.asarray(embeddings)
    z = z / np.maximum(np.linalg.norm(z, axis=1, keepdims=True), 1e-12)
    best = 0.0
    for _ in range(rounds):
        centres = z[rng.choice(len(z), COMMUNITIES, replace=False)]
        for _ in range(50):
            group = np.argmax(z @ centres.T, axis=1)
            centres = np.array([z[group == g].mean(axis=0) if (group == g).any() else centres[g]
                                for g in range(COMMUNITIES)])
        share = sum(np.bincount(label[group == g]).max() for g in range(COMMUNITIES) if (group == g).any())
        best = max(best, share / len(z))
    return best


def main():
    rng = np.random.default_rng(12)
    n, label, edges, held, negatives = planted_graph(rng)
    print(f"graph: {n} nodes in {COMMUNITIES} communities, {len(edges)} directed edges, "
          f"{len(held)} held-out edges, {len(negatives)} cross pairs")

    node2vec = vantrel.Node2VecEncoder(dim=16, walk_length=20, walks_per_node=10, epochs=5, seed=5)
    z = node2vec.fit(n, edges)
    print(f"Node2Vec:  held-out edge AUC {auc(z, held, negatives):.3f}, "
          f"community purity {purity(z, label, rng):.2f}, loss {node2vec.loss_curve()[0]:.3f} -> "
          f"{node2vec.loss_curve()[-1]:.3f}")

    # GraphSAGE needs node features; the rows of the adjacency matrix say nothing about the
    # communities by themselves, and training on the edges sharpens what they hold.
    features = np.zeros((n, n))
    for a, b in edges:
        features[a, b] = 1.0
    sage = vantrel.GraphSageEncoder(n, hidden_dims=[16], epochs=300, learning_rate=0.01, negative_samples=2,
                                    l2_regularization=0.0)
    untrained = vantrel.GraphSageEncoder(n, hidden_dims=[16], epochs=0).fit(n, edges, features.tolist())
    trained = sage.fit(n, edges, features.tolist())
    print(f"GraphSAGE: held-out edge AUC {auc(trained, held, negatives):.3f} "
          f"(untrained weights {auc(untrained, held, negatives):.3f})")

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "graphsage.json")
        sage.save_artifact_json(path)
        loaded = vantrel.GraphSageEncoder.load_artifact_json(path)
        same = loaded.encode_graph(n, edges, features.tolist()) == sage.encode_graph(n, edges, features.tolist())
        print(f"saved and loaded: same embeddings {same}, loss curve of {len(loaded.loss_curve())} epochs")

    rows, names = vantrel.graph_compute_directional_features(
        n, edges, z, requested_features=["graph_source_outbound_strength", "graph_source_target_embedding",
                                         "graph_target_source_embedding"])
    busiest = int(np.argmax([row[0] for row in rows]))
    print(f"node {busiest} (community {label[busiest]}): " +
          ", ".join(f"{name} {value:.3f}" for name, value in zip(names, rows[busiest])))


if __name__ == "__main__":
    main()
