"""VantrelClassifier: construction, fitting, prediction and persistence."""
import json
import math

import numpy as np
import pytest

from vantrel import VantrelClassifier


def make_data(rows=600, classes=2, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 4))
    score = x[:, 0] + 0.5 * x[:, 1] + 0.3 * rng.normal(size=rows)
    edges = np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])
    return x, np.digitize(score, edges).astype(np.float64)


@pytest.fixture(scope="module")
def binary():
    x, y = make_data()
    model = VantrelClassifier(n_estimators=25, n_threads=2)
    model.fit_arrays(x, y)
    return model, x, y


def test_defaults():
    model = VantrelClassifier()
    expected = {
        "n_estimators": 100, "learning_rate": 0.05, "max_depth": 4, "min_samples_leaf": 20, "min_gain": 1e-8,
        "objective": "auto", "class_count": 2, "class_weights": [], "splitters": ["auto"], "backend": "cpu",
        "selected_backend": "cpu", "feature_count": 0, "class_values": [], "requires_sparse_sets": False,
        "graph_indptr": None, "graph_smoothing_iterations": 4, "metadata_json": None,
        "feature_schema_json": None, "training_config_json": None, "training_history_json": "[]",
    }
    for name, value in expected.items():
        assert getattr(model, name) == value, name
    for hidden in ("leaf_predictor", "fuzzy", "n_threads", "is_fitted"):
        assert not hasattr(model, hidden)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"n_threads": 0, "n_estimators": 0}, "n_threads must be positive"),
        ({"learning_rate": 0.0}, "learning_rate must be positive and finite"),
        ({"class_count": 1, "objective": "nope"}, "class_count must be at least 2"),
        ({"objective": "Binary"},
         "unknown classification objective \"Binary\"; expected 'auto', 'binary_logloss', or 'multiclass_logloss'"),
        ({"class_weights": [1.0, 1.0, 1.0]}, "class_weights has length 3, but class_count is 2"),
        ({"class_weights": [1.0, -1.0]}, "class_weights must be finite and non-negative"),
        ({"class_weights": [math.nan, 1.0]}, "class_weights must be finite and non-negative"),
        ({"class_weights": [math.inf, 1.0]}, "class_weights must be finite and non-negative"),
        ({"splitters": ["axis", "oops"]}, None),
        ({"graph_indptr": [0, 1]}, "graph_indptr, graph_indices, and graph_weights must be provided together"),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        VantrelClassifier(**kwargs)
    if message is not None:
        assert str(info.value) == message


def test_constructor_accepts_and_keeps_texts():
    assert VantrelClassifier(class_weights=[]).class_weights == []
    assert VantrelClassifier(class_weights=[0.0, 2.0]).class_weights == [0.0, 2.0]
    assert VantrelClassifier(objective="auto", class_count=3).objective == "auto"
    assert VantrelClassifier(max_depth=0).max_depth == 0
    assert VantrelClassifier(backend="Nowhere").selected_backend == "Nowhere"
    with pytest.raises(TypeError, match="argument 'splitters'"):
        VantrelClassifier(splitters="axis")
    with pytest.raises(TypeError):
        VantrelClassifier(loss="l2")


def test_binary_fit_and_predictions(binary):
    model, x, y = binary
    assert model.class_values == [0.0, 1.0] and model.feature_count == 4
    proba = model.predict_proba(x.tolist())
    assert all(len(row) == 2 and abs(sum(row) - 1.0) < 1e-12 for row in proba)
    assert model.predict_proba_arrays(x) == proba
    margins = model.decision_function(x.tolist())
    assert all(len(row) == 1 for row in margins)
    for p, m in zip(proba[:20], margins[:20]):
        assert p[1] == pytest.approx(1.0 / (1.0 + math.exp(-m[0])), rel=1e-12)
    classes = model.predict(x.tolist())
    assert isinstance(model.predict_arrays(x), list) and model.predict_arrays(x) == classes
    assert set(classes) <= {0.0, 1.0}
    assert classes == [1.0 if p[1] >= 0.5 else 0.0 for p in proba]
    assert np.mean(np.array(classes) == y) > 0.8
    history = json.loads(model.training_history_json)
    assert len(history) == 25 and history[0]["name"] == "train/logloss"
    assert json.loads(model.training_config_json)["objective"] == "BinaryLogLoss"


@pytest.mark.parametrize("enabled", [True, False])
def test_array_probabilities_leave_the_garbage_collector_as_found(binary, enabled):
    import gc

    model, x, _ = binary
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        rows = model.predict_proba_arrays(x)
        assert gc.isenabled() is enabled
        # The rows stay ordinary tracked lists: a cycle through one is still collected.
        assert gc.is_tracked(rows[0])
    finally:
        (gc.enable if was else gc.disable)()


def test_multiclass_and_class_count():
    x, y = make_data(classes=3)
    with pytest.raises(ValueError, match="^invalid input: binary_logloss requires exactly two classes$"):
        VantrelClassifier(n_estimators=3).fit_arrays(x, y)
    for kwargs in ({"class_count": 3}, {"objective": "multiclass_logloss"}):
        model = VantrelClassifier(n_estimators=5, **kwargs)
        model.fit_arrays(x, y)
        assert all(len(row) == 3 for row in model.predict_proba_arrays(x[:10]))
        assert all(len(row) == 3 for row in model.decision_function(x[:10].tolist()))
    wide = VantrelClassifier(n_estimators=3, class_count=4)
    wide.fit_arrays(x, y)
    assert wide.class_values == [0.0, 1.0, 2.0, 3.0] and wide.class_count == 4
    assert all(len(row) == 4 for row in wide.predict_proba(x[:5].tolist()))


@pytest.mark.parametrize(
    "labels, kwargs, message",
    [
        ([0.0, 1.5] * 30, {}, "classifier targets must be finite non-negative integer class ids"),
        ([0.0, 2.5] * 30, {}, "binary_logloss requires exactly two classes"),
        ([0.0, -1.0] * 30, {}, "classifier targets must be finite non-negative integer class ids"),
        ([1.0] * 60, {}, "classifier targets must contain at least two classes"),
        ([0.0, 1.0, 2.0] * 20, {"class_weights": [1.0, 2.0], "objective": "multiclass_logloss"},
         "class_weights has length 2, but classifier has 3 classes"),
        ([0.0, 1.0] * 30 + [1.0], {}, "X row count must match y length"),
    ],
)
def test_fit_refusals(labels, kwargs, message):
    x = np.random.default_rng(1).normal(size=(60, 2))
    model = VantrelClassifier(n_estimators=2, **kwargs)
    with pytest.raises(ValueError) as info:
        model.fit(x.tolist(), labels)
    assert str(info.value) == "invalid input: " + message
    assert model.feature_count == 0


def test_use_before_fit_and_bad_arguments(binary):
    model = VantrelClassifier()
    with pytest.raises(RuntimeError, match="^VantrelClassifier is not fitted$"):
        model.predict([[1.0]])
    with pytest.raises(TypeError):
        model.predict(3)
    with pytest.raises(RuntimeError, match="^VantrelClassifier is not fitted$"):
        model.save("unused.json")
    fitted, x, y = binary
    with pytest.raises(ValueError, match="^invalid input: X has 3 features, but model expects 4$"):
        fitted.predict_proba(x[:, :3].tolist())
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        VantrelClassifier(n_estimators=2).fit_arrays(x, np.repeat(y, 2)[::2])
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        VantrelClassifier(n_estimators=2, backend="Nowhere").fit_arrays(x, y)


def test_save_load_round_trip(binary, tmp_path):
    model, x, _ = binary
    model.save(tmp_path / "c.json")
    model.save_weights(tmp_path / "w.json")
    assert (tmp_path / "c.json").read_bytes() == (tmp_path / "w.json").read_bytes()
    for loader in (VantrelClassifier.load, VantrelClassifier.load_weights):
        loaded = loader(tmp_path / "c.json")
        assert loaded.objective == "binary_logloss"
        assert (loaded.n_estimators, loaded.class_count, loaded.backend) == (25, 2, "cpu")
        assert loaded.predict_proba_arrays(x) == model.predict_proba_arrays(x)
        assert loaded.training_config_json == model.training_config_json

    document = json.loads((tmp_path / "c.json").read_text())
    document["artifact_version"] = 2
    (tmp_path / "v2.json").write_text(json.dumps(document))
    with pytest.raises(ValueError, match="^invalid input: unsupported classifier model artifact version 2$"):
        VantrelClassifier.load(tmp_path / "v2.json")
    with pytest.raises(OSError, match="^model IO error: "):
        VantrelClassifier.load(tmp_path / "absent.json")
    document = json.loads((tmp_path / "c.json").read_text())
    document.pop("training_config")
    (tmp_path / "bare.json").write_text(json.dumps(document))
    bare = VantrelClassifier.load(tmp_path / "bare.json")
    assert (bare.splitters, bare.max_depth, bare.min_samples_leaf, bare.backend) == (["axis"], 1, 1, "cpu")


def test_an_absurd_tree_count_fails_only_where_the_fit_does():
    # Room for 2**62 rounds cannot be reserved; the fit must still start and stop at its own error
    # (scores overflow under a huge learning rate) instead of failing on the reservation.
    x = [[float(i % 7), float(i % 3)] for i in range(200)]
    y = [float(i % 2) for i in range(200)]
    model = VantrelClassifier(n_estimators=2**62, learning_rate=1e300, min_samples_leaf=1)
    with pytest.raises(ValueError) as info:
        model.fit(x, y)
    assert str(info.value) == "invalid input: objective raw predictions must be finite"
