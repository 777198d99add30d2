"""The geostatistics functions and NearestNeighborGPRegressor, against lane distances, semivariogram
bins, nearest neighbours and local Gaussian processes computed here with NumPy."""
import json
import math
import threading

import numpy as np
import pytest

import vantrel

GP = vantrel.NearestNeighborGPRegressor

CORRELATION = {
    "exponential": lambda h: np.exp(-h),
    "squared_exponential": lambda h: np.exp(-h * h),
    "matern_3_2": lambda h: (1 + math.sqrt(3) * h) * np.exp(-math.sqrt(3) * h),
    "matern_5_2": lambda h: (1 + math.sqrt(5) * h + 5 * h * h / 3) * np.exp(-math.sqrt(5) * h),
}


# ---- lane distances -----------------------------------------------------------------------------

LANES = np.array([[0.0, 0.0, 3.0, 4.0], [1.0, 1.0, 2.0, 2.0], [3.0, 4.0, 0.0, 0.5]])


def lane_matrix(lanes, mode, wo, wd):
    n = len(lanes)
    out = np.zeros((n, n))
    for i in range(n):
        for j in range(n):
            oa, da, ob, db = lanes[i, :2], lanes[i, 2:], lanes[j, :2], lanes[j, 2:]
            forward = wo * np.linalg.norm(oa - ob) + wd * np.linalg.norm(da - db)
            crossed = wo * np.linalg.norm(oa - db) + wd * np.linalg.norm(da - ob)
            out[i, j] = {"forward": forward, "crossed": crossed, "minimum": min(forward, crossed)}[mode]
    return out


@pytest.mark.parametrize("mode, name", [("forward", "forward"), ("endpoint", "forward"), ("crossed", "crossed"),
                                        ("REVERSE", "crossed"), ("Min", "minimum"), ("minimum", "minimum")])
def test_lane_distances(mode, name):
    result = vantrel.geostats_directional_lane_distance_matrix_value(LANES, mode, 0.7, 1.3)
    assert np.allclose(result, lane_matrix(LANES, name, 0.7, 1.3), rtol=1e-14, atol=0)
    fortran = vantrel.geostats_directional_lane_distance_matrix_value(np.asfortranarray(LANES), mode, 0.7, 1.3)
    assert fortran == result


def test_lane_distance_edges():
    one = np.array([[0.0, 0.0, 3.0, 4.0]])
    assert vantrel.geostats_directional_lane_distance_matrix_value(one, "crossed") == [[10.0]]
    assert vantrel.geostats_directional_lane_distance_matrix_value(one) == [[0.0]]
    assert vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((0, 4)), "forward", -1.0) == []
    with pytest.raises(ValueError, match="^invalid input: lane coordinates and endpoint weights must be finite, "
                                         "with non-negative weights$"):
        vantrel.geostats_directional_lane_distance_matrix_value(one, "forward", -1.0)
    with pytest.raises(ValueError, match="^invalid input: lane coordinates and endpoint weights must be finite"):
        vantrel.geostats_directional_lane_distance_matrix_value(np.array([[0.0, math.nan, 1.0, 1.0]]))
    with pytest.raises(ValueError, match=r"^directed lanes must have shape \(n, 4\): \[O_LAT, O_LNG, D_LAT, D_LNG\]$"):
        vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((2, 3)), "bogus")
    # The shape is checked before the layout.
    with pytest.raises(ValueError, match="^directed lanes must have shape"):
        vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((4, 6))[:, ::2])
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((4, 8))[:, ::2])
    for mode in (" forward", "backward", ""):
        with pytest.raises(ValueError, match="^invalid input: directional lane distance mode must be forward, "
                                             "crossed, or minimum$"):
            vantrel.geostats_directional_lane_distance_matrix_value(one, mode)
    with pytest.raises(TypeError, match="^argument 'mode': "):
        vantrel.geostats_directional_lane_distance_matrix_value(one, None)
    with pytest.raises(TypeError, match="^argument 'lanes': "):
        vantrel.geostats_directional_lane_distance_matrix_value([[0.0, 0.0, 1.0, 1.0]])
    with pytest.raises(TypeError, match="^argument 'lanes': "):
        vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((1, 4), dtype=np.float32))


# ---- semivariogram ------------------------------------------------------------------------------

LINE = np.array([[0.0, 0.0], [1.0, 0.0], [3.0, 0.0]])
LINE_VALUES = np.array([0.0, 1.0, 3.0])


def test_semivariogram_bins_by_hand():
    text = vantrel.geostats_empirical_semivariogram_value(LINE, LINE_VALUES, bin_count=3)
    bins = json.loads(text)
    assert text == json.dumps(bins, separators=(",", ":"))
    # Distances 1, 3 and 2 over [0, 3]: the first class is empty, the pair at 3 joins the last.
    assert bins == [
        {"lag_start": 1.0, "lag_end": 2.0, "lag_center": 1.5, "semivariance": 0.5, "pair_count": 1},
        {"lag_start": 2.0, "lag_end": 3.0, "lag_center": 2.5, "semivariance": 3.25, "pair_count": 2}]
    assert all(list(b) == ["lag_start", "lag_end", "lag_center", "semivariance", "pair_count"] for b in bins)
    capped = json.loads(vantrel.geostats_empirical_semivariogram_value(LINE, LINE_VALUES, 3, 1.5))
    assert capped == [{"lag_start": 1.0, "lag_end": 1.5, "lag_center": 1.25, "semivariance": 0.5, "pair_count": 1}]


def test_semivariogram_against_pairs_counted_here():
    rng = np.random.default_rng(8)
    coords = rng.uniform(0, 10, size=(60, 2))
    values = rng.normal(size=60)
    bins = json.loads(vantrel.geostats_empirical_semivariogram_value(
        np.asfortranarray(coords), values, bin_count=9, anisotropy_angle_degrees=-20.0, anisotropy_scaling=0.5))
    t = math.radians(-20.0)
    u = coords[:, 0] * math.cos(t) + coords[:, 1] * math.sin(t)
    v = (coords[:, 1] * math.cos(t) - coords[:, 0] * math.sin(t)) / 0.5
    i, j = np.triu_indices(60, 1)
    h = np.hypot(u[i] - u[j], v[i] - v[j])
    g = 0.5 * (values[i] - values[j]) ** 2
    width = h.max() / 9
    cls = np.minimum((h / width).astype(int), 8)
    expected = [(k, int((cls == k).sum()), g[cls == k].mean()) for k in range(9) if (cls == k).any()]
    assert [(round(b["lag_start"] / width), b["pair_count"]) for b in bins] == [(k, c) for k, c, _ in expected]
    assert [b["semivariance"] for b in bins] == pytest.approx([s for _, _, s in expected], rel=1e-12)


@pytest.mark.parametrize(
    "coords, values, kwargs, message",
    [
        (LINE, LINE_VALUES[:2], {}, "invalid input: coords and values must have the same row count"),
        (LINE[:1], LINE_VALUES[:1], {}, "invalid input: at least two observations and one bin are required"),
        (LINE, LINE_VALUES, {"bin_count": 0}, "invalid input: at least two observations and one bin are required"),
        (LINE, LINE_VALUES, {"max_distance": 0.0}, "invalid input: max variogram distance must be finite and positive"),
        (np.array([[0.0, 0.0], [math.inf, 1.0]]), LINE_VALUES[:2], {},
         "invalid input: variogram coordinates must be finite at row 1"),
        (LINE, np.array([0.0, math.nan, 1.0]), {}, "invalid input: variogram value must be finite at row 1"),
        (LINE, LINE_VALUES, {"max_distance": 0.5}, "invalid input: no coordinate pairs are available for variogram bins"),
        (LINE, LINE_VALUES, {"anisotropy_scaling": 0.0}, "invalid input: anisotropy scaling must be finite and positive"),
        (np.zeros((3, 3)), LINE_VALUES, {}, "coords must be a two-column array with shape (n, 2)"),
    ],
)
def test_semivariogram_refusals(coords, values, kwargs, message):
    with pytest.raises(ValueError) as info:
        vantrel.geostats_empirical_semivariogram_value(coords, values, **kwargs)
    assert str(info.value) == message


def test_semivariogram_arguments_and_backend():
    with pytest.raises(TypeError, match="^argument 'values': "):
        vantrel.geostats_empirical_semivariogram_value(LINE, [0.0, 1.0, 3.0])
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        vantrel.geostats_empirical_semivariogram_value(LINE, np.zeros(6)[::2])
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        vantrel.geostats_empirical_semivariogram_value(LINE, LINE_VALUES, backend="warp-drive")
    assert vantrel.geostats_empirical_semivariogram_value(LINE, LINE_VALUES, backend="cpu") == \
        vantrel.geostats_empirical_semivariogram_value(LINE, LINE_VALUES)


# ---- neighbours ---------------------------------------------------------------------------------

def test_neighbors_against_a_sort_here():
    rng = np.random.default_rng(2)
    coords = np.round(rng.uniform(0, 4, size=(30, 2)))  # many ties, broken by the lower index
    targets = rng.uniform(0, 4, size=(7, 2))
    result = vantrel.geostats_deterministic_neighbors_value(coords, targets, 5)
    for target, row in zip(targets, result):
        d2 = ((coords - target) ** 2).sum(axis=1)
        assert row == sorted(range(len(coords)), key=lambda k: (d2[k], k))[:5]
    assert vantrel.geostats_deterministic_neighbors_value(coords[:3], targets[:2], 10) == [
        sorted(range(3), key=lambda k: (((coords[k] - t) ** 2).sum(), k)) for t in targets[:2]]


def test_neighbor_edges():
    coords = np.array([[0.0, 0.0], [1.0, 0.0]])
    assert vantrel.geostats_deterministic_neighbors_value(coords, np.zeros((0, 2)), 3, "warp-drive") == []
    assert vantrel.geostats_deterministic_neighbors_value(np.zeros((0, 2)), coords, 3) == [[], []]
    assert vantrel.geostats_deterministic_neighbors_value(coords, coords, 0) == [[], []]
    with pytest.raises(ValueError, match="^invalid input: neighbor coordinates and targets must be finite$"):
        vantrel.geostats_deterministic_neighbors_value(coords, np.array([[math.nan, 0.0]]), 1)
    with pytest.raises(ValueError, match=r"^coords must be a two-column array with shape \(n, 2\)$"):
        vantrel.geostats_deterministic_neighbors_value(coords, np.zeros((2, 3)), 1)
    with pytest.raises(OverflowError):
        vantrel.geostats_deterministic_neighbors_value(coords, coords, -1)


# ---- weighted variogram fit ---------------------------------------------------------------------

BINS = [{"lag_start": 0.0, "lag_end": 1.0, "lag_center": 0.5, "semivariance": 0.3, "pair_count": 10},
        {"lag_start": 1.0, "lag_end": 2.0, "lag_center": 1.5, "semivariance": 0.7, "pair_count": 25, "note": 1.0},
        {"lag_start": 2.0, "lag_end": 3.0, "lag_center": 2.5, "semivariance": 0.9, "pair_count": 40.9}]


def wls_score(kernel, r, sill, nugget):
    total = 0.0
    for b in BINS:
        rho = CORRELATION[kernel](b["lag_center"] / r)
        d = b["semivariance"] - (sill * (1 - rho) + nugget)
        total += int(b["pair_count"]) * d * d
    return total


def test_fit_variogram_wls_against_the_grid_scored_here():
    kernels, ranges, sills, nuggets = ["Matern-5/2", "EXP", "rbf", "matern1.5"], [0.5, 1.0, 2.0], [0.6, 0.9, 1.2], [0.0, 0.1]
    text = vantrel.geostats_fit_variogram_wls_value(BINS, kernels, ranges, sills, nuggets)
    doc = json.loads(text)
    assert list(doc) == ["kernel", "nugget", "range", "sill", "weighted_sse"]
    assert text == json.dumps(doc, separators=(",", ":"))
    names = ["matern_5_2", "exponential", "squared_exponential", "matern_3_2"]
    scored = [(wls_score(k, r, s, n), k, r, s, n) for k in names for r in ranges for s in sills for n in nuggets]
    best = min(scored, key=lambda c: c[0])
    assert (doc["kernel"], doc["range"], doc["sill"], doc["nugget"]) == best[1:]
    assert doc["weighted_sse"] == pytest.approx(best[0], rel=1e-9)


@pytest.mark.parametrize(
    "bins, kernels, message",
    [
        ([{"lag_start": 0.0, "lag_end": 1.0, "semivariance": 1.0, "pair_count": 1}], ["nonsense"],
         "variogram bin missing lag_center"),
        ([{}], ["exp"], "variogram bin missing lag_start"),
        (BINS, ["Cu_bic"], "invalid input: unknown covariance kernel cubic"),
        ([], ["exp"], "invalid input: variogram fitting requires bins and nonempty candidate grids"),
        ([dict(BINS[0], pair_count=-3.0)], ["exp"], "invalid input: variogram bin 0 pair_count must be positive"),
        ([dict(BINS[0], pair_count=math.nan)], ["exp"], "invalid input: variogram bin 0 pair_count must be positive"),
        ([BINS[0], dict(BINS[1], lag_end=0.5)], ["exp"],
         "invalid input: variogram bin 1 lag_end must be finite and greater than lag_start"),
        ([dict(BINS[0], lag_center=2.0)], ["exp"],
         "invalid input: variogram bin 0 lag_center must be finite and within its lag bounds"),
        ([dict(BINS[0], semivariance=-1.0)], ["exp"],
         "invalid input: variogram bin 0 semivariance must be finite and nonnegative"),
    ],
)
def test_fit_variogram_refusals(bins, kernels, message):
    with pytest.raises(ValueError) as info:
        vantrel.geostats_fit_variogram_wls_value(bins, kernels, [1.0], [1.0], [0.0])
    assert str(info.value) == message


def test_fit_variogram_candidates_and_arguments():
    with pytest.raises(ValueError, match="^invalid input: range candidates must contain only finite positive values$"):
        vantrel.geostats_fit_variogram_wls_value(BINS, ["exp"], [0.0], [1.0], [0.0])
    with pytest.raises(ValueError, match="^invalid input: nugget candidates must contain only finite nonnegative"):
        vantrel.geostats_fit_variogram_wls_value(BINS, ["exp"], [1.0], [1.0], [-1.0])
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        vantrel.geostats_fit_variogram_wls_value(BINS, "exp", [1.0], [1.0], [0.0])
    with pytest.raises(TypeError, match="^argument 'bins': "):
        vantrel.geostats_fit_variogram_wls_value([[("lag_start", 0.0)]], ["exp"], [1.0], [1.0], [0.0])
    huge = dict(BINS[0], pair_count=1e30)
    assert json.loads(vantrel.geostats_fit_variogram_wls_value([huge], ["exp"], [1.0], [1.0], [0.0]))["kernel"] == \
        "exponential"


# ---- NearestNeighborGPRegressor -----------------------------------------------------------------

def local_gp(train, y, query, kernel="exponential", r=1.0, sill=1.0, nugget=1e-6, k=16):
    """The prediction of a dense GP over the k nearest training points (ties to the lower index)."""
    d = np.hypot(*(train - query).T)
    near = sorted(range(len(train)), key=lambda i: (d[i] ** 2, i))[:k]
    pts = train[near]
    dm = np.hypot(pts[:, None, 0] - pts[None, :, 0], pts[:, None, 1] - pts[None, :, 1])
    kk = sill * CORRELATION[kernel](dm / r) + nugget * np.eye(len(near))
    ks = sill * CORRELATION[kernel](d[near] / r)
    w = np.linalg.solve(kk, ks)
    mean = y.mean() + w @ (y[near] - y.mean())
    return mean, max(sill + nugget - ks @ w, 0.0), near


@pytest.mark.parametrize("kernel", ["exponential", "squared_exponential", "matern_3_2", "matern_5_2"])
def test_predictions_match_a_dense_gp_on_the_neighbours(kernel):
    rng = np.random.default_rng(4)
    train = rng.uniform(0, 5, size=(40, 2))
    y = np.sin(train[:, 0]) + 0.3 * train[:, 1]
    queries = rng.uniform(0, 5, size=(6, 2))
    model = GP(kernel=kernel, range=1.5, sill=2.0, nugget=0.01, n_neighbors=8)
    model.fit(train, y)
    means, variances, neighbors = model.predict(queries)
    for q, m, v, nb in zip(queries, means, variances, neighbors):
        em, ev, enb = local_gp(train, y, q, kernel, 1.5, 2.0, 0.01, 8)
        assert nb == enb
        assert m == pytest.approx(em, rel=1e-8, abs=1e-10)
        assert v == pytest.approx(ev, rel=1e-7, abs=1e-10)
    # A KD-tree (more points than the brute-force threshold) finds the same neighbours.
    tree = GP(kernel=kernel, range=1.5, sill=2.0, nugget=0.01, n_neighbors=8, brute_force_threshold=0)
    tree.fit(np.asfortranarray(train), y)
    assert tree.predict(queries) == model.predict(queries)


def test_distance_matrix_mode():
    rng = np.random.default_rng(6)
    train = rng.uniform(0, 3, size=(12, 2))
    y = train[:, 0] - train[:, 1]
    queries = rng.uniform(0, 3, size=(4, 2))
    distances = np.hypot(train[:, None, 0] - train[None, :, 0], train[:, None, 1] - train[None, :, 1])
    query_distances = np.hypot(queries[:, None, 0] - train[None, :, 0], queries[:, None, 1] - train[None, :, 1])
    by_coords = GP(n_neighbors=5, nugget=0.05)
    by_coords.fit(train, y)
    by_matrix = GP(n_neighbors=5, nugget=0.05)
    by_matrix.fit_from_distance_matrix(distances, y)
    assert by_matrix.uses_precomputed_distances() is True
    m1, v1, n1 = by_coords.predict(queries)
    m2, v2, n2 = by_matrix.predict_from_distance_matrix(query_distances)
    assert n1 == n2 and m2 == pytest.approx(m1, rel=1e-10) and v2 == pytest.approx(v1, rel=1e-9, abs=1e-12)
    assert by_matrix.predict_from_distance_matrix(np.zeros((0, 12))) == ([], [], [])
    with pytest.raises(ValueError, match="^invalid input: model was fit with a distance matrix; use "
                                         "predict_from_distance_matrix$"):
        by_matrix.predict(queries)
    with pytest.raises(ValueError, match="^invalid input: model was fit with coordinates; use predict for "
                                         "coordinate queries$"):
        by_coords.predict_from_distance_matrix(query_distances)
    with pytest.raises(ValueError, match="^invalid input: prediction distance matrix must be finite "
                                         "query-by-training distances$"):
        by_matrix.predict_from_distance_matrix(np.ascontiguousarray(query_distances[:, :5]))
    by_matrix.fit(train, y)
    assert by_matrix.uses_precomputed_distances() is False
    assert by_matrix.predict(queries) == by_coords.predict(queries)


@pytest.mark.parametrize(
    "matrix, y, message",
    [
        (np.zeros((2, 3)), np.zeros(2), "invalid input: training distance matrix must be square with one row per target"),
        (np.array([[0.0, -1.0], [-1.0, 0.0]]), np.zeros(2),
         "invalid input: training distance matrix must contain finite non-negative distances"),
        (np.array([[0.0, 1.0], [2.0, 0.0]]), np.zeros(2), "invalid input: training distance matrix must be symmetric"),
        (np.array([[1.0, 1.0], [1.0, 0.0]]), np.zeros(2), "invalid input: training distance matrix diagonal must be zero"),
        (np.zeros((2, 2)), np.array([0.0, math.inf]), "invalid input: training targets must be finite"),
        (np.zeros((2, 0)), np.zeros(2), "distance_matrix must have at least one column"),
    ],
)
def test_distance_matrix_refusals(matrix, y, message):
    model = GP()
    with pytest.raises(ValueError) as info:
        model.fit_from_distance_matrix(matrix, y)
    assert str(info.value) == message
    assert model.uses_precomputed_distances() is False


def test_configuration():
    model = GP()
    assert model.config_json() == ('{"anisotropy_angle_degrees":0.0,"anisotropy_scaling":1.0,'
                                   '"brute_force_threshold":2048,"duplicate_tolerance":0.0,"kernel":"exponential",'
                                   '"n_neighbors":16,"nugget":1e-6,"range":1.0,"sill":1.0}')
    assert json.loads(model.config_json()) == {"anisotropy_angle_degrees": 0.0, "anisotropy_scaling": 1.0,
                                               "brute_force_threshold": 2048, "duplicate_tolerance": 0.0,
                                               "kernel": "exponential", "n_neighbors": 16, "nugget": 1e-6,
                                               "range": 1.0, "sill": 1.0}
    assert model.backend() == "cpu" and model.uses_precomputed_distances() is False
    assert json.loads(GP("Matern-5/2", nugget=0.0, brute_force_threshold=0).config_json())["kernel"] == "matern_5_2"
    assert json.loads(GP("RBF").config_json())["kernel"] == "squared_exponential"
    auto = GP(backend="auto")
    assert auto.backend() != "auto"
    assert GP.__text_signature__ == (
        '(kernel="exponential", range=1.0, sill=1.0, nugget=1.0e-6, n_neighbors=16, anisotropy_angle_degrees=0.0, '
        'anisotropy_scaling=1.0, brute_force_threshold=2048, duplicate_tolerance=0.0, backend="cpu")')


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"kernel": "cubic"}, "invalid input: unknown covariance kernel cubic"),
        ({"kernel": "Cu_bic"}, "invalid input: unknown covariance kernel cubic"),
        ({"kernel": "cubic", "backend": "warp-drive"}, "invalid input: unknown covariance kernel cubic"),
        ({"range": 0.0, "backend": "warp-drive"}, None),
        ({"range": 0.0}, "invalid input: range must be finite and positive"),
        ({"sill": math.inf}, "invalid input: sill must be finite and positive"),
        ({"nugget": -1e-9}, "invalid input: nugget must be finite and nonnegative"),
        ({"anisotropy_angle_degrees": math.nan}, "invalid input: anisotropy angle must be finite"),
        ({"anisotropy_scaling": 0.0}, "invalid input: anisotropy scaling must be finite and positive"),
        ({"n_neighbors": 0, "range": -1.0}, "invalid input: range must be finite and positive"),
        ({"n_neighbors": 0}, "invalid input: n_neighbors must be positive"),
        ({"duplicate_tolerance": -1.0}, "invalid input: duplicate_tolerance must be finite and nonnegative"),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        GP(**kwargs)
    if message is None:
        assert str(info.value).startswith("invalid input: unknown compute backend")
    else:
        assert str(info.value) == message


def test_fit_refusals_leave_the_model_as_it_was():
    model = GP(n_neighbors=2)
    with pytest.raises(ValueError, match="^model is not fitted$"):
        model.predict(np.zeros((1, 2)))
    with pytest.raises(ValueError, match="^model is not fitted$"):
        model.predict_from_distance_matrix(np.zeros((1, 2)))
    # Shape checks come before the fitted check.
    with pytest.raises(ValueError, match=r"^coords must be a two-column array with shape \(n, 2\)$"):
        model.predict(np.zeros((1, 3)))
    train, y = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), np.array([1.0, 2.0, 3.0])
    model.fit(train, y)
    before = model.predict(np.array([[0.3, 0.3]]))
    for coords, targets, message in [
        (train, y[:2], "invalid input: coords and y must have the same row count"),
        (np.zeros((0, 2)), np.zeros(0), "invalid input: at least one observation is required"),
        (np.array([[0.0, 0.0], [math.nan, 1.0]]), y[:2], "invalid input: non-finite coordinate or target at row 1"),
        (np.array([[0.0, 0.0], [1.0, 1.0], [0.0, -0.0]]), y,
         "invalid input: duplicate coordinates at rows 0 and 2; jitter or aggregate duplicates before fitting"),
    ]:
        with pytest.raises(ValueError) as info:
            model.fit(coords, targets)
        assert str(info.value) == message
    assert model.predict(np.array([[0.3, 0.3]])) == before
    assert model.predict(np.zeros((0, 2))) == ([], [], [])
    tolerant = GP(duplicate_tolerance=0.5)
    with pytest.raises(ValueError, match="^invalid input: duplicate coordinates at rows 0 and 1; "):
        tolerant.fit(np.array([[0.0, 0.0], [0.3, 0.4], [5.0, 5.0]]), y)


def test_numpy_argument_rules():
    model = GP()
    with pytest.raises(TypeError, match="^argument 'coords': "):
        model.fit([[0.0, 0.0]], np.zeros(1))
    with pytest.raises(TypeError, match="^argument 'coords': "):
        model.fit(np.zeros((2, 2), dtype=np.int64), np.zeros(2))
    with pytest.raises(TypeError, match="^argument 'y': "):
        model.fit(np.zeros((2, 2)), np.zeros((2, 1)))
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        model.fit(np.zeros((2, 4))[:, ::2], np.zeros(2))
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        model.fit(np.array([[0.0, 0.0], [1.0, 1.0]]), np.zeros(4)[::2])
    readonly = np.array([[0.0, 0.0], [1.0, 1.0]])
    readonly.flags.writeable = False
    model.fit(readonly, np.array([1.0, 2.0]))
    with pytest.raises(TypeError, match="^argument 'backend': "):
        GP(backend=None)
    with pytest.raises(OverflowError):
        GP(n_neighbors=-1)


def test_a_fit_releases_the_lock_and_holds_the_model_exclusively():
    rng = np.random.default_rng(1)
    train = rng.uniform(0, 100, size=(20000, 2))
    y = rng.normal(size=20000)
    model = GP(duplicate_tolerance=1e-9)
    errors, done = [], threading.Event()

    def worker():
        try:
            model.fit(train, y)
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)
        finally:
            done.set()

    thread = threading.Thread(target=worker)
    thread.start()
    seen = set()
    while not done.is_set():
        try:
            model.config_json()
        except RuntimeError as error:
            seen.add(str(error))
    thread.join()
    # The fit ran without the interpreter lock (this thread kept calling) and held the model
    # exclusively (every call during it was refused).
    assert errors == []
    assert seen == {"Already mutably borrowed"}
    assert model.uses_precomputed_distances() is False and model.predict(train[:2])[0]
