"""The conditional-flow head (fit, the text handed back, prediction from that text) and the diffusion
scenarios: the fitted weights, quantiles, likelihoods and ensemble summaries checked against NumPy,
argument conversion and the refusals in their order."""
import json

import numpy as np
import pytest

from vantrel import prob_conditional_flow_fit_value as flow_fit
from vantrel import prob_conditional_flow_predict_value as flow_predict
from vantrel import prob_diffusion_scenario_generate_value as scenarios

RNG = np.random.default_rng(3)
HIDDEN = RNG.normal(size=(12, 3))
RESIDUALS = HIDDEN @ np.array([0.5, -1.0, 0.25]) + 0.3 + RNG.normal(scale=0.2, size=12)
LEVELS = [0.1, 0.5, 0.9]


def ridge(x, y):
    """Least squares on [1, x] with 1e-6 on the diagonal of every feature."""
    design = np.hstack([np.ones((len(x), 1)), x])
    penalty = np.diag([0.0] + [1e-6] * x.shape[1])
    return np.linalg.solve(design.T @ design + penalty, design.T @ y)


def linear(x, w):
    return w[0] + x @ w[1:]


def test_fit_matches_ridge_regressions():
    text = flow_fit(HIDDEN, RESIDUALS.tolist(), LEVELS, 40, backend="cpu")
    head = json.loads(text)
    assert list(head) == ["quantiles", "sample_count", "location_weights", "scale_weights", "residual_scale",
                          "metadata", "backend"]
    assert head["quantiles"] == LEVELS and head["sample_count"] == 40
    location_w = ridge(HIDDEN, RESIDUALS)
    assert head["location_weights"] == pytest.approx(location_w, rel=1e-8, abs=1e-10)
    scale_targets = np.log1p(np.abs(RESIDUALS - linear(HIDDEN, location_w)))
    assert head["scale_weights"] == pytest.approx(ridge(HIDDEN, scale_targets), rel=1e-6, abs=1e-8)
    assert head["residual_scale"] == pytest.approx(np.sqrt(np.mean(RESIDUALS ** 2)), rel=1e-12)
    assert head["metadata"] == {"architecture": "conditional_residual_sampler", "backend_requested": "cpu",
                                "backend_selected": "cpu", "invertible_flow": "false",
                                "quantiles": "[0.1,0.5,0.9]", "sample_count": "40"}
    assert list(head["metadata"]) == sorted(head["metadata"])
    assert list(head["backend"]) == ["requested", "selected", "available"]
    # Lists of lists, tuples and arrays are the same rows; None is the automatic backend.
    assert flow_fit(HIDDEN.tolist(), tuple(RESIDUALS), np.array(LEVELS), 40, "cpu") == text
    automatic = json.loads(flow_fit(HIDDEN, RESIDUALS, LEVELS, 40))
    assert automatic["metadata"]["backend_requested"] == "auto"
    assert json.loads(flow_fit(HIDDEN, RESIDUALS, LEVELS, 40, None)) == automatic


def test_predict_from_the_fitted_text():
    text = flow_fit(HIDDEN, RESIDUALS, LEVELS, 25, "cpu")
    head = json.loads(text)
    new = RNG.normal(size=(4, 3))
    actual = [0.1, -0.4, 1.2, 0.0]
    out = json.loads(flow_predict(text, new, actual))
    assert list(out) == ["samples", "log_likelihood", "marginal_quantiles", "joint_scenario_paths",
                         "tail_risk_metrics", "metrics"]
    location = linear(new, np.array(head["location_weights"]))
    scale = np.maximum(np.exp(linear(new, np.array(head["scale_weights"]))), 1e-6) * head["residual_scale"]
    quantiles = np.array(out["marginal_quantiles"])
    assert quantiles.shape == (4, 3)
    assert quantiles[:, 1] == pytest.approx(location, rel=1e-9, abs=1e-12)  # the median level sits on the location
    assert np.all(np.diff(quantiles, axis=1) > 0)
    assert (quantiles[:, 2] - quantiles[:, 1]) == pytest.approx(quantiles[:, 1] - quantiles[:, 0], rel=1e-9)
    normal = -0.5 * (np.log(2 * np.pi * scale ** 2) + (np.array(actual) - location) ** 2 / scale ** 2)
    assert out["log_likelihood"] == pytest.approx(normal, rel=1e-9)
    samples = np.array(out["samples"])
    assert samples.shape == (4, 25)
    assert np.array_equal(np.array(out["joint_scenario_paths"]), samples.T)
    assert np.all(np.abs(samples - location[:, None]) <= scale[:, None] + 1e-12)
    tail = out["tail_risk_metrics"]
    assert list(tail) == ["expected_shortfall_low", "p05_mean", "p95_mean"]
    assert tail["p05_mean"] == pytest.approx(quantiles[:, 0].mean(), rel=1e-12)
    assert tail["expected_shortfall_low"] == pytest.approx(samples.min(axis=1).mean(), rel=1e-12)
    assert list(out["metrics"]) == sorted(out["metrics"]) and "crps" in out["metrics"]
    assert out["metrics"]["interval_coverage"] == pytest.approx(
        np.mean((quantiles[:, 0] <= actual) & (np.array(actual) <= quantiles[:, 2])))
    # Without observed values: zero likelihoods and no metrics; None is the same as leaving it out.
    bare = flow_predict(text, new)
    assert bare == flow_predict(text, new.tolist(), None)
    assert json.loads(bare)["log_likelihood"] == [0.0] * 4 and json.loads(bare)["metrics"] == {}


FIT_ERRORS = [
    ((HIDDEN, RESIDUALS, LEVELS, 0), "sample_count must be positive"),
    ((HIDDEN, RESIDUALS, [0.5, 0.1], 10), "quantiles must be strictly increasing"),
    ((HIDDEN, RESIDUALS, [0.0, 0.5], 10), "alpha must be finite and in (0, 1)"),
    ((HIDDEN, RESIDUALS, [], 10), "quantiles must contain at least one value"),
    ((HIDDEN, [float("nan")] * 12, LEVELS, 10), "residuals must contain only finite values"),
    ((HIDDEN, RESIDUALS[:5], LEVELS, 10), "hidden and residuals must have the same row count"),
    (([], [], LEVELS, 10), "hidden and residuals must contain at least one row"),
    (([[1.0, 2.0], [1.0]], [1.0, 2.0], LEVELS, 10), "hidden must have a fixed positive width"),
    # The backend is resolved before the data are looked at.
    ((HIDDEN, RESIDUALS, LEVELS, 0, "quantum"), "unknown compute backend"),
]


@pytest.mark.parametrize("args, expected", FIT_ERRORS)
def test_fit_errors(args, expected):
    with pytest.raises(ValueError) as raised:
        flow_fit(*args)
    assert str(raised.value).startswith("invalid input: " + expected)


def test_predict_errors():
    text = flow_fit(HIDDEN, RESIDUALS, LEVELS, 5, "cpu")
    head = json.loads(text)
    without_scale = json.dumps({k: v for k, v in head.items() if k != "residual_scale"})
    without_backend = json.dumps({k: v for k, v in head.items() if k != "backend"})
    assert json.loads(flow_predict(without_backend, HIDDEN)) == json.loads(flow_predict(text, HIDDEN))
    cases = [
        # Damaged heads are refused, never used.
        ((json.dumps(dict(head, quantiles=[])), HIDDEN), "invalid input: quantile index is out of bounds"),
        ((json.dumps(dict(head, location_weights=[])), HIDDEN), "invalid input: linear weights must be non-empty"),
        ((json.dumps(dict(head, scale_weights=head["scale_weights"][:2])), HIDDEN),
         "invalid input: feature width must match fitted flow artifact"),
        ((json.dumps(dict(head, sample_count=10 ** 18)), HIDDEN),
         "invalid input: sample_count is too large for the number of hidden rows"),
        ((json.dumps(dict(head, sample_count=-1)), HIDDEN), "invalid input: invalid value: integer `-1`"),
        ((text + "x", HIDDEN), "invalid input: trailing characters"),
        (("not json", HIDDEN), "invalid input: expected ident at line 1 column 2"),
        ((without_scale, HIDDEN), "invalid input: missing field `residual_scale`"),
        ((text, []), "invalid input: hidden must contain at least one row"),
        ((text, [[1.0, 2.0]]), "invalid input: feature width must match fitted flow artifact"),
        ((text, HIDDEN, [1.0]), "invalid input: actual and hidden must have the same length"),
        ((text, HIDDEN[:1], [float("inf")]), "invalid input: actual must contain only finite values"),
    ]
    for args, expected in cases:
        with pytest.raises(ValueError) as raised:
            flow_predict(*args)
        assert str(raised.value).startswith(expected), args


FORECAST = [[10.0, 20.0, 30.0, 5.0], [11.0, 19.0, 31.0, 6.0], [12.0, 18.0, 29.0, 4.0]]
EDGES = [(0, 1, 0.5), (1, 2, 0.25), (2, 0, 1.0), (3, 1, -0.5)]


def spatial_correlation(mean, edges):
    num = den = 0.0
    for row in mean:
        z = row - row.mean()
        ss = float(z @ z)
        if ss <= 1e-12:
            continue
        for source, target, weight in edges:
            num += z[target] * z[source] * weight
            den += abs(weight) * ss
    return 0.0 if den <= 1e-12 else max(-1.0, min(1.0, num / den))


def test_scenarios_and_their_summaries():
    text = scenarios(np.array(FORECAST), EDGES, 6, 2, 0.8)
    out = json.loads(text)
    assert list(out) == ["scenarios", "scenario_mean", "scenario_variance", "spatial_correlation",
                         "point_forecast_comparison", "metadata"]
    ensemble = np.array(out["scenarios"])
    assert ensemble.shape == (6, 3, 4)
    mean = ensemble.mean(axis=0)
    assert np.allclose(out["scenario_mean"], mean, rtol=1e-12, atol=1e-12)
    assert np.allclose(out["scenario_variance"], ensemble.var(axis=0), rtol=1e-9, atol=1e-12)
    assert out["spatial_correlation"] == pytest.approx(spatial_correlation(np.array(out["scenario_mean"]), EDGES),
                                                       rel=1e-9, abs=1e-12)
    comparison = out["point_forecast_comparison"]
    assert comparison == pytest.approx({"mean_absolute_delta": float(np.abs(mean - np.array(FORECAST)).mean()),
                                        "mean_variance": float(ensemble.var(axis=0).mean())}, rel=1e-9)
    assert comparison["mean_variance"] > 0
    metadata = out["metadata"]
    assert list(metadata) == sorted(metadata)
    assert {k: metadata[k] for k in ("architecture", "auto_geo_enabled", "backend_requested", "backend_selected",
                                     "capability_tier", "diffusion_steps", "primary_benchmark_evidence",
                                     "scenario_count", "scenario_mean_backend")} == {
        "architecture": "geo_temporal_diffusion_scenario", "auto_geo_enabled": "false", "backend_requested": "cpu",
        "backend_selected": "cpu", "capability_tier": "experimental", "diffusion_steps": "2",
        "primary_benchmark_evidence": "false", "scenario_count": "6", "scenario_mean_backend": "cpu"}
    assert len(metadata) == 12
    # No seed: the same inputs give the same text; None is the CPU.
    assert scenarios(FORECAST, EDGES, 6, 2, 0.8, None) == text == scenarios(FORECAST, EDGES, 6, 2, 0.8, "cpu")


SCENARIO_ERRORS = [
    ((FORECAST, EDGES, 0, 0, 0.0), "scenario_count must be positive"),
    ((FORECAST, EDGES, 2, 0, 0.0), "diffusion_steps must be positive"),
    ((FORECAST, EDGES, 2, 1, 0.0), "shock_scale must be finite and positive"),
    ((FORECAST, EDGES, 2, 1, float("nan")), "shock_scale must be finite and positive"),
    (([], EDGES, 2, 1, 1.0), "point_forecast must contain at least one horizon row"),
    (([[]], EDGES, 2, 1, 1.0), "point_forecast must contain at least one node column"),
    (([[1.0, 2.0], [1.0]], [], 2, 1, 1.0), "point_forecast must have a fixed node width"),
    (([[1.0, float("inf")]], [], 2, 1, 1.0), "point_forecast must contain only finite values"),
    ((FORECAST, [(0, 4, 1.0)], 2, 1, 1.0), "edge source and target must reference point_forecast columns"),
    ((FORECAST, [(0, 1, float("nan"))], 2, 1, 1.0), "edge weights must be finite"),
    ((FORECAST, EDGES, 0, 1, 1.0, "quantum"), "unknown compute backend"),
]


@pytest.mark.parametrize("args, expected", SCENARIO_ERRORS)
def test_scenario_errors(args, expected):
    with pytest.raises(ValueError) as raised:
        scenarios(*args)
    assert str(raised.value).startswith("invalid input: " + expected)


CONVERSION_ERRORS = [
    # (function, arguments, exception, text)
    (flow_fit, ("x", RESIDUALS, LEVELS, 1), TypeError, "argument 'hidden': Can't extract `str` to `Vec`"),
    (flow_fit, (HIDDEN, RESIDUALS, LEVELS, 1.0), TypeError, "argument 'sample_count'"),
    (flow_fit, (HIDDEN, RESIDUALS, LEVELS, -1), OverflowError, ""),
    (flow_fit, (HIDDEN, RESIDUALS, LEVELS, 1, 3), TypeError, "argument 'backend'"),
    (flow_predict, (b"{}", HIDDEN), TypeError, "argument 'artifact_json'"),
    (flow_predict, ("{}", HIDDEN, "1.0"), TypeError, "argument 'actual': Can't extract `str` to `Vec`"),
    (scenarios, (FORECAST, [[0, 1, 1.0]], 1, 1, 1.0), TypeError, "argument 'edges'"),
    (scenarios, (FORECAST, [(0, 1)], 1, 1, 1.0), ValueError, "expected tuple of length 3, but got tuple of length 2"),
    (scenarios, (FORECAST, [(0, -1, 1.0)], 1, 1, 1.0), OverflowError, ""),
    (scenarios, (FORECAST, [(0, 1.0, 1.0)], 1, 1, 1.0), TypeError, "argument 'edges'"),
    (scenarios, (FORECAST, EDGES, -2, 1, 1.0), OverflowError, ""),
    (scenarios, (FORECAST, EDGES, 1, 1, "big"), TypeError, "argument 'shock_scale'"),
]


@pytest.mark.parametrize("call, args, exception, text", CONVERSION_ERRORS)
def test_argument_conversion(call, args, exception, text):
    with pytest.raises(exception) as raised:
        call(*args)
    assert str(raised.value).startswith(text)


def test_signatures():
    assert flow_fit.__text_signature__ == "(hidden, residuals, quantiles, sample_count, backend=None)"
    assert flow_predict.__text_signature__ == "(artifact_json, hidden, actual=None)"
    assert scenarios.__text_signature__ == ("(point_forecast, edges, scenario_count, diffusion_steps, shock_scale, "
                                            "backend=None)")
