"""The geo, geostatistics, spatial-regression and probabilistic functions under a hostile caller: sizes
whose results cannot be held are refused before any work (MemoryError naming what asked for the
memory, or the function's own ValueError), out-of-range integers name their parameter, and every
call that can run for minutes stops with KeyboardInterrupt soon after Ctrl-C."""
import signal

import numpy as np
import pytest

import vantrel
from refusal_table import TOO_LARGE, check_refusal, run_refusal_table

# ---- sizes that cannot be held --------------------------------------------------------------------

# One child process runs the whole table under an address-space limit of 4 GiB, so every machine
# refuses the same sizes, and reports the peak memory the refusals took.
REFUSAL_SCRIPT = r"""
import numpy as np
import vantrel

FP = "sha256:" + "ab" * 32
rng = np.random.default_rng(0)


def obs(n):
    return [(float(x), float(y), float(v)) for x, y, v in rng.uniform(size=(n, 3))]


def causal_rows():
    return [(f"u{u}", f"t{t}", 10.0 + u + 0.5 * t, u < 2, {}, None, None, None) for u in range(8) for t in range(8)]


def flow_prediction(samples):
    hidden = rng.normal(size=(12, 3))
    head = vantrel.prob_conditional_flow_fit_value(hidden, rng.normal(size=12), [0.1, 0.5, 0.9], samples)
    return vantrel.prob_conditional_flow_predict_value(head, hidden)


def nngp(neighbors):
    points = rng.uniform(size=(30000, 2))
    model = vantrel.NearestNeighborGPRegressor(n_neighbors=neighbors)
    model.fit(points, rng.uniform(size=30000))
    return model.predict(points[:10])


def days(n):
    return [str(np.datetime64("1800-01-01") + np.timedelta64(d, "D")) for d in range(n)]


CALLS = {
    "rolling split of 100000 days with step 1": lambda: vantrel.geo_rolling_origin_panel_split(
        vantrel.PanelIndex(["a"] * 100_000, vantrel.TimeIndex(days(100_000))), 1, 1, 1, FP, "crs", "v1", {}),
    "spatial block folds": lambda: vantrel.geo_spatial_block_cv(
        vantrel.CoordinateMatrix(list(rng.uniform(size=30000)), list(rng.uniform(size=30000))), 30000, FP, "crs",
        "v1", {}),
    "group folds": lambda: vantrel.geo_group_spatial_cv([f"g{i}" for i in range(30000)], 30000, FP, "crs", "v1", {}),
    "weights from edges": lambda: vantrel.GeoSpatialWeights.from_edges(2**40, [(0, 1, 1.0)]),
    "regression weights": lambda: vantrel.SpatialWeights(2**40, 2**40, [0], [1], [1.0]),
    "anchor distance rows": lambda: vantrel.geo_radial_anchor_distance_rows_value(
        [(0.0, 0.0)] * 30000, [(1.0, 1.0)] * 30000),
    "lane distances": lambda: vantrel.geostats_directional_lane_distance_matrix_value(np.zeros((30000, 4))),
    "neighbours": lambda: vantrel.geostats_deterministic_neighbors_value(
        rng.uniform(size=(30000, 2)), rng.uniform(size=(30000, 2)), 2**62),
    "gp neighbours": lambda: nngp(2**40),
    "kriging system": lambda: vantrel.utility_ordinary_kriging_predict(obs(30000), [(0.5, 0.5)]),
    "kriging neighbours": lambda: vantrel.utility_ordinary_kriging_leave_one_out(obs(30000), max_neighbors=2**62),
    "variogram bins": lambda: vantrel.utility_empirical_variogram(obs(50), 2**40),
    "variogram fit bins": lambda: vantrel.utility_fit_ordinary_kriging_variogram(obs(50), bin_count=2**62),
    "placebos": lambda: vantrel.geo_causal_spatial_placebos(causal_rows(), [], "t4", 1, 2**40),
    "summary placebos": lambda: vantrel.geo_causal_synthetic_did_summary(causal_rows(), [], "t4", 1, 2**64 - 1),
    "design placebos": lambda: vantrel.geo_causal_design_summary(causal_rows(), [], "t4", 1, 2, 2**62),
    "rank calibration": lambda: vantrel.rank_probability_calibration_value([0], [0], 2**62, 1),
    "pit bins": lambda: vantrel.prob_pit_bins_value([0.5], [0.1, 0.9], [[0.0, 1.0]], 2**40),
    "pit bins beyond addresses": lambda: vantrel.prob_pit_bins_value([0.5], [0.1, 0.9], [[0.0, 1.0]], 2**62),
    "diffusion scenarios": lambda: vantrel.prob_diffusion_scenario_generate_value(
        [[1.0, 2.0]], [(0, 1, 1.0)], 2**40, 1, 0.5),
    "diffusion scenarios beyond addresses": lambda: vantrel.prob_diffusion_scenario_generate_value(
        [[1.0, 2.0]], [(0, 1, 1.0)], 2**64 - 1, 1, 0.5),
    "flow samples": lambda: flow_prediction(2**40),
}
"""


REFUSALS = {
    "rolling split of 100000 days with step 1": ("MemoryError", "^step 1 over 100000 panel rows" + TOO_LARGE),
    "spatial block folds": ("MemoryError", "^n_folds 30000 over 30000 rows" + TOO_LARGE),
    "group folds": ("MemoryError", "^n_folds 30000 over 30000 rows" + TOO_LARGE),
    "weights from edges": ("MemoryError", "^n_nodes 1099511627776" + TOO_LARGE),
    "regression weights": ("MemoryError", "^n_nodes 1099511627776" + TOO_LARGE),
    "anchor distance rows": ("MemoryError", "^30000 anchors over 30000 points" + TOO_LARGE),
    "lane distances": ("MemoryError", "^30000 lanes" + TOO_LARGE),
    "neighbours": ("MemoryError", "^k 4611686018427387904 for 30000 targets" + TOO_LARGE),
    "gp neighbours": ("MemoryError", "^n_neighbors 1099511627776" + TOO_LARGE),
    "kriging system": ("MemoryError", "^the all-neighbor kriging system of 30000 observations" + TOO_LARGE),
    "kriging neighbours": ("MemoryError",
                           "^leave-one-out over 30000 observations with max_neighbors 4611686018427387904" + TOO_LARGE),
    "variogram bins": ("MemoryError", "^bin_count 1099511627776" + TOO_LARGE),
    "variogram fit bins": ("MemoryError", "^bin_count 4611686018427387904" + TOO_LARGE),
    "placebos": ("MemoryError", "^placebo count 1099511627776" + TOO_LARGE),
    "summary placebos": ("MemoryError", "^placebo count 18446744073709551615" + TOO_LARGE),
    "design placebos": ("MemoryError", "^placebo count 4611686018427387904" + TOO_LARGE),
    "rank calibration": ("MemoryError", "^bucket_count 4611686018427387904" + TOO_LARGE),
    "pit bins": ("MemoryError", "^bins 1099511627776" + TOO_LARGE),
    "pit bins beyond addresses": ("ValueError", "^invalid input: bins is too large to allocate$"),
    "diffusion scenarios": ("MemoryError", "^scenario_count 1099511627776" + TOO_LARGE),
    "diffusion scenarios beyond addresses": (
        "ValueError", "^invalid input: scenario_count is too large for the size of point_forecast$"),
    "flow samples": ("MemoryError", "^sample_count 1099511627776" + TOO_LARGE),
}


@pytest.fixture(scope="module")
def refusals():
    return run_refusal_table(REFUSAL_SCRIPT, timeout=300)


@pytest.mark.parametrize("name", list(REFUSALS))
def test_sizes_that_cannot_be_held_are_refused_up_front(refusals, name):
    check_refusal(refusals, REFUSALS, name)


def test_refusals_take_next_to_no_memory(refusals):
    assert refusals["peak_kib"] < 100 * 1024


def test_out_of_range_integers_name_their_parameter():
    cases = [
        (lambda: vantrel.rank_buckets_value([1.0], -1), "^argument 'bucket_count': can't convert negative int to unsigned$"),
        (lambda: vantrel.prob_pit_bins_value([0.5], [0.1, 0.9], [[0.0, 1.0]], 2**64), "^argument 'bins': "),
        (lambda: vantrel.geo_causal_spatial_placebos([], [], "t", -1, 1), "^argument 'seed': "),
        (lambda: vantrel.prob_diffusion_scenario_generate_value([[1.0]], [(0, -1, 1.0)], 1, 1, 0.5),
         "^argument 'edges': "),
        (lambda: vantrel.NearestNeighborGPRegressor(n_neighbors=-3), "^argument 'n_neighbors': "),
    ]
    for call, message in cases:
        with pytest.raises(OverflowError, match=message):
            call()


# ---- Ctrl-C ----------------------------------------------------------------------------------------

RNG = np.random.default_rng(11)


def observations(n):
    return [(float(x), float(y), float(v)) for x, y, v in RNG.uniform(size=(n, 3))]


def causal_rows(units=60, times=100, treated=3):
    return [(f"u{u:03d}", f"t{t:03d}", 10.0 + u + 0.5 * t + 0.3 * ((u * 7 + t * 3) % 5), u < treated, {}, None, None,
             None) for u in range(units) for t in range(times)]


def shuffled_lattice(side):
    """Rook neighbours on a side x side lattice, nodes numbered at random so no band structure helps."""
    order = RNG.permutation(side * side)
    rows, cols = [], []
    for r in range(side):
        for c in range(side):
            for dr, dc in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                if 0 <= r + dr < side and 0 <= c + dc < side:
                    rows.append(int(order[r * side + c]))
                    cols.append(int(order[(r + dr) * side + c + dc]))
    return vantrel.SpatialWeights(side * side, side * side, rows, cols, [1.0] * len(rows))


def ring_zone(vertices):
    angles = np.linspace(0.0, 2.0 * np.pi, vertices, endpoint=False)
    ring = [[float(4 * np.cos(a)), float(4 * np.sin(a))] for a in angles]
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": "z", "geometry": {"type": "Polygon", "coordinates": [ring + [ring[0]]]},
         "properties": {}}]}


def points(n):
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": f"p{i}", "geometry": {"type": "Point", "coordinates": [float(x), float(y)]},
         "properties": {"a": 1.0}} for i, (x, y) in enumerate(RNG.uniform(-1, 1, size=(n, 2)))]}


def nngp_predict():
    model = vantrel.NearestNeighborGPRegressor(n_neighbors=1500)
    model.fit(RNG.uniform(size=(20000, 2)), RNG.uniform(size=20000))
    queries = RNG.uniform(size=(2000, 2))
    return lambda: model.predict(queries)


def nngp_duplicate_check():
    model = vantrel.NearestNeighborGPRegressor(duplicate_tolerance=1e-12)
    coords, y = RNG.uniform(size=(400000, 2)), RNG.uniform(size=400000)
    return lambda: model.fit(coords, y)


def spatial_fit(cls):
    def make():
        weights = shuffled_lattice(60)
        x, y = RNG.normal(size=(3600, 2)).tolist(), RNG.normal(size=3600).tolist()
        model = cls()
        return lambda: model.fit(x, y, weights)
    return make


def grid(n):
    return list(np.linspace(0.1, 2.0, n))


BIN = {"lag_start": 0.0, "lag_end": 1.0, "lag_center": 0.5, "semivariance": 0.3, "pair_count": 4.0}

# Each entry builds its inputs and returns a call sized to run for minutes.
LONG_CALLS = {
    "kriging system": lambda: (lambda o: lambda: vantrel.utility_ordinary_kriging_predict(o, [(0.5, 0.5)], 0.3))(
        observations(7000)),
    "kriging leave-one-out": lambda: (lambda o: lambda: vantrel.utility_ordinary_kriging_leave_one_out(
        o, range=0.3, max_neighbors=600))(observations(30000)),
    "kriging variogram": lambda: (lambda o: lambda: vantrel.utility_empirical_variogram(o))(observations(150000)),
    "kriging variogram fit": lambda: (lambda o: lambda: vantrel.utility_fit_ordinary_kriging_variogram(
        o, None, grid(1000), grid(1000), grid(1000)))(observations(40)),
    "semivariogram": lambda: (lambda c, v: lambda: vantrel.geostats_empirical_semivariogram_value(c, v))(
        RNG.uniform(size=(150000, 2)), RNG.uniform(size=150000)),
    "variogram fit": lambda: lambda: vantrel.geostats_fit_variogram_wls_value(
        [BIN] * 8, ["exponential", "squared_exponential", "matern_3_2", "matern_5_2"], grid(1000), grid(1000),
        grid(1000)),
    "neighbour search": lambda: (lambda c, t: lambda: vantrel.geostats_deterministic_neighbors_value(c, t, 5))(
        RNG.uniform(size=(200000, 2)), RNG.uniform(size=(200000, 2))),
    "gp predict": nngp_predict,
    "gp duplicate check": nngp_duplicate_check,
    "spatial lag fit": spatial_fit(vantrel.SpatialLagRegressor),
    "spatial error fit": spatial_fit(vantrel.SpatialErrorRegressor),
    "placebos": lambda: (lambda r: lambda: vantrel.geo_causal_spatial_placebos(r, [], "t050", 1, 5 * 10**6))(
        causal_rows()),
    "design placebos": lambda: (lambda r: lambda: vantrel.geo_causal_design_summary(
        r, [], "t050", 1, 3, 5 * 10**6))(causal_rows()),
    "conformal rolls": lambda: (lambda a, p: lambda: vantrel.prob_rolling_origin_conformal_residual_quantiles_value(
        a, p, [300000] * 100000, 0.1))(RNG.normal(size=300000).tolist(), RNG.normal(size=300000).tolist()),
    "nearest conformal": lambda: (lambda v: lambda: vantrel.prob_nearest_conformal_residual_quantiles_value(
        v, v, v, v, v, v, 1000, 0.1, 1, 1, 200000, 200000))(RNG.uniform(size=200000).tolist()),
    "diffusion steps": lambda: lambda: vantrel.prob_diffusion_scenario_generate_value(
        [[1.0, 2.0, 3.0]], [(0, 1, 1.0)], 1, 2**40, 0.5),
    "weighted overlay": lambda: (lambda p, z: lambda: vantrel.weighted_overlay(
        p, z, {"a": 1.0}, origin=(0.0, 0.0), kernel="gaussian", distance_alpha=1.0))(points(100000), ring_zone(2000)),
}


def interrupted_after(seconds, call):
    """Runs call with a Ctrl-C half a second in. The signal comes from the operating system's timer,
    as Ctrl-C does: a timer thread could not raise it while a call holds the interpreter lock."""
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_keyboard_interrupt_stops_every_long_call(name):
    interrupted_after(0.5, LONG_CALLS[name]())


def test_an_interrupted_fit_leaves_the_model_and_the_next_call_works():
    model = vantrel.NearestNeighborGPRegressor(duplicate_tolerance=1e-12)
    small = RNG.uniform(size=(50, 2))
    model.fit(small, np.arange(50.0))
    before = model.predict(small[:5])
    coords, y = RNG.uniform(size=(400000, 2)), RNG.uniform(size=400000)
    interrupted_after(0.5, lambda: model.fit(coords, y))
    assert model.predict(small[:5]) == before
    # Nothing is left pending: the next long computation runs to its end.
    assert len(vantrel.geo_causal_spatial_placebos(causal_rows(8, 8, 2), [], "t004", 1, 50)) == 50

