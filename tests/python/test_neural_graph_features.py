"""The directional graph functions: the 23 feature columns and the rules that select them, the values on
a small graph checked by hand, the refusals in their order, the metapath check and the pair nodes."""
import math

import numpy as np
import pytest

import vantrel

FEATURES = vantrel.graph_compute_directional_features
METAPATH = vantrel.graph_validate_directed_metapath
PAIRS = vantrel.graph_materialize_source_target_pair_nodes
INVALID = "invalid argument: "
BASE_NAMES = [
    "source_target_embedding", "target_source_embedding", "forward_reverse_similarity_delta",
    "source_outbound_strength", "target_inbound_strength", "flow_imbalance_ratio", "directed_temporal_drift",
    "source_target_affinity", "target_source_affinity", "forward_flow_weight", "reverse_flow_weight",
    "flow_asymmetry", "source_out_degree_weighted", "target_in_degree_weighted", "od_forward_similarity",
    "od_reverse_similarity", "origin_outbound_strength", "destination_inbound_strength", "forward_flow_volume_30d",
    "reverse_flow_volume_30d", "directional_market_drift", "directional_acceptance_rate",
    "directional_price_pressure"]

EMBEDDINGS = [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, -1.0]]
EDGES = [(0, 1), (0, 2), (2, 0), (1, 1)]


def test_signatures():
    assert FEATURES.__text_signature__ == (
        '(node_count, edges, embeddings, edge_weights=None, edge_timestamps=None, feature_prefix="graph", '
        'requested_features=None, backend=None)')
    assert METAPATH.__text_signature__ == "(steps, edge_types)"
    assert PAIRS.__text_signature__ == (
        '(edges, source_to_pair_relation="source_to_pair", pair_to_target_relation="pair_to_target", '
        'pair_node_prefix="od_pair", include_original_edges=True)')


def test_all_columns_and_their_values():
    rows, names = FEATURES(4, EDGES, EMBEDDINGS, edge_weights=[2.0, 1.0, 3.0, 0.5],
                           edge_timestamps=[10.0, 4.0, 1.0, 8.0], backend="cpu")
    assert names == ["graph_" + name for name in BASE_NAMES]
    assert len(rows) == 4 and all(len(row) == 23 for row in rows)
    table = {name: [row[i] for row in rows] for i, name in enumerate(BASE_NAMES)}
    # Node 0: out 2 + 1 = 3 (to 1 and 2), in 3 (from 2); node 1: out 0.5 (self), in 2 + 0.5;
    # node 2: out 3, in 1; node 3 has no edges.
    assert table["source_outbound_strength"] == [3.0, 0.5, 3.0, 0.0]
    assert table["target_inbound_strength"] == [3.0, 2.5, 1.0, 0.0]
    assert table["flow_imbalance_ratio"] == pytest.approx([0.0, (0.5 - 2.5) / 3.0, 0.5, 0.0])
    assert table["flow_asymmetry"] == pytest.approx([0.0, 2.0 / 3.0, 0.5, 0.0])
    assert table["source_target_affinity"] == pytest.approx([0.5, 0.5 / 3.0, 0.75, 0.0])
    # Drift: weighted mean timestamp out minus in.
    assert table["directed_temporal_drift"] == pytest.approx([(20 + 4) / 3 - 1.0, 8.0 - (20 + 4) / 2.5, 1.0 - 4.0, 0.0])
    # Node 0's out-neighbours average (0.5, 1.0); its in-neighbour is node 2.
    assert table["source_target_embedding"][0] == pytest.approx(0.5 / math.sqrt(1.25))
    assert table["target_source_embedding"][0] == pytest.approx(1 / math.sqrt(2))
    assert table["source_target_embedding"][3] == table["target_source_embedding"][3] == 0.0
    for alias, name in [("forward_flow_weight", "source_outbound_strength"),
                        ("destination_inbound_strength", "target_inbound_strength"),
                        ("od_reverse_similarity", "target_source_embedding"),
                        ("directional_market_drift", "directed_temporal_drift")]:
        assert table[alias] == table[name]


def test_column_selection():
    rows, names = FEATURES(4, EDGES, EMBEDDINGS, feature_prefix="od",
                           requested_features=["od_flow_asymmetry", "flow_asymmetry", "graph_flow_asymmetry",
                                               "od_flow_asymmetry", "od_source_outbound_strength"])
    assert names == ["od_flow_asymmetry", "od_flow_asymmetry", "od_source_outbound_strength"]
    assert [row[2] for row in rows] == [2.0, 1.0, 1.0, 0.0]
    assert FEATURES(4, EDGES, EMBEDDINGS, requested_features=[])[1] == ["graph_" + name for name in BASE_NAMES]
    assert FEATURES(4, EDGES, EMBEDDINGS, requested_features=None)[1] == ["graph_" + name for name in BASE_NAMES]


@pytest.mark.parametrize("args, kwargs, message", [
    ((4, EDGES, EMBEDDINGS), dict(feature_prefix=""), INVALID + "directional feature prefix must be non-empty"),
    ((4, EDGES, EMBEDDINGS), dict(requested_features=["flow_asymmetry"]),
     INVALID + "directional_features contains no recognized feature names"),
    ((4, EDGES, EMBEDDINGS[:3]), {}, "row count mismatch: expected 4, got 3"),
    ((0, [], []), {}, INVALID + "embedding rows must be finite with a consistent positive width"),
    ((2, [], [[], []]), {}, INVALID + "embedding rows must be finite with a consistent positive width"),
    ((2, [], [[1.0], [1.0, 2.0]]), {}, INVALID + "embedding rows must be finite with a consistent positive width"),
    ((2, [], [[1.0], [math.nan]]), {}, INVALID + "embedding rows must be finite with a consistent positive width"),
    ((4, EDGES, EMBEDDINGS), dict(edge_weights=[1.0]), INVALID + "edge_weights length must match edge count"),
    ((4, EDGES, EMBEDDINGS), dict(edge_timestamps=[]), INVALID + "edge_timestamps length must match edge count"),
    ((4, [(0, 4)], EMBEDDINGS), {}, INVALID + "edge endpoint must be in [0, node_count)"),
    # Kept from the engine: a non-finite weight would spread NaN over both endpoints.
    ((4, EDGES, EMBEDDINGS), dict(edge_weights=[1.0, math.nan, 1.0, 1.0]), INVALID + "edge_weights must be finite"),
    ((4, EDGES, EMBEDDINGS), dict(backend="tpu"), INVALID + 'unknown compute backend "tpu"'),
])
def test_feature_refusals(args, kwargs, message):
    with pytest.raises(ValueError) as raised:
        FEATURES(*args, **kwargs)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("call, text", [
    (lambda: FEATURES(4, [[0, 1]], EMBEDDINGS), "^argument 'edges': 'list' object cannot be converted to 'PyTuple'$"),
    (lambda: FEATURES(4, EDGES, EMBEDDINGS, feature_prefix=None), "^argument 'feature_prefix': "),
    (lambda: FEATURES(4, EDGES, "abcd"), "^argument 'embeddings': Can't extract `str` to `Vec`$"),
    (lambda: FEATURES(4, EDGES, EMBEDDINGS, requested_features="graph_flow_asymmetry"),
     "^argument 'requested_features': Can't extract `str` to `Vec`$"),
    (lambda: FEATURES(4, EDGES, EMBEDDINGS, requested_features=[1]), "^argument 'requested_features': "),
    (lambda: METAPATH("abc", []), "^argument 'steps': Can't extract `str` to `Vec`$"),
    (lambda: METAPATH(["a"], [["a", "r", "b"]]), "^argument 'edge_types': 'list' object cannot be converted"),
    (lambda: PAIRS([("a", "b", "r")], include_original_edges=None), "^argument 'include_original_edges': "),
    (lambda: PAIRS([("a", "b", "r")], include_original_edges=1), "^argument 'include_original_edges': "),
    (lambda: PAIRS([("a", "b", "r")], pair_node_prefix=None), "^argument 'pair_node_prefix': "),
    (lambda: PAIRS([("a", "b", 3)]), "^argument 'edges': "),
])
def test_conversion_failures(call, text):
    with pytest.raises(TypeError, match=text):
        call()


def test_accepted_forms():
    a = FEATURES(np.uint16(4), tuple(EDGES), np.array(EMBEDDINGS), edge_weights=np.ones(4), backend=None)
    b = FEATURES(4, EDGES, EMBEDDINGS, edge_weights=[1.0] * 4, backend="cpu")
    assert a == b
    with pytest.raises(OverflowError):
        FEATURES(-1, [], [])
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        FEATURES(4, [(0, 1, 2)], EMBEDDINGS)


@pytest.mark.skipif("webgpu" not in vantrel.deep_available_backends_value(), reason="no WebGPU adapter on this machine")
def test_accelerated_means_agree_with_the_cpu():
    rng = np.random.default_rng(3)
    size, width = 300, 64
    edges = [(int(a), int(b)) for a, b in rng.integers(0, size, size=(400, 2))]
    embeddings = rng.normal(size=(size, width)).tolist()
    cpu_rows, names = FEATURES(size, edges, embeddings, backend="cpu")
    gpu_rows, gpu_names = FEATURES(size, edges, embeddings, backend="webgpu")
    assert names == gpu_names
    np.testing.assert_allclose(gpu_rows, cpu_rows, rtol=1e-5, atol=1e-5)


@pytest.mark.parametrize("steps, message", [
    ([], "directed metapath must contain node, relation, node"),
    (["a"], "directed metapath must contain node, relation, node"),
    (["a", "r"], "directed metapath must contain node, relation, node"),
    (["a", "r", "b", "s"], "directed metapath must alternate node/relation/node"),
    (["a", "", "b"], "directed metapath steps must be non-empty"),
    (["a", "r", "b", "s", "c"], 'metapath edge ("b", "s", "c") is not in schema'),
    (["b", "r", "a"], 'metapath edge ("b", "r", "a") is not in schema'),
    (["a", "r", 'q"x'], 'metapath edge ("a", "r", "q\\"x") is not in schema'),
])
def test_metapath_refusals(steps, message):
    with pytest.raises(ValueError) as raised:
        METAPATH(steps, [("a", "r", "b"), ("a", "r", "b")])
    assert str(raised.value) == INVALID + message


def test_metapaths_of_the_schema_pass():
    schema = [("b", "s", "c"), ("a", "r", "b"), ("c", "t", "a")]
    assert METAPATH(["a", "r", "b", "s", "c", "t", "a"], schema) is None
    assert METAPATH(("b", "s", "c"), tuple(schema)) is None


def test_pair_nodes():
    edges = [("A", "B", "x"), ("A", "B", "y")]
    assert PAIRS(edges, include_original_edges=False) == (
        [("A", "od_pair:A:B", "source_to_pair"), ("od_pair:A:B", "B", "pair_to_target")] * 2, ["od_pair:A:B"])
    out, nodes = PAIRS([("A", "B", "x"), ("B", "A", "x")], "in", "out", "p", np.bool_(True))
    assert out == [("A", "B", "x"), ("B", "A", "x"), ("A", "p:A:B", "in"), ("p:A:B", "B", "out"),
                   ("B", "p:B:A", "in"), ("p:B:A", "A", "out")]
    assert nodes == ["p:A:B", "p:B:A"]
    assert PAIRS([]) == ([], [])


@pytest.mark.parametrize("args, message", [
    (dict(source_to_pair_relation=""), "source_to_pair_relation must be non-empty"),
    (dict(source_to_pair_relation="", pair_to_target_relation=""), "source_to_pair_relation must be non-empty"),
    (dict(pair_to_target_relation=""), "pair_to_target_relation must be non-empty"),
    (dict(pair_node_prefix=""), "pair_node_prefix must be non-empty"),
])
def test_pair_node_refusals(args, message):
    with pytest.raises(ValueError) as raised:
        PAIRS([("A", "B", "x")], **args)
    assert str(raised.value) == INVALID + message


def test_pair_ids_that_would_join_two_pairs_are_refused():
    with pytest.raises(ValueError) as raised:
        PAIRS([("a:b", "c", "x"), ("a", "b:c", "x")])
    assert str(raised.value) == (
        INVALID + 'pair node id "od_pair:a:b:c" would join the distinct pairs ("a:b", "c") and ("a", "b:c")')
    # The same pair twice is one pair node, not a collision.
    assert PAIRS([("a:b", "c", "x"), ("a:b", "c", "y")], include_original_edges=False)[1] == ["od_pair:a:b:c"]
