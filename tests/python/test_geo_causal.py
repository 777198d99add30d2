"""The geo-causal design functions: panels from row tuples, the synthetic difference-in-differences
summary, the design summary, spatial placebos, spillover diagnostics and the representation report."""
import json
import math
import signal
import threading
import time

import numpy as np
import pytest

import vantrel

TIMES = ["2024-01", "2024-02", "2024-03", "2024-04"]
OUTCOMES = {"A": [10.0, 11.0, 15.0, 16.0], "B": [9.0, 10.0, 11.0, 12.0], "C": [12.0, 12.0, 13.0, 13.0],
            "D": [20.0, 21.0, 22.0, 23.0]}
PLACES = {"A": (0.0, 0.0), "B": (1.0, 0.0), "C": (0.0, 1.0), "D": (None, None)}


def panel_rows():
    return [(unit, time, OUTCOMES[unit][t], unit == "A", {"x": float(t)}, *PLACES[unit], None)
            for unit in OUTCOMES for t, time in enumerate(TIMES)]


WEIGHTS = [("A", "B", 1.0), ("C", "D", 0.5)]
SPILLOVER_WARNING = ("treated and control units are adjacent under spatial weights; spillover may bias causal "
                     "estimates")


def expected_did():
    """The estimate written out: controls weighted by the inverse distance of their pre-period mean."""
    pre, post = slice(0, 2), slice(2, 4)
    treated_pre = np.mean(OUTCOMES["A"][pre])
    raw = {u: 1.0 / (abs(np.mean(OUTCOMES[u][pre]) - treated_pre) + 1e-6) for u in "BCD"}
    total = sum(raw.values())
    weights = {u: w / total for u, w in raw.items()}
    synthetic_pre = sum(weights[u] * np.mean(OUTCOMES[u][pre]) for u in "BCD")
    synthetic_post = sum(weights[u] * np.mean(OUTCOMES[u][post]) for u in "BCD")
    treated_post = np.mean(OUTCOMES["A"][post])
    effect = (treated_post - treated_pre) - (synthetic_post - synthetic_pre)
    return effect, weights, treated_pre, synthetic_pre, treated_post, synthetic_post


def test_synthetic_did_summary():
    text = vantrel.geo_causal_synthetic_did_summary(panel_rows(), WEIGHTS, "2024-03", 7, 0)
    doc = json.loads(text)
    assert text.startswith('{\n  "assumptions": [\n    "')
    assert list(doc) == ["assumptions", "backend_requested", "backend_selected", "effect", "placebo_estimates",
                         "pre_synthetic_mean", "pre_treated_mean", "synthetic_post_mean", "time_weights",
                         "treated_post_mean", "unit_weights", "warnings"]
    assert doc["backend_requested"] == doc["backend_selected"] == "cpu"
    effect, weights, treated_pre, synthetic_pre, treated_post, synthetic_post = expected_did()
    assert doc["effect"] == pytest.approx(effect, rel=1e-12)
    assert doc["pre_treated_mean"] == pytest.approx(treated_pre)
    assert doc["pre_synthetic_mean"] == pytest.approx(synthetic_pre, rel=1e-12)
    assert doc["treated_post_mean"] == pytest.approx(treated_post)
    assert doc["synthetic_post_mean"] == pytest.approx(synthetic_post, rel=1e-12)
    assert doc["unit_weights"] == pytest.approx(weights, rel=1e-12)
    assert doc["time_weights"] == {"2024-01": 0.5, "2024-02": 0.5}
    assert doc["placebo_estimates"] == []
    assert doc["warnings"] == [SPILLOVER_WARNING]
    assert len(doc["assumptions"]) == 4


def test_placebos_and_the_summary_report_the_same_draws():
    placebos = vantrel.geo_causal_spatial_placebos(panel_rows(), WEIGHTS, "2024-03", 11, 3)
    assert isinstance(placebos, list) and len(placebos) == 3 and all(isinstance(p, float) for p in placebos)
    assert vantrel.geo_causal_spatial_placebos(panel_rows(), WEIGHTS, "2024-03", 11, 3) == placebos
    summary = json.loads(vantrel.geo_causal_synthetic_did_summary(panel_rows(), WEIGHTS, "2024-03", 11, 3))
    assert summary["placebo_estimates"] == pytest.approx(placebos, rel=1e-15)
    assert vantrel.geo_causal_spatial_placebos(panel_rows(), WEIGHTS, "2024-03", 11, 0) == []


def test_placebo_refusal_only_when_placebos_run():
    rows = [r for r in panel_rows() if r[0] in ("A", "B")]
    weights = [("A", "B", 1.0)]
    assert json.loads(vantrel.geo_causal_synthetic_did_summary(rows, weights, "2024-03", 1, 0))["effect"] is not None
    message = "placebo tests require treated units and more control units than treated units"
    with pytest.raises(ValueError, match=f"^{message}$"):
        vantrel.geo_causal_synthetic_did_summary(rows, weights, "2024-03", 1, 2)
    with pytest.raises(ValueError, match=f"^{message}$"):
        vantrel.geo_causal_spatial_placebos(rows, weights, "2024-03", 1, 2)


def test_design_summary():
    text = vantrel.geo_causal_design_summary(panel_rows(), WEIGHTS, "2024-03", 3, 1, 2)
    doc = json.loads(text)
    assert text.startswith('{\n  "candidate_test_geos": [')
    assert list(doc)[:6] == ["candidate_test_geos", "balance_score", "estimated_detectable_lift",
                             "placebo_estimates", "assumptions", "warnings"]
    assert len(doc["candidate_test_geos"]) == 1 and doc["candidate_test_geos"][0] in OUTCOMES
    assert len(doc["placebo_estimates"]) == 2
    assert doc["metadata"] == {"accelerated_operation": "affine", "backend_requested": "cpu",
                               "backend_selected": "cpu"}
    with pytest.raises(ValueError, match="^candidate_count must be positive$"):
        vantrel.geo_causal_design_summary(panel_rows(), WEIGHTS, "2024-03", 3, 0, 2)
    with pytest.raises(ValueError, match="^design requires pre-period rows before intervention_time$"):
        vantrel.geo_causal_design_summary(panel_rows(), WEIGHTS, "2000-01", 3, 1, 0)


def great_circle_km(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dl = math.radians(b[1] - a[1])
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * 6371.0088 * math.asin(math.sqrt(h))


def test_spillover_diagnostics():
    text = vantrel.geo_causal_spillover_diagnostics(panel_rows(), WEIGHTS)
    doc = json.loads(text)
    assert list(doc) == ["adjacent_treated_control_pairs", "min_treated_control_distance",
                         "mean_treated_control_distance", "treated_weight_exposure", "control_weight_exposure",
                         "warnings"]
    assert text.startswith('{\n  "adjacent_treated_control_pairs": [\n    [\n      "A",')
    assert doc["adjacent_treated_control_pairs"] == [["A", "B", 1.0]]
    expected = great_circle_km(PLACES["A"], PLACES["B"])
    assert doc["min_treated_control_distance"] == pytest.approx(expected, rel=1e-4)
    assert doc["mean_treated_control_distance"] == pytest.approx(expected, rel=1e-4)
    assert doc["treated_weight_exposure"] == 1.0 and doc["control_weight_exposure"] == 0.5
    assert doc["warnings"] == [SPILLOVER_WARNING]

    far = [r for r in panel_rows() if r[0] in ("A", "D")]
    quiet = json.loads(vantrel.geo_causal_spillover_diagnostics(far, [], backend="cpu"))
    assert quiet["adjacent_treated_control_pairs"] == [] and quiet["warnings"] == []
    assert quiet["min_treated_control_distance"] is None and quiet["mean_treated_control_distance"] is None


def test_representation_report():
    rng = np.random.default_rng(3)
    features = rng.normal(size=(12, 2)).tolist()
    outcomes = [2 * f[0] - f[1] + (1.0 if i < 6 else -1.0) for i, f in enumerate(features)]
    regions = ["north"] * 6 + ["south"] * 6
    text = vantrel.geo_causal_representation_report_value(features, outcomes, regions, "south")
    doc = json.loads(text)
    assert text == json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    assert doc["heldout_region"] == "south"
    assert doc["improvement"] == pytest.approx(doc["raw_rmse"] - doc["invariant_rmse"])
    for args, message in [
        ((features, outcomes[:-1], regions, "south"), "features, outcomes, and regions must have matching row counts"),
        ((features, outcomes, regions, "east"), "heldout_region must have both held-out and training rows"),
        (([], [], [], "south"), "features must be a non-empty matrix"),
        (([[1.0, 2.0], [1.0]], [1.0, 2.0], ["a", "b"], "a"), "feature rows must be finite with fixed width"),
    ]:
        with pytest.raises(ValueError) as info:
            vantrel.geo_causal_representation_report_value(*args)
        assert str(info.value) == message


def replace_row(index, **fields):
    rows = panel_rows()
    names = ["unit_id", "time", "outcome", "treated", "covariates", "latitude", "longitude", "label"]
    row = dict(zip(names, rows[index]))
    row.update(fields)
    rows[index] = tuple(row[n] for n in names)
    return rows


@pytest.mark.parametrize(
    "rows, weights, message",
    [
        ([], WEIGHTS, "GeoCausalPanel requires at least one row"),
        (replace_row(2, unit_id=""), WEIGHTS, "row 2 has an empty unit_id"),
        (replace_row(0, time=""), WEIGHTS, "row 0 has an empty time"),
        (replace_row(5, outcome=float("nan")), WEIGHTS, "row 5 outcome must be finite"),
        (replace_row(1, longitude=None), WEIGHTS, "row 1 must provide both latitude and longitude or neither"),
        (panel_rows(), [("A", "Z", 1.0)], "spatial weight references unknown units A -> Z"),
        (panel_rows(), [("A", "B", -1.0)], "spatial weights must be finite and non-negative"),
    ],
)
def test_panel_refusals(rows, weights, message):
    for call in (lambda: vantrel.geo_causal_synthetic_did_summary(rows, weights, "2024-03", 1, 0, "nope"),
                 lambda: vantrel.geo_causal_design_summary(rows, weights, "2024-03", 1, 1, 0),
                 lambda: vantrel.geo_causal_spatial_placebos(rows, weights, "2024-03", 1, 1),
                 lambda: vantrel.geo_causal_spillover_diagnostics(rows, weights)):
        # Panel errors come before the backend is looked at.
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


def test_backend_refusal_and_argument_errors():
    with pytest.raises(ValueError, match="^unknown compute backend"):
        vantrel.geo_causal_synthetic_did_summary(panel_rows(), WEIGHTS, "2024-03", 1, 0, backend="nope")
    a, t, y = panel_rows()[0][:3]
    cases = [
        ([["A", "t", 1.0, True, {}, None, None, None]], TypeError, "argument 'rows': "),
        ([(a, t, y, True, {}, None, None)], ValueError, "expected tuple of length 8, but got tuple of length 7"),
        ("rows", TypeError, "argument 'rows': Can't extract `str` to `Vec`"),
        ([(a, t, y, 1, {}, None, None, None)], TypeError, "argument 'rows': "),
        ([(a, t, y, True, {"a": "b"}, None, None, None)], TypeError, "argument 'rows': "),
        ([(a, t, y, True, [("a", 1.0)], None, None, None)], TypeError, "argument 'rows': "),
        ([(a, t, "1", True, {}, None, None, None)], TypeError, "argument 'rows': "),
    ]
    for rows, error, text in cases:
        with pytest.raises(error) as info:
            vantrel.geo_causal_spillover_diagnostics(rows, [])
        assert str(info.value).startswith(text)
    # A NumPy boolean is a flag too.
    assert json.loads(vantrel.geo_causal_spillover_diagnostics([(a, t, y, np.bool_(True), {}, None, None, "x")], []))
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        vantrel.geo_causal_spillover_diagnostics(panel_rows(), [("A", "B")])
    with pytest.raises(OverflowError):
        vantrel.geo_causal_spatial_placebos(panel_rows(), WEIGHTS, "2024-03", -1, 1)


def test_keyboard_interrupt_stops_a_long_placebo_run():
    # Ten million placebos on 400 units take minutes; Ctrl-C ends the run between placebo batches.
    rows = [(f"u{u:03d}", f"t{t:02d}", float((u * 7 + t * 3) % 11), u < 20, {}, None, None, None)
            for u in range(400) for t in range(25)]
    timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            vantrel.geo_causal_spatial_placebos(rows, [], "t10", 1, 10**7)
    finally:
        timer.cancel()
    assert time.monotonic() - started < 30.0


def test_placebo_draws_vary_with_their_seed():
    # Two treated units among eight: 15 pairs of the six controls can pose as the treated ones.
    rows = [(f"u{u}", f"t{t}", 10.0 + u + 0.5 * t + 0.3 * ((u * 7 + t * 3) % 5), u < 2, {}, None, None, None)
            for u in range(8) for t in range(8)]
    draws = {seed: vantrel.geo_causal_spatial_placebos(rows, [], "t4", seed, 200) for seed in (1, 2, 99)}
    for seed, effects in draws.items():
        assert len(set(effects)) >= 12, seed
    assert draws[1] != draws[2] and draws[2] != draws[99] and draws[1] != draws[99]
    # Placebo i of seed s draws what placebo 0 of seed s + i draws.
    assert draws[1][1] == draws[2][0]


def haversine_km(a, b):
    """The great-circle distance in double precision, radians taken per coordinate."""
    p1, p2, l1, l2 = math.radians(a[0]), math.radians(b[0]), math.radians(a[1]), math.radians(b[1])
    h = math.sin((p2 - p1) * 0.5) ** 2 + (math.cos(p1) * math.cos(p2)) * math.sin((l2 - l1) * 0.5) ** 2
    return 12742.0176 * math.asin(min(1.0, math.sqrt(h)))


@pytest.mark.parametrize("a, b", [
    ((52.0, 13.0), (52.0 + 0.073 / 111.195, 13.0)),  # 73 m
    ((10.0, 20.0), (10.01, 20.0)),
    ((-33.9, 151.2), (-33.9, 151.21)),
    ((51.5, -0.12), (51.6, -0.12)),
    ((45.0, 10.0), (-45.0, -169.95)),
    ((-12.5, 77.25), (12.5, -102.7)),
])
def test_spillover_distances_are_double_precision_great_circles(a, b):
    rows = [("t", "1", 1.0, True, {}, a[0], a[1], None), ("c", "1", 1.0, False, {}, b[0], b[1], None)]
    doc = json.loads(vantrel.geo_causal_spillover_diagnostics(rows, [], backend="cpu"))
    assert doc["min_treated_control_distance"] == pytest.approx(haversine_km(a, b), abs=1e-9, rel=0)
    assert doc["mean_treated_control_distance"] == doc["min_treated_control_distance"]
