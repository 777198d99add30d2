"""Conformal residual quantiles (split, weighted, per group, rolling origin, nearest neighbours) and the
benchmark calibration report, checked against the order statistics computed here."""
import json
import math

import numpy as np
import pytest

import vantrel

F = vantrel
RNG = np.random.default_rng(7)
N = 30
ACTUAL = RNG.normal(size=N)
PREDICTION = ACTUAL + RNG.normal(scale=0.8, size=N)
LAYOUT = (1, 1, 2, 2)  # train [0, 1), calibration [1, 2), test from 2: only the order is checked


def rule(actual, prediction, alpha):
    residuals = np.sort(np.abs(np.asarray(actual) - np.asarray(prediction)))
    n = len(residuals)
    k = min(max(math.ceil((1.0 - alpha) * (n + 1)), 1), n)
    return float(residuals[k - 1])


def weighted_rule(actual, prediction, weights, alpha):
    residuals = np.abs(np.asarray(actual) - np.asarray(prediction))
    order = np.argsort(residuals, kind="stable")
    target = (1.0 - alpha) * float(np.sum(weights))
    running = 0.0
    for i in order:
        running += weights[i]
        if running >= target:
            return float(residuals[i])
    raise AssertionError("unreachable")


def invalid(message):
    return "invalid input: " + message


# ---- values ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("alpha", [0.05, 0.1, 0.3, 0.9, 0.99])
def test_split_quantile_is_the_order_statistic(alpha):
    got = F.prob_split_conformal_residual_quantile_value(ACTUAL, PREDICTION, alpha, *LAYOUT)
    assert got == rule(ACTUAL, PREDICTION, alpha)


def test_split_quantile_small_cases():
    # n = 3, alpha 0.5: k = ceil(0.5 * 4) = 2; alpha 0.01: k = ceil(3.96) = 4, clamped to 3.
    assert F.prob_split_conformal_residual_quantile_value([0.0, 0.0, 0.0], [3.0, -1.0, 2.0], 0.5, 1, 1, 2, 2) == 2.0
    assert F.prob_split_conformal_residual_quantile_value([0.0, 0.0, 0.0], [3.0, -1.0, 2.0], 0.01, 1, 1, 2, 2) == 3.0
    assert F.prob_split_conformal_residual_quantile_value([0.0], [-4.0], 0.99, 1, 1, 2, 2) == 4.0


@pytest.mark.parametrize("alpha", [0.1, 0.25, 0.5])
def test_weighted_quantile(alpha):
    weights = RNG.uniform(0.1, 3.0, size=N)
    got = F.prob_weighted_conformal_residual_quantile_value(ACTUAL, PREDICTION, weights, alpha, *LAYOUT)
    assert got == weighted_rule(ACTUAL, PREDICTION, weights, alpha)
    equal = F.prob_weighted_conformal_residual_quantile_value(ACTUAL, PREDICTION, [1.0] * N, alpha, *LAYOUT)
    assert equal == weighted_rule(ACTUAL, PREDICTION, [1.0] * N, alpha)


def test_group_quantiles():
    groups = [["b", "a", "c"][i % 3] for i in range(N)]
    text = F.prob_group_conformal_residual_quantiles_value(ACTUAL, PREDICTION, groups, 0.2, *LAYOUT)
    assert " " not in text
    doc = json.loads(text)
    assert list(doc) == ["a", "b", "c"]
    for label in doc:
        rows = [i for i in range(N) if groups[i] == label]
        assert doc[label] == rule(ACTUAL[rows], PREDICTION[rows], 0.2)
    assert list(json.loads(F.prob_group_conformal_residual_quantiles_value(
        [1.0, 2.0, 3.0], [0.0, 0.0, 0.0], ["b", "a", "b"], 0.5, 1, 1, 2, 2))) == ["a", "b"]


def test_group_labels_in_byte_order():
    labels = ["é", "Z", "a", "Ä"]
    doc = json.loads(F.prob_group_conformal_residual_quantiles_value([0.0] * 4, [1.0, 2.0, 3.0, 4.0], labels, 0.5,
                                                                     1, 1, 2, 2))
    assert list(doc) == sorted(labels, key=lambda s: s.encode())
    assert doc == {"é": 1.0, "Z": 2.0, "a": 3.0, "Ä": 4.0}


def test_rolling_origin_quantiles():
    cutoffs = [N, 5, 12, 2]
    got = F.prob_rolling_origin_conformal_residual_quantiles_value(ACTUAL, PREDICTION, cutoffs, 0.2)
    assert got == [rule(ACTUAL[:c], PREDICTION[:c], 0.2) for c in cutoffs]


@pytest.mark.parametrize("neighbors", [1, 4, 10, 100])
def test_nearest_quantiles(neighbors):
    cx, cy = RNG.uniform(size=N), RNG.uniform(size=N)
    qx, qy = RNG.uniform(size=7), RNG.uniform(size=7)
    got = F.prob_nearest_conformal_residual_quantiles_value(ACTUAL, PREDICTION, cx, cy, qx, qy, neighbors, 0.2,
                                                            *LAYOUT)
    assert len(got) == 7
    for j in range(7):
        d2 = (cx - qx[j]) ** 2 + (cy - qy[j]) ** 2
        nearest = np.argsort(d2, kind="stable")[:neighbors]
        assert got[j] == rule(ACTUAL[nearest], PREDICTION[nearest], 0.2)
    cpu = F.prob_nearest_conformal_residual_quantiles_value(ACTUAL, PREDICTION, cx, cy, qx, qy, neighbors, 0.2,
                                                            *LAYOUT, backend="cpu")
    assert cpu == got


def test_nearest_ties_go_to_the_lower_row():
    # Rows 0 and 1 sit at the same distance from the query; the lower row index is the neighbour.
    got = F.prob_nearest_conformal_residual_quantiles_value([0.0, 0.0], [5.0, 1.0], [-1.0, 1.0], [0.0, 0.0],
                                                            [0.0], [0.0], 1, 0.5, 1, 1, 2, 2)
    assert got == [5.0]


def test_calibration_report():
    actual = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    lower = [0.0, 2.5, 2.0, 4.0, 0.0, 7.0]
    upper = [2.0, 3.0, 4.0, 4.0, 1.0, 9.0]
    horizons = [10, 2, 10, 2, 1, 2]
    blocks = ["north", "south", "north", "east", "south", "east"]
    text = F.prob_benchmark_calibration_report_fields_value(actual, lower, upper, horizons, blocks)
    assert " " not in text
    assert text.startswith('{"coverage_by_horizon":{"1":')  # numeric order: 10 after 2
    doc = json.loads(text)
    assert list(doc) == ["coverage_by_horizon", "coverage_by_spatial_block", "width_by_horizon",
                         "residual_morans_i_after_calibration"]
    assert list(doc["coverage_by_horizon"]) == ["1", "2", "10"]
    inside = [lo <= a <= hi for a, lo, hi in zip(actual, lower, upper)]
    for h in (1, 2, 10):
        rows = [i for i in range(6) if horizons[i] == h]
        assert doc["coverage_by_horizon"][str(h)] == pytest.approx(sum(inside[i] for i in rows) / len(rows))
        assert doc["width_by_horizon"][str(h)] == pytest.approx(sum(upper[i] - lower[i] for i in rows) / len(rows))
    assert list(doc["coverage_by_spatial_block"]) == ["east", "north", "south"]
    for block in ("east", "north", "south"):
        rows = [i for i in range(6) if blocks[i] == block]
        assert doc["coverage_by_spatial_block"][block] == pytest.approx(sum(inside[i] for i in rows) / len(rows))
    assert doc["residual_morans_i_after_calibration"] is None
    with_moran = json.loads(F.prob_benchmark_calibration_report_fields_value(actual, lower, upper, horizons, blocks,
                                                                             -0.125))
    assert with_moran["residual_morans_i_after_calibration"] == -0.125


def test_signatures():
    layout = "train_end_exclusive, calibration_start, calibration_end_exclusive, test_start"
    assert F.prob_split_conformal_residual_quantile_value.__text_signature__ == f"(actual, prediction, alpha, {layout})"
    assert F.prob_weighted_conformal_residual_quantile_value.__text_signature__ == (
        f"(actual, prediction, weights, alpha, {layout})")
    assert F.prob_group_conformal_residual_quantiles_value.__text_signature__ == (
        f"(actual, prediction, groups, alpha, {layout})")
    assert F.prob_rolling_origin_conformal_residual_quantiles_value.__text_signature__ == (
        "(actual, prediction, cutoffs, alpha)")
    assert F.prob_nearest_conformal_residual_quantiles_value.__text_signature__ == (
        "(actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count, alpha, "
        f"{layout}, backend=None)")
    assert F.prob_benchmark_calibration_report_fields_value.__text_signature__ == (
        "(actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration=None)")


# ---- refusals ---------------------------------------------------------------------------------------

A = [1.0, 2.0, 3.0]
P = [1.5, 1.0, 3.5]
UNKNOWN = "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, 0, 0, 1, 1), "training split must contain at least one row"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, 2, 1, 3, 3), "training rows must end before calibration rows start"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, 1, 2, 2, 3), "calibration split must contain at least one row"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, 1, 1, 3, 2), "calibration rows must end before test rows start"),
        # The layout is checked before alpha and is never compared with the data length.
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.0, 0, 0, 1, 1), "training split must contain at least one row"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.0, 1, 100, 200, 300), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 1.0, 1, 1, 2, 2), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, math.nan, 1, 1, 2, 2), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P[:2], 0.1, 1, 1, 2, 2), "actual and prediction must have the same length"),
        (lambda: F.prob_split_conformal_residual_quantile_value([], [], 0.1, 1, 1, 2, 2), "actual and prediction must contain at least one value"),
        (lambda: F.prob_weighted_conformal_residual_quantile_value(A, P, [1.0, 0.0, 1.0], 0.1, 1, 1, 2, 2), "weights must be positive"),
        (lambda: F.prob_weighted_conformal_residual_quantile_value(A, P, [1.0], 0.1, 1, 1, 2, 2), "actual and weights must have the same length"),
        (lambda: F.prob_weighted_conformal_residual_quantile_value(A, P, [1.0] * 3, 0.1, 1, 0, 2, 2), "training rows must end before calibration rows start"),
        (lambda: F.prob_group_conformal_residual_quantiles_value(A, P, ["a", "b"], 0.1, 1, 1, 2, 2), "groups length must match actual length"),
        (lambda: F.prob_group_conformal_residual_quantiles_value(A, P, ["a"] * 3, 1.5, 1, 1, 2, 2), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [], 0.1), "cutoffs must contain at least one cutoff"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [2, 0], 0.1), "each cutoff must be inside the calibration history"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [4], 0.1), "each cutoff must be inside the calibration history"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [1], 0.1), "calibration split must contain at least one row"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [], 0.0), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A, A, [0.0], [0.0], 0, 0.1, 1, 1, 2, 2), "neighbor_count must be positive"),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A, A, [0.0], [0.0], 0, 0.1, 0, 1, 2, 2, "gpu"), UNKNOWN),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A, A[:2], [0.0], [0.0], 1, 0.1, 1, 1, 2, 2),
         "calibration_x and calibration_y must have the same length"),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A[:2], A[:2], [0.0], [0.0], 1, 0.1, 1, 1, 2, 2),
         "calibration_x and actual must have the same length"),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A, A, [0.0], [], 1, 0.1, 1, 1, 2, 2),
         "query_x and query_y must have the same length"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A, A, [1, 1], ["a"] * 3), "horizons length must match actual length"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A, A, [1] * 3, ["a"]), "spatial_blocks length must match actual length"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A, A, [1] * 3, ["a"] * 3, math.nan),
         "residual_morans_i_after_calibration must be finite when provided"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, [0.0, 3.0, 0.0], [1.0, 2.0, 4.0], [1] * 3, ["a"] * 3),
         "lower bounds must be less than or equal to upper bounds"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A[:2], A, [1] * 3, ["a"] * 3), "actual and lower must have the same length"),
    ],
)
def test_validation_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == invalid(message)


@pytest.mark.parametrize(
    "call, error, name",
    [
        (lambda: F.prob_group_conformal_residual_quantiles_value(A, P, [1, 2, 3], 0.1, 1, 1, 2, 2), TypeError, "groups"),
        (lambda: F.prob_group_conformal_residual_quantiles_value(A, P, "abc", 0.1, 1, 1, 2, 2), TypeError, "groups"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [2.0], 0.1), TypeError, "cutoffs"),
        (lambda: F.prob_rolling_origin_conformal_residual_quantiles_value(A, P, [-2], 0.1), OverflowError, None),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, -1, 1, 2, 2), OverflowError, None),
        (lambda: F.prob_split_conformal_residual_quantile_value(A, P, 0.1, 1.0, 1, 2, 2), TypeError, "train_end_exclusive"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A, A, [1.5] * 3, ["a"] * 3), TypeError, "horizons"),
        (lambda: F.prob_benchmark_calibration_report_fields_value(A, A, A, [1] * 3, [1] * 3), TypeError, "spatial_blocks"),
        (lambda: F.prob_nearest_conformal_residual_quantiles_value(A, P, A, A, [0.0], [0.0], 1, 0.1, 1, 1, 2, 2, 5),
         TypeError, "backend"),
    ],
)
def test_argument_errors(call, error, name):
    with pytest.raises(error) as info:
        call()
    if name is not None:
        assert f"'{name}'" in str(info.value)
