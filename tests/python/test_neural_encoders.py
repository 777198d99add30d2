"""The four graph encoder classes: text signatures, argument conversions, the refusals in their order
with their texts, fits (fresh every time, unchanged on failure, learning a planted community
structure), encoding with and without a graph, artifacts as text and files, and borrow conflicts while
a fit runs without the interpreter lock."""
import json
import math
import os
import pathlib
import threading
import time

import numpy as np
import pytest

import vantrel

GS = vantrel.GraphSageEncoder
HET = vantrel.HeteroGraphSageEncoder
HIN = vantrel.HinSageEncoder
N2V = vantrel.Node2VecEncoder
INVALID = "invalid argument: "


def f32(value):
    return float(np.float32(value))


def rows(n, width, seed=0):
    return np.random.default_rng(seed).uniform(0.0, 3.0, size=(n, width)).round(3).tolist()


CHAIN = [(0, 1), (1, 2), (2, 3), (3, 0)]


# ---- signatures -------------------------------------------------------------------------------------

GRAPH_METHODS = {
    "fit": "($self, {n}, edges, node_features)",
    "encode": "($self, node_features)",
    "encode_graph": "($self, {n}, edges, node_features)",
    "loss_curve": "($self)",
    "save_artifact_json": "($self, path)",
    "to_artifact_json": "($self)",
    "load_artifact_json": "($cls, path)",
}


@pytest.mark.parametrize("cls, signature, methods", [
    (GS, "(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
         "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, backend=None)",
     ["fit", "encode", "encode_graph", "loss_curve", "save_artifact_json", "to_artifact_json",
      "load_artifact_json"]),
    (HET, "(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
          "seed=944113506060168831, l2_regularization=1e-5, backend=None)",
     ["fit", "encode", "encode_graph", "loss_curve", "save_artifact_json", "to_artifact_json",
      "load_artifact_json"]),
    (HIN, "(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, learning_rate=0.05, "
          "negative_samples=4, seed=11609406442174222900, l2_regularization=1e-5, neighbor_samples=None, "
          "backend=None)",
     ["fit", "encode", "encode_graph", "link_embeddings", "loss_curve", "save_artifact_json",
      "to_artifact_json", "load_artifact_json"]),
    (N2V, '(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, '
          'min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, '
          'l2_regularization=0.0, normalize=True, backend="cpu")',
     ["fit", "encode", "loss_curve", "save_artifact_json", "to_artifact_json", "load_artifact_json"]),
])
def test_signatures_and_method_tables(cls, signature, methods):
    assert cls.__text_signature__ == signature
    assert [name for name in vars(cls) if not name.startswith("__") and callable(getattr(cls, name))] == methods
    n = "node_types" if cls is HIN else "node_count"
    expected = dict(GRAPH_METHODS, link_embeddings="($self, embeddings, pairs)")
    if cls is N2V:
        expected.update(fit="($self, node_count, edges, edge_weights=None)", encode="($self)")
    for name in methods:
        assert getattr(cls, name).__text_signature__ == expected[name].format(n=n), name


def test_properties_of_new_encoders():
    gs = GS(3)
    assert (gs.input_dim, gs.output_dim, gs.is_fitted, gs.hidden_dims) == (3, 16, False, [16])
    assert (gs.config_seed, gs.config_epochs, gs.config_negative_samples, gs.config_add_self_loop) == (
        6491827049810084062, 20, 4, True)
    # Stored in single precision and widened on the way out.
    assert gs.config_learning_rate == 0.05000000074505806
    assert gs.config_l2_regularization == 9.999999747378752e-06
    assert gs.loss_curve() == []
    het = HET(4, 2)
    assert (het.relation_count, het.input_dim, het.output_dim, het.is_fitted) == (2, 4, 16, False)
    hin = HIN(4, 2, [(0, 0, 1), (1, 1, 0)])
    assert (hin.node_type_count, hin.relation_count, hin.input_dim, hin.output_dim) == (2, 2, 4, 16)
    assert hin.edge_type_triples == [(0, 0, 1), (1, 1, 0)] and hin.neighbor_samples == [] and not hin.is_fitted
    n2v = N2V()
    assert (n2v.output_dim, n2v.node_count, n2v.is_fitted, n2v.backend) == (16, 0, False, "cpu")
    assert (n2v.config_seed, n2v.config_epochs, n2v.config_negative_samples) == (11723646991005258292, 3, 5)
    assert (n2v.config_p, n2v.config_q, n2v.config_learning_rate) == (1.0, 1.0, 0.02500000037252903)
    assert n2v.loss_curve() == []
    with pytest.raises(ValueError, match="^invalid argument: Node2VecEncoder must be fitted before encode$"):
        n2v.encode()


# ---- conversions ------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda: GS(3, epochs=None), TypeError, "argument 'epochs': "),
    (lambda: GS(3, learning_rate=None), TypeError, "argument 'learning_rate': "),
    (lambda: GS(3.0), TypeError, "argument 'input_dim': "),
    (lambda: GS(-1), OverflowError, None),
    (lambda: GS(3, seed=2 ** 64), OverflowError, None),
    (lambda: GS(3, hidden_dims="16"), TypeError, "argument 'hidden_dims': Can't extract `str` to `Vec`"),
    (lambda: GS(3, add_self_loop=1), TypeError, "argument 'add_self_loop': "),
    (lambda: GS(3, backend=7), TypeError, "argument 'backend': "),
    (lambda: GS(3, unknown=1), TypeError, "unexpected keyword argument 'unknown'"),
    (lambda: GS(), TypeError, "missing 1 required positional argument: 'input_dim'"),
    (lambda: HET(3), TypeError, "missing 1 required positional argument: 'relation_count'"),
    (lambda: HIN(3, 1, [[0, 0, 0]]), TypeError, "argument 'edge_type_triples': 'list' object cannot be converted to 'PyTuple'"),
    (lambda: HIN(3, 1, [(0, 0)]), ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
    (lambda: HIN(3, 1, [(0, 0, 0)], neighbor_samples="1"), TypeError, "argument 'neighbor_samples': Can't extract"),
    (lambda: N2V(backend=None), TypeError, "argument 'backend': "),
    (lambda: N2V(normalize=0), TypeError, "argument 'normalize': "),
    (lambda: GS(3).fit(2, [[0, 1]], rows(2, 3)), TypeError, "argument 'edges': 'list' object cannot be converted to 'PyTuple'"),
    (lambda: GS(3).fit(2, [(0, 1, 0)], rows(2, 3)), ValueError, "^expected tuple of length 2, but got tuple of length 3$"),
    (lambda: GS(3).fit(2, [(0, -1)], rows(2, 3)), OverflowError, None),
    (lambda: GS(3).fit(2, "01", rows(2, 3)), TypeError, "argument 'edges': Can't extract `str` to `Vec`"),
    (lambda: GS(3).fit(2, [], "abc"), TypeError, "argument 'node_features': Can't extract `str` to `Vec`"),
    (lambda: GS(3).fit(2, [], ["abc", "def"]), TypeError, "argument 'node_features': Can't extract `str` to `Vec`"),
    (lambda: GS(3).fit(2, [], [[1, 2, "x"]] * 2), TypeError, "argument 'node_features': "),
    (lambda: GS(3).encode(None), TypeError, "argument 'node_features': "),
    (lambda: HET(3, 2).fit(2, [(0, 1)], rows(2, 3)), ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
    (lambda: HIN(3, 1, [(0, 0, 0)]).link_embeddings([[1.0]], [(0, 0, 0)]), ValueError, "^expected tuple of length 2"),
    (lambda: N2V().fit(2, [(0, 1)], "1"), TypeError, "argument 'edge_weights': Can't extract `str` to `Vec`"),
    (lambda: N2V().fit(2, [(0, 1)], [None]), TypeError, "argument 'edge_weights': "),
    (lambda: GS(3).save_artifact_json(pathlib.Path("x.json")), TypeError, "argument 'path': "),
    (lambda: GS.load_artifact_json(b"x.json"), TypeError, "argument 'path': "),
    (lambda: GS.fit(N2V(), 1, [], [[0, 0, 0]]), TypeError, "GraphSageEncoder"),
])
def test_conversion_failures(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_accepted_forms():
    # NumPy scalars and arrays, tuples for lists, None where the default is None.
    gs = GS(np.uint32(3), hidden_dims=np.array([4, 2]), epochs=np.int64(2), learning_rate=np.float32(0.25),
            add_self_loop=np.bool_(False), backend=None, l2_regularization=0)
    assert (gs.input_dim, gs.hidden_dims, gs.config_epochs, gs.config_add_self_loop) == (3, [4, 2], 2, False)
    assert gs.config_learning_rate == 0.25 and gs.config_l2_regularization == 0.0
    features = np.array(rows(4, 3))
    from_array = gs.fit(4, tuple(CHAIN), features)
    from_lists = GS(3, hidden_dims=[4, 2], epochs=2, learning_rate=0.25, add_self_loop=False,
                    l2_regularization=0).fit(4, CHAIN, features.tolist())
    assert from_array == from_lists
    assert HIN(3, 1, [(0, 0, 0)], neighbor_samples=None).neighbor_samples == []
    assert N2V(normalize=np.bool_(True), dim=np.uint8(4)).output_dim == 4


# ---- refusals ---------------------------------------------------------------------------------------

BACKEND_NAMES = "expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"


@pytest.mark.parametrize("call, message", [
    (lambda: GS(0), "input feature dimension must be positive"),
    (lambda: GS(0, hidden_dims=[0]), "input feature dimension must be positive"),
    (lambda: GS(3, hidden_dims=[8, 0]), "hidden_dims must contain only positive values"),
    (lambda: GS(3, backend="tpu"), f'unknown compute backend "tpu"; {BACKEND_NAMES}'),
    (lambda: GS(3, backend="CUDA"), 'requested compute backend "cuda" is not available in this build'),
    (lambda: GS(3, backend="metal"), 'requested compute backend "metal" is not available in this build'),
    (lambda: HET(0, 0), "input feature dimension must be positive"),
    (lambda: HET(4, 0), "relation_count must be positive for a hetero model"),
    (lambda: HET(4, 1, hidden_dims=[0]), "hidden_dims must contain only positive values"),
    (lambda: HIN(0, 0, [(0, 0, 0)]), "node_type_count must be positive for a HinSAGE encoder"),
    (lambda: HIN(4, 2, []), "edge_type_triples must be non-empty for a HinSAGE encoder"),
    (lambda: HIN(4, 2, [(0, 1, 1)]), "edge_type_triples relation ids must be zero-based and ordered"),
    (lambda: HIN(4, 2, [(0, 0, 2)]), "edge_type_triples contain out-of-range node type ids"),
    (lambda: HIN(4, 2, [(0, 0, 1)], hidden_dims=[0]), "hidden_dims must contain only positive values"),
    (lambda: HIN(4, 2, [(0, 0, 1), (1, 1, 0)], neighbor_samples=[5]),
     "neighbor_samples must be empty or have one entry per relation"),
    (lambda: HIN(0, 2, [(0, 0, 1)]), "input feature dimension must be positive"),
    (lambda: N2V(dim=0), "dim must be positive"),
    (lambda: N2V(window_size=0), "walk_length, walks_per_node, and window_size must be positive"),
    (lambda: N2V(negative_samples=0), "epochs and negative_samples must be positive"),
    (lambda: N2V(learning_rate=0.0), "learning rates must be positive/non-negative"),
    (lambda: N2V(min_learning_rate=-1.0), "learning rates must be positive/non-negative"),
    (lambda: N2V(q=0.0), "p and q must be positive"),
    (lambda: N2V(l2_regularization=-0.5), "l2_regularization must be non-negative"),
    # Kept from the engine: non-finite settings are refused, not trained with.
    (lambda: N2V(learning_rate=math.nan), "learning rates must be finite"),
    (lambda: N2V(p=math.inf), "p and q must be finite"),
    (lambda: N2V(l2_regularization=math.nan), "l2_regularization must be finite"),
    (lambda: N2V(backend="tpu"), f'unknown compute backend "tpu"; {BACKEND_NAMES}'),
])
def test_constructor_refusals(call, message):
    if message.endswith("in this build"):
        message += "; available backends: " + ", ".join(vantrel.deep_available_backends_value())
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == INVALID + message


def test_accepted_edge_values_of_the_constructors():
    assert GS(3, hidden_dims=[]).output_dim == 3
    assert N2V(min_learning_rate=0.0).config_learning_rate == f32(0.025)
    hin = HIN(2, 1, [(0, 0, 0)], epochs=0, negative_samples=0, seed=0, learning_rate=-1.0)
    assert not hin.is_fitted


ENCODERS = {
    "gs": lambda: GS(3, hidden_dims=[4], epochs=2),
    "het": lambda: HET(3, 2, hidden_dims=[4], epochs=2),
    "hin": lambda: HIN(3, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=2),
}


@pytest.mark.parametrize("kind, args, message", [
    ("gs", (0, [], []), "node_count must be positive for a homogeneous graph"),
    ("gs", (3, [(0, 3)], rows(3, 3)), "node id 3 exceeds graph size 3"),
    ("gs", (3, [(4, 0)], rows(3, 3)), "node id 4 exceeds graph size 3"),
    ("gs", (3, [(0, 1)], rows(2, 3)), "expected 3 rows of features, got 2"),
    ("gs", (3, [(0, 1)], [[1, 2, 3], [1, 2], [1, 2, 3]]), "row 1 has width 2, expected 3"),
    ("gs", (3, [(0, 1)], [[1, 2], [1, 2], [1, 2]]), "row 0 has width 2, expected 3"),
    # The count comes before the widths, whatever the widths.
    ("gs", (3, [(0, 1)], [[1, 2, 3], [1]]), "expected 3 rows of features, got 2"),
    ("het", (0, [], []), "node_count must be positive for a heterogeneous graph"),
    ("het", (3, [(0, 1, 2)], rows(3, 3)), "relation id 2 exceeds relation count 2"),
    ("het", (3, [(0, 3, 0)], rows(3, 3)), "node id 3 exceeds graph size 3"),
    ("het", (3, [(0, 1, 0)], rows(4, 3)), "expected 3 rows of features, got 4"),
    ("het", (3, [(0, 1, 0)], [[1, 2, 3], [1, 2, 3], [1, 2, 3, 4]]), "row 2 has width 4, expected 3"),
    ("hin", ([], [], []), "node_types must be non-empty for a HinSAGE graph"),
    ("hin", ([0, 2], [], rows(2, 3)), "node type id 2 exceeds node_type_count 2"),
    ("hin", ([0, 1], [(0, 2, 0)], rows(2, 3)), "node id 2 exceeds graph size 2"),
    ("hin", ([0, 1], [(0, 1, 2)], rows(2, 3)), "relation id 2 exceeds relation count 2"),
    ("hin", ([0, 0], [(0, 1, 0)], rows(2, 3)),
     "edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match relation type triple (0, 0, 1)"),
    ("hin", ([0, 1], [(0, 1, 0)], rows(3, 3)), "expected 2 rows of features, got 3"),
    ("hin", ([0, 1], [(0, 1, 0)], [[1, 2, 3], [1]]), "row 1 has width 1, expected 3"),
])
def test_graph_refusals_of_fit_and_encode_graph(kind, args, message):
    encoder = ENCODERS[kind]()
    encoder.fit(*((3, [], rows(3, 3)) if kind != "hin" else ([0, 1, 1], [(0, 1, 0)], rows(3, 3))))
    before = (encoder.loss_curve(), encoder.to_artifact_json())
    for method in (encoder.fit, encoder.encode_graph):
        with pytest.raises(ValueError) as raised:
            method(*args)
        assert str(raised.value) == INVALID + message
    # A failed call changes nothing.
    assert (encoder.loss_curve(), encoder.to_artifact_json()) == before


def test_node2vec_fit_refusals_leave_the_encoder_as_it_was():
    encoder = N2V(dim=4, epochs=2)
    for args, message in [
        ((0, []), "node_count must be positive"),
        ((3, [(0, 3)]), "edge endpoint must be in [0, node_count)"),
        ((3, [(0, 1)], [1.0, 2.0]), "edge_weights length must match edge count"),
        ((3, [(0, 1)], [-1.0]), "edge_weights must be finite and non-negative"),
        ((3, [(0, 1)], [math.inf]), "edge_weights must be finite and non-negative"),
        ((3, [(0, 1)], [math.nan]), "edge_weights must be finite and non-negative"),
    ]:
        with pytest.raises(ValueError) as raised:
            encoder.fit(*args)
        assert str(raised.value) == INVALID + message
        assert not encoder.is_fitted and encoder.node_count == 0
    encoder.fit(3, [(0, 1), (1, 2)], [0.0, -0.0])
    fitted = (encoder.encode(), encoder.loss_curve())
    with pytest.raises(ValueError):
        encoder.fit(3, [(0, 5)])
    assert (encoder.encode(), encoder.loss_curve()) == fitted


def test_a_long_first_row_reserves_nothing_for_the_others():
    # A million empty rows after a row of a million values: reading them must not reserve a million
    # values for every row.
    with pytest.raises(ValueError) as raised:
        GS(3).encode([[0.0] * 1_000_000] + [[]] * 1_000_000)
    assert str(raised.value) == INVALID + "row 0 has width 1000000, expected 3"


def test_encode_refusals_and_empty_rows():
    for encoder in (GS(3), HET(3, 1), HIN(3, 1, [(0, 0, 0)])):
        assert encoder.encode([]) == []
        with pytest.raises(ValueError) as raised:
            encoder.encode([[1, 2, 3], [1, 2]])
        assert str(raised.value) == INVALID + "row 1 has width 2, expected 3"


# ---- worked examples --------------------------------------------------------------------------------

def test_link_embeddings():
    hin = HIN(2, 1, [(0, 0, 0)])
    assert hin.link_embeddings([[1, 2], [3, 5]], [(0, 1)]) == [[1, 2, 3, 5, 2, 3, 3, 10]]
    assert hin.link_embeddings([[1, 2], [3, 5]], []) == []
    for embeddings, pairs, message in [
        ([], [], "embeddings must be non-empty with positive width"),
        ([[]], [], "embeddings must be non-empty with positive width"),
        ([[1, 2], [3]], [], "embedding rows must have consistent width"),
        ([[1, 2], [3, 5]], [(0, 2)], "node id 2 exceeds graph size 2"),
    ]:
        with pytest.raises(ValueError) as raised:
            hin.link_embeddings(embeddings, pairs)
        assert str(raised.value) == INVALID + message


def test_link_embeddings_of_single_precision_values():
    (row,) = HIN(2, 1, [(0, 0, 0)]).link_embeddings([[0.1, -2.5], [0.3, 4.0]], [(1, 0)])
    a, b = np.float32([0.3, 4.0]), np.float32([0.1, -2.5])
    assert row == np.concatenate([a, b, np.abs(a - b), a * b]).astype(np.float32).tolist()


@pytest.mark.parametrize("make, fit_args", [
    (lambda: GS(3, hidden_dims=[], epochs=3), (3, [(0, 1)], [[0.1, 2, 3], [4, 5, 6], [7, 8, 9]])),
    (lambda: HET(3, 1, hidden_dims=[], epochs=3), (3, [(0, 1, 0)], [[0.1, 2, 3], [4, 5, 6], [7, 8, 9]])),
])
def test_encoders_without_layers_pass_rows_through(make, fit_args):
    encoder = make()
    assert encoder.output_dim == encoder.input_dim == 3
    expected = [[f32(v) for v in row] for row in fit_args[2]]
    assert encoder.fit(*fit_args) == expected
    assert encoder.loss_curve() == [0.0, 0.0, 0.0] and encoder.is_fitted
    assert encoder.encode(fit_args[2][:2]) == expected[:2]


def test_zero_epochs_give_embeddings_without_fitting():
    encoder = GS(3, hidden_dims=[5], epochs=0)
    embeddings = encoder.fit(4, CHAIN, rows(4, 3))
    assert len(embeddings) == 4 and all(len(row) == 5 for row in embeddings)
    assert not encoder.is_fitted and encoder.loss_curve() == []
    assert embeddings == encoder.encode_graph(4, CHAIN, rows(4, 3))


def test_every_fit_starts_from_the_seed():
    features = rows(6, 3, seed=4)
    edges = [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (2, 3)]
    typed = [(a, b, 0) for a, b in edges]
    cases = [
        (lambda: GS(3, hidden_dims=[8], epochs=5, learning_rate=0.1), (6, edges, features)),
        (lambda: HET(3, 1, hidden_dims=[8], epochs=5, learning_rate=0.1), (6, typed, features)),
        (lambda: HIN(3, 1, [(0, 0, 0)], hidden_dims=[8], epochs=5, learning_rate=0.1), ([0] * 6, typed, features)),
        (lambda: N2V(dim=8, epochs=2), (6, edges)),
    ]
    for make, args in cases:
        encoder = make()
        first = (encoder.fit(*args), encoder.loss_curve())
        assert encoder.is_fitted
        assert (encoder.fit(*args), encoder.loss_curve()) == first
        # The same after a round trip through the artifact text.
        loaded = type(encoder).load_artifact_json(save(encoder))
        assert (loaded.fit(*args), loaded.loss_curve()) == first


def test_encode_uses_the_training_graph_only_for_as_many_rows():
    features = rows(4, 3, seed=2)
    encoder = GS(3, hidden_dims=[6], epochs=3, add_self_loop=False)
    embeddings = encoder.fit(4, CHAIN, features)
    assert encoder.encode(features) == embeddings
    assert encoder.encode(features[:3]) == encoder.encode_graph(3, [], features[:3])
    assert encoder.encode(features) != encoder.encode_graph(4, [], features)
    # After a load there is no training graph.
    loaded = GS.load_artifact_json(save(encoder))
    assert loaded.encode(features) == encoder.encode_graph(4, [], features)


def test_node2vec_fit_covers_every_node():
    encoder = N2V(dim=6, epochs=4)
    embeddings = encoder.fit(4, [(0, 1), (1, 2)])
    assert len(embeddings) == 4 and all(len(row) == 6 for row in embeddings)
    assert (encoder.node_count, encoder.is_fitted, len(encoder.loss_curve())) == (4, True, 4)
    assert encoder.encode() == embeddings
    curve = encoder.loss_curve()
    curve.append(1.0)
    assert len(encoder.loss_curve()) == 4


def test_hinsage_neighbor_limits():
    features = rows(4, 3, seed=8)
    triples = [(0, 0, 1)]
    edges = [(0, 1, 0), (0, 2, 0), (0, 3, 0)]
    kwargs = dict(hidden_dims=[5], epochs=0)
    everyone = HIN(3, 2, triples, **kwargs).encode_graph([0, 1, 1, 1], edges, features)
    assert HIN(3, 2, triples, neighbor_samples=[0], **kwargs).encode_graph([0, 1, 1, 1], edges, features) == everyone
    lowest = HIN(3, 2, triples, neighbor_samples=[1], **kwargs).encode_graph([0, 1, 1, 1], edges, features)
    assert lowest == HIN(3, 2, triples, **kwargs).encode_graph([0, 1, 1, 1], edges[:1], features)
    assert lowest != everyone
    assert HIN(3, 2, triples, neighbor_samples=[1]).neighbor_samples == [1]


# ---- a planted two-community graph ------------------------------------------------------------------

def communities(seed, size=40, p_in=0.4, p_out=0.02):
    """Two communities; a fifth of the within-community edges held out. Features are the rows of the
    training graph's adjacency matrix, which carry no community label of their own."""
    rng = np.random.default_rng(seed)
    side = np.arange(size) >= size // 2
    pairs = [(i, j) for i in range(size) for j in range(i + 1, size)]
    within = [p for p in pairs if side[p[0]] == side[p[1]] and rng.random() < p_in]
    cross = [p for p in pairs if side[p[0]] != side[p[1]] and rng.random() < p_out]
    within = [within[k] for k in rng.permutation(len(within))]
    held = within[: len(within) // 5]
    train = within[len(within) // 5:] + cross
    edges = [(a, b) for a, b in train] + [(b, a) for a, b in train]
    negatives = [p for p in pairs if side[p[0]] != side[p[1]] and p not in set(cross)]
    adjacency = np.zeros((size, size))
    for a, b in edges:
        adjacency[a, b] = 1.0
    return edges, adjacency.tolist(), held, negatives


def auc(embeddings, positives, negatives):
    z = np.asarray(embeddings)
    z = z / np.maximum(np.linalg.norm(z, axis=1, keepdims=True), 1e-12)
    pos = np.array([z[a] @ z[b] for a, b in positives])
    neg = np.array([z[a] @ z[b] for a, b in negatives])
    return (pos[:, None] > neg[None, :]).mean() + 0.5 * (pos[:, None] == neg[None, :]).mean()


@pytest.mark.parametrize("seed", [1, 2])
def test_encoders_rank_held_out_community_edges_above_cross_pairs(seed):
    edges, features, held, negatives = communities(seed)
    size = len(features)
    typed = [(a, b, 0) for a, b in edges]
    settings = dict(hidden_dims=[16], epochs=300, learning_rate=0.01, negative_samples=2, l2_regularization=0.0,
                    backend="cpu")
    scores = {
        "GraphSageEncoder": auc(GS(size, **settings).fit(size, edges, features), held, negatives),
        "HeteroGraphSageEncoder": auc(HET(size, 1, **settings).fit(size, typed, features), held, negatives),
        "HinSageEncoder": auc(HIN(size, 1, [(0, 0, 0)], **settings).fit([0] * size, typed, features), held,
                              negatives),
        "Node2VecEncoder": auc(N2V(dim=16, epochs=5).fit(size, edges), held, negatives),
    }
    assert min(scores.values()) > 0.8, scores


# ---- artifacts --------------------------------------------------------------------------------------

def save(encoder, directory=None):
    import tempfile

    path = os.path.join(directory or tempfile.mkdtemp(), "encoder.json")
    encoder.save_artifact_json(path)
    return path


def fitted_encoders():
    features = rows(4, 3, seed=5)
    typed = [(a, b, a % 2) for a, b in CHAIN]
    gs = GS(3, hidden_dims=[4], epochs=2)
    gs.fit(4, CHAIN, features)
    het = HET(3, 2, hidden_dims=[4], epochs=2)
    het.fit(4, typed, features)
    hin = HIN(3, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=2, neighbor_samples=[1, 0])
    hin.fit([0, 1, 0, 1], typed, features)
    n2v = N2V(dim=4, epochs=2)
    n2v.fit(4, CHAIN)
    return {"homogeneous": gs, "hetero": het, "hin_sage": hin, "node2vec": n2v}


def test_artifact_text_file_and_load_agree(tmp_path):
    for kind, encoder in fitted_encoders().items():
        text = encoder.to_artifact_json()
        document = json.loads(text)
        assert text.startswith('{\n  "artifact_type": ') and not text.endswith("\n")
        if kind == "node2vec":
            assert document["artifact_type"] == "vantrel.neural.node2vec_encoder"
            assert list(document) == ["artifact_type", "artifact_version", "node_count", "output_dim", "config",
                                      "embeddings", "loss_curve", "backend"]
        else:
            assert document["artifact_type"] == "vantrel.neural.graphsage_encoder"
            assert document["model"]["kind"] == kind
        assert document["artifact_version"] == 1
        path = str(tmp_path / f"{kind}.json")
        encoder.save_artifact_json(path)
        assert pathlib.Path(path).read_text() == text
        loaded = type(encoder).load_artifact_json(path)
        assert type(loaded) is type(encoder)
        assert loaded.to_artifact_json() == text
        assert loaded.loss_curve() == encoder.loss_curve() and loaded.is_fitted
    hin = HIN.load_artifact_json(save(fitted_encoders()["hin_sage"]))
    assert (hin.edge_type_triples, hin.node_type_count, hin.neighbor_samples) == ([(0, 0, 1), (1, 1, 0)], 2, [1, 0])
    het = HET.load_artifact_json(save(fitted_encoders()["hetero"]))
    assert (het.relation_count, het.input_dim, het.output_dim) == (2, 3, 4)
    n2v = N2V.load_artifact_json(save(fitted_encoders()["node2vec"]))
    assert (n2v.node_count, n2v.output_dim, n2v.backend) == (4, 4, "cpu")
    assert n2v.encode() == fitted_encoders()["node2vec"].encode()


def test_unfitted_encoders_are_written_too():
    document = json.loads(GS(3).to_artifact_json())
    assert document["model"]["loss_curve"] == [] and document["model"]["kind"] == "homogeneous"
    document = json.loads(N2V().to_artifact_json())
    assert (document["node_count"], document["embeddings"], document["loss_curve"]) == (0, [], [])


def test_foreign_documents_are_refused(tmp_path):
    encoders = fitted_encoders()
    files = {}
    for kind, encoder in encoders.items():
        files[kind] = str(tmp_path / f"{kind}.json")
        encoder.save_artifact_json(files[kind])
    for cls, kind, message in [
        (GS, "hetero", "artifact model kind is not homogeneous"),
        (GS, "hin_sage", "artifact model kind is not homogeneous"),
        (HET, "homogeneous", "artifact model kind is not heterogeneous"),
        (HIN, "hetero", "artifact model kind is not hinsage"),
        (N2V, "homogeneous", None),
        (GS, "node2vec", None),
    ]:
        with pytest.raises(ValueError) as raised:
            cls.load_artifact_json(files[kind])
        if message:
            assert str(raised.value) == INVALID + message
        else:
            assert str(raised.value).startswith("json error: missing field `")


def edited(tmp_path, encoder, change):
    document = json.loads(encoder.to_artifact_json())
    change(document)
    path = tmp_path / "edited.json"
    path.write_text(json.dumps(document))
    return str(path)


@pytest.mark.parametrize("kind, change, message", [
    ("homogeneous", lambda d: d.update(artifact_type="vantrel.neural.other"),
     INVALID + "unsupported artifact type vantrel.neural.other"),
    ("homogeneous", lambda d: d.update(artifact_version=2), INVALID + "unsupported artifact version 2"),
    ("hetero", lambda d: d.update(artifact_version=0), INVALID + "unsupported artifact version 0"),
    ("homogeneous", lambda d: d["model"]["layers"][0]["bias"].pop(), INVALID + "artifact layer 0 bias has 3 values"),
    ("homogeneous", lambda d: d["model"].pop("layers"), "json error: missing field `layers`"),
    ("homogeneous", lambda d: d["model"]["config"].update(epochs=-1), "json error: invalid value: integer `-1`"),
    ("node2vec", lambda d: d.update(artifact_type="x"), INVALID + "unexpected node2vec artifact type: x"),
    ("node2vec", lambda d: d.update(artifact_version=3), INVALID + "unsupported node2vec artifact version: 3"),
    ("node2vec", lambda d: d.update(output_dim=5), INVALID + "node2vec artifact output_dim must match config.dim"),
    ("node2vec", lambda d: d.update(node_count=5), INVALID + "node2vec artifact node_count must match embeddings length"),
    ("node2vec", lambda d: d["embeddings"][1].pop(), INVALID + "node2vec artifact embedding row width mismatch"),
    ("node2vec", lambda d: d["config"].update(dim=0), INVALID + "dim must be positive"),
    ("node2vec", lambda d: d.pop("loss_curve"), "json error: missing field `loss_curve`"),
])
def test_damaged_documents_are_refused(tmp_path, kind, change, message):
    encoder = fitted_encoders()[kind]
    with pytest.raises(ValueError) as raised:
        type(encoder).load_artifact_json(edited(tmp_path, encoder, change))
    assert str(raised.value).startswith(message)


def test_file_failures(tmp_path):
    encoder = GS(3)
    missing = str(tmp_path / "missing" / "encoder.json")
    for call in (lambda: encoder.save_artifact_json(missing), lambda: GS.load_artifact_json(missing)):
        with pytest.raises(ValueError, match="^io error: "):
            call()
    not_json = tmp_path / "text.json"
    not_json.write_text("{")
    with pytest.raises(ValueError, match="^json error: "):
        GS.load_artifact_json(str(not_json))


def test_non_finite_records_are_refused_and_the_old_file_kept(tmp_path):
    path = tmp_path / "encoder.json"
    path.write_text("old")
    for encoder in (GS(3, learning_rate=math.nan), HET(3, 1, l2_regularization=math.inf),
                    HIN(3, 1, [(0, 0, 0)], learning_rate=-math.inf)):
        assert not encoder.is_fitted
        for call in (encoder.to_artifact_json, lambda: encoder.save_artifact_json(str(path))):
            with pytest.raises(ValueError, match="^json error: cannot write .*learning_rate|^json error: cannot write .*l2"):
                call()
        assert path.read_text() == "old"


def test_stored_backends_are_resolved_again(tmp_path):
    encoder = fitted_encoders()["homogeneous"]
    features = rows(4, 3, seed=5)

    def metal(document):
        document["model"]["config"]["backend"] = {"requested": "metal", "selected": "metal",
                                                  "available": ["cpu", "metal"]}

    loaded = GS.load_artifact_json(edited(tmp_path, encoder, metal))
    backend = json.loads(loaded.to_artifact_json())["model"]["config"]["backend"]
    assert (backend["requested"], backend["selected"]) == ("metal", "cpu")
    assert loaded.encode(features) == GS.load_artifact_json(save(encoder)).encode(features)

    n2v = fitted_encoders()["node2vec"]

    def n2v_metal(document):
        document["backend"] = {"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}

    assert N2V.load_artifact_json(edited(tmp_path, n2v, n2v_metal)).backend == "cpu"
    assert N2V.load_artifact_json(edited(tmp_path, n2v, lambda d: d.pop("backend"))).backend == "cpu"


# ---- threads ----------------------------------------------------------------------------------------

def test_calls_conflicting_with_a_running_fit_fail_at_once():
    size = 3000
    rng = np.random.default_rng(0)
    edges = [(int(a), int(b)) for a, b in rng.integers(0, size, size=(6 * size, 2))]
    features = rng.normal(size=(size, 16)).tolist()
    encoder = GS(16, hidden_dims=[32, 32], epochs=40, backend="cpu")
    done = threading.Event()
    outcome = {}

    def run():
        try:
            encoder.fit(size, edges, features)
        except BaseException as error:  # noqa: BLE001
            outcome["error"] = error
        done.set()

    thread = threading.Thread(target=run)
    thread.start()
    seen = {}
    deadline = time.monotonic() + 60
    while not done.is_set() and time.monotonic() < deadline:
        for name, call in [("shared", lambda: encoder.loss_curve()), ("getter", lambda: encoder.is_fitted),
                           ("exclusive", lambda: encoder.fit(1, [], [[0.0] * 16]))]:
            try:
                call()
            except RuntimeError as error:
                seen[name] = str(error)
        if len(seen) == 3:
            break
        time.sleep(0.001)
    thread.join()
    assert "error" not in outcome
    assert seen == {"shared": "Already mutably borrowed", "getter": "Already mutably borrowed",
                    "exclusive": "Already borrowed"}
    assert encoder.is_fitted
