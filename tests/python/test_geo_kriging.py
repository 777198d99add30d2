"""Ordinary kriging predictions, leave-one-out cross-validation, the empirical variogram and the
variogram fit, against a few-line kriging system solved here with NumPy and bins counted by hand."""
import json
import math

import numpy as np
import pytest

import vantrel

GRID = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 3.0), (1.0, 1.0, 2.5), (2.0, 0.5, 4.0)]
TARGETS = [(0.5, 0.5), (1.5, 0.25), (-0.5, 2.0)]

MODELS = {
    "exponential": lambda h: 1 - np.exp(-h),
    "gaussian": lambda h: 1 - np.exp(-h * h),
    "spherical": lambda h: np.where(h < 1, 1.5 * h - 0.5 * h**3, 1.0),
    "linear": lambda h: h,
}


def variogram(h, range_, nugget, sill, model):
    return nugget + sill * MODELS[model](h / range_)


def ordinary_kriging(observations, target, range_=1.0, nugget=1e-6, sill=1.0, model="exponential"):
    """Mean, variance and weights of ordinary kriging in the variogram form (0 on the diagonal)."""
    obs = np.asarray(observations, dtype=float)
    n = len(obs)
    d = np.hypot(obs[:, None, 0] - obs[None, :, 0], obs[:, None, 1] - obs[None, :, 1])
    a = np.zeros((n + 1, n + 1))
    a[:n, :n] = variogram(d, range_, nugget, sill, model)
    np.fill_diagonal(a[:n, :n], 0.0)
    a[:n, n] = a[n, :n] = 1.0
    b = np.ones(n + 1)
    b[:n] = variogram(np.hypot(obs[:, 0] - target[0], obs[:, 1] - target[1]), range_, nugget, sill, model)
    solution = np.linalg.solve(a, b)
    weights = solution[:n]
    return float(weights @ obs[:, 2]), float(solution @ b), weights


@pytest.mark.parametrize("range_, nugget", [(1.0, 1e-6), (2.5, 0.1)])
def test_predict_against_the_system_solved_here(range_, nugget):
    results = vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, range_, nugget)
    assert len(results) == len(TARGETS)
    for (x, y, mean, weights), target in zip(results, TARGETS):
        expected_mean, _, expected_weights = ordinary_kriging(GRID, target, range_, nugget)
        assert (x, y) == target
        assert len(weights) == len(GRID)
        assert mean == pytest.approx(expected_mean, rel=1e-10, abs=1e-12)
        assert weights == pytest.approx(list(expected_weights), rel=1e-9, abs=1e-12)
        assert sum(weights) == pytest.approx(1.0, abs=1e-12)


@pytest.mark.parametrize("model", ["exponential", "gaussian", "spherical", "linear"])
def test_predict_detailed_against_the_system_solved_here(model):
    results = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, range=1.7, nugget=0.05, sill=2.0,
                                                               variogram_model=model)
    for (x, y, mean, variance, weights, indices), target in zip(results, TARGETS):
        expected_mean, expected_variance, expected_weights = ordinary_kriging(GRID, target, 1.7, 0.05, 2.0, model)
        assert indices == list(range(len(GRID)))
        assert mean == pytest.approx(expected_mean, rel=1e-9, abs=1e-12)
        assert variance == pytest.approx(expected_variance, rel=1e-9, abs=1e-12)
        assert weights == pytest.approx(list(expected_weights), rel=1e-8, abs=1e-11)


def test_plain_and_detailed_predictions_agree():
    plain = vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, 1.3, 0.01)
    detailed = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, 1.3, 0.01)
    assert [p[:3] for p in plain] == [d[:3] for d in detailed]
    assert [p[3] for p in plain] == [d[4] for d in detailed]
    again = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, 1.3, 0.01, max_neighbors=None,
                                                             max_distance=None)
    assert again == detailed


def test_neighbour_limits():
    results = vantrel.utility_ordinary_kriging_predict_detailed(GRID, [(0.9, 0.1)], max_neighbors=3)
    x, y, mean, variance, weights, indices = results[0]
    # The three nearest observations, nearest first, and the prediction from them alone.
    assert indices == [1, 0, 3]
    expected_mean, expected_variance, expected_weights = ordinary_kriging([GRID[i] for i in indices], (0.9, 0.1))
    assert mean == pytest.approx(expected_mean, rel=1e-10)
    assert variance == pytest.approx(expected_variance, rel=1e-9)
    assert weights == pytest.approx(list(expected_weights), rel=1e-9)
    near = vantrel.utility_ordinary_kriging_predict_detailed(GRID, [(0.0, 0.0)], max_distance=1.05)
    assert sorted(near[0][5]) == [0, 1, 2]
    with pytest.raises(ValueError, match=r"^invalid input: kriging found 0 neighbors, but min_neighbors is 1$"):
        vantrel.utility_ordinary_kriging_predict_detailed(GRID, [(50.0, 50.0)], max_distance=1.0)


@pytest.mark.parametrize(
    "name, model",
    [("Gaussian", "gaussian"), ("  Gaussian\u2003", "gaussian"), ("SPHERE", "spherical"), ("exp", "exponential"),
     ("Linear", "linear"), ("gauss", "gaussian")],
)
def test_variogram_model_names(name, model):
    expected = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, variogram_model=model)
    assert vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, variogram_model=name) == expected


@pytest.mark.parametrize("name", ["Universal-Linear", "universal", "LINEAR", " universal_linear "])
def test_linear_drift_names(name):
    expected = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, drift="linear")
    assert vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, drift=name) == expected
    ordinary = vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS)
    for alias in ("none", "constant", "Ordinary"):
        assert vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, drift=alias) == ordinary


MODEL_MESSAGE = "unsupported kriging variogram_model {}; expected exponential, gaussian, spherical, or linear"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"variogram_model": "expo"}, MODEL_MESSAGE.format("expo")),
        ({"variogram_model": " Cubic-Spline "}, MODEL_MESSAGE.format("cubic_spline")),
        ({"variogram_model": "   "}, MODEL_MESSAGE.format("")),
        ({"variogram_model": "cubic", "range": -1.0}, MODEL_MESSAGE.format("cubic")),
        ({"drift": "quadratic"}, "unsupported kriging drift quadratic; expected ordinary or linear"),
        ({"drift": "quadratic", "range": 0.0}, "unsupported kriging drift quadratic; expected ordinary or linear"),
        ({"range": 0.0}, "invalid input: range must be positive and finite"),
        ({"range": float("nan")}, "invalid input: range must be positive and finite"),
        ({"nugget": -1e-9}, "invalid input: nugget must be finite and non-negative"),
        ({"sill": float("inf")}, "invalid input: sill must be positive and finite"),
        ({"sill": -0.0}, "invalid input: sill must be positive and finite"),
        ({"anisotropy_angle_degrees": float("inf")}, "invalid input: anisotropy_angle_degrees must be finite"),
        ({"anisotropy_scaling": 0.0}, "invalid input: anisotropy_scaling must be positive and finite"),
        ({"min_neighbors": 0}, "invalid input: min_neighbors must be positive"),
        ({"max_neighbors": 0}, "invalid input: max_neighbors must be positive when provided"),
        ({"max_neighbors": 2, "min_neighbors": 3}, "invalid input: min_neighbors must be <= max_neighbors"),
        ({"max_neighbors": 2, "drift": "linear"}, "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
        ({"max_neighbors": 2, "drift": "linear", "max_distance": -1.0},
         "invalid input: max_distance must be positive and finite"),
        ({"max_distance": 0.0}, "invalid input: max_distance must be positive and finite"),
    ],
)
def test_setting_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, **kwargs)
    assert str(info.value) == message
    loo_kwargs = dict(kwargs)
    with pytest.raises(ValueError) as info:
        vantrel.utility_ordinary_kriging_leave_one_out(GRID, **loo_kwargs)
    assert str(info.value) == message


def test_accepted_edge_settings():
    assert vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, nugget=-0.0)
    assert vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, max_neighbors=3, drift="linear")


@pytest.mark.parametrize(
    "observations, targets, message",
    [
        ([], [(0, 0)], "invalid input: kriging observations must not be empty"),
        ([], [], "invalid input: kriging observations must not be empty"),
        (GRID, [], "invalid input: kriging targets must not be empty"),
        ([(0, 0, 1.0), (float("nan"), 0, 1.0)], [(0, 0)], "invalid input: kriging observation 1 coordinates must be finite"),
        ([(0, 0, float("inf"))], [(0, 0)], "invalid input: kriging observation 0 value must be finite"),
        (GRID, [(float("nan"), 0.0)], "invalid input: kriging target coordinates must be finite"),
        ([(0, 0, 1.0), (0, 0, 2.0)], [(1, 1)],
         "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram "
         "scale, or nugget"),
    ],
)
def test_engine_refusals(observations, targets, message):
    # Without a nugget two observations at one place make the system singular.
    for function in (vantrel.utility_ordinary_kriging_predict, vantrel.utility_ordinary_kriging_predict_detailed):
        with pytest.raises(ValueError) as info:
            function(observations, targets, nugget=0.0)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: vantrel.utility_ordinary_kriging_predict([[0, 0, 1.0]], [(0, 0)]), TypeError, "argument 'observations': "),
        (lambda: vantrel.utility_ordinary_kriging_predict([(1.0, 2.0)], [(0, 0)]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        (lambda: vantrel.utility_ordinary_kriging_predict(GRID, [(0, 0, 0)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: vantrel.utility_ordinary_kriging_predict(GRID, [np.array([0.0, 0.0])]), TypeError, "argument 'targets': "),
        (lambda: vantrel.utility_ordinary_kriging_predict("abc", TARGETS), TypeError, "argument 'observations': "),
        (lambda: vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, range="1"), TypeError, "argument 'range': "),
        (lambda: vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, backend=None), TypeError, "argument 'backend': "),
        (lambda: vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, variogram_model=None), TypeError,
         "argument 'variogram_model': "),
        (lambda: vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, max_neighbors=2.0), TypeError,
         "argument 'max_neighbors': "),
        (lambda: vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, min_neighbors=-1), OverflowError, ""),
        (lambda: vantrel.utility_ordinary_kriging_predict_detailed(GRID, TARGETS, unknown=1), TypeError, ""),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(text)


def test_backend_names():
    assert vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, backend="CPU") == \
        vantrel.utility_ordinary_kriging_predict(GRID, TARGETS)
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        vantrel.utility_ordinary_kriging_predict(GRID, TARGETS, backend="warp-drive")


# ---- leave one out -----------------------------------------------------------------------------

def test_leave_one_out_against_kriging_the_others():
    results = vantrel.utility_ordinary_kriging_leave_one_out(GRID, range=1.5, nugget=0.02, variogram_model="gaussian")
    assert len(results) == len(GRID)
    for i, (x, y, mean, variance, weights, indices) in enumerate(results):
        others = [o for k, o in enumerate(GRID) if k != i]
        expected_mean, expected_variance, expected_weights = ordinary_kriging(others, GRID[i][:2], 1.5, 0.02, 1.0,
                                                                              "gaussian")
        assert (x, y) == GRID[i][:2]
        assert indices == [k for k in range(len(GRID)) if k != i]
        assert mean == pytest.approx(expected_mean, rel=1e-9)
        assert variance == pytest.approx(expected_variance, rel=1e-9)
        assert weights == pytest.approx(list(expected_weights), rel=1e-8, abs=1e-11)


def test_leave_one_out_diagnostics_json():
    kwargs = {"range": 1.5, "nugget": 0.02}
    tuples = vantrel.utility_ordinary_kriging_leave_one_out(GRID, **kwargs)
    text = vantrel.utility_ordinary_kriging_leave_one_out_diagnostics(GRID, **kwargs)
    doc = json.loads(text)
    assert list(doc) == ["diagnostics", "predictions"]
    assert text == json.dumps(doc, separators=(",", ":"))
    predictions = doc["predictions"]
    assert [list(p) for p in predictions] == [["mean", "neighbor_indices", "variance", "weights", "x", "y"]] * 5
    assert [(p["x"], p["y"], p["mean"], p["variance"], p["weights"], p["neighbor_indices"]) for p in predictions] == \
        [tuple(t) for t in tuples]
    d = doc["diagnostics"]
    assert list(d) == sorted(d)
    errors = np.array([GRID[i][2] - t[2] for i, t in enumerate(tuples)])
    z = errors / np.sqrt(np.maximum([t[3] for t in tuples], 2.0**-52))
    assert d["observation_count"] == 5
    assert d["mean_error"] == pytest.approx(errors.mean(), rel=1e-12)
    assert d["mae"] == pytest.approx(np.abs(errors).mean(), rel=1e-12)
    assert d["rmse"] == pytest.approx(math.sqrt((errors**2).mean()), rel=1e-12)
    assert d["mean_standardized_error"] == pytest.approx(z.mean(), rel=1e-12)
    assert d["rmse_standardized_error"] == pytest.approx(math.sqrt((z**2).mean()), rel=1e-12)
    assert d["max_abs_standardized_error"] == pytest.approx(np.abs(z).max(), rel=1e-12)
    assert d["interval_coverage_95"] == pytest.approx(np.mean(np.abs(z) <= 1.959963984540054))
    assert d["average_variance"] == pytest.approx(np.mean([t[3] for t in tuples]), rel=1e-12)


@pytest.mark.parametrize(
    "observations, kwargs, message",
    [
        ([(0, 0, 1.0)], {}, "invalid input: kriging leave-one-out requires at least two observations"),
        ([], {}, "invalid input: kriging observations must not be empty"),
        ([], {"variogram_model": "cubic"}, MODEL_MESSAGE.format("cubic")),
        (GRID, {"max_distance": 0.5}, "invalid input: kriging found 0 neighbors, but min_neighbors is 1"),
    ],
)
def test_leave_one_out_refusals(observations, kwargs, message):
    for function in (vantrel.utility_ordinary_kriging_leave_one_out,
                     vantrel.utility_ordinary_kriging_leave_one_out_diagnostics):
        with pytest.raises(ValueError) as info:
            function(observations, **kwargs)
        assert str(info.value) == message


# ---- empirical variogram and fit ----------------------------------------------------------------

LINE = [(0.0, 0.0, 0.0), (1.0, 0.0, 1.0), (3.0, 0.0, 3.0)]
BIN_KEYS = ["lag_center", "lag_max", "lag_min", "mean_distance", "pair_count", "semivariance"]


def test_empirical_variogram_bins_by_hand():
    text = vantrel.utility_empirical_variogram(LINE, bin_count=3)
    doc = json.loads(text)
    assert text == json.dumps(doc, separators=(",", ":"))
    # Pair distances 1, 3 and 2 in [0, 3] with width 1: the first class is empty.
    assert doc == {"bins": [
        {"lag_center": 1.5, "lag_max": 2.0, "lag_min": 1.0, "mean_distance": 1.0, "pair_count": 1,
         "semivariance": 0.5},
        {"lag_center": 2.5, "lag_max": 3.0, "lag_min": 2.0, "mean_distance": 2.5, "pair_count": 2,
         "semivariance": 3.25}]}
    assert all(list(b) == BIN_KEYS for b in doc["bins"])
    wider = json.loads(vantrel.utility_empirical_variogram(LINE, bin_count=3, max_distance=6.0))["bins"]
    assert [(b["lag_min"], b["lag_max"], b["pair_count"]) for b in wider] == [(0.0, 2.0, 1), (2.0, 4.0, 2)]
    assert len(json.loads(vantrel.utility_empirical_variogram(LINE, bin_count=50))["bins"]) == 3


def test_empirical_variogram_against_pairs_counted_here():
    rng = np.random.default_rng(5)
    points = [(float(x), float(y), float(v)) for x, y, v in rng.normal(size=(40, 3))]
    bins = json.loads(vantrel.utility_empirical_variogram(points, bin_count=7, anisotropy_angle_degrees=30.0,
                                                          anisotropy_scaling=2.0))["bins"]
    theta = math.radians(30.0)
    pairs = []
    for i in range(len(points)):
        for j in range(i + 1, len(points)):
            dx, dy = points[i][0] - points[j][0], points[i][1] - points[j][1]
            h = math.hypot(dx * math.cos(theta) + dy * math.sin(theta), (dy * math.cos(theta) - dx * math.sin(theta)) / 2.0)
            pairs.append((h, 0.5 * (points[i][2] - points[j][2]) ** 2))
    width = max(h for h, _ in pairs) / 7
    expected = {}
    for h, g in pairs:
        expected.setdefault(min(int(h / width), 6), []).append((h, g))
    assert len(bins) == len(expected)
    for b, k in zip(bins, sorted(expected)):
        members = expected[k]
        assert b["pair_count"] == len(members)
        assert b["lag_min"] == pytest.approx(k * width) and b["lag_max"] == pytest.approx((k + 1) * width)
        assert b["mean_distance"] == pytest.approx(sum(h for h, _ in members) / len(members), rel=1e-12)
        assert b["semivariance"] == pytest.approx(sum(g for _, g in members) / len(members), rel=1e-12)


@pytest.mark.parametrize(
    "observations, kwargs, message",
    [
        ([(0, 0, 1.0)], {}, "invalid input: empirical variogram requires at least two observations"),
        (LINE, {"bin_count": 0}, "invalid input: variogram bin_count must be positive"),
        ([(0, 0, 1.0), (0, 0, 2.0)], {}, "invalid input: empirical variogram max lag must be positive"),
        (LINE, {"max_distance": 0.5}, "invalid input: empirical variogram has no coordinate pairs within max_distance"),
        (LINE, {"max_distance": 0.0}, "invalid input: max_distance must be positive and finite"),
        (LINE, {"anisotropy_scaling": -1.0}, "invalid input: anisotropy_scaling must be positive and finite"),
        ([], {}, "invalid input: kriging observations must not be empty"),
    ],
)
def test_empirical_variogram_refusals(observations, kwargs, message):
    with pytest.raises(ValueError) as info:
        vantrel.utility_empirical_variogram(observations, **kwargs)
    assert str(info.value) == message


def test_bin_count_beyond_memory_is_an_allocation_failure():
    for function in (vantrel.utility_empirical_variogram, vantrel.utility_fit_ordinary_kriging_variogram):
        with pytest.raises(MemoryError):
            function(LINE, bin_count=2**63)
    with pytest.raises(OverflowError):
        vantrel.utility_empirical_variogram(LINE, bin_count=-1)
    with pytest.raises(TypeError, match="^argument 'bin_count': "):
        vantrel.utility_empirical_variogram(LINE, bin_count=None)


FIT_POINTS = [(float(x), float(y), float(np.sin(x) + 0.5 * np.cos(2 * y))) for x in range(5) for y in range(4)]


def test_fit_chooses_the_lowest_weighted_error():
    candidates = {"range_candidates": [0.5, 1.0, 2.0, 4.0], "nugget_candidates": [0.0, 0.05],
                  "sill_candidates": [0.25, 0.5, 1.0]}
    text = vantrel.utility_fit_ordinary_kriging_variogram(FIT_POINTS, ["gaussian", "spherical"], bin_count=6,
                                                          **candidates)
    doc = json.loads(text)
    assert list(doc) == ["bins", "config", "weighted_sse"] and text == json.dumps(doc, separators=(",", ":"))
    assert doc["bins"] == json.loads(vantrel.utility_empirical_variogram(FIT_POINTS, bin_count=6))["bins"]
    best = None
    for model in ("gaussian", "spherical"):
        for r in candidates["range_candidates"]:
            for nugget in candidates["nugget_candidates"]:
                for sill in candidates["sill_candidates"]:
                    sse = sum(b["pair_count"] * (b["semivariance"] - variogram(b["mean_distance"], r, nugget, sill,
                                                                              model)) ** 2 for b in doc["bins"])
                    if best is None or sse < best[0]:
                        best = (sse, model, r, nugget, sill)
    config = doc["config"]
    assert (config["variogram_model"], config["range"], config["nugget"], config["sill"]) == best[1:]
    assert doc["weighted_sse"] == pytest.approx(best[0], rel=1e-12)
    assert config == {"anisotropy_angle_degrees": 0.0, "anisotropy_scaling": 1.0, "drift": "ordinary",
                      "max_distance": None, "max_neighbors": None, "min_neighbors": 1, "nugget": best[3],
                      "range": best[2], "sill": best[4], "variogram_model": best[1]}
    # The configuration is the keyword arguments of the detailed prediction.
    assert vantrel.utility_ordinary_kriging_predict_detailed(FIT_POINTS, [(1.5, 1.5)], **config)


def test_fit_defaults_and_name_lists():
    default = vantrel.utility_fit_ordinary_kriging_variogram(FIT_POINTS)
    assert vantrel.utility_fit_ordinary_kriging_variogram(FIT_POINTS, [], [], [], []) == default
    repeated = vantrel.utility_fit_ordinary_kriging_variogram(FIT_POINTS, ["Gauss", "gaussian"], [1.0, 1.0])
    assert json.loads(repeated)["config"]["variogram_model"] == "gaussian"
    assert json.loads(repeated)["config"]["range"] == 1.0


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"variogram_models": ["Gauss", "cubic"]}, ValueError, MODEL_MESSAGE.format("cubic")),
        ({"variogram_models": "gaussian"}, TypeError, "argument 'variogram_models': Can't extract `str` to `Vec`"),
        ({"variogram_models": [None]}, TypeError, "argument 'variogram_models': "),
        ({"range_candidates": [1.0, 0.0]}, ValueError, "invalid input: range_candidates must be positive and finite"),
        ({"nugget_candidates": [-1.0]}, ValueError, "invalid input: nugget_candidates must contain finite non-negative values"),
        ({"sill_candidates": [float("nan")]}, ValueError, "invalid input: sill_candidates must be positive and finite"),
        ({"range_candidates": "1"}, TypeError, "argument 'range_candidates': "),
    ],
)
def test_fit_refusals(kwargs, error, message):
    with pytest.raises(error) as info:
        vantrel.utility_fit_ordinary_kriging_variogram(FIT_POINTS, **kwargs)
    assert str(info.value).startswith(message)
    if error is ValueError:
        assert str(info.value) == message
