"""The standalone graph-embedding regressors and link predictors: signatures, conversions, refusals in
order with their texts, community-driven targets and links recovered on a planted two-type,
four-community graph, scoring before a fit as the engines keep it, round trips of every class, failed
refits changing neither predictions nor saved bytes, tampered files, and borrow conflicts."""
import json
import math
import pathlib

import numpy as np
import pytest

import vantrel
from forecast_reference import conflicts_while_fitting

GSR = vantrel.StandaloneGraphSageRegressor
HGR = vantrel.StandaloneHeteroGraphSageRegressor
HSR = vantrel.StandaloneHinSageRegressor
N2R = vantrel.StandaloneNode2VecRegressor
GSL = vantrel.StandaloneGraphSageLinkPredictor
HGL = vantrel.StandaloneHeteroGraphSageLinkPredictor
HSL = vantrel.StandaloneHinSageLinkPredictor
N2L = vantrel.StandaloneNode2VecLinkPredictor
INVALID = "invalid argument: "
TRIPLES = [(0, 0, 1), (1, 1, 0)]
UNKNOWN_GPU = INVALID + ('unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, '
                         'or webgpu')


def message(call, exception=ValueError):
    with pytest.raises(exception) as raised:
        call()
    return str(raised.value)


def planted_graph(per_community=40, seed=5, noise=0.3, communities=4):
    """Communities dense inside and sparse across; two node types alternating by id, every edge
    joining different types (so the triples (0, 0, 1) and (1, 1, 0) hold with the source's type as
    the relation); features a noisy one-hot of the community; a fifth of the edges held out."""
    rng = np.random.default_rng(seed)
    n = per_community * communities
    community = np.arange(n) % communities
    node_types = (np.arange(n) // communities) % 2
    edges, held_out = [], []
    for u in range(n):
        for v in range(u + 1, n):
            if node_types[u] == node_types[v]:
                continue
            if rng.random() >= (0.3 if community[u] == community[v] else 0.006):
                continue
            if rng.random() < 0.2:
                held_out.append((u, v))
            else:
                edges += [(u, v), (v, u)]
    cross = []
    while len(cross) < 200:
        u, v = (int(x) for x in rng.integers(0, n, 2))
        if community[u] != community[v]:
            cross.append((u, v))
    features = np.eye(communities)[community] + noise * rng.normal(size=(n, communities))
    return {"n": n, "community": community, "node_types": node_types.tolist(), "edges": edges,
            "typed_edges": [(u, v, int(node_types[u])) for u, v in edges],
            "within": [(u, v) for u, v in held_out if community[u] == community[v]], "cross": cross,
            "features": features.astype(np.float32).astype(np.float64).tolist()}


GRAPH = planted_graph()


def auc(positive, negative):
    positive, negative = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float(np.mean((positive > negative) + 0.5 * (positive == negative)))


def r_squared(predicted, actual):
    predicted, actual = np.asarray(predicted), np.asarray(actual)
    return 1 - np.sum((predicted - actual) ** 2) / np.sum((actual - actual.mean()) ** 2)


# Each regressor behind one face: (make, fit(model, graph, rows...), predict(model, graph, rows...)).
SMALL = {"hidden_dims": [16], "epochs": 5, "backend": "cpu"}
REGRESSORS = {
    "graphsage": (lambda **k: GSR(4, **{**SMALL, **k}),
                  lambda m, g, *a, **k: m.fit(g["features"], g["edges"], *a, **k),
                  lambda m, g, *a, **k: m.predict(g["features"], *a, **k)),
    "hetero": (lambda **k: HGR(4, 2, **{**SMALL, **k}),
               lambda m, g, *a, **k: m.fit(g["features"], g["typed_edges"], *a, **k),
               lambda m, g, *a, **k: m.predict(g["features"], *a, **k)),
    "hinsage": (lambda **k: HSR(4, 2, TRIPLES, **{**SMALL, **k}),
                lambda m, g, *a, **k: m.fit(g["features"], g["node_types"], g["typed_edges"], *a, **k),
                lambda m, g, *a, **k: m.predict(g["features"], *a, **k)),
    "node2vec": (lambda **k: N2R(**{"walk_length": 10, "walks_per_node": 10, "window_size": 3, "epochs": 5, **k}),
                 lambda m, g, *a, **k: m.fit(g["n"], g["edges"], *a, **k),
                 lambda m, g, *a, **k: m.predict(*a, **k)),
}
TRAINED = {"hidden_dims": [64], "epochs": 300, "learning_rate": 5.0, "negative_samples": 1, "backend": "cpu"}
PREDICTORS = {
    "graphsage": (lambda **k: GSL(4, **{**TRAINED, **k}), lambda m, g: m.fit(g["features"], g["edges"]),
                  lambda m, g, pairs: m.predict_scores(g["features"], pairs)),
    "hetero": (lambda **k: HGL(4, 2, **{**TRAINED, **k}), lambda m, g: m.fit(g["features"], g["typed_edges"]),
               lambda m, g, pairs: m.predict_scores(g["features"], pairs)),
    "hinsage": (lambda **k: HSL(4, 2, TRIPLES, **{**TRAINED, **k}),
                lambda m, g: m.fit(g["features"], g["node_types"], g["typed_edges"]),
                lambda m, g, pairs: m.predict_scores(g["features"], pairs)),
    "node2vec": (lambda **k: N2L(**{"walk_length": 10, "walks_per_node": 10, "window_size": 3, "epochs": 5,
                                    "backend": "cpu", **k}),
                 lambda m, g: m.fit(g["n"], g["edges"]), lambda m, g, pairs: m.predict_scores(pairs)),
}


# ---- signatures -------------------------------------------------------------------------------------

GRAPHSAGE_OPTIONS = "hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4"
BOOSTER_OPTIONS = "n_estimators=80, booster_learning_rate=0.07, max_depth=4, min_samples_leaf=2, min_gain=0.0"
NODE2VEC_OPTIONS = ("dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
                    "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
                    "l2_regularization=0.0, normalize=True")


@pytest.mark.parametrize("cls, signature, methods", [
    (GSR, f"(input_dim, {GRAPHSAGE_OPTIONS}, seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, "
          f"{BOOSTER_OPTIONS}, backend=None)",
     {"fit": "($self, node_features, edges, row_nodes, y, row_targets=None, dense=None)",
      "predict": "($self, node_features, row_nodes, row_targets=None, dense=None)"}),
    (HGR, f"(input_dim, relation_count, {GRAPHSAGE_OPTIONS}, seed=944113506060168831, l2_regularization=1e-5, "
          f"{BOOSTER_OPTIONS}, backend=None)",
     {"fit": "($self, node_features, edges, row_nodes, y, row_targets=None, dense=None)",
      "predict": "($self, node_features, row_nodes, row_targets=None, dense=None)"}),
    (HSR, f"(input_dim, node_type_count, edge_type_triples, {GRAPHSAGE_OPTIONS}, seed=11609406442174222900, "
          f"l2_regularization=1e-5, neighbor_samples=None, {BOOSTER_OPTIONS}, backend=None)",
     {"fit": "($self, node_features, node_types, edges, row_nodes, y, row_targets=None, dense=None)",
      "predict": "($self, node_features, row_nodes, row_targets=None, dense=None)"}),
    (N2R, f"({NODE2VEC_OPTIONS}, {BOOSTER_OPTIONS}, backend=None)",
     {"fit": "($self, node_count, edges, row_nodes, y, row_targets=None, dense=None, edge_weights=None)",
      "predict": "($self, row_nodes, row_targets=None, dense=None)"}),
    (GSL, f"(input_dim, {GRAPHSAGE_OPTIONS}, seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, "
          "backend=None)",
     {"fit": "($self, node_features, edges)", "predict_scores": "($self, node_features, pairs)"}),
    (HGL, f"(input_dim, relation_count, {GRAPHSAGE_OPTIONS}, seed=944113506060168831, l2_regularization=1e-5, "
          "backend=None)",
     {"fit": "($self, node_features, edges)", "predict_scores": "($self, node_features, pairs)"}),
    (HSL, f"(input_dim, node_type_count, edge_type_triples, {GRAPHSAGE_OPTIONS}, seed=11609406442174222900, "
          "l2_regularization=1e-5, neighbor_samples=None, backend=None)",
     {"fit": "($self, node_features, node_types, edges)", "predict_scores": "($self, node_features, pairs)"}),
    (N2L, f"({NODE2VEC_OPTIONS}, backend=None)",
     {"fit": "($self, node_count, edges, edge_weights=None)", "predict_scores": "($self, pairs)"}),
])
def test_signatures(cls, signature, methods):
    assert cls.__text_signature__ == signature
    methods = {**methods, "save_artifact_json": "($self, path)", "load_artifact_json": "($cls, path)"}
    assert {name: getattr(cls, name).__text_signature__ for name in methods} == methods
    assert [name for name, item in vars(cls).items() if type(item).__name__ == "getset_descriptor"] == ["backend"]


# ---- constructors -----------------------------------------------------------------------------------

def test_regressor_constructors():
    assert GSR(4).backend == "cpu"  # the ensemble's text; the encoder resolved "auto"
    assert GSR(4, backend="CPU").backend == "CPU"
    cases = [
        (lambda: GSR(4, backend="cuda"), INVALID + "requested compute backend \"cuda\" is not available in this "
                                                   "build; available backends: "),
        (lambda: GSR(4, backend="gpu"), UNKNOWN_GPU),
        # The backend comes first, then the booster settings, then the encoder's.
        (lambda: GSR(0, backend="gpu"), UNKNOWN_GPU),
        (lambda: GSR(0, n_estimators=0), INVALID + "n_estimators must be positive"),
        (lambda: GSR(4, booster_learning_rate=math.nan), INVALID + "learning_rate must be positive and finite"),
        (lambda: GSR(4, booster_learning_rate=0.0), INVALID + "learning_rate must be positive and finite"),
        (lambda: GSR(4, booster_learning_rate=-0.1), INVALID + "learning_rate must be positive and finite"),
        (lambda: GSR(4, max_depth=0), INVALID + "max_depth must be positive"),
        (lambda: GSR(4, min_samples_leaf=0), INVALID + "min_samples_leaf must be positive"),
        (lambda: GSR(0), INVALID + "input feature dimension must be positive"),
        (lambda: GSR(4, hidden_dims=[8, 0]), INVALID + "hidden_dims must contain only positive values"),
        (lambda: HGR(4, 0), INVALID + "relation_count must be positive for a hetero model"),
        (lambda: HSR(4, 0, TRIPLES), INVALID + "node_type_count must be positive for a HinSAGE encoder"),
        (lambda: HSR(4, 2, []), INVALID + "edge_type_triples must be non-empty for a HinSAGE encoder"),
        (lambda: HSR(4, 2, [(0, 1, 1)]), INVALID + "edge_type_triples relation ids must be zero-based and ordered"),
        (lambda: HSR(4, 2, TRIPLES, neighbor_samples=[3]),
         INVALID + "neighbor_samples must be empty or have one entry per relation"),
        (lambda: N2R(dim=0), INVALID + "dim must be positive"),
        (lambda: N2R(dim=0, n_estimators=0), INVALID + "n_estimators must be positive"),
        (lambda: N2R(dim=0, backend="cuda"), INVALID + "dim must be positive"),
        (lambda: N2R(learning_rate=0.0), INVALID + "learning rates must be positive/non-negative"),
        (lambda: N2R(p=0.0), INVALID + "p and q must be positive"),
        (lambda: N2R(backend="gpu"), UNKNOWN_GPU),
    ]
    for call, text in cases:
        got = message(call)
        assert got.startswith(text) if text.endswith(": ") else got == text, got
    N2R(min_learning_rate=0.0)
    HSR(4, 2, TRIPLES, seed=11609406442174222900)
    conversions = [
        (lambda: GSR(4, seed=2 ** 64), OverflowError, None),
        (lambda: GSR(4, seed=-1), OverflowError, None),
        (lambda: GSR(4, hidden_dims="16"), TypeError, "argument 'hidden_dims': Can't extract `str` to `Vec`"),
        (lambda: GSR(4, epochs=None), TypeError, "argument 'epochs': "),
        (lambda: GSR(4, add_self_loop=1), TypeError, "argument 'add_self_loop': "),
        (lambda: N2R(normalize=1), TypeError, "argument 'normalize': "),
        (lambda: HSR(4, 2, [[0, 0, 1]]), TypeError, "argument 'edge_type_triples': "),
        (lambda: HSR(4, 2, [(0, 0)]), ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ]
    for call, exception, text in conversions:
        got = message(call, exception)
        assert text is None or got.startswith(text), got


def test_link_predictor_constructors():
    auto = json.loads(vantrel.accelerator_workload_decision_value(None, "dense", 1, 1))["selected"]
    assert (GSL(8).backend, HGL(8, 2).backend, HSL(8, 2, TRIPLES).backend, N2L().backend) == (auto,) * 4
    assert (GSL(8, backend="CPU").backend, N2L(backend="CPU").backend) == ("cpu", "cpu")
    cases = [
        (lambda: GSL(8, backend="gpu"), UNKNOWN_GPU),
        (lambda: N2L(backend="gpu"), UNKNOWN_GPU),
        (lambda: GSL(8, backend="cuda"), INVALID + "requested compute backend \"cuda\" is not available"),
        (lambda: GSL(0), INVALID + "input feature dimension must be positive"),
        (lambda: GSL(8, hidden_dims=[8, 0]), INVALID + "hidden_dims must contain only positive values"),
        (lambda: HGL(8, 0), INVALID + "relation_count must be positive for a hetero model"),
        (lambda: N2L(dim=0, p=0.0), INVALID + "dim must be positive"),
        (lambda: N2L(p=0.0), INVALID + "p and q must be positive"),
    ]
    for call, text in cases:
        assert message(call).startswith(text)
    assert message(lambda: GSL(8, hidden_dims="8"), TypeError) == \
        "argument 'hidden_dims': Can't extract `str` to `Vec`"
    assert message(lambda: GSL(8, seed=-1), OverflowError)


# ---- regressors: refusals ---------------------------------------------------------------------------

def test_graph_regressor_fit_and_predict_refusals():
    g = planted_graph(per_community=6, seed=1)
    regressor = GSR(4, **SMALL, n_estimators=5)
    assert message(lambda: regressor.predict(g["features"], [0])) == INVALID + "model is not fitted"
    assert message(lambda: regressor.save_artifact_json("x.json")) == INVALID + "model is not fitted"
    fit = lambda *a, **k: regressor.fit(g["features"], g["edges"], *a, **k)  # noqa: E731
    cases = [
        (lambda: fit([], []), "target must not be empty"),
        (lambda: fit([0, 1], [1.0, math.inf]), "target values must be finite"),
        (lambda: fit([0, 1, 2], [1.0, 2.0, 3.0, 4.0]), "row_nodes length 3 does not match target length 4"),
        (lambda: fit([0, 1], [1.0, 2.0], [1]), "row_targets length 1 does not match target length 2"),
        (lambda: regressor.fit(g["features"], [(0, g["n"])], [0], [1.0]),
         f"node id {g['n']} exceeds graph size {g['n']}"),
        (lambda: fit([g["n"]], [1.0]), "row node id exceeds fitted node count"),
        (lambda: regressor.fit([[1.0, 2.0, 3.0]] * g["n"], g["edges"], [0], [1.0]), "row 0 has width 3, expected 4"),
    ]
    for call, text in cases:
        assert message(call) == INVALID + text
    conversions = [
        (lambda: regressor.fit(g["features"], [[0, 1]], [0], [1.0]), TypeError,
         "argument 'edges': 'list' object cannot be converted to 'PyTuple'"),
        (lambda: regressor.fit(g["features"], [(0, 1, 2)], [0], [1.0]), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: regressor.fit("x", [], [0], [1.0]), TypeError, "argument 'node_features': Can't extract `str` to `Vec`"),
        (lambda: regressor.fit(g["features"], [], [-1], [1.0]), OverflowError, None),
    ]
    for call, exception, text in conversions:
        got = message(call, exception)
        assert text is None or got == text, got
    nodes = list(range(g["n"]))
    regressor.fit(g["features"], g["edges"], nodes, [float(c) for c in g["community"]])
    predict = lambda *a, **k: regressor.predict(g["features"], *a, **k)  # noqa: E731
    cases = [
        (lambda: predict([0], [1]), "model was fitted for node regression but pair targets were provided"),
        (lambda: predict([0], dense=[[1.0]]), "dense feature width does not match fitted model"),
        (lambda: predict([0, 1], dense=[]), "dense length 0 does not match row_nodes length 2"),
        (lambda: predict([]), "invalid input: dataset must contain at least one row"),
    ]
    for call, text in cases:
        assert message(call) == INVALID + text
    # Fewer rows than a stored edge needs.
    text = message(lambda: regressor.predict(g["features"][:3], [0]))
    assert text.startswith(INVALID + "node id ") and text.endswith(" exceeds graph size 3")
    # NumPy arrays are read item by item.
    assert regressor.predict(np.array(g["features"]), np.arange(4)) == predict([0, 1, 2, 3])
    pair = GSR(4, **SMALL, n_estimators=5)
    pair.fit(g["features"], g["edges"], nodes, [1.0] * g["n"], nodes[::-1], [[1.0, 2.0]] * g["n"])
    assert message(lambda: pair.predict(g["features"], [0], dense=[[1.0, 2.0]])) == \
        INVALID + "model was fitted for pair regression but row_targets were not provided"
    assert message(lambda: pair.predict(g["features"], [0, 1], [1, 0], [[1.0, 2.0], [1.0]])) == \
        INVALID + "dense rows must have a consistent width"


def test_hinsage_and_node2vec_regressor_refusals():
    g = planted_graph(per_community=6, seed=1)
    hinsage = HSR(4, 2, TRIPLES, **SMALL, n_estimators=5)
    assert message(lambda: hinsage.fit(g["features"][:-1], g["node_types"], g["typed_edges"], [0], [1.0])) == \
        INVALID + f"expected {g['n']} rows of features, got {g['n'] - 1}"
    text = message(lambda: hinsage.fit(g["features"], g["node_types"], [(0, 4, 1)], [0], [1.0]))
    assert text.startswith(INVALID + "edge ") and text.endswith(" does not match relation type triple (1, 1, 0)")
    hinsage.fit(g["features"], g["node_types"], g["typed_edges"], [0, 1], [1.0, 2.0])
    assert message(lambda: hinsage.predict(g["features"][:-1], [0])) == \
        INVALID + f"expected {g['n']} rows of features, got {g['n'] - 1}"
    node2vec = N2R(dim=4, walk_length=4, walks_per_node=2, n_estimators=5)
    chain = [(0, 1), (1, 2)]
    cases = [
        (lambda: node2vec.fit(3, chain, [0, 1], [1.0, 2.0], edge_weights=[1.0]),
         "edge_weights length must match edge count"),
        (lambda: node2vec.fit(3, chain, [0, 1], [1.0, 2.0], edge_weights=[1.0, -1.0]),
         "edge_weights must be finite and non-negative"),
        (lambda: node2vec.fit(3, chain, [0, 1], [1.0, 2.0], edge_weights=[1.0, math.nan]),
         "edge_weights must be finite and non-negative"),
        (lambda: node2vec.fit(0, chain, [0, 1], [1.0, 2.0], edge_weights=[1.0]), "node_count must be positive"),
        (lambda: node2vec.fit(3, [(0, 3)], [0, 1], [1.0, 2.0]), "edge endpoint must be in [0, node_count)"),
    ]
    for call, text in cases:
        assert message(call) == INVALID + text
    assert message(lambda: node2vec.fit(3, [[0, 1]], [0], [1.0]), TypeError).startswith("argument 'edges': ")
    node2vec.fit(3, chain, [0, 1, 2], [1.0, 2.0, 3.0])
    assert message(lambda: node2vec.predict([3])) == INVALID + "row node id exceeds fitted node count"
    assert message(lambda: node2vec.predict([0], [1])) == \
        INVALID + "model was fitted for node regression but pair targets were provided"


# ---- regressors: planted effects --------------------------------------------------------------------

@pytest.mark.parametrize("family", sorted(REGRESSORS))
def test_regressors_recover_community_targets(family):
    make, fit, predict = REGRESSORS[family]
    g = GRAPH
    rng = np.random.default_rng(9)
    nodes = np.arange(g["n"])
    held_out = nodes % 5 == 4
    y = g["community"] + 0.1 * rng.normal(size=g["n"])
    regressor = make()
    fit(regressor, g, nodes[~held_out].tolist(), y[~held_out].tolist())
    assert r_squared(predict(regressor, g, nodes[held_out].tolist()), y[held_out]) > 0.5
    # Ordered pairs: the source's level plus twice the target's.
    sources, targets = rng.integers(0, g["n"], 1000), rng.integers(0, g["n"], 1000)
    pair_y = g["community"][sources] + 2 * g["community"][targets] + 0.1 * rng.normal(size=1000)
    fit(regressor, g, sources[:750].tolist(), pair_y[:750].tolist(), targets[:750].tolist())
    assert r_squared(predict(regressor, g, sources[750:].tolist(), targets[750:].tolist()), pair_y[750:]) > 0.7


# ---- link predictors --------------------------------------------------------------------------------

@pytest.mark.parametrize("family, floor", [("graphsage", 0.65), ("hetero", 0.65), ("hinsage", 0.65),
                                           ("node2vec", 0.85)])
def test_link_predictors_rank_held_out_links_above_cross_pairs(family, floor):
    make, fit, scores = PREDICTORS[family]
    g = planted_graph(noise=0.1)
    predictor = make()
    fit(predictor, g)
    within = scores(predictor, g, g["within"])
    assert len(within) == len(g["within"]) and all(0.0 <= s <= 1.0 for s in within)
    assert auc(within, scores(predictor, g, g["cross"])) > floor
    assert scores(predictor, g, []) == []


def test_link_predictor_scoring_before_a_fit_and_refusals():
    g = planted_graph(per_community=6, seed=1)
    graphsage = GSL(4, backend="cpu")
    unfitted = graphsage.predict_scores(g["features"], [(0, 1), (2, 2)])
    assert len(unfitted) == 2 and unfitted[1] >= 0.5  # initial weights, as the engine keeps it
    assert len(HGL(4, 2, backend="cpu").predict_scores(g["features"], [(0, 1)])) == 1
    assert message(lambda: HSL(4, 2, TRIPLES, backend="cpu").predict_scores(g["features"], [(0, 1)])) == \
        INVALID + "node_types must be non-empty for a HinSAGE graph"
    assert message(lambda: N2L(backend="cpu").predict_scores([(0, 1)])) == \
        INVALID + "Node2VecEncoder must be fitted before encode"
    graphsage.fit(g["features"], g["edges"])
    assert message(lambda: graphsage.predict_scores(g["features"], [(0, g["n"])])) == \
        INVALID + "source or target node id exceeds node count"
    assert message(lambda: graphsage.predict_scores(g["features"][:3], [(0, 1)])).startswith(INVALID + "node id ")
    assert message(lambda: graphsage.fit(g["features"], [(0, g["n"])])) == \
        INVALID + f"node id {g['n']} exceeds graph size {g['n']}"
    assert message(lambda: graphsage.fit(g["features"], [[0, 1]]), TypeError) == \
        "argument 'edges': 'list' object cannot be converted to 'PyTuple'"
    assert message(lambda: graphsage.fit(g["features"], [(0, 1, 2)])) == \
        "expected tuple of length 2, but got tuple of length 3"
    node2vec = N2L(dim=4, walk_length=4, walks_per_node=2, backend="cpu")
    assert message(lambda: node2vec.fit(3, [(0, 1), (1, 2)], [1.0])) == \
        INVALID + "edge_weights length must match edge count"
    assert message(lambda: node2vec.fit(3, [(0, 1), (1, 2)], [1.0, -1.0])) == \
        INVALID + "edge_weights must be finite and non-negative"


@pytest.mark.parametrize("family", sorted(PREDICTORS))
def test_failed_link_predictor_fits_change_nothing(family, tmp_path):
    make, fit, scores = PREDICTORS[family]
    g = planted_graph(per_community=6, seed=2)
    predictor = make(epochs=3)
    fit(predictor, g)
    pairs = g["within"] + g["cross"][:5]
    before = scores(predictor, g, pairs)
    predictor.save_artifact_json(str(tmp_path / "a.json"))
    failures = {
        "graphsage": lambda: predictor.fit([[1.0] * 3] * g["n"], g["edges"]),
        "hetero": lambda: predictor.fit(g["features"], [(0, 1, 7)]),
        "hinsage": lambda: predictor.fit(g["features"], [9] * g["n"], g["typed_edges"]),
        "node2vec": lambda: predictor.fit(g["n"], g["edges"], [1.0]),
    }
    with pytest.raises(ValueError):
        failures[family]()
    assert scores(predictor, g, pairs) == before
    predictor.save_artifact_json(str(tmp_path / "b.json"))
    assert (tmp_path / "a.json").read_bytes() == (tmp_path / "b.json").read_bytes()


# ---- round trips and files --------------------------------------------------------------------------

def _edited(path, change):
    document = json.loads(path.read_text())
    change(document)
    edited = path.with_name("edited.json")
    edited.write_text(json.dumps(document, indent=2))
    return str(edited)


def _round_trip(cls, model, predictions, tmp_path):
    first, second = tmp_path / "first.json", tmp_path / "second.json"
    model.save_artifact_json(str(first))
    loaded = cls.load_artifact_json(str(first))
    assert type(loaded) is cls
    assert predictions(loaded) == predictions(model)
    assert loaded.backend == model.backend
    loaded.save_artifact_json(str(second))
    assert first.read_bytes() == second.read_bytes()
    assert first.read_text().startswith('{\n  "artifact_type": ')
    document = json.loads(first.read_text())
    assert document["artifact_version"] == 1
    assert message(lambda: cls.load_artifact_json(_edited(first, lambda d: d.update(artifact_type="x")))) == \
        INVALID + "unexpected artifact type: x"
    assert message(lambda: cls.load_artifact_json(_edited(first, lambda d: d.update(artifact_version=2)))) == \
        INVALID + "unsupported artifact version: 2"
    assert message(lambda: cls.load_artifact_json(_edited(first, lambda d: d.pop("encoder")))).startswith(
        "json error: ")
    assert message(lambda: cls.load_artifact_json(str(tmp_path / "missing.json"))).startswith("io error: ")
    assert message(lambda: cls.load_artifact_json(first), TypeError).startswith("argument 'path': ")
    assert message(lambda: model.save_artifact_json(pathlib.Path(first)), TypeError).startswith("argument 'path': ")
    assert message(lambda: model.save_artifact_json(str(tmp_path / "no" / "x.json"))).startswith("io error: ")
    return document["artifact_type"]


@pytest.mark.parametrize("family, kind", [("graphsage", "graphsage"), ("hetero", "hetero_graphsage"),
                                          ("hinsage", "hinsage"), ("node2vec", "node2vec")])
def test_regressor_round_trips_and_failed_refits(family, kind, tmp_path):
    make, fit, predict = REGRESSORS[family]
    g = planted_graph(per_community=6, seed=3)
    regressor = make(n_estimators=10)
    nodes = list(range(g["n"]))
    y = [float(c) for c in g["community"]]
    dense = [[float(i % 3)] for i in nodes]
    fit(regressor, g, nodes, y, nodes[::-1], dense)
    predictions = lambda m: predict(m, g, nodes[:10], nodes[5:15], dense[:10])  # noqa: E731
    assert _round_trip(type(regressor), regressor, predictions, tmp_path) == f"vantrel.neural.standalone_{kind}_regressor"
    before = predictions(regressor)
    saved = (tmp_path / "first.json").read_bytes()
    for bad in ([], [math.nan] * g["n"]):
        with pytest.raises(ValueError):
            fit(regressor, g, nodes, bad or y[:-1], nodes[::-1], dense)
        assert predictions(regressor) == before
        regressor.save_artifact_json(str(tmp_path / "again.json"))
        assert (tmp_path / "again.json").read_bytes() == saved


@pytest.mark.parametrize("family, kind", [("graphsage", "graphsage"), ("hetero", "hetero_graphsage"),
                                          ("hinsage", "hinsage"), ("node2vec", "node2vec")])
def test_link_predictor_round_trips(family, kind, tmp_path):
    make, fit, scores = PREDICTORS[family]
    g = planted_graph(per_community=6, seed=3)
    predictor = make(epochs=3)
    fit(predictor, g)
    pairs = g["within"] + g["cross"][:5]
    assert _round_trip(type(predictor), predictor, lambda m: scores(m, g, pairs), tmp_path) == \
        f"vantrel.neural.standalone_{kind}_link_predictor"


def test_foreign_documents_and_stored_backends(tmp_path):
    g = planted_graph(per_community=6, seed=3)
    graphsage = GSL(4, epochs=2, backend="cpu")
    graphsage.fit(g["features"], g["edges"])
    path = tmp_path / "graphsage.json"
    graphsage.save_artifact_json(str(path))
    # Another class's reader fails on the fields it misses before any type check.
    assert message(lambda: HSL.load_artifact_json(str(path))).startswith("json error: ")
    regressor = GSR(4, epochs=2, n_estimators=5, backend="cpu")
    regressor.fit(g["features"], g["edges"], [0, 1], [1.0, 2.0])
    regressor.save_artifact_json(str(tmp_path / "regressor.json"))
    assert message(lambda: GSL.load_artifact_json(str(tmp_path / "regressor.json"))) == \
        INVALID + "unexpected artifact type: vantrel.neural.standalone_graphsage_regressor"
    # A stored selection this machine cannot run is resolved again: the CPU runs it.
    node2vec = N2L(dim=4, walk_length=4, walks_per_node=2, backend="cpu")
    node2vec.fit(3, [(0, 1), (1, 2)])
    node2vec.save_artifact_json(str(tmp_path / "n2v.json"))

    def metal(document):
        document["backend"] = {"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}

    loaded = N2L.load_artifact_json(_edited(tmp_path / "n2v.json", metal))
    assert loaded.backend == "cpu" and loaded.predict_scores([(0, 1)]) == node2vec.predict_scores([(0, 1)])

    def made_up(document):
        document["backend"] = {"requested": "x", "selected": "x", "available": ["x"]}

    assert message(lambda: N2L.load_artifact_json(_edited(tmp_path / "n2v.json", made_up))) == \
        INVALID + "backend x does not implement link-prediction pair scoring"


# ---- threads ----------------------------------------------------------------------------------------

def test_calls_conflicting_with_a_running_fit_fail_at_once():
    size = 2000
    rng = np.random.default_rng(0)
    edges = [(int(a), int(b)) for a, b in rng.integers(0, size, size=(6 * size, 2))]
    features = rng.normal(size=(size, 16)).tolist()
    cases = [
        (GSR(16, hidden_dims=[32, 32], epochs=30, backend="cpu"),
         lambda m: m.fit(features, edges, list(range(size)), rng.normal(size=size).tolist()),
         lambda m: m.backend, lambda m: m.fit(features, [], [0], [1.0])),
        (GSL(16, hidden_dims=[32, 32], epochs=30, backend="cpu"), lambda m: m.fit(features, edges),
         lambda m: m.predict_scores(features, [(0, 1)]), lambda m: m.fit(features, [])),
    ]
    for model, fit, shared, exclusive in cases:
        conflicts_while_fitting(lambda: fit(model), lambda: shared(model), lambda: exclusive(model))
