"""VantrelRanker: construction, fitting, prediction, metrics and persistence."""
import json

import numpy as np
import pytest

from vantrel import VantrelRanker


def make_data(groups=60, size=6, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(groups * size, 4))
    labels = np.floor(np.clip(x[:, 0] + 0.7 * rng.normal(size=len(x)) + 1.5, 0, 3))
    return x, labels, [size] * groups


@pytest.fixture(scope="module")
def fitted():
    x, y, groups = make_data()
    model = VantrelRanker(n_estimators=12, n_threads=2)
    model.fit_arrays(x, y, groups)
    return model, x, y, groups


def test_defaults():
    model = VantrelRanker()
    expected = {
        "objective": "lambdarank", "splitters": ["auto"], "backend": "cpu", "selected_backend": "cpu",
        "feature_count": 0, "requires_sparse_sets": False, "graph_indptr": None, "graph_smoothing_iterations": 4,
        "metadata_json": None, "training_config_json": None, "feature_schema_json": None,
        "training_history_json": "[]", "n_estimators": 100, "learning_rate": 0.05, "max_depth": 4,
        "min_samples_leaf": 20, "min_gain": 1e-8,
    }
    for name, value in expected.items():
        assert getattr(model, name) == value, name
    for hidden in ("is_fitted", "leaf_predictor", "fuzzy", "n_threads"):
        assert not hasattr(model, hidden)


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"n_threads": 0}, ValueError, "n_threads must be positive"),
        ({"learning_rate": 0.0}, ValueError, "learning_rate must be positive and finite"),
        ({"objective": "LambdaRank"}, ValueError,
         "unknown ranking objective \"LambdaRank\"; expected 'pairwise_logit' or 'lambdarank'"),
        ({"graph_indptr": [0, 1]}, ValueError,
         "graph_indptr, graph_indices, and graph_weights must be provided together"),
        ({"loss": "l2"}, TypeError, None),
        ({"splitters": "axis"}, TypeError, None),
    ],
)
def test_constructor_refusals(kwargs, exc, message):
    with pytest.raises(exc) as info:
        VantrelRanker(**kwargs)
    if message is not None:
        assert str(info.value) == message


def test_constructor_keeps_texts():
    assert VantrelRanker(objective="pairwise").objective == "pairwise"
    assert VantrelRanker(splitters=[]).splitters == []
    assert VantrelRanker(max_depth=0, n_threads=1).max_depth == 0
    model = VantrelRanker(backend="CPU", n_estimators=3)
    assert model.selected_backend == "CPU"
    x, y, groups = make_data(groups=10)
    model.fit(x.tolist(), y.tolist(), groups)
    assert (model.backend, model.selected_backend) == ("CPU", "cpu")


def test_fit_predict_and_metrics(fitted):
    model, x, y, groups = fitted
    scores = model.predict(x.tolist())
    assert isinstance(model.predict_arrays(x), list) and model.predict_arrays(x) == scores
    metrics = model.metrics(x.tolist(), y.tolist(), groups)
    assert list(metrics) == ["map", "mrr", "ndcg"]
    assert metrics == model.metrics_arrays(x, y, groups)
    assert 0.5 < metrics["ndcg"] <= 1.0
    history = json.loads(model.training_history_json)
    assert [h["name"] for h in history[:3]] == ["train/ndcg", "train/map", "train/mrr"]
    assert len(history) == 36 and history[-1]["iteration"] == 12


def test_metric_definitions_on_tied_scores():
    # Two groups; one tree that cannot split gives every row the same score, so rows keep input order.
    x = np.zeros((6, 1))
    model = VantrelRanker(n_estimators=1, min_samples_leaf=10)
    model.fit_arrays(x, np.array([0.0, 1.0, 0.0, -1.0, 0.0, 0.0]), [3, 3])
    metrics = model.metrics_arrays(x, np.array([0.0, 1.0, 0.0, -1.0, 0.0, 0.0]), [3, 3])
    assert metrics["mrr"] == pytest.approx(0.25)  # (1/2 + 0) / 2
    assert metrics["map"] == pytest.approx(0.25)
    assert metrics["ndcg"] == pytest.approx((1 / np.log2(3)) / 2)


@pytest.mark.parametrize(
    "groups, labels, message",
    [
        ([3, 2], None, "ranking group sizes sum to 5, but there are 6 rows"),
        ([3, 0, 3], None, "ranking group sizes must be positive"),
        ([], None, "ranking groups must not be empty"),
        ([3, 3], [0.0, 1.0, float("nan"), 0.0, 1.0, 0.0], "ranking targets must be finite"),
    ],
)
def test_fit_refusals(groups, labels, message):
    x = np.random.default_rng(2).normal(size=(6, 2))
    y = labels if labels is not None else [0.0, 1.0, 2.0, 0.0, 1.0, 2.0]
    model = VantrelRanker(n_estimators=2)
    with pytest.raises(ValueError) as info:
        model.fit(x.tolist(), y, groups)
    assert str(info.value) == "invalid input: " + message
    with pytest.raises(RuntimeError, match="^VantrelRanker is not fitted$"):
        model.predict(x.tolist())


def test_prediction_and_metrics_refusals(fitted):
    model, x, y, groups = fitted
    with pytest.raises(ValueError, match="^invalid input: X has 3 features, but model expects 4$"):
        model.predict(x[:, :3].tolist())
    with pytest.raises(ValueError, match="^invalid input: ranking scores length must match target length$"):
        model.metrics(x[:4].tolist(), y[:3].tolist(), [3])
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        model.metrics_arrays(x, np.repeat(y, 2)[::2], groups)
    graph = {"graph_indptr": list(range(11)), "graph_indices": list(range(10)), "graph_weights": [1.0] * 10}
    with pytest.raises(ValueError,
                       match="^invalid input: graph leaf smoothing node_count 10 must match training row count 12$"):
        VantrelRanker(n_estimators=2, **graph).fit(x[:12].tolist(), y[:12].tolist(), [6, 6])
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        VantrelRanker(n_estimators=2, backend="Nowhere").fit_arrays(x, y, groups)


def test_save_load(fitted, tmp_path):
    model, x, y, groups = fitted
    model.save(tmp_path / "r.json")
    model.save_weights(tmp_path / "w.json")
    assert (tmp_path / "r.json").read_bytes() == (tmp_path / "w.json").read_bytes()
    for loader in (VantrelRanker.load, VantrelRanker.load_weights):
        loaded = loader(tmp_path / "r.json")
        assert loaded.predict_arrays(x) == model.predict_arrays(x)
        assert loaded.training_history_json == model.training_history_json
        assert loaded.training_config_json == model.training_config_json
        assert (loaded.backend, loaded.n_estimators, loaded.objective) == ("cpu", 12, "lambdarank")

    pairwise = VantrelRanker(n_estimators=3, objective="pairwise")
    pairwise.fit_arrays(x, y, groups)
    pairwise.save(tmp_path / "p.json")
    assert VantrelRanker.load(tmp_path / "p.json").objective == "pairwise_logit"

    document = json.loads((tmp_path / "r.json").read_text())
    document["artifact_version"] = 2
    (tmp_path / "v2.json").write_text(json.dumps(document))
    with pytest.raises(ValueError, match="^invalid input: unsupported ranker model artifact version 2$"):
        VantrelRanker.load(tmp_path / "v2.json")
    document = json.loads((tmp_path / "r.json").read_text())
    document.pop("training_config")
    (tmp_path / "bare.json").write_text(json.dumps(document))
    bare = VantrelRanker.load(tmp_path / "bare.json")
    assert (bare.splitters, bare.max_depth, bare.min_samples_leaf, bare.backend) == (["axis"], 1, 1, "cpu")
    with pytest.raises(OSError, match="^model IO error: "):
        VantrelRanker.load(tmp_path / "absent.json")
    with pytest.raises(RuntimeError, match="^VantrelRanker is not fitted$"):
        VantrelRanker().save(tmp_path / "none.json")
    assert not (tmp_path / "none.json").exists()


def test_regressor_weights_file_is_not_a_ranker_file(tmp_path):
    from vantrel import VantrelRegressor

    x, y, _ = make_data(groups=20)
    regressor = VantrelRegressor(n_estimators=2)
    regressor.fit_arrays(x, y)
    regressor.save_weights(tmp_path / "weights.json")
    with pytest.raises(ValueError, match="^serialization error: "):
        VantrelRanker.load_weights(tmp_path / "weights.json")
