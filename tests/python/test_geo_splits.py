"""CoordinateMatrix, SplitManifest and the spatial and panel cross-validation functions."""
import json
import math
import signal
import threading
import time

import pytest

import vantrel

META = ("sha256:abc", "EPSG:3857", "v1", {"numpy": "2.0", "vantrel": "0.1"})


def grid(n):
    """n points on a line with a little y jitter; row i has x = (n - 1 - i) so sorting reverses it."""
    return vantrel.CoordinateMatrix([float(n - 1 - i) for i in range(n)], [0.1 * (i % 2) for i in range(n)])


# ---- CoordinateMatrix ---------------------------------------------------------------------------

def test_coordinate_matrix_round_trip():
    coords = vantrel.CoordinateMatrix([0.5, 1], [1.5, 2], crs="", id_col="site")
    assert coords.len() == 2
    text = coords.to_json()
    assert json.loads(text) == {"x": [0.5, 1.0], "y": [1.5, 2.0], "crs": "", "id_col": "site"}
    assert list(json.loads(text)) == ["x", "y", "crs", "id_col"]
    again = vantrel.CoordinateMatrix.from_json(text)
    assert again.to_json() == text
    bare = vantrel.CoordinateMatrix.from_json('{"x": [0.5], "y": [1.5], "extra": 1}')
    assert bare.len() == 1
    assert json.loads(bare.to_json()) == {"x": [0.5], "y": [1.5], "crs": None, "id_col": None}


@pytest.mark.parametrize(
    "x, y, message",
    [
        ([], [], "x and y must have the same positive length"),
        ([1.0, 2.0, 3.0], [1.0, 2.0], "x and y must have the same positive length"),
        ([float("nan")], [1.0], "coordinates must be finite"),
        ([1.0], [float("inf")], "coordinates must be finite"),
    ],
)
def test_coordinate_matrix_refusals(x, y, message):
    with pytest.raises(ValueError) as info:
        vantrel.CoordinateMatrix(x, y)
    assert str(info.value) == message


def test_coordinate_matrix_arguments_and_json_refusals():
    for args in (("ab", [1.0]), ([1.0], [1.0], 3), ([1.0], ["a"])):
        with pytest.raises(TypeError):
            vantrel.CoordinateMatrix(*args)
    with pytest.raises(ValueError, match="^x and y must have the same positive length$"):
        vantrel.CoordinateMatrix.from_json('{"x": [1, 2], "y": [1]}')
    for text in ("not json", '{"x": [1]}', '{"x": "a", "y": [1]}'):
        with pytest.raises(ValueError, match="^serialization failed: "):
            vantrel.CoordinateMatrix.from_json(text)
    with pytest.raises(TypeError):
        vantrel.CoordinateMatrix.from_json(None)
    with pytest.raises(TypeError):
        vantrel.SplitManifest()


# ---- the split functions ------------------------------------------------------------------------

def test_spatial_block_cv_folds_and_manifest():
    coords = grid(5)
    manifest = vantrel.geo_spatial_block_cv(coords, 2, *META, random_seed=7)
    doc = json.loads(manifest.to_json())
    assert list(doc) == ["split_id", "split_kind", "row_count", "folds", "dataset_fingerprint",
                         "coordinate_crs_note", "model_version", "dependency_versions", "random_seed"]
    assert doc["split_id"] == doc["split_kind"] == "spatial_block_cv"
    assert doc["row_count"] == 5 and doc["random_seed"] == 7
    # Sorted by x the rows run 4, 3, 2, 1, 0; block 0 takes sorted positions 0..1, block 1 the rest,
    # test rows ascending and training rows in sorted order.
    assert manifest.folds() == [("block_0", [2, 1, 0], [3, 4]), ("block_1", [4, 3], [0, 1, 2])]
    assert manifest.to_json() == json.dumps(doc, separators=(",", ":"))
    # One point per test block when n_folds equals the point count.
    folds = vantrel.geo_spatial_block_cv(coords, 5, *META).folds()
    assert [f[2] for f in folds] == [[4], [3], [2], [1], [0]]


def test_group_spatial_cv_deals_sorted_groups():
    groups = ["b", "a", "c", "a", "b", "c", "c"]
    manifest = vantrel.geo_group_spatial_cv(groups, 3, *META)
    # Groups in byte order a, b, c go to folds 0, 1, 2.
    assert manifest.folds() == [("group_0", [0, 2, 4, 5, 6], [1, 3]),
                                ("group_1", [1, 2, 3, 5, 6], [0, 4]),
                                ("group_2", [0, 1, 3, 4], [2, 5, 6])]
    with pytest.raises(ValueError, match="^n_folds must fit the number of groups$"):
        vantrel.geo_group_spatial_cv(groups, 4, *META)
    with pytest.raises(TypeError):
        vantrel.geo_group_spatial_cv("abc", 2, *META)


def test_buffered_spatial_cv_drops_training_rows_near_the_test_block():
    coords = vantrel.CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0, 0.0, 0.0, 0.0])
    plain = vantrel.geo_buffered_spatial_cv(coords, 2, 0.0, *META)
    assert plain.folds() == [("block_0", [2, 3], [0, 1]), ("block_1", [0, 1], [2, 3])]
    assert json.loads(plain.to_json())["split_kind"] == "buffered_spatial_cv"
    negative_zero = vantrel.geo_buffered_spatial_cv(coords, 2, -0.0, *META)
    assert negative_zero.to_json() == plain.to_json()
    # Rows 1 and 2 lie exactly one unit from the other block.
    assert vantrel.geo_buffered_spatial_cv(coords, 2, 1.0, *META).folds() == [
        ("block_0", [3], [0, 1]), ("block_1", [0], [2, 3])]
    with pytest.raises(ValueError, match="^invalid split fold$"):
        vantrel.geo_buffered_spatial_cv(coords, 2, 5.0, *META)
    with pytest.raises(ValueError, match="^buffer_distance must be finite and non-negative$"):
        vantrel.geo_buffered_spatial_cv(coords, 2, -1e-9, *META)
    with pytest.raises(ValueError, match="^unknown compute backend"):
        vantrel.geo_buffered_spatial_cv(coords, 2, 0.0, *META, backend="nope")
    with pytest.raises(TypeError):
        vantrel.geo_buffered_spatial_cv(coords, 2, 0.0, *META, backend=None)


def test_keyboard_interrupt_stops_a_long_buffered_split():
    # 200,000 points on one vertical line: every training row meets every test row of its fold, tens
    # of seconds of work in all; Ctrl-C ends the split between two folds.
    n = 200000
    coords = vantrel.CoordinateMatrix([0.0] * n, [float(i) for i in range(n)])
    timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            vantrel.geo_buffered_spatial_cv(coords, 100, 0.0, *META)
    finally:
        timer.cancel()
    assert time.monotonic() - started < 8.0


@pytest.mark.parametrize(
    "fingerprint, crs, version, n_folds, split_id, message",
    [
        ("sha256:", "n", "v", 2, "s", None),
        ("SHA256:x", "n", "v", 2, "s", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        (" sha256:x", "n", "v", 2, "s", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        ("sha256:x", " \u2003", "v", 2, "s", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        ("sha256:x", "n", "\t", 2, "s", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        # The fingerprint is checked before the fold count, the fold count before the split id.
        ("md5:x", "n", "v", 1, "s", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        ("sha256:x", "n", "v", 1, "s", "n_folds must be between 2 and row count"),
        ("sha256:x", "n", "v", 6, "s", "n_folds must be between 2 and row count"),
        ("sha256:x", "n", "v", 1, " ", "n_folds must be between 2 and row count"),
        ("sha256:x", "n", "v", 2, "", "split manifests require ids and at least one fold"),
        ("sha256:x", "n", "v", 2, "  ", "split manifests require ids and at least one fold"),
    ],
)
def test_split_validation_order(fingerprint, crs, version, n_folds, split_id, message):
    call = lambda: vantrel.geo_spatial_block_cv(grid(5), n_folds, fingerprint, crs, version, {},
                                                split_id=split_id)
    if message is None:
        assert call().folds()
    else:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"n_folds": -1}, OverflowError),
        ({"n_folds": 2**64}, OverflowError),
        ({"n_folds": 2.0}, TypeError),
        ({"random_seed": -1}, OverflowError),
        ({"split_id": None}, TypeError),
        ({"dependency_versions": {"a": 1}}, TypeError),
        ({"dependency_versions": {1: "a"}}, TypeError),
        ({"dependency_versions": [("a", "b")]}, TypeError),
        ({"coords": [(0.0, 0.0)]}, TypeError),
        ({"dataset_fingerprint": b"sha256:"}, TypeError),
    ],
)
def test_split_argument_errors(kwargs, error):
    args = {"coords": grid(4), "n_folds": 2, "dataset_fingerprint": "sha256:", "coordinate_crs_note": "n",
            "model_version": "v", "dependency_versions": {}}
    args.update(kwargs)
    with pytest.raises(error) as info:
        vantrel.geo_spatial_block_cv(**args)
    if error is TypeError:
        assert str(info.value).startswith(f"argument '{next(iter(kwargs))}': ")


def test_seed_and_dependency_order_are_recorded_not_used():
    coords = grid(6)
    omitted = vantrel.geo_spatial_block_cv(coords, 3, "sha256:x", "n", "v", {"b": "1", "a": "2"})
    given_none = vantrel.geo_spatial_block_cv(coords, 3, "sha256:x", "n", "v", {"a": "2", "b": "1"},
                                              random_seed=None)
    assert omitted.to_json() == given_none.to_json() and omitted.hash() == given_none.hash()
    assert json.loads(omitted.to_json())["random_seed"] is None
    assert '"dependency_versions":{"a":"2","b":"1"}' in omitted.to_json()
    zero = vantrel.geo_spatial_block_cv(coords, 3, "sha256:x", "n", "v", {}, 0)
    assert json.loads(zero.to_json())["random_seed"] == 0
    big = vantrel.geo_spatial_block_cv(coords, 3, "sha256:x", "n", "v", {}, 2**64 - 1)
    assert json.loads(big.to_json())["random_seed"] == 2**64 - 1
    assert zero.folds() == omitted.folds()


# ---- SplitManifest ------------------------------------------------------------------------------

def fnv1a(data, basis):
    h = basis
    for byte in data:
        h ^= byte
        h = (h * 0x100000001B3) % 2**64
    return h


def test_manifest_hash_is_four_fnv_digests_of_the_canonical_text():
    manifest = vantrel.geo_spatial_block_cv(grid(4), 2, *META)
    text = manifest.to_json().encode()
    expected = "sha256:" + "".join(
        f"{fnv1a(text, basis):016x}"
        for basis in (0xCBF29CE484222325, 0xCBF29CE484222324, 0xCBF29CE484222327, 0xCBF29CE484222326))
    assert manifest.hash() == expected == manifest.hash()
    assert len(expected) == 7 + 64


def test_manifest_from_json_canonicalises():
    manifest = vantrel.geo_spatial_block_cv(grid(4), 2, *META, random_seed=3)
    doc = json.loads(manifest.to_json())
    shuffled = {"extra": [1, 2], **{k: doc[k] for k in reversed(list(doc))}}
    shuffled["dependency_versions"] = dict(reversed(list(doc["dependency_versions"].items())))
    again = vantrel.SplitManifest.from_json(json.dumps(shuffled, indent=3))
    assert again.to_json() == manifest.to_json() and again.hash() == manifest.hash()
    del doc["random_seed"]
    unseeded = vantrel.SplitManifest.from_json(json.dumps(doc))
    assert json.loads(unseeded.to_json())["random_seed"] is None
    folds = unseeded.folds()
    folds[0][1].append(99)  # a copy: the manifest is unchanged
    assert unseeded.folds() == manifest.folds()


def manifest_doc(**changes):
    doc = json.loads(vantrel.geo_spatial_block_cv(grid(4), 2, *META).to_json())
    doc.update(changes)
    return json.dumps(doc)


@pytest.mark.parametrize(
    "text, message",
    [
        (manifest_doc(folds=[]), "split manifests require ids and at least one fold"),
        (manifest_doc(split_kind=" "), "split manifests require ids and at least one fold"),
        (manifest_doc(model_version=""), "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        (manifest_doc(folds=[{"fold_id": "a", "train_indices": [0], "test_indices": [4]}]),
         "fold index outside row_count"),
        (manifest_doc(folds=[{"fold_id": "a", "train_indices": [0, 1], "test_indices": [1]}]), "invalid split fold"),
        (manifest_doc(folds=[{"fold_id": "a", "train_indices": [0, 0], "test_indices": [1]}]), "invalid split fold"),
        (manifest_doc(folds=[{"fold_id": "", "train_indices": [0], "test_indices": [1]}]), "invalid split fold"),
        (manifest_doc(folds=[{"fold_id": "a", "train_indices": [], "test_indices": [1]}]), "invalid split fold"),
    ],
)
def test_manifest_from_json_refusals(text, message):
    with pytest.raises(ValueError) as info:
        vantrel.SplitManifest.from_json(text)
    assert str(info.value) == message


def test_manifest_from_json_reader_errors():
    doc = json.loads(manifest_doc())
    del doc["folds"]
    for text in ("{", "[]", json.dumps(doc), manifest_doc(row_count=-1)):
        with pytest.raises(ValueError, match="^serialization failed: "):
            vantrel.SplitManifest.from_json(text)
    with pytest.raises(ValueError, match="^serialization failed: missing field `folds`"):
        vantrel.SplitManifest.from_json(json.dumps(doc))


# ---- panel and time splits (their index classes belong to the forecasting family) ---------------

needs_indexes = pytest.mark.skipif(not (hasattr(vantrel, "PanelIndex") and hasattr(vantrel, "TimeIndex")),
                                   reason="PanelIndex and TimeIndex are not bound in this build")


@needs_indexes
def test_rolling_origin_panel_split():
    panel = vantrel.PanelIndex(["a", "b", "a", "b", "a", "b", "a", "b"])
    manifest = vantrel.geo_rolling_origin_panel_split(panel, 2, 1, 1, *META)
    # Each entity has 4 rows; origins 2 and 3.
    assert manifest.folds() == [("origin_2", [0, 1, 2, 3], [4, 5]), ("origin_3", [0, 1, 2, 3, 4, 5], [6, 7])]
    assert json.loads(manifest.to_json())["row_count"] == 8
    with pytest.raises(ValueError, match="^invalid rolling panel split sizes$"):
        vantrel.geo_rolling_origin_panel_split(panel, 2, 0, 1, *META)
    with pytest.raises(ValueError, match="^not enough panel rows for requested horizon$"):
        vantrel.geo_rolling_origin_panel_split(panel, 4, 1, 1, *META)
    with pytest.raises(TypeError):
        vantrel.geo_rolling_origin_panel_split(grid(4), 2, 1, 1, *META)


@needs_indexes
def test_spatial_temporal_blocked_split():
    coords = vantrel.CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0] * 4)
    time = vantrel.TimeIndex(["2024-01-04", "2024-01-01", "2024-01-03", "2024-01-02"])
    manifest = vantrel.geo_spatial_temporal_blocked_split(coords, time, 2, 2, 2, *META)
    # Past: rows 1 and 3 (the two earliest); future: rows 2 and 0.
    assert manifest.folds() == [("block_0", [3], [0]), ("block_1", [1], [2])]
    with pytest.raises(ValueError, match="^n_folds must be between 2 and row count$"):
        vantrel.geo_spatial_temporal_blocked_split(coords, time, 1, 2, 2, *META)
    with pytest.raises(ValueError, match="^coordinate, time, and temporal split sizes are inconsistent$"):
        vantrel.geo_spatial_temporal_blocked_split(coords, time, 2, 3, 2, *META)
