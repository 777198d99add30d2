"""VantrelRegressor: construction, fitting, prediction and persistence."""
import inspect
import json
import os

import numpy as np
import pytest

from vantrel import VantrelRegressor


def make_data(rows=400, cols=4, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    y = 2.0 * x[:, 0] + np.sin(x[:, 1]) + 0.1 * rng.normal(size=rows)
    return x, y


@pytest.fixture(scope="module")
def fitted():
    x, y = make_data()
    model = VantrelRegressor(n_estimators=20, n_threads=2)
    model.fit_arrays(x, y)
    return model, x, y


def test_defaults():
    model = VantrelRegressor()
    expected = {
        "n_estimators": 100, "learning_rate": 0.05, "max_depth": 4, "min_samples_leaf": 20,
        "min_gain": 1e-8, "loss": "l2", "quantile_alpha": 0.5, "huber_delta": 1.0, "log_offset": 1.0,
        "splitters": ["auto"], "leaf_predictor": "constant", "linear_leaf_features": [],
        "l2_regularization": 1.0, "constant_l2_regularization": 0.0, "fuzzy": False,
        "fuzzy_bandwidth": 0.0, "fuzzy_kernel": "linear", "n_threads": None,
        "monotonic_constraints": [], "graph_indptr": None, "graph_indices": None,
        "graph_weights": None, "graph_smoothing": 0.0, "graph_smoothing_iterations": 4,
        "backend": "cpu", "selected_backend": "cpu", "is_fitted": False, "feature_count": 0,
        "requires_sparse_sets": False, "feature_schema_json": None, "metadata_json": None,
        "training_config_json": None, "training_history_json": "[]",
    }
    for name, value in expected.items():
        assert getattr(model, name) == value, name
    assert str(inspect.signature(VantrelRegressor)).startswith("(n_estimators=100, learning_rate=0.05")
    assert VantrelRegressor.fit.__text_signature__.startswith("($self, x, y, sample_weight=None")
    with pytest.raises(AttributeError):
        model.loss = "l1"


def test_positional_arguments_follow_the_signature():
    model = VantrelRegressor(5, 0.1, 2, 3, 0.0, "squared_error")
    assert (model.n_estimators, model.learning_rate, model.max_depth, model.min_samples_leaf,
            model.loss) == (5, 0.1, 2, 3, "squared_error")


def test_fit_and_predict_rows_and_arrays_agree(fitted):
    model, x, y = fitted
    from_arrays = model.predict_arrays(x)
    assert isinstance(from_arrays, np.ndarray) and from_arrays.dtype == np.float64
    from_rows = model.predict(x.tolist())
    assert isinstance(from_rows, list)
    np.testing.assert_allclose(from_arrays, from_rows, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(model.predict_arrays(np.asfortranarray(x)), from_arrays)
    assert np.sqrt(np.mean((from_arrays - y) ** 2)) < np.std(y)

    listed = VantrelRegressor(n_estimators=20, n_threads=2)
    listed.fit(x.tolist(), y.tolist())
    np.testing.assert_array_equal(listed.predict_arrays(x), from_arrays)
    # A fit reads a C-ordered matrix in place and a Fortran-ordered one through a gathered copy.
    fortran = VantrelRegressor(n_estimators=20, n_threads=2)
    fortran.fit_arrays(np.asfortranarray(x), y)
    np.testing.assert_array_equal(fortran.predict_arrays(x), from_arrays)
    assert model.is_fitted and model.feature_count == 4
    assert json.loads(model.training_config_json)["splitters"] == ["Axis"]
    history = json.loads(model.training_history_json)
    assert len(history) == 20 and history[0]["name"] == "train/rmse"
    assert json.loads(model.metadata_json)["library_name"] == "vantrel-core"
    assert json.loads(model.feature_schema_json)["names"][0] == "feature_0"


def test_prediction_width_and_layout_errors(fitted):
    model, x, _ = fitted
    narrow = np.ascontiguousarray(x[:, :3])
    for call in (lambda: model.predict_arrays(narrow), lambda: model.predict(narrow.tolist()),
                 lambda: model.predict_additive(narrow.tolist()),
                 lambda: model.predict_additive_arrays(narrow)):
        with pytest.raises(ValueError, match=r"^invalid input: X has 3 features, but model expects 4$"):
            call()
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        model.predict_arrays(x[::2])
    with pytest.raises(TypeError, match="argument 'x'"):
        model.predict_arrays(x.astype(np.float32))
    with pytest.raises(TypeError, match="argument 'x'"):
        model.predict_arrays(x[:, 0].copy())
    with pytest.raises(TypeError, match="argument 'x'"):
        model.fit_arrays(x.tolist(), np.zeros(len(x)))


def test_fortran_ordered_training_matrix_is_read_by_index():
    x, y = make_data(rows=200)
    transposed_view = np.ascontiguousarray(x.T).T  # Fortran-contiguous, same values
    assert transposed_view.flags.f_contiguous and not transposed_view.flags.c_contiguous
    reference = VantrelRegressor(n_estimators=5)
    reference.fit_arrays(x, y)
    model = VantrelRegressor(n_estimators=5)
    model.fit_arrays(transposed_view, y)
    assert model.training_history_json == reference.training_history_json
    np.testing.assert_array_equal(model.predict_arrays(x), reference.predict_arrays(x))


@pytest.mark.parametrize(
    "x, message",
    [
        ([], "X must not be empty"),
        ([[]], "X rows must contain at least one feature"),
        ([[1.0], []], "invalid input: all rows must have the same number of columns"),
        ([[1.0], [float("nan")]], "X must contain only finite values"),
    ],
)
def test_rows_form_matrix_errors(x, message):
    with pytest.raises(ValueError) as info:
        VantrelRegressor().fit(x, [1.0] * len(x))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "shape_or_array, message",
    [
        (np.zeros((5, 0)), "invalid input: dataset must contain at least one column"),
        (np.zeros((0, 3)), "invalid input: dataset must contain at least one row"),
        (np.zeros((0, 0)), "invalid input: dataset must contain at least one row"),
        (np.array([[1.0], [np.nan]]), "invalid input: dataset values must be finite"),
        (np.asfortranarray([[1.0, 2.0], [np.inf, 3.0]]), "invalid input: dataset values must be finite"),
        # Checked in row blocks by several workers: the last block's value is still seen.
        (np.concatenate([np.zeros((20_000, 2)), [[0.0, -np.inf]]]), "invalid input: dataset values must be finite"),
    ],
)
def test_arrays_form_matrix_errors(shape_or_array, message):
    with pytest.raises(ValueError) as info:
        VantrelRegressor().fit_arrays(shape_or_array, np.zeros(len(shape_or_array)))
    assert str(info.value) == message


def test_fit_errors_leave_the_model_as_it_was(fitted):
    x, y = make_data(rows=60)
    fresh = VantrelRegressor(n_estimators=3)
    with pytest.raises(ValueError, match="^invalid input: X row count must match y length$"):
        fresh.fit(x.tolist(), y[:-1].tolist())
    assert not fresh.is_fitted
    with pytest.raises(ValueError, match="^invalid input: sample weights must be finite and non-negative$"):
        fresh.fit_arrays(x, y, sample_weight=np.r_[-1.0, np.ones(len(y) - 1)])
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        fresh.fit_arrays(x, np.repeat(y, 2)[::2])
    fresh.fit_arrays(x, np.repeat(y, 2)[::2].copy())
    before = fresh.predict_arrays(x)
    wide = np.hstack([x, x])
    with pytest.raises(ValueError):
        fresh.fit_arrays(wide, y[:-1])
    np.testing.assert_array_equal(fresh.predict_arrays(x), before)
    fresh.fit_arrays(wide, y)
    assert fresh.feature_count == 8

    nowhere = VantrelRegressor(n_estimators=3, backend="NoSuchBackend")
    assert nowhere.selected_backend == "NoSuchBackend"
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        nowhere.fit_arrays(x, y)
    assert not nowhere.is_fitted

    with pytest.raises(TypeError, match="sparse_sets"):
        VantrelRegressor().fit_mixed(x.tolist(), y.tolist())
    with pytest.raises(TypeError, match="argument 'y'"):
        VantrelRegressor().fit(x.tolist(), "abc")


def test_use_before_fit():
    model = VantrelRegressor()
    with pytest.raises(RuntimeError, match="^VantrelRegressor is not fitted$"):
        model.predict([[1.0]])
    with pytest.raises(TypeError):
        model.predict("abc")
    with pytest.raises(RuntimeError, match="^VantrelRegressor is not fitted$"):
        model.predict_arrays(np.zeros((1, 1)))


def test_options_are_kept_as_given_and_parsed_at_fit():
    x, y = make_data(rows=100)
    model = VantrelRegressor(n_estimators=4, loss="squared_error", backend="CPU")
    model.fit_arrays(x, y)
    assert model.loss == "squared_error" and model.splitters == ["auto"]
    assert model.backend == "CPU" and model.selected_backend == "cpu"
    config = json.loads(model.training_config_json)
    assert config["loss"] == "L2" and config["backend"]["selected"] == "cpu"


def test_predict_additive(fitted):
    model, x, _ = fitted
    parts = model.predict_additive(x[:5].tolist())
    assert all(len(row) == 21 for row in parts)
    np.testing.assert_allclose([sum(row) for row in parts], model.predict(x[:5].tolist()), rtol=1e-9)
    assert model.predict_additive_arrays(x[:5]) == parts


def test_sparse_sets_rows_and_arrays():
    rng = np.random.default_rng(3)
    rows = 300
    x = rng.normal(size=(rows, 2))
    ids = [[int(rng.integers(0, 5)), int(rng.integers(0, 5))] for _ in range(rows)]
    y = np.array([3.0 if 1 in r else 0.0 for r in ids]) + x[:, 0]
    model = VantrelRegressor(n_estimators=10, splitters=["axis", "sparse_set"], min_samples_leaf=5)
    model.fit_mixed(x.tolist(), y.tolist(), [ids])
    offsets = [0]
    for r in ids:
        offsets.append(offsets[-1] + len(r))
    flat = [i for r in ids for i in r]
    from_rows = model.predict_mixed(x.tolist(), [ids])
    from_arrays = model.predict_arrays(x, sparse_offsets=[offsets], sparse_ids=[flat])
    np.testing.assert_allclose(from_arrays, from_rows, rtol=1e-12)
    if model.requires_sparse_sets:
        with pytest.raises(ValueError, match="prediction requires sparse_sets"):
            model.predict_additive(x.tolist())


@pytest.mark.parametrize(
    "offsets, ids, message",
    [
        ([[0, 1]], [[7]], "sparse_offsets column 0 must have rows + 1 entries"),
        ([[1, 1, 1, 3]], [[7, 9, 9]], "sparse_offsets column 0 must start at 0"),
        ([[0, 1, 1, 2]], [[7, 9, 9]], "sparse_offsets column 0 final offset must match sparse_ids length"),
        ([[0, 2, 1, 3]], [[7, 9, 9]], "sparse_offsets column 0 must be non-decreasing"),
        ([], [[1]], "sparse_offsets and sparse_ids must contain the same number of columns"),
    ],
)
def test_sparse_offset_errors(offsets, ids, message):
    with pytest.raises(ValueError) as info:
        VantrelRegressor().fit_arrays(np.ones((3, 1)), np.ones(3), sparse_offsets=offsets, sparse_ids=ids)
    assert str(info.value) == message


def test_feature_schema_argument():
    x, y = make_data(rows=50, cols=2)
    schema = json.dumps({"names": ["a", "b"], "kinds": ["Numeric", "Numeric"]})
    model = VantrelRegressor(n_estimators=2)
    model.fit(x.tolist(), y.tolist(), feature_schema_json=schema)
    assert json.loads(model.feature_schema_json)["names"] == ["a", "b"]
    with pytest.raises(ValueError, match="^invalid feature_schema: "):
        model.fit(x.tolist(), y.tolist(), feature_schema_json="{")
    # The schema text is read before the sparse columns are checked against the rows.
    with pytest.raises(ValueError, match="^invalid feature_schema: "):
        model.fit(x.tolist(), y.tolist(), sparse_sets=[[[1]]], feature_schema_json="{")
    with pytest.raises(ValueError, match="^invalid input: feature schema length 1 does not match"):
        model.fit_arrays(x, y, feature_schema_json=json.dumps({"names": ["a"], "kinds": ["Numeric"]}))


def test_save_load_round_trips(fitted, tmp_path):
    model, x, _ = fitted
    expected = model.predict_arrays(x)
    path = tmp_path / "model.json"
    model.save(path)
    text = path.read_text()
    assert text.startswith('{\n  "artifact_version": 1') and text.endswith("}")
    loaded = VantrelRegressor.load(str(path))
    np.testing.assert_array_equal(loaded.predict_arrays(x), expected)
    assert loaded.training_config_json == model.training_config_json
    assert (loaded.n_threads, loaded.backend, loaded.splitters, loaded.n_estimators) == (None, "cpu", ["axis"], 20)
    assert model.load(path).is_fitted  # through an instance

    weights = tmp_path / "weights.json"
    model.save_weights(weights)
    np.testing.assert_array_equal(VantrelRegressor.load_weights(weights).predict_arrays(x), expected)
    np.testing.assert_array_equal(VantrelRegressor.load_weights(path).predict_arrays(x), expected)
    with pytest.raises(ValueError, match=r"^serialization error: missing field `artifact_version`"):
        VantrelRegressor.load(weights)

    model.save(path)  # a second save replaces the file
    assert VantrelRegressor.load(path).is_fitted


def test_load_derives_options_from_the_model(tmp_path):
    x, y = make_data(rows=300)
    model = VantrelRegressor(n_estimators=3, loss="pinball", quantile_alpha=0.3, fuzzy_kernel="triangular",
                             splitters=["axis_hist:64", "periodic_24", "periodic:12"])
    model.fit_arrays(x, y)
    model.save(tmp_path / "m.json")
    loaded = VantrelRegressor.load(tmp_path / "m.json")
    assert (loaded.loss, loaded.quantile_alpha, loaded.fuzzy_kernel) == ("quantile", 0.3, "linear")
    assert loaded.splitters == ["axis_histogram:64", "periodic_time", "periodic:12"]

    document = json.loads((tmp_path / "m.json").read_text())
    document.pop("training_config")
    (tmp_path / "bare.json").write_text(json.dumps(document))
    bare = VantrelRegressor.load(tmp_path / "bare.json")
    assert (bare.max_depth, bare.min_samples_leaf, bare.min_gain, bare.splitters) == (1, 1, 0.0, ["axis"])
    assert (bare.backend, bare.selected_backend, bare.n_estimators) == ("cpu", "cpu", 3)
    np.testing.assert_array_equal(bare.predict_arrays(x), model.predict_arrays(x))


def test_file_errors(fitted, tmp_path):
    model, _, _ = fitted
    missing_dir = tmp_path / "nowhere" / "m.json"
    with pytest.raises(OSError, match="^model IO error: "):
        model.save(missing_dir)
    assert not missing_dir.parent.exists()
    with pytest.raises(RuntimeError, match="^VantrelRegressor is not fitted$"):
        VantrelRegressor().save(tmp_path / "unfitted.json")
    assert not (tmp_path / "unfitted.json").exists()
    with pytest.raises(TypeError):
        VantrelRegressor().save(42)
    with pytest.raises(OSError, match="^model IO error: "):
        VantrelRegressor.load(tmp_path / "absent.json")
    (tmp_path / "empty.json").write_text("")
    with pytest.raises(ValueError, match="^serialization error: "):
        VantrelRegressor.load(tmp_path / "empty.json")
    model.save(tmp_path / "v2.json")
    document = json.loads((tmp_path / "v2.json").read_text())
    document["artifact_version"] = 2
    (tmp_path / "v2.json").write_text(json.dumps(document))
    with pytest.raises(ValueError, match="^invalid input: unsupported model artifact version 2$"):
        VantrelRegressor.load(tmp_path / "v2.json")


def test_saved_file_permissions(fitted, tmp_path):
    model, _, _ = fitted
    old = os.umask(0o022)
    try:
        model.save(tmp_path / "mode.json")
    finally:
        os.umask(old)
    assert (tmp_path / "mode.json").stat().st_mode & 0o777 == 0o644


def test_feature_contributions_and_tree_shap_export(fitted):
    model, x, _ = fitted
    rows = model.predict_feature_contributions_arrays(x[:20])
    base = model.feature_contribution_base_value()
    assert all(len(row) == model.feature_count + 1 and row[-1] == base for row in rows)
    np.testing.assert_allclose([sum(row) for row in rows], model.predict_arrays(x[:20]), rtol=1e-9, atol=1e-9)
    with pytest.raises(ValueError, match="^invalid input: X has 3 features, but model expects 4$"):
        model.predict_feature_contributions_arrays(np.ascontiguousarray(x[:, :3]))
    text = model.tree_shap_ensemble_json()
    export = json.loads(text)
    assert sorted(export) == ["base_offset", "tree_output", "trees"] and list(export) == sorted(export)
    assert export["tree_output"] == "raw_value" and len(export["trees"]) == model.n_estimators
    assert " " not in text
    for method in ("feature_contribution_base_value", "tree_shap_ensemble_json"):
        with pytest.raises(RuntimeError, match="^VantrelRegressor is not fitted$"):
            getattr(VantrelRegressor(), method)()


def test_explanations_refuse_transformed_outputs():
    x, y = make_data(rows=200)
    model = VantrelRegressor(n_estimators=3, loss="log_l2")
    model.fit_arrays(x, np.abs(y))
    assert len(model.predict(x[:2].tolist())) == 2 and len(model.predict_additive(x[:2].tolist())) == 2
    contributions = ("invalid input: feature contributions require an identity prediction transform; "
                     "transformed-output models need background-based SHAP")
    with pytest.raises(ValueError) as info:
        model.feature_contribution_base_value()
    assert str(info.value) == contributions
    with pytest.raises(ValueError) as info:
        model.predict_feature_contributions_arrays(x[:2])
    assert str(info.value) == contributions
    with pytest.raises(ValueError) as info:
        model.tree_shap_ensemble_json()
    assert str(info.value) == "invalid input: TreeSHAP export requires an identity prediction transform"

