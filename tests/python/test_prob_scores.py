"""Probabilistic scores: pinball loss, interval coverage and width, Brier score, CRPS from quantiles,
weighted interval score and the PIT histogram, each checked against its definition computed here."""
import json
import math

import numpy as np
import pytest

import vantrel

RNG = np.random.default_rng(20261213)
N = 40
ACTUAL = RNG.normal(size=N)
PREDICTION = ACTUAL + RNG.normal(scale=0.7, size=N)
WEIGHTS = RNG.uniform(0.0, 2.0, size=N)
LOWER = PREDICTION - RNG.uniform(0.2, 1.5, size=N)
UPPER = PREDICTION + RNG.uniform(0.2, 1.5, size=N)
TARGETS = (RNG.uniform(size=N) < 0.4).astype(float)
PROBABILITIES = RNG.uniform(size=N)
LEVELS = np.array([0.1, 0.25, 0.5, 0.75, 0.9])
QUANTILE_ROWS = np.sort(PREDICTION[:, None] + RNG.normal(scale=0.8, size=(N, len(LEVELS))), axis=1)


def mean(values, weights=None):
    if weights is None:
        return float(np.mean(values))
    return float(np.sum(values * weights) / np.sum(weights))


def pinball(actual, prediction, q):
    e = actual - prediction
    return np.maximum(q * e, (q - 1.0) * e)


def interval_score(actual, lower, upper, alpha):
    return ((upper - lower) + 2.0 / alpha * (lower - actual) * (actual < lower)
            + 2.0 / alpha * (actual - upper) * (actual > upper))


def invalid(message):
    return "invalid input: " + message


# ---- values ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("q", [0.1, 0.5, 0.9])
@pytest.mark.parametrize("weighted", [False, True])
def test_pinball_loss(q, weighted):
    w = WEIGHTS if weighted else None
    got = vantrel.prob_pinball_loss_value(ACTUAL.tolist(), PREDICTION.tolist(), q,
                                          sample_weight=None if w is None else w.tolist())
    assert got == pytest.approx(mean(pinball(ACTUAL, PREDICTION, q), w), rel=1e-12)


@pytest.mark.parametrize("weighted", [False, True])
def test_interval_coverage_and_width(weighted):
    w = WEIGHTS if weighted else None
    inside = ((LOWER <= ACTUAL) & (ACTUAL <= UPPER)).astype(float)
    assert 0.0 < inside.mean() < 1.0
    coverage = vantrel.prob_interval_coverage_value(ACTUAL, LOWER, UPPER, None, w)
    assert coverage == pytest.approx(mean(inside, w), rel=1e-12)
    width = vantrel.prob_mean_interval_width_value(LOWER, UPPER, sample_weight=w)
    assert width == pytest.approx(mean(UPPER - LOWER, w), rel=1e-12)


def test_interval_coverage_counts_the_bounds_as_inside():
    assert vantrel.prob_interval_coverage_value([1.0, 2.0, 3.0], [1.0, 0.0, 3.5], [1.0, 2.0, 4.0]) == pytest.approx(2 / 3)


@pytest.mark.parametrize("weighted", [False, True])
def test_brier_score(weighted):
    w = WEIGHTS if weighted else None
    got = vantrel.prob_brier_score_value(TARGETS, PROBABILITIES, sample_weight=w)
    assert got == pytest.approx(mean((PROBABILITIES - TARGETS) ** 2, w), rel=1e-12)


def test_crps_from_quantiles():
    expected = 2.0 * np.mean([pinball(ACTUAL, QUANTILE_ROWS[:, j], q) for j, q in enumerate(LEVELS)])
    assert vantrel.prob_crps_approximation_value(ACTUAL, LEVELS, QUANTILE_ROWS) == pytest.approx(expected, rel=1e-12)
    assert vantrel.prob_crps_approximation_value(list(ACTUAL), list(LEVELS),
                                                 QUANTILE_ROWS.tolist()) == pytest.approx(expected, rel=1e-12)


def test_weighted_interval_score():
    median = PREDICTION
    alphas = [0.2, 0.5]
    bounds = [(median - 1.3, median + 1.3), (median - 0.6, median + 0.6)]
    terms = 0.5 * np.abs(ACTUAL - median)
    weight_sum = 0.5
    for alpha, (lo, hi) in zip(alphas, bounds):
        terms = terms + alpha / 2.0 * interval_score(ACTUAL, lo, hi, alpha)
        weight_sum += alpha / 2.0
    expected = float(np.mean(terms / weight_sum))
    intervals = [(a, lo.tolist(), hi.tolist()) for a, (lo, hi) in zip(alphas, bounds)]
    assert vantrel.prob_weighted_interval_score_value(ACTUAL, median, intervals) == pytest.approx(expected, rel=1e-12)


def pit_counts(actual, levels, rows, bins):
    counts = [0] * bins
    for y, row in zip(actual, rows):
        reached = [q for q, v in zip(levels, row) if v <= y]
        level = reached[-1] if reached else 0.0
        counts[min(bins - 1, int(math.floor(level * bins)))] += 1
    return counts


@pytest.mark.parametrize("bins", [1, 4, 7, 10])
def test_pit_histogram(bins):
    text = vantrel.prob_pit_bins_value(ACTUAL, LEVELS, QUANTILE_ROWS, bins)
    assert text.startswith('{"edges":[') and ' ' not in text
    doc = json.loads(text)
    assert list(doc) == ["edges", "counts"]
    assert doc["edges"] == pytest.approx([i / bins for i in range(bins + 1)])
    assert doc["counts"] == pit_counts(ACTUAL, LEVELS, QUANTILE_ROWS, bins)
    assert sum(doc["counts"]) == N


def test_pit_edges_text():
    text = vantrel.prob_pit_bins_value([0.0, 5.0], [0.5], [[1.0], [1.0]], 4)
    assert text == '{"edges":[0.0,0.25,0.5,0.75,1.0],"counts":[1,0,1,0]}'


def test_backend_names_and_defaults():
    base = vantrel.prob_pinball_loss_value([1.0, 2.0], [1.5, 1.5], 0.5)
    assert base == 0.25
    assert vantrel.prob_pinball_loss_value([1.0, 2.0], [1.5, 1.5], 0.5, "CPU") == base
    assert vantrel.prob_pinball_loss_value([1.0, 2.0], [1.5, 1.5], 0.5, backend=None, sample_weight=None) == base
    with pytest.raises(ValueError) as info:
        vantrel.prob_brier_score_value([0.0], [0.5], backend="gpu")
    assert str(info.value) == invalid(
        "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu")


def test_signatures():
    assert vantrel.prob_pinball_loss_value.__text_signature__ == (
        "(actual, prediction, quantile, backend=None, sample_weight=None)")
    assert vantrel.prob_interval_coverage_value.__text_signature__ == (
        "(actual, lower, upper, backend=None, sample_weight=None)")
    assert vantrel.prob_mean_interval_width_value.__text_signature__ == "(lower, upper, backend=None, sample_weight=None)"
    assert vantrel.prob_brier_score_value.__text_signature__ == (
        "(targets, probabilities, backend=None, sample_weight=None)")
    assert vantrel.prob_crps_approximation_value.__text_signature__ == "(actual, quantiles, predictions, backend=None)"
    assert vantrel.prob_pit_bins_value.__text_signature__ == "(actual, quantiles, predictions, bins, backend=None)"
    assert vantrel.prob_weighted_interval_score_value.__text_signature__ == "(actual, median, intervals, backend=None)"


# ---- refusals ---------------------------------------------------------------------------------------

F = vantrel


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], 0.0), "quantile must be finite and strictly between zero and one"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], 1.0), "quantile must be finite and strictly between zero and one"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], -0.5), "quantile must be finite and strictly between zero and one"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], math.nan), "quantile must be finite and strictly between zero and one"),
        (lambda: F.prob_pinball_loss_value([], [], 0.5), "actual and prediction must contain at least one value"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0, 2.0], 0.5), "actual and prediction must have the same length"),
        (lambda: F.prob_pinball_loss_value([math.inf], [1.0], 0.5), "actual must contain only finite values"),
        (lambda: F.prob_pinball_loss_value([1.0], [math.nan], 0.5), "prediction must contain only finite values"),
        # The quantile before the backend, the backend before the weights.
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], 2.0, "gpu"), "quantile must be finite and strictly between zero and one"),
        (lambda: F.prob_pinball_loss_value([1.0, 2.0], [1.0, 2.0], 0.5, sample_weight=[0.0, 0.0]),
         "sample_weight must contain at least one positive value"),
        (lambda: F.prob_pinball_loss_value([1.0, 2.0], [1.0, 2.0], 0.5, sample_weight=[1.0, -1.0]),
         "sample_weight must be nonnegative"),
        (lambda: F.prob_pinball_loss_value([1.0, 2.0], [1.0, 2.0], 0.5, sample_weight=[1.0]),
         "actual and sample_weight must have the same length"),
        (lambda: F.prob_interval_coverage_value([1.0], [2.0], [0.0]), "lower bounds must be less than or equal to upper bounds"),
        (lambda: F.prob_interval_coverage_value([1.0], [0.0, 1.0], [2.0]), "actual and lower must have the same length"),
        (lambda: F.prob_interval_coverage_value([1.0], [0.0], [math.nan]), "upper must contain only finite values"),
        # Coverage checks the weights before the backend.
        (lambda: F.prob_interval_coverage_value([1.0], [0.0], [2.0], "gpu", [-1.0]), "sample_weight must be nonnegative"),
        (lambda: F.prob_mean_interval_width_value([], []), "actual and lower must contain at least one value"),
        (lambda: F.prob_mean_interval_width_value([3.0], [2.0]), "lower bounds must be less than or equal to upper bounds"),
        (lambda: F.prob_brier_score_value([0.0, 1.0, 2.0], [0.1, 0.2, 0.3]), "targets must contain only zero and one"),
        (lambda: F.prob_brier_score_value([0.0], [1.2]), "probabilities must be between zero and one"),
        (lambda: F.prob_brier_score_value([0.0], [0.2], sample_weight=[0.0]), "sample_weight must contain at least one positive value"),
        (lambda: F.prob_brier_score_value([1.0], [0.5, 0.5]), "targets and probabilities must have the same length"),
        (lambda: F.prob_crps_approximation_value([], [0.5], []), "actual must contain at least one value"),
        (lambda: F.prob_crps_approximation_value([1.0], [0.5], [[1.0], [2.0]]), "actual and predictions must have the same row count"),
        (lambda: F.prob_crps_approximation_value([1.0], [1.5], [[1.0]]), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_crps_approximation_value([1.0], [0.5], [[1.0, 2.0]]), "each prediction row must match quantiles length"),
        (lambda: F.prob_crps_approximation_value([1.0], [0.5], [[math.nan]]), "prediction row must contain only finite values"),
        (lambda: F.prob_crps_approximation_value([math.nan], [0.5], [[1.0]]), "actual must contain only finite values"),
        (lambda: F.prob_crps_approximation_value([1.0], [0.5], [[1.0]], "gpu"),
         "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], []), "intervals must contain at least one central interval"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0, 2.0], [(0.5, [0.0], [2.0])]), "actual and median must have the same length"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], [(0.0, [0.0], [2.0])]), "alpha must be finite and in (0, 1)"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [0.0, 1.0], [2.0])]), "actual and lower must have the same length"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [3.0], [2.0])]), "lower bounds must be less than or equal to upper bounds"),
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0]], 0), "bins must be positive"),
        # PIT: the quantile checks, then the bins, then the backend (the engine's order).
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0, 2.0]], 0, "gpu"), "each prediction row must match quantiles length"),
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0]], 0, "gpu"), "bins must be positive"),
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0]], 1, "gpu"),
         "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    ],
)
def test_validation_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == invalid(message)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: F.prob_pinball_loss_value("12", [1.0, 2.0], 0.5), TypeError, "Can't extract `str` to `Vec`"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight="1"), TypeError, "sample_weight"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], "0.5"), TypeError, "quantile"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0], 0.5, backend=3), TypeError, "backend"),
        (lambda: F.prob_brier_score_value([0.0], ["a"]), TypeError, "probabilities"),
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0]], -1), OverflowError, None),
        (lambda: F.prob_pit_bins_value([1.0], [0.5], [[1.0]], 2.0), TypeError, "bins"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], [[0.5, [0.0], [2.0]]]), TypeError, "intervals"),
        (lambda: F.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [0.0])]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        (lambda: F.prob_crps_approximation_value([1.0], [0.5], "x"), TypeError, "predictions"),
        (lambda: F.prob_pinball_loss_value([1.0], [1.0]), TypeError, "quantile"),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert text in str(info.value)
    if error is ValueError:
        assert str(info.value) == text
