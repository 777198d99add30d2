"""The graph-embedding, neural forecasting, graph-transformer, market and deep families under a hostile
caller: sizes no memory can hold are refused before anything is reserved, by a MemoryError naming the
option and its value (counts that would only make a call run without end by a ValueError naming them),
loaded documents are checked against their own fields, and forecasts and reports that leave the
doubles say where."""
import json
import re

import numpy as np
import pytest

import vantrel
from refusal_table import TOO_LARGE, check_refusal, run_refusal_table
from forecast_reference import graph_frame, panel, upstream_panel

# ---- sizes no memory can hold ---------------------------------------------------------------------

# One child process runs the whole table under an address-space limit of 4 GiB, so every machine refuses
# the same sizes, and reports the peak memory the refusals took. Files the refusals read are written by
# the child itself from small fitted models.
REFUSAL_SCRIPT = r"""
import datetime, hashlib, os, tempfile
import numpy as np
import vantrel as V

FEAT = np.random.default_rng(0).uniform(0, 3, size=(4, 3)).round(3).tolist()
CHAIN = [(0, 1), (1, 2), (2, 3), (3, 0)]
TYPED = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
GS = dict(hidden_dims=[4], epochs=2, backend="cpu")
N2V = dict(dim=4, walk_length=4, walks_per_node=2, epochs=1)
PANEL = dict(n_lags=2, n_changepoints=2, epochs=2, backend="cpu")
GT = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=6, recent_window=3,
          epochs=2, batch_size=8, backend="cpu")
folder = tempfile.mkdtemp()


def days(n):
    return [(datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def series(lanes=False):
    ids = [f"o{s}:d{s}" if lanes else f"s{s}" for s in range(3)]
    return V.ForecastFrame([(i, t, float(10 + s + d % 7)) for s, i in enumerate(ids) for d, t in enumerate(days(40))],
                           "D")


def graph(times=60, horizon=2):
    rng = np.random.default_rng(5)
    values = np.zeros((times, 4))
    for t in range(1, times):
        values[t] = 0.7 * np.roll(values[t - 1], 1) + rng.normal(scale=0.2, size=4)
    return V.GraphTemporalFrame.from_numpy(
        node_ids=["s0", "s1", "s2", "s3"], timestamps=list(range(times)), target=values + 10.0,
        indptr=[0, 2, 4, 6, 8], indices=[1, 3, 0, 2, 1, 3, 0, 2], data=[1.0] * 8, horizon=horizon, frequency="hourly")


def fitted(make, fit=lambda m: m.fit(graph())):
    model = make()
    fit(model)
    return model


def market_frame():
    rng = np.random.default_rng(7)
    t = np.arange(120)
    log_rate = (np.array([1.0 + 0.2 * (l % 5) for l in range(8)])[None, :] + 0.05 * np.sin(t)[:, None]
                + 0.05 * rng.normal(size=(120, 2))[:, np.arange(8) % 2] + 0.02 * rng.normal(size=(120, 8)))
    return V.MarketPanelFrame(
        lane_ids=[f"lane{l}" for l in range(8)], timestamps=list(range(120)), target_names=["rate", "volume"],
        primary=np.exp(log_rate).tolist(), secondary=(20.0 + rng.normal(size=(120, 8))).tolist(),
        origin_ids=[f"o{l % 2}" for l in range(8)], destination_ids=[f"d{l // 2}" for l in range(8)],
        coordinates=[[(l % 2) * 10.0, 0.0, (l // 2) * 10.0, 5.0] for l in range(8)], calendar=[[]] * 120)


def market(**options):
    model = V.MarketStructureForecaster(**{"neural_epochs": 1, "head_epochs": 3, "calibrate_intervals": False,
                                           **options})
    model.fit(market_frame())
    return model


def pair(**options):
    rows = [{"source_id": s, "target_id": t, "features": [], "target": y}
            for s, t, y in [("a", "b", 11.0), ("a", "b", 13.0), ("c", "d", 12.0), ("e", "f", 4.0)]]
    return V.deep_directional_pair_fit_value(json.dumps(rows), json.dumps(options), "cpu")


def temporal():
    rows = (5 + np.random.default_rng(1).normal(size=(40, 3))).tolist()
    return V.deep_temporal_entity_fit_value(json.dumps(rows), 4, 2, "cpu")


def edited(path, edit):
    document = json.load(open(path))
    edit(document)
    out = path + ".edited"
    json.dump(document, open(out, "w"))
    return out


def saved(model, name, method="save_artifact_json"):
    path = os.path.join(folder, name)
    getattr(model, method)(path)
    return path


def table_without_rows(dim):
    # An empty table of `dim` columns with the checksum its metadata implies.
    head = b"vantrel.neural.embedding_table" + (1).to_bytes(4, "little") + b"\0" + dim.to_bytes(8, "little")
    checksum = hashlib.sha256(head + (0).to_bytes(8, "little") + bytes([1])).hexdigest()
    return {"metadata": {"artifact_type": "vantrel.neural.embedding_table", "artifact_version": 1, "dim": dim,
                         "id_type": "u64", "row_count": 0, "checksum": checksum,
                         "fallback": {"strategy": "global_mean_vector"}}, "rows": []}


def embedding_table_file(dim):
    path = os.path.join(folder, "table.json")
    json.dump(table_without_rows(dim), open(path, "w"))
    return path


def embedding_regressor_file(dim):
    model = V.StandaloneNeuralEmbeddingRegressor(2, n_estimators=3)
    model.fit([1, 2, 1], [1.0, 2.0, 3.0])
    return edited(saved(model, "embedding.json"), lambda d: d.update(table=table_without_rows(dim)))


def hetero_file(cls, count, **fit):
    # Without layers the encoder holds nothing per relation: its count is only a number in the file.
    model = cls(3, 2, hidden_dims=[], epochs=1, backend="cpu", **fit.pop("options", {}))
    model.fit(FEAT, TYPED, *fit.pop("rows", ()))

    def counts(document):
        document["relation_count"] = count
        document["encoder"]["model"]["relation_count"] = count
    return edited(saved(model, cls.__name__ + ".json"), counts)


def local_file_with_state_periodicity(periodicity):
    path = saved(fitted(lambda: V.PaperGraphTransformerForecaster("gated_graph_temporal", **GT)), "local.json",
                 "save_local")
    return edited(path, lambda d: d["trainable_state"].update(periodicity=periodicity))


CALLS = {
    "graphsage input_dim": lambda: V.GraphSageEncoder(2**31, **GS),
    "graphsage hidden_dims": lambda: V.GraphSageEncoder(3, hidden_dims=[2**40]),
    "graphsage second layer": lambda: V.GraphSageEncoder(3, hidden_dims=[4, 2**31]),
    "graphsage regressor input_dim": lambda: V.StandaloneGraphSageRegressor(2**62, **GS),
    "graphsage link predictor hidden_dims": lambda: V.StandaloneGraphSageLinkPredictor(3, hidden_dims=[2**31]),
    "hetero relation_count": lambda: V.HeteroGraphSageEncoder(3, 2**31, **GS),
    "hetero relation_count past a size": lambda: V.HeteroGraphSageEncoder(3, 2**64 - 1, **GS),
    "hetero regressor hidden_dims": lambda: V.StandaloneHeteroGraphSageRegressor(3, 2, hidden_dims=[2**40]),
    "hetero link predictor relation_count": lambda: V.StandaloneHeteroGraphSageLinkPredictor(3, 2**62, **GS),
    "hetero relation lists of a fit": lambda: V.HeteroGraphSageEncoder(3, 2**40, hidden_dims=[]).fit(4, TYPED, FEAT),
    "hinsage input_dim": lambda: V.HinSageEncoder(2**31, 2, TRIPLES, **GS),
    "hinsage regressor hidden_dims": lambda: V.StandaloneHinSageRegressor(3, 2, TRIPLES, hidden_dims=[2**62]),
    "hinsage link predictor input_dim": lambda: V.StandaloneHinSageLinkPredictor(2**40, 2, TRIPLES, **GS),
    "node2vec dim": lambda: V.Node2VecEncoder(**{**N2V, "dim": 2**31}).fit(4, CHAIN),
    "node2vec walk_length": lambda: V.Node2VecEncoder(**{**N2V, "walk_length": 2**40}).fit(4, CHAIN),
    "node2vec walks_per_node": lambda: V.Node2VecEncoder(**{**N2V, "walks_per_node": 2**62}).fit(4, CHAIN),
    "node2vec node_count": lambda: V.Node2VecEncoder(**N2V).fit(2**40, CHAIN),
    "node2vec regressor dim": lambda: V.StandaloneNode2VecRegressor(**{**N2V, "dim": 2**40}).fit(4, CHAIN, [0], [1.0]),
    "node2vec link predictor walk_length": lambda: V.StandaloneNode2VecLinkPredictor(
        **{**N2V, "walk_length": 2**31}).fit(4, CHAIN),
    "embedding features dim": lambda: V.NeuralEmbeddingFeatures(2**31).fit(np.array([1, 2, 1], dtype=np.uint64),
                                                                         np.array([1.0, 2.0, 3.0])),
    "embedding regressor dim": lambda: V.StandaloneNeuralEmbeddingRegressor(2**40).fit([1, 2, 1], [1.0, 2.0, 3.0]),
    "n-beats input_size": lambda: V.NBeatsForecaster(input_size=2**31, backend="cpu"),
    "n-beats hidden_size": lambda: V.NBeatsForecaster(hidden_size=2**40, backend="cpu"),
    "n-hits input_size": lambda: V.NHiTSForecaster(input_size=2**62, backend="cpu"),
    "panel n_changepoints": lambda: V.NeuralPanelForecaster(**{**PANEL, "n_changepoints": 2**31}),
    "panel daily_fourier_order": lambda: V.NeuralPanelForecaster(**PANEL, daily_fourier_order=2**31),
    "panel weekly_fourier_order": lambda: V.NeuralPanelForecaster(**PANEL, weekly_fourier_order=2**31),
    "panel yearly_fourier_order": lambda: V.NeuralPanelForecaster(**PANEL, yearly_fourier_order=2**40),
    "panel custom seasonality order": lambda: V.NeuralPanelForecaster(**PANEL,
                                                                      custom_seasonalities=[("m", 30.0, 2**62, None)]),
    "panel ar_layers": lambda: V.NeuralPanelForecaster(**PANEL, ar_layers=[2**31]),
    "lane panel embedding_dim": lambda: V.LaneNeuralPanelForecaster(**PANEL, embedding_dim=2**31),
    "lane panel embedding_dim over rows": lambda: V.LaneNeuralPanelForecaster(**PANEL, embedding_dim=2**20).fit(
        series(lanes=True)),
    "lane panel weekly_fourier_order": lambda: V.LaneNeuralPanelForecaster(**PANEL, weekly_fourier_order=2**62),
    "market neural_hidden_dim": lambda: market(neural_hidden_dim=2**31),
    "market explorer horizon": lambda: market().explorer_json(2**31),
    "market forecast horizon": lambda: market().predict_json(2**40, []),
    "market rollup horizon": lambda: market().weekly_rollups_json(2**62, []),
    "graph transformer periodicity": lambda: V.PaperGraphTransformerForecaster("gated_graph_temporal",
                                                                               **{**GT, "periodicity": 2**31}),
    "graph transformer experts": lambda: V.PaperGraphTransformerForecaster("gated_graph_temporal",
                                                                           **{**GT, "experts": 2**40}),
    "graph transformer graph_order": lambda: V.PaperGraphTransformerForecaster("gated_graph_temporal",
                                                                               **{**GT, "graph_order": 2**62}),
    "graph transformer forecast": lambda: fitted(lambda: V.PaperGraphTransformerForecaster(
        "gated_graph_temporal", **GT)).predict(2**31),
    "graph transformer owned forecast": lambda: fitted(lambda: V.PaperGraphTransformerForecaster(
        "gated_graph_temporal", **GT)).predict_owned(2**62),
    "dcrnn diffusion_steps": lambda: fitted(lambda: V.DCRNNForecaster(diffusion_steps=2**31, epochs=2)),
    "dcrnn hidden_size": lambda: fitted(lambda: V.DCRNNForecaster(hidden_size=2**40, epochs=2)),
    "dcrnn forecast": lambda: fitted(lambda: V.DCRNNForecaster(epochs=2)).predict(2**31),
    "staeformer attention_heads": lambda: fitted(lambda: V.STAEformerForecaster(attention_heads=2**31, epochs=2)),
    "staeformer forecast": lambda: fitted(lambda: V.STAEformerForecaster(epochs=2)).predict(2**40),
    "graph wavenet dilation_depth": lambda: fitted(lambda: V.GraphWaveNetForecaster(dilation_depth=2**62, epochs=2)),
    "graph wavenet forecast": lambda: fitted(lambda: V.GraphWaveNetForecaster(epochs=2)).predict(2**31),
    "propagation delay forecast": lambda: fitted(lambda: V.PropagationDelayGraphForecaster()).predict(2**31),
    "propagation delay forecast past a size": lambda: fitted(lambda: V.PropagationDelayGraphForecaster()).predict(2**62),
    "pair embedding_dim": lambda: pair(architecture="pair_embedding_mlp", embedding_dim=2**31),
    "pair pair_bucket_count": lambda: pair(architecture="pair_regime_moe", pair_bucket_count=2**40),
    "pair hidden_dim": lambda: pair(architecture="pair_embedding_mlp", hidden_dim=2**62),
    "temporal entity horizon": lambda: V.deep_temporal_entity_predict_value(temporal(), 2**31),
    "dispatch report len": lambda: V.accelerator_dispatch_report_value("cpu", 2**31),
    "deep dispatch report len": lambda: V.deep_backend_dispatch_report_value("cpu", 2**40),
    "embedding table file dim": lambda: V.NeuralEmbeddingFeatures.from_artifact(embedding_table_file(2**62)),
    "embedding regressor file dim": lambda: V.StandaloneNeuralEmbeddingRegressor.load_artifact_json(
        embedding_regressor_file(2**62)),
    "hetero regressor file relation_count": lambda: V.StandaloneHeteroGraphSageRegressor.load_artifact_json(
        hetero_file(V.StandaloneHeteroGraphSageRegressor, 2**31, options={"n_estimators": 3}, rows=([0, 1], [1.0, 2.0]))),
    "hetero link predictor file relation_count": lambda: V.StandaloneHeteroGraphSageLinkPredictor.load_artifact_json(
        hetero_file(V.StandaloneHeteroGraphSageLinkPredictor, 2**31)),
    "graph transformer local file periodicity": lambda: V.PaperGraphTransformerForecaster.load(
        local_file_with_state_periodicity(2**29)),
}
RUNAWAY = {
    f"{name} negative_samples": make for name, make in {
        "graphsage": lambda k: V.GraphSageEncoder(3, **GS, negative_samples=k),
        "hetero": lambda k: V.HeteroGraphSageEncoder(3, 2, **GS, negative_samples=k),
        "hinsage": lambda k: V.HinSageEncoder(3, 2, TRIPLES, **GS, negative_samples=k),
        "graphsage regressor": lambda k: V.StandaloneGraphSageRegressor(3, **GS, negative_samples=k),
        "graphsage link predictor": lambda k: V.StandaloneGraphSageLinkPredictor(3, **GS, negative_samples=k),
        "node2vec": lambda k: V.Node2VecEncoder(**N2V, negative_samples=k),
        "node2vec regressor": lambda k: V.StandaloneNode2VecRegressor(**N2V, negative_samples=k),
    }.items()
}
CALLS.update({name: (lambda make=make: make(2**31)) for name, make in RUNAWAY.items()})
"""

NEGATIVES = ("ValueError", "^negative_samples 2147483648 is too large: at most 1000000 negative draws per positive "
                           "pair are taken$")
GT_OPTIONS = "^the parameters of hidden_size 4, experts {}, graph_order {} and periodicity {}" + TOO_LARGE

REFUSALS = {
    "graphsage input_dim": ("MemoryError", r"^input_dim 2147483648 x hidden_dims\[0\] 4" + TOO_LARGE),
    "graphsage hidden_dims": ("MemoryError", r"^input_dim 3 x hidden_dims\[0\] 1099511627776" + TOO_LARGE),
    "graphsage second layer": ("MemoryError", r"^hidden_dims\[0\] 4 x hidden_dims\[1\] 2147483648" + TOO_LARGE),
    "graphsage regressor input_dim": ("MemoryError", r"^input_dim 4611686018427387904 x hidden_dims\[0\] 4" + TOO_LARGE),
    "graphsage link predictor hidden_dims": ("MemoryError", r"^input_dim 3 x hidden_dims\[0\] 2147483648" + TOO_LARGE),
    "hetero relation_count": ("MemoryError",
                              r"^input_dim 3 x hidden_dims\[0\] 4 x relation_count 2147483648" + TOO_LARGE),
    "hetero relation_count past a size": (
        "MemoryError", r"^input_dim 3 x hidden_dims\[0\] 4 x relation_count 18446744073709551615" + TOO_LARGE),
    "hetero regressor hidden_dims": (
        "MemoryError", r"^input_dim 3 x hidden_dims\[0\] 1099511627776 x relation_count 2" + TOO_LARGE),
    "hetero link predictor relation_count": (
        "MemoryError", r"^input_dim 3 x hidden_dims\[0\] 4 x relation_count 4611686018427387904" + TOO_LARGE),
    "hetero relation lists of a fit": ("MemoryError", "^relation_count 1099511627776 over 4 nodes" + TOO_LARGE),
    "hinsage input_dim": ("MemoryError", r"^input_dim 2147483648 x hidden_dims\[0\] 4 x relation_count 2" + TOO_LARGE),
    "hinsage regressor hidden_dims": (
        "MemoryError", r"^input_dim 3 x hidden_dims\[0\] 4611686018427387904 x relation_count 2" + TOO_LARGE),
    "hinsage link predictor input_dim": (
        "MemoryError", r"^input_dim 1099511627776 x hidden_dims\[0\] 4 x relation_count 2" + TOO_LARGE),
    "node2vec dim": ("MemoryError", "^dim 2147483648 over 4 nodes" + TOO_LARGE),
    "node2vec walk_length": ("MemoryError", "^walk_length 1099511627776 x walks_per_node 2 over 4 nodes" + TOO_LARGE),
    "node2vec walks_per_node": ("MemoryError",
                                "^walk_length 4 x walks_per_node 4611686018427387904 over 4 nodes" + TOO_LARGE),
    "node2vec node_count": ("MemoryError", "^node_count 1099511627776" + TOO_LARGE),
    "node2vec regressor dim": ("MemoryError", "^dim 1099511627776 over 4 nodes" + TOO_LARGE),
    "node2vec link predictor walk_length": ("MemoryError",
                                            "^walk_length 2147483648 x walks_per_node 2 over 4 nodes" + TOO_LARGE),
    "embedding features dim": ("MemoryError", "^dim 2147483648 over 2 ids" + TOO_LARGE),
    "embedding regressor dim": ("MemoryError", "^dim 1099511627776 over 2 ids" + TOO_LARGE),
    "n-beats input_size": ("MemoryError", "^input_size 2147483648 x hidden_size 16" + TOO_LARGE),
    "n-beats hidden_size": ("MemoryError", "^input_size 8 x hidden_size 1099511627776" + TOO_LARGE),
    "n-hits input_size": ("MemoryError", "^input_size 4611686018427387904 x hidden_size 16" + TOO_LARGE),
    "panel n_changepoints": ("MemoryError", "^n_changepoints 2147483648" + TOO_LARGE),
    "panel daily_fourier_order": ("MemoryError", "^daily_fourier_order 2147483648" + TOO_LARGE),
    "panel weekly_fourier_order": ("MemoryError", "^weekly_fourier_order 2147483648" + TOO_LARGE),
    "panel yearly_fourier_order": ("MemoryError", "^yearly_fourier_order 1099511627776" + TOO_LARGE),
    "panel custom seasonality order": ("MemoryError", "^custom seasonality 'm' order 4611686018427387904" + TOO_LARGE),
    "panel ar_layers": ("MemoryError", r"^n_lags 2 x ar_layers\[0\] 2147483648" + TOO_LARGE),
    "lane panel embedding_dim": ("MemoryError", "^embedding_dim 2147483648" + TOO_LARGE),
    "lane panel embedding_dim over rows": ("MemoryError", "^embedding_dim 1048576 over 120 rows" + TOO_LARGE),
    "lane panel weekly_fourier_order": ("MemoryError", "^weekly_fourier_order 4611686018427387904" + TOO_LARGE),
    "market neural_hidden_dim": ("MemoryError", "^neural_hidden_dim 2147483648 over 8 lanes" + TOO_LARGE),
    "market explorer horizon": ("MemoryError", "^horizon 2147483648 over 8 lanes" + TOO_LARGE),
    "market forecast horizon": ("MemoryError", "^horizon 1099511627776 over 8 lanes" + TOO_LARGE),
    "market rollup horizon": ("MemoryError", "^horizon 4611686018427387904 over 8 lanes" + TOO_LARGE),
    "graph transformer periodicity": ("MemoryError", GT_OPTIONS.format(2, 2, 2147483648)),
    "graph transformer experts": ("MemoryError", GT_OPTIONS.format(1099511627776, 2, 6)),
    "graph transformer graph_order": ("MemoryError", GT_OPTIONS.format(2, 4611686018427387904, 6)),
    "graph transformer forecast": ("MemoryError", "^horizon 2147483648 over 4 nodes" + TOO_LARGE),
    "graph transformer owned forecast": ("MemoryError", "^horizon 4611686018427387904 over 4 nodes" + TOO_LARGE),
    "dcrnn diffusion_steps": ("MemoryError", "^diffusion_steps 2147483648 and hidden_size 8 over horizon 2" + TOO_LARGE),
    "dcrnn hidden_size": ("MemoryError", "^diffusion_steps 2 and hidden_size 1099511627776 over horizon 2" + TOO_LARGE),
    "dcrnn forecast": ("MemoryError", "^horizon 2147483648 over 4 nodes" + TOO_LARGE),
    "staeformer attention_heads": ("MemoryError", "^attention_heads 2147483648" + TOO_LARGE),
    "staeformer forecast": ("MemoryError", "^horizon 1099511627776 over 4 nodes" + TOO_LARGE),
    "graph wavenet dilation_depth": ("MemoryError", "^dilation_depth 4611686018427387904" + TOO_LARGE),
    "graph wavenet forecast": ("MemoryError", "^horizon 2147483648 over 4 nodes" + TOO_LARGE),
    "propagation delay forecast": ("MemoryError", "^horizon 2147483648 over 4 nodes" + TOO_LARGE),
    "propagation delay forecast past a size": ("MemoryError", "^horizon 4611686018427387904 over 4 nodes" + TOO_LARGE),
    "pair embedding_dim": ("MemoryError", "^the pair network of embedding_dim 2147483648, pair_bucket_count 64 and "
                                          "hidden_dim 12 over 8 ids" + TOO_LARGE),
    "pair pair_bucket_count": ("MemoryError", "^the pair network of embedding_dim 4, pair_bucket_count 1099511627776 "
                                              "and hidden_dim 12 over 8 ids" + TOO_LARGE),
    "pair hidden_dim": ("MemoryError", "^the pair network of embedding_dim 4, pair_bucket_count 64 and hidden_dim "
                                       "4611686018427387904 over 8 ids" + TOO_LARGE),
    "temporal entity horizon": ("MemoryError", "^horizon 2147483648 over 3 entities" + TOO_LARGE),
    "dispatch report len": ("MemoryError", "^len 2147483648" + TOO_LARGE),
    "deep dispatch report len": ("MemoryError", "^len 1099511627776" + TOO_LARGE),
    "embedding table file dim": ("MemoryError", "^embedding table dim 4611686018427387904" + TOO_LARGE),
    "embedding regressor file dim": ("MemoryError", "^embedding table dim 4611686018427387904" + TOO_LARGE),
    "hetero regressor file relation_count": ("MemoryError", "^relation_count 2147483648" + TOO_LARGE),
    "hetero link predictor file relation_count": ("MemoryError", "^relation_count 2147483648" + TOO_LARGE),
    # The state's periodicity disagrees with the configuration's: refused before the state is widened to it.
    "graph transformer local file periodicity": (
        "ValueError", "^invalid graph temporal frame: paper graph-transformer artifact is incompatible with the current "
                      "native architecture"),
}
REFUSALS.update({name: NEGATIVES for name in [
    "graphsage negative_samples", "hetero negative_samples", "hinsage negative_samples",
    "graphsage regressor negative_samples", "graphsage link predictor negative_samples", "node2vec negative_samples",
    "node2vec regressor negative_samples"]})


@pytest.fixture(scope="module")
def refusals():
    return run_refusal_table(REFUSAL_SCRIPT, timeout=600)


def test_every_call_of_the_table_is_checked(refusals):
    assert set(refusals["outcomes"]) == set(REFUSALS)


@pytest.mark.parametrize("name", list(REFUSALS))
def test_sizes_that_cannot_be_held_are_refused_by_name(refusals, name):
    check_refusal(refusals, REFUSALS, name)


def test_refusals_take_next_to_no_memory(refusals):
    assert refusals["peak_kib"] < 200 * 1024


def test_sizes_memory_can_hold_still_run():
    # The checks weigh the memory a call needs, not the size of a number alone.
    vantrel.GraphSageEncoder(3, hidden_dims=[4096], epochs=1, negative_samples=1000000, backend="cpu")
    vantrel.NeuralPanelForecaster(weekly_fourier_order=512, n_changepoints=1000, ar_layers=[4096], backend="cpu")
    assert len(json.loads(vantrel.accelerator_dispatch_report_value("cpu", 2**20))) > 0


# ---- loaded documents are checked against their own fields ------------------------------------------------

FEAT = np.random.default_rng(0).uniform(0, 3, size=(4, 3)).round(3).tolist()
CHAIN = [(0, 1), (1, 2), (2, 3), (3, 0)]
TYPED = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
TYPES = [0, 1, 0, 1]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
GS = dict(hidden_dims=[4], epochs=2, backend="cpu")
N2V = dict(dim=4, walk_length=4, walks_per_node=2, epochs=1)
INVALID = "invalid argument: "

# Each standalone model fitted small: (class, build, fit).
STANDALONE = {
    "graphsage regressor": (vantrel.StandaloneGraphSageRegressor, lambda c: c(3, **GS, n_estimators=3),
                            lambda m: m.fit(FEAT, CHAIN, [0, 1], [1.0, 2.0])),
    "graphsage pair regressor": (vantrel.StandaloneGraphSageRegressor, lambda c: c(3, **GS, n_estimators=3),
                                 lambda m: m.fit(FEAT, CHAIN, [0, 1], [1.0, 2.0], [1, 2], [[1.0], [2.0]])),
    "hetero regressor": (vantrel.StandaloneHeteroGraphSageRegressor, lambda c: c(3, 2, **GS, n_estimators=3),
                         lambda m: m.fit(FEAT, TYPED, [0, 1], [1.0, 2.0])),
    "hinsage regressor": (vantrel.StandaloneHinSageRegressor, lambda c: c(3, 2, TRIPLES, **GS, n_estimators=3),
                          lambda m: m.fit(FEAT, TYPES, TYPED, [0, 1], [1.0, 2.0])),
    "node2vec regressor": (vantrel.StandaloneNode2VecRegressor, lambda c: c(**N2V, n_estimators=3),
                           lambda m: m.fit(4, CHAIN, [0, 1], [1.0, 2.0], dense=[[1.0], [2.0]])),
    "embedding regressor": (vantrel.StandaloneNeuralEmbeddingRegressor, lambda c: c(2, n_estimators=3),
                            lambda m: m.fit([1, 2, 1], [1.0, 2.0, 3.0])),
    "graphsage link predictor": (vantrel.StandaloneGraphSageLinkPredictor, lambda c: c(3, **GS),
                                 lambda m: m.fit(FEAT, CHAIN)),
    "hetero link predictor": (vantrel.StandaloneHeteroGraphSageLinkPredictor, lambda c: c(3, 2, **GS),
                              lambda m: m.fit(FEAT, TYPED)),
    "hinsage link predictor": (vantrel.StandaloneHinSageLinkPredictor, lambda c: c(3, 2, TRIPLES, **GS),
                               lambda m: m.fit(FEAT, TYPES, TYPED)),
}


def booster_mismatch(dense, embedding, takes):
    return (f"dense_width {dense} does not match the booster: {dense} dense and {embedding} embedding columns make "
            f"{dense + embedding} features, the booster takes {takes}")


@pytest.mark.parametrize("model, field, value, message", [
    ("graphsage regressor", "input_dim", 4, "input_dim 4 does not match the encoder's input_dim 3"),
    ("graphsage regressor", "dense_width", 2, booster_mismatch(2, 4, 4)),
    ("graphsage pair regressor", "dense_width", 0, booster_mismatch(0, 16, 17)),
    ("hetero regressor", "input_dim", 2, "input_dim 2 does not match the encoder's input_dim 3"),
    ("hetero regressor", "relation_count", 2**31, "relation_count 2147483648 does not match the encoder's "
                                                  "relation_count 2"),
    ("hetero regressor", "dense_width", 1, booster_mismatch(1, 4, 4)),
    ("hinsage regressor", "node_type_count", 3, "node_type_count 3 does not match the encoder's node_type_count 2"),
    ("hinsage regressor", "edge_type_triples", [[0, 0, 1], [0, 1, 1]],
     "edge_type_triples do not match the encoder's edge_type_triples"),
    ("node2vec regressor", "dense_width", 0, booster_mismatch(0, 4, 5)),
    ("embedding regressor", "dim", 3, "dim 3 does not match the table's dim 2"),
    ("embedding regressor", "dense_width", 4, booster_mismatch(4, 2, 2)),
    ("graphsage link predictor", "input_dim", 30, "input_dim 30 does not match the encoder's input_dim 3"),
    ("hetero link predictor", "relation_count", 2**31, "relation_count 2147483648 does not match the encoder's "
                                                       "relation_count 2"),
    ("hinsage link predictor", "node_type_count", 1, "node_type_count 1 does not match the encoder's "
                                                     "node_type_count 2"),
])
def test_standalone_documents_that_disagree_with_their_parts_are_refused_at_load(model, field, value, message,
                                                                                   tmp_path):
    cls, build, fit = STANDALONE[model]
    fitted = build(cls)
    fit(fitted)
    path = tmp_path / "model.json"
    fitted.save_artifact_json(str(path))
    cls.load_artifact_json(str(path))  # the document as written loads
    document = json.loads(path.read_text())
    document[field] = value
    path.write_text(json.dumps(document))
    with pytest.raises(ValueError) as refused:
        cls.load_artifact_json(str(path))
    assert str(refused.value) == INVALID + message


def fitted_panel():
    series = {f"s{s}": [10.0 + s + (t % 7) + 0.1 * t for t in range(40)] for s in range(3)}
    model = vantrel.NeuralPanelForecaster(n_lags=3, n_changepoints=2, epochs=2, backend="cpu")
    model.fit(panel(series))
    return model


def panel_edit(document, key, value):
    document[key] = value(document[key]) if callable(value) else value


@pytest.mark.parametrize("key, value, message", [
    ("series_ids", lambda ids: ids[:-1], "series_ids and last_rows do not name the same series"),
    ("series_ids", lambda ids: ids + ids[:1], "series_ids lists a series twice"),
    ("target_tails", {}, "target_tails does not name the series of series_ids"),
    ("target_tails", lambda tails: {**tails, "s0": tails["s0"][:1]},
     "target_tails.s0 holds 1 values, not the last 3 targets of the series"),
    ("trend_changepoints", [], "trend_changepoints holds 0 values, not config.n_changepoints 2"),
    ("global_trend_coefficients", [], "global_trend_coefficients holds 0 values, not config.n_changepoints + 2 = 4"),
    ("series_lengths", lambda lengths: {**lengths, "s1": 2**40},
     "series_lengths.s1 is 1099511627776, but the series has 40 fitted rows"),
    ("series_lengths", lambda lengths: {"s0": lengths["s0"]}, "series_lengths does not name the series of series_ids"),
])
def test_neural_panel_documents_whose_lengths_disagree_are_refused(key, value, message):
    model = fitted_panel()
    text = model.to_json()
    assert vantrel.NeuralPanelForecaster.from_json(text).to_json() == text
    document = json.loads(text)
    panel_edit(document, key, value)
    with pytest.raises(ValueError) as refused:
        vantrel.NeuralPanelForecaster.from_json(json.dumps(document))
    assert str(refused.value).startswith("serialization error: " + message + " at line "), str(refused.value)


def test_a_neural_panel_document_missing_optional_keys_still_forecasts_as_before():
    # Documents that lack the keys a reader fills with empty values keep loading where the forecast does not
    # read them: without the autoregressive network, its tails are not needed.
    series = {f"s{s}": [10.0 + s + (t % 7) for t in range(40)] for s in range(2)}
    model = vantrel.NeuralPanelForecaster(n_lags=0, trend="off", n_changepoints=0, epochs=2, backend="cpu")
    model.fit(panel(series))
    document = json.loads(model.to_json())
    for key in ("series_lengths", "target_tails", "trend_changepoints", "global_trend_coefficients"):
        del document[key]
    loaded = vantrel.NeuralPanelForecaster.from_json(json.dumps(document))
    assert loaded.predict(3).predictions() == model.predict(3).predictions()


def test_a_market_document_whose_first_step_is_not_finite_is_refused(tmp_path):
    from test_market_forecasting import FRAME, MODEL, QUICK, planted
    model = MODEL(**QUICK)
    model.fit(FRAME(**planted()))
    text = model.to_json()
    assert MODEL.from_json(text).to_json() == text
    document = json.loads(text)
    # A weekly term at the top of the doubles: every forecast step of the primary target overflows.
    document["weekly_primary"] = [[1e308] * len(slot) for slot in document["weekly_primary"]]
    with pytest.raises(ValueError) as refused:
        MODEL.from_json(json.dumps(document))
    assert re.match(r"^serialization error: the model's first forecast step is not finite \(primary of lane `lane\d`\): "
                    r"a weight, level or state in the document is out of range$", str(refused.value)), str(refused.value)
    (tmp_path / "model.json").write_text(json.dumps(document))
    with pytest.raises(ValueError, match="first forecast step is not finite"):
        MODEL.load(str(tmp_path / "model.json"))


# ---- forecasts and reports that leave the doubles -----------------------------------------------------------

N = 6
RING = {"indptr": list(range(0, 2 * N + 1, 2)), "indices": [j % N for i in range(N) for j in (i + 1, i + 2)],
        "data": [1.0, 0.5] * N}


@pytest.mark.parametrize("cls", [vantrel.STAEformerForecaster, vantrel.GraphWaveNetForecaster],
                         ids=lambda c: c.__name__)
def test_recursive_forecasts_that_overflow_say_at_which_step(cls):
    frame = graph_frame(upstream_panel(80, N, 11, noise=0.3, level=20.0, swing=3.0, period=24), RING, 3)
    model = cls(backend="cpu")
    model.fit(frame)
    with pytest.raises(ValueError) as refused:
        model.predict(100000)
    found = re.fullmatch(r"invalid graph temporal frame: the forecast became non-finite at step (\d+)", str(refused.value))
    assert found, str(refused.value)
    step = int(found.group(1))
    # Every step before it is a number.
    assert np.isfinite(np.asarray(model.predict(step - 1))).all()


CHOICES = [{"decision_id": "d", "candidate_id": "c", "candidate_value": 1.0, "utility": 1.0},
           {"decision_id": "d", "candidate_id": "e", "candidate_value": 2.0, "utility": 2.0}]


@pytest.mark.parametrize("candidates, temperature, monotone, message", [
    (CHOICES, 1e-300, None, "temperature 1e-300 is too small: the utilities divided by it leave single precision"),
    ([CHOICES[0], {**CHOICES[1], "candidate_value": 1e308}], 1.0, "increasing",
     "candidate 'e' of decision 'd' has a utility beyond single precision: check its candidate_value and utility fields"),
    ([CHOICES[0], {**CHOICES[1], "utility": 1e39}], 1.0, None,
     "candidate 'e' of decision 'd' has a utility beyond single precision: check its candidate_value and utility fields"),
])
def test_choice_set_logits_beyond_single_precision_name_their_cause(candidates, temperature, monotone, message):
    with pytest.raises(ValueError) as refused:
        vantrel.deep_choice_set_transformer_report_value(json.dumps(candidates), temperature, monotone, "cpu")
    assert str(refused.value) == INVALID + message
    assert json.loads(vantrel.deep_choice_set_transformer_report_value(json.dumps(CHOICES), 1e-30, None, "cpu"))


def test_graph_neural_operator_refuses_fields_that_overflow():
    fields, coordinates = json.dumps([[1.0, 2.0], [2.0, 3.0]]), json.dumps([[0.0, 0.0], [1.0, 1.0]])
    with pytest.raises(ValueError) as refused:
        vantrel.deep_graph_neural_operator_predict_value(fields, coordinates, [(0, 1, 1e308)], "[]", 0.5, 1.0)
    assert str(refused.value) == INVALID + "graph neural operator produced non-finite values in future_field"
    result = json.loads(vantrel.deep_graph_neural_operator_predict_value(fields, coordinates, [(0, 1, 1e3)], "[]",
                                                                          0.5, 1.0))
    assert np.isfinite(np.asarray(result["future_field"])).all()
