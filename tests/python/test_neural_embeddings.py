"""The id-embedding classes: NeuralEmbeddingFeatures (NumPy ids and targets in, feature rows out,
checksummed table files) and StandaloneNeuralEmbeddingRegressor (id embeddings beside dense columns,
boosted trees): signatures, conversions, refusals in order with their texts, worked fallback rows,
planted per-id effects, round trips, tampered files, failed refits and borrow conflicts."""
import json
import math
import pathlib

import numpy as np
import pytest

import vantrel
from forecast_reference import conflicts_while_fitting

NEF = vantrel.NeuralEmbeddingFeatures
NER = vantrel.StandaloneNeuralEmbeddingRegressor
INVALID = "invalid argument: "


def u64(values):
    return np.asarray(values, dtype=np.uint64)


def f64(values):
    return np.asarray(values, dtype=np.float64)


def message(call, exception=ValueError):
    with pytest.raises(exception) as raised:
        call()
    return str(raised.value)


EFFECTS = np.random.default_rng(11).uniform(-2.0, 2.0, 1000)


def planted_ids(per_id, seed):
    """1000 ids with effects in [-2, 2] plus 0.5 times a dense column and noise 0.2."""
    rng = np.random.default_rng(seed)
    index = np.tile(np.arange(1000), per_id)
    column = rng.uniform(-1.0, 1.0, index.size)
    y = EFFECTS[index] + 0.5 * column + 0.2 * rng.normal(size=index.size)
    return (index * 7919 + 13).tolist(), y.tolist(), column[:, None].tolist()


# ---- signatures -------------------------------------------------------------------------------------

def test_signatures():
    assert NEF.__text_signature__ == ('(dim, fallback="global_mean_vector", random_state=None, '
                                      'parent_resolution=None, support_prior_strength=1.0, backend="cpu")')
    assert [(name, getattr(NEF, name).__text_signature__) for name in
            ("fit", "fit_transform", "transform", "export", "from_artifact", "artifact_rows")] == [
        ("fit", "($self, ids, target)"), ("fit_transform", "($self, ids, target)"), ("transform", "($self, ids)"),
        ("export", "($self, path)"), ("from_artifact", "($cls, path)"), ("artifact_rows", "($self)")]
    assert NER.__text_signature__ == ('(dim, fallback="global_mean_vector", random_state=None, '
                                      'support_prior_strength=1.0, n_estimators=80, learning_rate=0.07, max_depth=4, '
                                      'min_samples_leaf=2, min_gain=0.0, backend=None)')
    assert [(name, getattr(NER, name).__text_signature__) for name in
            ("fit", "predict", "save_artifact_json", "load_artifact_json")] == [
        ("fit", "($self, ids, y, dense=None)"), ("predict", "($self, ids, dense=None)"),
        ("save_artifact_json", "($self, path)"), ("load_artifact_json", "($cls, path)")]


# ---- NeuralEmbeddingFeatures: options and conversions -----------------------------------------------

def test_feature_options_refused_in_order():
    cases = [
        (lambda: NEF(0), ValueError, "dim must be positive"),
        (lambda: NEF(0, "mean", support_prior_strength=0.0), ValueError, "dim must be positive"),
        (lambda: NEF(2, "mean", support_prior_strength=-1.0), ValueError,
         "support_prior_strength must be positive and finite"),
        (lambda: NEF(2, support_prior_strength=math.inf), ValueError,
         "support_prior_strength must be positive and finite"),
        (lambda: NEF(2, support_prior_strength=math.nan), ValueError,
         "support_prior_strength must be positive and finite"),
        (lambda: NEF(2, "mean"), ValueError, "fallback must be one of zero_vector, global_mean_vector, parent_cell"),
        (lambda: NEF(2, "parent_cell"), ValueError, "parent_resolution is required for parent_cell"),
        (lambda: NEF(2, parent_resolution=300), OverflowError, None),
        (lambda: NEF(2, parent_resolution=-1), OverflowError, None),
        (lambda: NEF(-1), OverflowError, None),
        (lambda: NEF(2, random_state=2 ** 63), OverflowError, None),
        (lambda: NEF(2, random_state=1.5), TypeError, "argument 'random_state': "),
        (lambda: NEF(2, fallback=None), TypeError, "argument 'fallback': "),
        (lambda: NEF(2, backend=None), TypeError, "argument 'backend': "),
    ]
    for call, exception, text in cases:
        got = message(call, exception)
        if text is not None:
            assert got == text if exception is ValueError else got.startswith(text)


def test_fresh_features_and_use_before_fit():
    features = NEF(3)
    assert (features.is_fitted, features.dim, features.fallback, features.random_state, features.parent_resolution,
            features.support_prior_strength) == (False, 3, "global_mean_vector", None, None, 1.0)
    assert message(lambda: features.transform(u64([1])), RuntimeError) == "transform called before fit or load"
    assert message(lambda: features.export("x.json"), RuntimeError) == "export called before fit or load"
    assert message(lambda: features.artifact_rows(), RuntimeError) == "artifact_rows called before fit or load"
    # The arguments are converted before the check.
    assert "argument 'ids'" in message(lambda: features.transform([1]), TypeError)
    assert "argument 'path'" in message(lambda: features.export(pathlib.Path("x.json")), TypeError)
    parent = NEF(2, "parent_cell", random_state=-1, parent_resolution=7, support_prior_strength=2.5, backend="CPU")
    assert (parent.fallback, parent.parent_resolution, parent.random_state, parent.support_prior_strength) == (
        "parent_cell", 7, -1, 2.5)


def test_array_conversions():
    features = NEF(2, random_state=1)
    ids, target = u64([1, 2, 1]), f64([1.0, 2.0, 3.0])
    cases = [
        ("ids", lambda: features.fit(ids.astype(np.int64), target), "'ndarray[uint64, 1]'"),
        ("ids", lambda: features.fit([1, 2, 1], target), "'list' object cannot be converted to 'ndarray[uint64, 1]'"),
        ("ids", lambda: features.fit(ids.reshape(1, 3), target), "'ndarray[uint64, 1]'"),
        ("target", lambda: features.fit(ids, target.astype(np.float32)), "'ndarray[float64, 1]'"),
        ("target", lambda: features.fit(ids, [1.0, 2.0, 3.0]), "'ndarray[float64, 1]'"),
        ("ids", lambda: features.transform(ids.astype(np.uint32)), "'ndarray[uint64, 1]'"),
    ]
    for name, call, text in cases:
        got = message(call, TypeError)
        assert got.startswith(f"argument '{name}': ") and got.endswith(text), got
    assert not features.is_fitted
    # Contiguity is tested when the values are copied, ids first.
    strided = u64([1, 9, 2, 9, 1, 9])[::2]
    assert message(lambda: features.fit(strided, target), TypeError) == "The given array is not contiguous"
    assert message(lambda: features.fit(ids, f64([1, 0, 2, 0, 3, 0])[::2]), TypeError) == \
        "The given array is not contiguous"
    features.fit(ids, target)
    assert message(lambda: features.transform(strided), TypeError) == "The given array is not contiguous"


def test_fit_refusals_leave_the_features_as_they_were():
    features = NEF(2, random_state=1)
    cases = [
        (lambda: features.fit(u64([1, 2, 3]), f64([1.0, 2.0])), "ids and target must have the same length"),
        (lambda: features.fit(u64([1, 2]), f64([1.0, math.nan])), "target values must be finite"),
        # Beyond single precision: the trainer sees infinity.
        (lambda: features.fit(u64([1, 2]), f64([1.0, 1e300])), "target values must be finite"),
    ]
    for call, text in cases:
        assert message(call) == INVALID + text
        assert not features.is_fitted
    # The backend is resolved by the fit, not by the constructor.
    gpu = NEF(2, backend="gpu")
    assert message(lambda: gpu.fit(u64([1]), f64([1.0]))).startswith(INVALID + 'unknown compute backend "gpu"')
    features.fit(u64([5, 3, 5]), f64([1.0, 2.0, 3.0]))
    before = features.artifact_rows()
    for call, _ in cases:
        with pytest.raises(ValueError):
            call()
    assert features.artifact_rows() == before


# ---- NeuralEmbeddingFeatures: worked rows ------------------------------------------------------------

@pytest.mark.parametrize("fallback, resolution", [("zero_vector", None), ("global_mean_vector", None),
                                                  ("parent_cell", 4)])
def test_fallback_rows(fallback, resolution):
    features = NEF(3, fallback, random_state=7, parent_resolution=resolution)
    features.fit(u64([5, 3, 5]), f64([1.0, 2.0, 3.0]))
    rows = features.artifact_rows()
    assert [row[0] for row in rows] == [3, 5] and all(isinstance(row, tuple) for row in rows)
    assert all(len(values) == 3 for _, values in rows)
    out = features.transform(u64([5, 7, 5]))
    assert len(out) == 3 and out[0] == out[2] == rows[1][1]
    if fallback == "zero_vector":
        assert out[1] == [0.0, 0.0, 0.0]
    else:  # the mean of the two rows; a parent_cell table has no parent of an id to look up
        expected = (np.float32(rows[0][1]) + np.float32(rows[1][1])) / np.float32(2)
        np.testing.assert_allclose(out[1], expected, rtol=0, atol=1e-7)
    assert features.transform(u64([])) == []
    assert features.fallback == fallback and features.parent_resolution == resolution


def test_fit_transform_is_fit_then_transform():
    rng = np.random.default_rng(2)
    ids, target = rng.integers(0, 50, 400).astype(np.uint64), rng.normal(size=400)
    one = NEF(4, random_state=9)
    rows = one.fit_transform(ids, target)
    two = NEF(4, random_state=9)
    two.fit(ids, target)
    assert rows == two.transform(ids) == one.transform(ids)
    assert one.artifact_rows() == two.artifact_rows()
    # A failed fit_transform leaves the table of the last fit.
    assert message(lambda: one.fit_transform(u64([1, 2]), f64([1.0]))) == \
        INVALID + "ids and target must have the same length"
    assert one.artifact_rows() == two.artifact_rows()


def test_seeds_read_back_as_given():
    ids, target = u64([1, 2, 3, 1]), f64([0.5, 1.0, -1.0, 0.25])
    tables = {}
    for seed in (-1, -1, 1, None):
        features = NEF(3, random_state=seed)
        features.fit(ids, target)
        assert features.random_state == seed
        tables.setdefault(seed, []).append(features.artifact_rows())
    assert tables[-1][0] == tables[-1][1]
    assert tables[-1][0] != tables[1][0]


# ---- NeuralEmbeddingFeatures: files -----------------------------------------------------------------

def test_export_and_from_artifact_round_trip(tmp_path):
    features = NEF(3, "parent_cell", random_state=5, parent_resolution=9, support_prior_strength=3.0)
    features.fit(u64([10, 4, 10, 8]), f64([1.0, 2.0, 3.0, -1.0]))
    first = tmp_path / "table.json"
    features.export(str(first))
    loaded = NEF.from_artifact(str(first))
    assert type(loaded) is NEF
    assert (loaded.is_fitted, loaded.dim, loaded.fallback, loaded.parent_resolution, loaded.random_state,
            loaded.support_prior_strength) == (True, 3, "parent_cell", 9, None, 1.0)
    assert loaded.artifact_rows() == features.artifact_rows()
    ids = u64([4, 8, 10, 99])
    assert loaded.transform(ids) == features.transform(ids)
    second = tmp_path / "again.json"
    loaded.export(str(second))
    assert first.read_bytes() == second.read_bytes()
    document = json.loads(first.read_text())
    assert document["metadata"]["artifact_type"] == "vantrel.neural.embedding_table"
    assert first.read_text().startswith('{\n  "metadata": {')
    # A failed refit keeps the table and the file it exports.
    with pytest.raises(ValueError):
        features.fit(u64([1]), f64([]))
    features.export(str(second))
    assert first.read_bytes() == second.read_bytes()
    zero = NEF(2, "zero_vector")
    zero.fit(u64([1, 2]), f64([1.0, 2.0]))
    zero.export(str(first))
    assert (NEF.from_artifact(str(first)).fallback, NEF.from_artifact(str(first)).parent_resolution) == (
        "zero_vector", None)


def _edited(path, change):
    document = json.loads(path.read_text())
    change(document)
    edited = path.with_name("edited.json")
    edited.write_text(json.dumps(document, indent=2))
    return str(edited)


def test_tampered_and_foreign_tables_are_refused(tmp_path):
    features = NEF(2, random_state=1)
    features.fit(u64([1, 2, 3]), f64([1.0, 2.0, 3.0]))
    path = tmp_path / "table.json"
    features.export(str(path))
    stored = json.loads(path.read_text())["metadata"]["checksum"]

    def bump(document):
        document["rows"][0]["values"][0] += 0.5

    text = message(lambda: NEF.from_artifact(_edited(path, bump)))
    assert text.startswith(f"checksum mismatch: expected {stored}, got ") and len(text.split("got ")[1]) == 64
    cases = [
        (lambda d: d["metadata"].update(artifact_type="x"), INVALID + "unsupported artifact type x"),
        (lambda d: d["metadata"].update(artifact_version=2), INVALID + "unsupported artifact version 2"),
        (lambda d: d["metadata"].update(dim=0), INVALID + "embedding dimension must be greater than zero"),
        (lambda d: d["metadata"].update(row_count=4), "row count mismatch: expected 4, got 3"),
        (lambda d: d["rows"][1]["values"].append(1.0), INVALID + "row 2 has 3 values but embedding dimension is 2"),
        (lambda d: d["rows"][1].update(id=1), "duplicate embedding id: 1"),
    ]
    for change, expected in cases:
        assert message(lambda: NEF.from_artifact(_edited(path, change))) == expected
    assert message(lambda: NEF.from_artifact(_edited(path, lambda d: d.pop("rows")))).startswith("json error: ")
    (tmp_path / "other.json").write_text("[1, 2]")
    assert message(lambda: NEF.from_artifact(str(tmp_path / "other.json"))).startswith("json error: ")
    assert message(lambda: NEF.from_artifact(str(tmp_path / "missing.json"))).startswith("io error: ")
    assert "argument 'path'" in message(lambda: NEF.from_artifact(path), TypeError)
    # A failed export writes nothing.
    assert message(lambda: features.export(str(tmp_path / "no" / "table.json"))).startswith("io error: ")
    assert not (tmp_path / "no").exists()


# ---- StandaloneNeuralEmbeddingRegressor ------------------------------------------------------------------

def test_regressor_options():
    assert NER(2).backend == "cpu"
    assert NER(2, backend="webgpu").backend == "webgpu"  # resolved by the fit, kept as given
    cases = [
        (lambda: NER(2, "parent_cell"), "parent_resolution is required for parent_cell"),
        (lambda: NER(0, "mean"), "fallback must be one of zero_vector, global_mean_vector, parent_cell"),
        (lambda: NER(0), INVALID + "dim must be positive"),
        (lambda: NER(2, n_estimators=0, learning_rate=0.0), INVALID + "n_estimators must be positive"),
        (lambda: NER(2, learning_rate=math.nan), INVALID + "learning_rate must be positive and finite"),
        (lambda: NER(2, max_depth=0), INVALID + "max_depth must be positive"),
        (lambda: NER(2, min_samples_leaf=0), INVALID + "min_samples_leaf must be positive"),
    ]
    for call, text in cases:
        assert message(call) == text
    NER(2, min_gain=-1.0)
    weak = NER(2, support_prior_strength=0.0)
    assert message(lambda: weak.fit([1, 2], [1.0, 2.0])) == INVALID + "prior_strength must be positive and finite"
    assert message(lambda: NER(2, random_state=-1), OverflowError)
    assert "argument 'backend'" in message(lambda: NER(2, backend=1), TypeError)


def test_regressor_fit_and_predict_refusals():
    regressor = NER(2, random_state=3)
    assert message(lambda: regressor.predict([1])) == INVALID + "model is not fitted"
    assert message(lambda: regressor.save_artifact_json("x.json")) == INVALID + "model is not fitted"
    cases = [
        (lambda: regressor.fit([], []), "target must not be empty"),
        (lambda: regressor.fit([1, 2], [1.0, math.nan]), "target values must be finite"),
        (lambda: regressor.fit([1, 2, 3], [1.0, 2.0]), "ids and target must have the same length"),
        (lambda: regressor.fit([1, 2], [1.0, 2.0], [[1.0]]), "dense length 1 does not match ids length 2"),
    ]
    for call, text in cases:
        assert message(call) == INVALID + text
    for name, call in [("ids", lambda: regressor.fit("12", [1.0, 2.0])), ("y", lambda: regressor.fit([1], "1")),
                       ("dense", lambda: regressor.fit([1], [1.0], "x"))]:
        assert message(call, TypeError) == f"argument '{name}': Can't extract `str` to `Vec`"
    assert message(lambda: regressor.fit([-1], [1.0]), OverflowError)
    ids = [i % 8 for i in range(40)]
    regressor.fit(ids, [float(i % 8) for i in range(40)])
    assert message(lambda: regressor.predict([1, 2], [[1.0, 2.0], [1.0, 2.0]])) == \
        INVALID + "dense feature width does not match fitted model"
    assert message(lambda: regressor.predict([1, 2], [])) == INVALID + "dense length 0 does not match ids length 2"
    dense = NER(2, random_state=3)
    dense.fit(ids, [float(i % 8) for i in range(40)], [[float(i), 1.0] for i in range(40)])
    assert message(lambda: dense.predict([1, 2], [[1.0, 2.0], [1.0, 2.0, 3.0]])) == \
        INVALID + "dense rows must have a consistent width"
    unseen = dense.predict([10 ** 12, 99], [[1.0, 1.0], [2.0, 1.0]])
    assert all(math.isfinite(value) for value in unseen)
    # Tuples and NumPy arrays are read item by item.
    assert dense.predict((1, 2), np.array([[1.0, 1.0], [2.0, 1.0]])) == dense.predict([1, 2], [[1.0, 1.0], [2.0, 1.0]])


def test_regressor_recovers_planted_id_effects():
    train, held_out = planted_ids(12, 1), planted_ids(2, 2)
    regressor = NER(4, "zero_vector", random_state=3, n_estimators=200, learning_rate=0.1)
    regressor.fit(*train)
    predicted = np.array(regressor.predict(held_out[0], held_out[2]))
    y = np.array(held_out[1])
    assert np.mean((predicted - y) ** 2) < 0.1 * np.var(y)


def test_regressor_takes_arrays_as_it_takes_lists():
    ids, y, dense = planted_ids(3, 4)
    held_ids, _, held_dense = planted_ids(1, 5)
    by_lists, by_arrays = NER(3, random_state=2), NER(3, random_state=2)
    by_lists.fit(ids, y, dense)
    by_arrays.fit(u64(ids), f64(y), f64(dense))
    expected = by_lists.predict(held_ids + [2**63 + 5], held_dense + [[0.5]])
    assert by_arrays.predict(np.append(u64(held_ids), u64([2**63 + 5])), f64(held_dense + [[0.5]])) == expected
    assert by_arrays.predict(np.array(held_ids + [2**63 + 5], dtype=np.uint64)[::-1],
                             f64(held_dense + [[0.5]])[::-1]) == expected[::-1]
    assert by_lists.predict(np.array(held_ids, dtype=np.int64), f64(held_dense)) == expected[:-1]
    # Refusals name what the items would.
    assert message(lambda: by_arrays.predict(np.array([4, -4], dtype=np.int64)), OverflowError) == \
        "argument 'ids': can't convert negative int to unsigned"
    assert message(lambda: by_arrays.fit(u64([1, 2]), f64([1.0, math.nan]))) == INVALID + "target values must be finite"
    assert message(lambda: by_arrays.predict(u64([1, 2]), f64([1.0, 2.0])), TypeError) == \
        message(lambda: by_arrays.predict([1, 2], list(f64([1.0, 2.0]))), TypeError)
    assert by_arrays.predict(held_ids, held_dense) == expected[:-1]


def test_regressor_round_trip_and_failed_refit(tmp_path):
    train = planted_ids(2, 3)
    regressor = NER(3, random_state=4, n_estimators=30, backend="CPU")
    regressor.fit(*train)
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    regressor.save_artifact_json(str(first))
    loaded = NER.load_artifact_json(str(first))
    assert type(loaded) is NER and loaded.backend == "CPU"
    query = (train[0][:50] + [123456789], train[2][:50] + [[0.0]])
    assert loaded.predict(*query) == regressor.predict(*query)
    loaded.save_artifact_json(str(second))
    assert first.read_bytes() == second.read_bytes()
    assert json.loads(first.read_text())["artifact_type"] == "vantrel.neural.standalone_embedding_regressor"
    before = regressor.predict(*query)
    for bad in (lambda: regressor.fit([1, 2], [1.0]), lambda: regressor.fit([1, 2], [1.0, 2.0], [[1.0], [1.0, 2.0]])):
        with pytest.raises(ValueError):
            bad()
        assert regressor.predict(*query) == before
        regressor.save_artifact_json(str(second))
        assert first.read_bytes() == second.read_bytes()
    cases = [
        (lambda d: d.update(artifact_type="x"), INVALID + "unexpected artifact type: x"),
        (lambda d: d.update(artifact_version=2), INVALID + "unsupported artifact version: 2"),
    ]
    for change, expected in cases:
        assert message(lambda: NER.load_artifact_json(_edited(first, change))) == expected
    assert message(lambda: NER.load_artifact_json(_edited(first, lambda d: d.pop("model")))).startswith("json error: ")
    assert message(lambda: NER.load_artifact_json(str(tmp_path / "missing.json"))).startswith("io error: ")
    assert message(lambda: regressor.save_artifact_json(str(tmp_path / "no" / "a.json"))).startswith("io error: ")


# ---- borrow conflicts -------------------------------------------------------------------------------

def test_calls_conflicting_with_a_running_fit_fail_at_once():
    rng = np.random.default_rng(0)
    ids, target = rng.integers(0, 100000, 1_000_000).astype(np.uint64), rng.normal(size=1_000_000)
    features = NEF(16, random_state=1)
    conflicts_while_fitting(lambda: features.fit(ids, target), lambda: features.is_fitted,
                     lambda: features.fit(u64([1]), f64([1.0])))
    assert features.is_fitted
    regressor = NER(8, random_state=1, n_estimators=200)
    ids_list, y_list = ids[:300000].tolist(), target[:300000].tolist()
    conflicts_while_fitting(lambda: regressor.fit(ids_list, y_list), lambda: regressor.backend,
                     lambda: regressor.fit([1], [1.0]))
    assert len(regressor.predict([1, 2])) == 2
