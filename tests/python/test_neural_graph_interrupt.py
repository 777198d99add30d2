"""Ctrl-C in the deep models, the accelerator functions, the graph embeddings, the graph forecasters, the
graph transformer and the market forecaster: every call below runs for half a minute or more when left
alone (the dispatch check, whose length memory bounds, for seconds), and stops with KeyboardInterrupt soon after the signal; an object whose method was stopped keeps
what it had."""
import json
import os
import subprocess
import time

import numpy as np
import pytest

import vantrel
from forecast_reference import graph_frame, upstream_panel
from test_market_forecasting import QUICK, planted

# Uninterrupted, each call runs from a quarter of a minute to hours; stopped, it ends within a fraction
# of a second of the signal.
STOPPED_WITHIN = 4.0


def interrupted(call):
    """Sends SIGINT half a second into `call`, which must stop with KeyboardInterrupt long before it
    would have ended. The signal comes from a child process: while a call converts its arguments it
    holds the interpreter lock, which keeps a timer thread out."""
    start = time.monotonic()
    child = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        child.wait()
    assert time.monotonic() - start < STOPPED_WITHIN


def outcome(call):
    """What a call gives: its value, or its exception's class and text."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the refusal is the state being compared
        return type(error).__name__, str(error)


def repeated(rows, count):
    """A JSON array of `count` rows cycling through `rows` (texts), built without a Python object per row."""
    return "[" + ",".join(rows * (count // len(rows))) + "]"


# ---- functions ----------------------------------------------------------------------------------------

def deep_event():
    rows = repeated(["[0.5,-1.0,0.25,2.0]", "[-0.5,1.0,0.75,-2.0]"], 1_000_000)
    labels = [1.0, 0.0] * 500_000
    return lambda: vantrel.deep_event_outcome_fit_value(rows, labels, "cpu")


def deep_response():
    rows = repeated(['{"features":[0.5,-1.0],"candidate_value":0.2,"response":1.5}',
                     '{"features":[-0.5,1.0],"candidate_value":0.8,"response":0.5}'], 1_000_000)
    return lambda: vantrel.deep_response_curve_fit_value(rows, "score", backend="cpu")


def deep_service():
    rows = repeated(['{"baseline_value":10.0,"features":[0.5,-1.0],"actual_value":12.0}',
                     '{"baseline_value":11.0,"features":[-0.5,1.0],"actual_value":11.5}'], 1_000_000)
    return lambda: vantrel.deep_service_residual_fit_value(rows, "cpu")


def deep_pair():
    rows = json.dumps([{"source_id": f"s{i % 50}", "target_id": f"t{i % 37}", "features": [0.1 * (i % 7)],
                        "target": float(i % 5)} for i in range(2000)])
    options = json.dumps({"architecture": "pair_embedding_mlp", "epochs": 10**6, "early_stopping_rounds": 10**6})
    return lambda: vantrel.deep_directional_pair_fit_value(rows, options, "cpu")


def deep_temporal():
    panel = json.dumps((10 + np.random.default_rng(0).normal(size=(3000, 200))).tolist())
    return lambda: vantrel.deep_temporal_entity_fit_value(panel, 1000, 4, "cpu")


def tanh_training():
    rng = np.random.default_rng(1)
    inputs, targets = rng.normal(size=(200, 4)).tolist(), rng.normal(size=200).tolist()
    parameters = [0.01] * (8 * (4 + 2) + 1)
    return lambda: vantrel.accelerator_train_tanh_mlp_value(inputs, targets, 8, 10**9, 0.001, parameters, "cpu")


def graph_smoothing():
    n = 100
    indptr = list(range(0, 2 * n + 1, 2))
    indices = [j % n for i in range(n) for j in (i + 1, i + 2)]
    values = list(np.linspace(0.0, 1.0, n))
    return lambda: vantrel.accelerator_graph_smooth_value(indptr, indices, [1.0] * (2 * n), values, 0.5, 2**40, "cpu")


def dispatch_report():
    # Lengths whose three float vectors no memory could hold are refused at once; 2^30 is within
    # that bound and takes seconds on the CPU.
    return lambda: vantrel.accelerator_dispatch_report_value("cpu", 2**30)


def directional_features():
    # Twenty-four million edges: converting them and the two million embedding rows takes seconds
    # before the engine starts, and the engine's passes over them take seconds more.
    edges = [(0, 1), (1, 2), (2, 0)] * 8_000_000
    embeddings = [[0.5] * 64] * 2_000_000
    return lambda: vantrel.graph_compute_directional_features(2_000_000, edges, embeddings, backend="cpu")


@pytest.mark.parametrize("make", [deep_event, deep_response, deep_service, deep_pair, deep_temporal, tanh_training,
                                  graph_smoothing, dispatch_report, directional_features],
                         ids=lambda make: make.__name__)
def test_ctrl_c_stops_the_long_functions(make):
    interrupted(make())


# ---- methods ------------------------------------------------------------------------------------------

def ring(nodes):
    return {"indptr": list(range(0, 2 * nodes + 1, 2)),
            "indices": [j % nodes for i in range(nodes) for j in (i + 1, i + 2)], "data": [1.0, 0.5] * nodes}


def frame(nodes, times, horizon=3):
    return graph_frame(upstream_panel(times, nodes, 1, noise=0.3, level=20.0, swing=3.0, period=24), ring(nodes),
                       horizon)


SMALL_GT = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=6, recent_window=3,
                batch_size=8, backend="cpu")
FEW_IDS = np.array([1, 2, 3, 4], dtype=np.uint64)
# Wide vectors and many negatives: one epoch over this graph's walks takes seconds.
LONG_WALKS = dict(dim=512, negative_samples=20, walk_length=10, walks_per_node=10, epochs=10**6)
GRAPH = [(i, (i + 1) % 1000) for i in range(1000)] + [(i, (i + 37) % 1000) for i in range(1000)]


def fitted_gt(stored_rows=None):
    """A small fitted graph transformer; with `stored_rows`, the same model holding that many (flat) history rows,
    as one fitted on a long series and loaded here would."""
    model = vantrel.PaperGraphTransformerForecaster("gated_graph_temporal", epochs=1, **SMALL_GT)
    model.fit(frame(6, 80))
    if stored_rows is None:
        return model
    document = json.loads(model.to_json())
    document["history"] = "HISTORY"
    text = json.dumps(document).replace('"HISTORY"', repeated(["[0.0,0.0,0.0,0.0,0.0,0.0]"], stored_rows))
    return vantrel.PaperGraphTransformerForecaster.from_json(text)


def embedding_fit(tmp_path):
    # Wide vectors: each round's readout system is large.
    model = vantrel.NeuralEmbeddingFeatures(2560)
    ids = np.arange(8000, dtype=np.uint64)
    return (model, lambda: model.fit(ids, np.sin(ids.astype(float))),
            lambda m: (m.is_fitted, outcome(lambda: m.transform(FEW_IDS))))


def node2vec_encoder(tmp_path):
    model = vantrel.Node2VecEncoder(**LONG_WALKS)
    return model, lambda: model.fit(1000, GRAPH), lambda m: (m.is_fitted, m.loss_curve())


def node2vec_regressor(tmp_path):
    model = vantrel.StandaloneNode2VecRegressor(**LONG_WALKS)
    rows = list(range(1000))
    return (model, lambda: model.fit(1000, GRAPH, rows, [float(r % 3) for r in rows]),
            lambda m: outcome(lambda: m.predict([0])))


def node2vec_link_predictor(tmp_path):
    model = vantrel.StandaloneNode2VecLinkPredictor(**LONG_WALKS, backend="cpu")
    return model, lambda: model.fit(1000, GRAPH), lambda m: outcome(lambda: m.predict_scores([(0, 1)]))


def market_explorer(tmp_path):
    model = vantrel.MarketStructureForecaster(**QUICK)
    model.fit(vantrel.MarketPanelFrame(**planted()))
    return model, lambda: model.explorer_json(300_000), lambda m: m.to_json()


def dcrnn_fit(tmp_path):
    # A wide recurrent state: each forecast step's readout is a large dense system.
    model = vantrel.DCRNNForecaster(hidden_size=1500)
    data = frame(20, 400)
    return model, lambda: model.fit(data), lambda m: m.to_json()


def staeformer_fit(tmp_path):
    model = vantrel.STAEformerForecaster(attention_heads=1000, lookback=64)
    data = frame(20, 400)
    return model, lambda: model.fit(data), lambda m: m.to_json()


def dcrnn_predict(tmp_path):
    model = vantrel.DCRNNForecaster(hidden_size=256)
    model.fit(frame(6, 80))
    return model, lambda: model.predict(2**20), lambda m: m.to_json()


def dcrnn_backtest(tmp_path):
    model = vantrel.DCRNNForecaster(hidden_size=1500)
    data = frame(20, 400)
    return model, lambda: model.backtest(data, 390), lambda m: m.to_json()


def graph_transformer_refit(tmp_path):
    # A fitted model refitted on a long series: one supervised step per origin.
    model = fitted_gt()
    data = frame(6, 60_000)
    return model, lambda: model.fit(data), lambda m: m.to_json()


def graph_transformer_refit_checkpointed(tmp_path):
    model = fitted_gt()
    data = frame(6, 60_000)
    return model, lambda: model.fit_checkpointed(data, str(tmp_path / "checkpoint")), lambda m: m.to_json()


def graph_transformer_predict(tmp_path):
    model = fitted_gt()
    return model, lambda: model.predict(2**20), lambda m: m.to_json()


def graph_transformer_score(tmp_path):
    model = fitted_gt()
    actual = np.zeros((2**20, 6))
    return model, lambda: model.score(actual), lambda m: m.to_json()


def graph_transformer_historical_fits(tmp_path):
    model = fitted_gt(stored_rows=800_000)
    return model, model.historical_fits, lambda m: m.to_json()


METHODS = [embedding_fit, node2vec_encoder, node2vec_regressor, node2vec_link_predictor, market_explorer, dcrnn_fit,
           staeformer_fit, dcrnn_predict, dcrnn_backtest, graph_transformer_refit, graph_transformer_refit_checkpointed,
           graph_transformer_predict, graph_transformer_score, graph_transformer_historical_fits]


@pytest.mark.parametrize("make", METHODS, ids=lambda make: make.__name__)
def test_ctrl_c_stops_the_long_methods_and_leaves_the_object_as_it_was(make, tmp_path):
    model, call, state = make(tmp_path)
    before = state(model)
    interrupted(call)
    assert state(model) == before
