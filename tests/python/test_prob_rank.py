"""Rank buckets, hit rates, rank-bucket calibration and calibrated bucket probabilities, checked against
their definitions computed here."""
import json
import math

import numpy as np
import pytest

import vantrel

from rank_reference import reference_buckets

F = vantrel


def invalid(message):
    return "invalid input: " + message


# ---- rank buckets ------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "values, bucket_count, expected",
    [
        ([3.0, 1.0, 2.0], 3, [2, 0, 1]),
        ([1.0, 2.0], 5, [0, 2]),
        ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0], 3, [0, 0, 0, 1, 1, 2, 2]),
        ([4.0, 4.0, 4.0, 4.0], 2, [0, 0, 1, 1]),
        ([0.0, -0.0], 2, [1, 0]),
        ([], 3, []),
    ],
)
def test_rank_buckets_examples(values, bucket_count, expected):
    assert F.rank_buckets_value(values, bucket_count) == expected


@pytest.mark.parametrize("bucket_count", [1, 3, 5, 10, 64])
def test_rank_buckets_random(bucket_count):
    rng = np.random.default_rng(bucket_count)
    values = list(np.round(rng.normal(size=53), 1))  # rounded: many ties
    assert F.rank_buckets_value(values, bucket_count) == reference_buckets(values, bucket_count)
    assert F.rank_buckets_value(np.array(values), bucket_count) == reference_buckets(values, bucket_count)


def test_rank_buckets_default_count():
    values = [float(v) for v in range(10)]
    assert F.rank_buckets_value(values) == reference_buckets(values, 5)
    with pytest.raises(TypeError, match="'bucket_count'"):
        F.rank_buckets_value(values, None)


# ---- hit rates ---------------------------------------------------------------------------------------

HIT_KEYS = ["asset_count", "directional_extreme_count", "directional_extreme_rate", "exact_bucket_rate",
            "within_one_bucket_rate"]


def reference_hit_rates(pairs, k):
    n = len(pairs)
    if n == 0:
        return dict.fromkeys(HIT_KEYS, 0.0)
    extremes = [(o, p) for o, p in pairs if p in (0, k - 1)]
    return {
        "asset_count": float(n),
        "directional_extreme_count": float(len(extremes)),
        "directional_extreme_rate": (sum(o == p for o, p in extremes) / len(extremes)) if extremes else 0.0,
        "exact_bucket_rate": sum(o == p for o, p in pairs) / n,
        "within_one_bucket_rate": sum(abs(o - p) <= 1 for o, p in pairs) / n,
    }


def test_hit_rates_example():
    got = F.rank_hit_rates_value([(0, 0), (4, 4), (2, 3)], 5)
    assert list(got) == HIT_KEYS
    assert all(type(v) is float for v in got.values())
    assert got == pytest.approx({"asset_count": 3.0, "directional_extreme_count": 2.0, "directional_extreme_rate": 1.0,
                                 "exact_bucket_rate": 2 / 3, "within_one_bucket_rate": 1.0})


@pytest.mark.parametrize("k", [1, 2, 5])
def test_hit_rates_random(k):
    rng = np.random.default_rng(k)
    pairs = [(int(a), int(b)) for a, b in rng.integers(0, k, size=(40, 2))]
    assert F.rank_hit_rates_value(pairs, k) == pytest.approx(reference_hit_rates(pairs, k))
    assert F.rank_hit_rates_value([], k) == dict.fromkeys(HIT_KEYS, 0.0)
    assert F.rank_hit_rates_value([(np.int64(0), np.uint8(0))]) == pytest.approx(reference_hit_rates([(0, 0)], 5))


# ---- calibration -------------------------------------------------------------------------------------

def reference_calibration(actual, predicted, k, support):
    counts = np.ones((k, k))
    for a, p in zip(actual, predicted):
        counts[p, a] += 1.0
    probabilities = counts / counts.sum(axis=1, keepdims=True)
    shrinkage = support / (20 * k + support) if support > 0 else 0.0
    return probabilities, shrinkage


def test_calibration_examples():
    text = F.rank_probability_calibration_value([], [], 2, 0)
    assert text == ('{"probabilities":[[0.5,0.5],[0.5,0.5]],"shrinkage":0.0,"metadata":{"method":'
                    '"dirichlet_confusion_with_uniform_shrinkage","bucket_count":2,"validation_support":0,'
                    '"dirichlet_prior":1.0,"shrinkage_to_confusion":0.0,"fallback":"uniform_when_no_validation_support"}}')
    doc = json.loads(F.rank_probability_calibration_value([1], [0], 2, 40))
    assert np.allclose(doc["probabilities"], [[1 / 3, 2 / 3], [0.5, 0.5]], rtol=1e-15, atol=0)
    assert doc["shrinkage"] == 0.5 and doc["metadata"]["shrinkage_to_confusion"] == 0.5
    assert doc["metadata"]["fallback"] == "none"


@pytest.mark.parametrize("k, support", [(3, 0), (3, 17), (5, 200)])
def test_calibration_random(k, support):
    rng = np.random.default_rng(k + support)
    actual = [int(v) for v in rng.integers(0, k, size=60)]
    predicted = [int(v) for v in rng.integers(0, k, size=60)]
    doc = json.loads(F.rank_probability_calibration_value(actual, predicted, k, support))
    probabilities, shrinkage = reference_calibration(actual, predicted, k, support)
    assert np.allclose(doc["probabilities"], probabilities, rtol=1e-15, atol=0)
    assert doc["shrinkage"] == pytest.approx(shrinkage, rel=1e-15)
    assert doc["metadata"]["bucket_count"] == k and doc["metadata"]["validation_support"] == support
    # The calibration feeds the calibrated probabilities of every predicted bucket.
    for bucket in range(k):
        got = F.calibrated_rank_bucket_probabilities_value(bucket, k, doc["probabilities"], doc["shrinkage"])
        expected = (1 - shrinkage) / k + shrinkage * probabilities[bucket]
        assert got == pytest.approx(list(expected), rel=1e-12)


def test_calibrated_probabilities_examples():
    rows = [[0.25, 0.75], [0.5, 0.5]]
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, rows, 0.5) == pytest.approx([0.375, 0.625])
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, rows, 0.0) == [0.5, 0.5]
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, rows, 1.0) == rows[0]
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, rows, -0.0) == [0.5, 0.5]
    # Only the selected row is checked beyond the row count.
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5], [7.0]], 0.5) == [0.5, 0.5]
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5 + 5e-10], [0.0]], 1.0) == [0.5, 0.5 + 5e-10]
    assert F.calibrated_rank_bucket_probabilities_value(0, 2, np.array(rows), 0.5) == pytest.approx([0.375, 0.625])


# ---- refusals ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: F.rank_buckets_value([], 0), "bucket_count must be positive"),
        (lambda: F.rank_buckets_value([1.0, math.nan], 2), "rank bucket values must be finite"),
        (lambda: F.rank_buckets_value([math.inf], 2), "rank bucket values must be finite"),
        (lambda: F.rank_hit_rates_value([], 0), "bucket_count must be positive"),
        (lambda: F.rank_hit_rates_value([(5, 0)], 5), "observed and predicted buckets must be inside bucket_count"),
        (lambda: F.rank_hit_rates_value([(0, 5)], 5), "observed and predicted buckets must be inside bucket_count"),
        (lambda: F.rank_probability_calibration_value([0], [], 0, 1), "bucket_count must be positive"),
        (lambda: F.rank_probability_calibration_value([0], [], 2, 1), "actual and predicted bucket lists must have the same length"),
        (lambda: F.rank_probability_calibration_value([0], [2], 2, 1), "actual and predicted buckets must be inside bucket_count"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 0, [], 0.5), "bucket_count must be positive"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(2, 2, [], 0.5), "predicted_bucket must be inside bucket_count"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [], 1.0000001), "shrinkage must be finite and between 0 and 1"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [], math.nan), "shrinkage must be finite and between 0 and 1"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5]], 0.5), "calibration probability rows must match bucket_count"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(1, 2, [[0.5, 0.5], [7.0]], 0.5), "calibration probability columns must match bucket_count"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [[1.5, -0.5], [0.5, 0.5]], 0.5), "calibration probabilities must be finite and non-negative"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.50001], [0.5, 0.5]], 0.5), "calibration probability rows must sum to 1"),
    ],
)
def test_validation_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == invalid(message)


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: F.rank_buckets_value("123", 2), TypeError, "'values'"),
        (lambda: F.rank_buckets_value([1.0], 2.0), TypeError, "'bucket_count'"),
        (lambda: F.rank_buckets_value([1.0], -1), OverflowError, None),
        (lambda: F.rank_hit_rates_value([[0, 0]], 5), TypeError, "'asset_rows'"),
        (lambda: F.rank_hit_rates_value([(0, 0, 1)], 5), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (lambda: F.rank_hit_rates_value([(0, -1)], 5), OverflowError, None),
        (lambda: F.rank_probability_calibration_value([0.0], [0], 2, 1), TypeError, "'actual_buckets'"),
        (lambda: F.rank_probability_calibration_value([0], [0], 2), TypeError, "validation_support"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, "ab", 0.5), TypeError, "'calibration_probabilities'"),
        (lambda: F.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5]], "x"), TypeError, "'shrinkage'"),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert text in str(info.value)
    if error is ValueError:
        assert str(info.value) == text


def test_signatures():
    assert F.rank_buckets_value.__text_signature__ == "(values, bucket_count=5)"
    assert F.rank_hit_rates_value.__text_signature__ == "(asset_rows, bucket_count=5)"
    assert F.rank_probability_calibration_value.__text_signature__ == (
        "(actual_buckets, predicted_buckets, bucket_count, validation_support)")
    assert F.calibrated_rank_bucket_probabilities_value.__text_signature__ == (
        "(predicted_bucket, bucket_count, calibration_probabilities, shrinkage)")
