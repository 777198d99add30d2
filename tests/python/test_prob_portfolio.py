"""Rank-scored assets, the long-short portfolio of the extreme predictions, portfolio summaries, the
rank-portfolio report and its decision loss, checked against the definitions computed here."""
import json
import math

import numpy as np
import pytest

import vantrel

from rank_reference import reference_buckets, total_order_key

F = vantrel
IDENTITY3 = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
ROWS3 = [("a", 0.1, 0.3), ("b", 0.2, 0.1), ("c", 0.3, 0.2)]
SUMMARY_KEYS = ["gross_exposure", "long_count", "long_return", "net_exposure", "net_return", "short_count",
                "short_return"]
ASSET_KEYS = ["actual_return", "observed_rank_bucket", "predicted_rank_bucket", "predicted_return",
              "rank_probabilities", "rps", "series_id"]
REPORT_KEYS = ["asset_count", "assets", "decision_return", "decisions", "mean_rps", "portfolio", "rank_hit_rates"]


def invalid(message):
    return "invalid input: " + message


def rps(probabilities, observed):
    k = len(probabilities)
    if k == 1:
        return 0.0
    cumulative = np.cumsum(probabilities)
    steps = np.array([1.0 if j >= observed else 0.0 for j in range(k)])
    return float(np.sum((cumulative[:-1] - steps[:-1]) ** 2) / (k - 1))


def reference_assets(rows, k, calibration, shrinkage):
    observed = reference_buckets([r[1] for r in rows], k)
    predicted = reference_buckets([r[2] for r in rows], k)
    out = []
    for row, o, p in zip(rows, observed, predicted):
        probabilities = (1 - shrinkage) / k + shrinkage * np.array(calibration[p])
        out.append({"actual_return": row[1], "observed_rank_bucket": o, "predicted_rank_bucket": p,
                    "predicted_return": row[2], "rank_probabilities": list(probabilities),
                    "rps": rps(probabilities, o), "series_id": row[0]})
    return out


def reference_decisions(rows):
    order = sorted(rows, key=lambda r: (total_order_key(r[2]), r[0].encode()))
    k = max(1, len(rows) // 5)
    shorts = [(r[0], "short", -0.5 / k, r[1], r[2]) for r in order[:k]]
    longs = [(r[0], "long", 0.5 / k, r[1], r[2]) for r in order[::-1][:k]]
    return sorted(longs, key=lambda d: d[0].encode()) + sorted(shorts, key=lambda d: d[0].encode())


def reference_summary(decisions):
    out = dict.fromkeys(SUMMARY_KEYS, 0.0)
    for side, weight, actual, _ in decisions:
        out[side + "_count"] += 1.0
        out[side + "_return"] += weight * actual
        out["gross_exposure"] += abs(weight)
        out["net_exposure"] += weight
    out["net_return"] = out["short_return"] + out["long_return"]
    return out


def random_rows(n, seed):
    rng = np.random.default_rng(seed)
    return [(f"s{i:02d}", float(a), float(p)) for i, (a, p) in enumerate(np.round(rng.normal(size=(n, 2)), 2))]


def random_calibration(k, seed):
    rng = np.random.default_rng(seed)
    rows = rng.uniform(size=(k, k))
    return (rows / rows.sum(axis=1, keepdims=True)).tolist()


# ---- scored assets -----------------------------------------------------------------------------------

def test_scored_assets_example():
    text = F.rank_scored_assets_value(ROWS3, 3, IDENTITY3, 1.0)
    assert " " not in text
    assets = json.loads(text)
    assert [list(a) for a in assets] == [ASSET_KEYS] * 3
    assert [a["observed_rank_bucket"] for a in assets] == [0, 1, 2]
    assert [a["predicted_rank_bucket"] for a in assets] == [2, 0, 1]
    assert [a["rank_probabilities"] for a in assets] == [[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    assert [a["rps"] for a in assets] == [1.0, 0.5, 0.5]


@pytest.mark.parametrize("n, k, shrinkage", [(7, 3, 0.4), (25, 5, 0.9), (12, 1, 0.5)])
def test_scored_assets_random(n, k, shrinkage):
    rows = random_rows(n, n)
    calibration = random_calibration(k, k)
    got = json.loads(F.rank_scored_assets_value(rows, k, calibration, shrinkage))
    expected = reference_assets(rows, k, calibration, shrinkage)
    for g, e in zip(got, expected, strict=True):
        assert g == {**e, "rank_probabilities": pytest.approx(e["rank_probabilities"], rel=1e-12),
                     "rps": pytest.approx(e["rps"], rel=1e-12, abs=1e-15)}


def test_scored_assets_empty_and_ids():
    assert F.rank_scored_assets_value([], 0, [], 0.0) == "[]"
    assets = json.loads(F.rank_scored_assets_value([(" a ", 0.1, 0.2)], 1, [[1.0]], 0.5))
    assert assets[0]["series_id"] == " a "
    assert json.loads(F.rank_scored_assets_value([("é\"x", 0.1, 0.2)], 1, [[1.0]], 0.5))[0]["series_id"] == "é\"x"


# ---- decisions and summaries -------------------------------------------------------------------------

@pytest.mark.parametrize("n", [1, 2, 5, 9, 10, 23])
def test_extreme_decisions(n):
    rows = random_rows(n, 100 + n)
    got = F.extreme_portfolio_decisions_value(rows)
    assert got == reference_decisions(rows)
    assert all(type(d) is tuple and len(d) == 5 for d in got)


def test_extreme_decisions_examples():
    assert F.extreme_portfolio_decisions_value([("x", 0.1, 0.2)]) == [("x", "long", 0.5, 0.1, 0.2),
                                                                       ("x", "short", -0.5, 0.1, 0.2)]
    assert F.extreme_portfolio_decisions_value([("b", 0.0, 1.0), ("a", 0.0, 1.0)]) == [("b", "long", 0.5, 0.0, 1.0),
                                                                                       ("a", "short", -0.5, 0.0, 1.0)]
    # -0.0 ranks below 0.0 whatever the ids say.
    got = F.extreme_portfolio_decisions_value([("a", 1.0, 0.0), ("b", 2.0, -0.0)])
    assert [(d[0], d[1]) for d in got] == [("a", "long"), ("b", "short")]
    ten = F.extreme_portfolio_decisions_value(random_rows(10, 3))
    assert [d[2] for d in ten] == [0.25, 0.25, -0.25, -0.25]
    assert F.extreme_portfolio_decisions_value([]) == []


def test_portfolio_summary():
    got = F.portfolio_summary_value([("long", 0.5, 0.1, 0.0), ("short", -0.5, 0.2, 0.0)])
    assert list(got) == SUMMARY_KEYS
    assert got == pytest.approx({"gross_exposure": 1.0, "long_count": 1.0, "long_return": 0.05, "net_exposure": 0.0,
                                 "net_return": -0.05, "short_count": 1.0, "short_return": -0.1})
    assert F.portfolio_summary_value([]) == dict.fromkeys(SUMMARY_KEYS, 0.0)
    decisions = [d[1:] for d in F.extreme_portfolio_decisions_value(random_rows(23, 4))]
    assert F.portfolio_summary_value(decisions) == pytest.approx(reference_summary(decisions), rel=1e-12)


# ---- the report and its loss -------------------------------------------------------------------------

def test_report_example():
    text = F.rank_portfolio_summary_value(ROWS3, 3, IDENTITY3, 1.0)
    assert " " not in text
    doc = json.loads(text)
    assert list(doc) == REPORT_KEYS
    assert doc["asset_count"] == 3 and doc["mean_rps"] == pytest.approx(2 / 3)
    assert doc["decisions"] == [
        {"actual_return": 0.1, "predicted_return": 0.3, "series_id": "a", "side": "long", "weight": 0.5},
        {"actual_return": 0.2, "predicted_return": 0.1, "series_id": "b", "side": "short", "weight": -0.5}]
    assert list(doc["portfolio"]) == SUMMARY_KEYS
    assert doc["portfolio"] == pytest.approx({"gross_exposure": 1.0, "long_count": 1, "long_return": 0.05,
                                              "net_exposure": 0.0, "net_return": -0.05, "short_count": 1,
                                              "short_return": -0.1})
    assert doc["decision_return"] == pytest.approx(-0.05)
    assert list(doc["rank_hit_rates"]) == ["asset_count", "directional_extreme_count", "directional_extreme_rate",
                                           "exact_bucket_rate", "within_one_bucket_rate"]
    assert doc["rank_hit_rates"] == pytest.approx({"asset_count": 3, "directional_extreme_count": 2,
                                                   "directional_extreme_rate": 0.0, "exact_bucket_rate": 0.0,
                                                   "within_one_bucket_rate": 2 / 3})
    assert doc["assets"] == json.loads(F.rank_scored_assets_value(ROWS3, 3, IDENTITY3, 1.0))
    loss = F.rank_portfolio_decision_loss_value(ROWS3, 3, IDENTITY3, 1.0, 0.1)
    assert loss == pytest.approx(0.1 * 2 / 3 + 0.05)
    assert F.rank_portfolio_decision_loss_value(ROWS3, 3, IDENTITY3, 1.0, 0.0) == pytest.approx(0.05)


def test_report_random_matches_its_parts():
    rows = random_rows(21, 9)
    calibration = random_calibration(4, 2)
    doc = json.loads(F.rank_portfolio_summary_value(rows, 4, calibration, 0.6))
    assets = reference_assets(rows, 4, calibration, 0.6)
    mean_rps = sum(a["rps"] for a in assets) / len(assets)
    assert doc["mean_rps"] == pytest.approx(mean_rps, rel=1e-12)
    decisions = reference_decisions(rows)
    assert [(d["series_id"], d["side"], d["weight"]) for d in doc["decisions"]] == [d[:3] for d in decisions]
    summary = reference_summary([d[1:] for d in decisions])
    assert doc["decision_return"] == pytest.approx(summary["net_return"], rel=1e-12)
    pairs = [(a["observed_rank_bucket"], a["predicted_rank_bucket"]) for a in assets]
    assert doc["rank_hit_rates"]["exact_bucket_rate"] == pytest.approx(sum(o == p for o, p in pairs) / 21)
    loss = F.rank_portfolio_decision_loss_value(rows, 4, calibration, 0.6, 0.25)
    assert loss == pytest.approx(0.25 * mean_rps - summary["net_return"], rel=1e-12)


def test_report_without_rows():
    doc = json.loads(F.rank_portfolio_summary_value([], 3, [], 0.0))
    assert doc["asset_count"] == 0 and doc["assets"] == [] and doc["decisions"] == []
    assert doc["mean_rps"] is None and doc["decision_return"] == 0.0
    assert set(doc["portfolio"].values()) == {0} and set(doc["rank_hit_rates"].values()) == {0}


# ---- refusals ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: F.rank_scored_assets_value([("  ", 0.1, 0.2)], 1, [[1.0]], 0.5), "rank portfolio rank-scored asset ids must be non-empty"),
        (lambda: F.rank_scored_assets_value([("a", math.nan, 0.2)], 1, [[1.0]], 0.5), "rank portfolio rank-scored asset returns must be finite"),
        (lambda: F.rank_scored_assets_value([("a", 0.1, 0.2)], 0, [[1.0]], 0.5), "bucket_count must be positive"),
        (lambda: F.rank_scored_assets_value([("a", 0.1, 0.2)], 1, [[1.0]], 1.5), "shrinkage must be finite and between 0 and 1"),
        (lambda: F.rank_scored_assets_value([("a", 0.1, 0.2)], 2, [[1.0, 0.0]], 0.5), "calibration probability rows must match bucket_count"),
        (lambda: F.rank_scored_assets_value([("a", 0.1, 0.2)], 1, [[0.5]], 0.5), "calibration probability rows must sum to 1"),
        (lambda: F.rank_portfolio_summary_value([], 0, [], 0.0), "bucket_count must be positive"),
        (lambda: F.rank_portfolio_summary_value([("a", math.inf, 0.2)], 1, [[1.0]], 0.5), "rank portfolio rank-scored asset returns must be finite"),
        (lambda: F.rank_portfolio_decision_loss_value([], 3, [], 0.0, 0.1), "rank portfolio rank probability score must be finite"),
        (lambda: F.rank_portfolio_decision_loss_value([("", 0.1, 0.2)], 0, [], 0.0, -1.0),
         "rank portfolio RPS tie-break weight must be finite and non-negative"),
        (lambda: F.rank_portfolio_decision_loss_value(ROWS3, 3, IDENTITY3, 1.0, math.nan),
         "rank portfolio RPS tie-break weight must be finite and non-negative"),
        (lambda: F.extreme_portfolio_decisions_value([("a", 0.1, 0.2), ("\t", 0.1, 0.2)]), "rank portfolio portfolio asset ids must be non-empty"),
        (lambda: F.extreme_portfolio_decisions_value([("a", 0.1, math.nan)]), "rank portfolio portfolio asset returns must be finite"),
        (lambda: F.portfolio_summary_value([("long", 0.5, 0.1, math.nan)]), "rank portfolio decision weights and returns must be finite"),
        (lambda: F.portfolio_summary_value([("short", math.inf, 0.1, 0.0)]), "rank portfolio decision weights and returns must be finite"),
    ],
)
def test_validation_failures(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == invalid(message)


@pytest.mark.parametrize("side", ["Long", " long", "short ", "", "buy"])
def test_side_must_be_long_or_short(side):
    with pytest.raises(ValueError) as info:
        F.portfolio_summary_value([("long", 0.5, 0.1, 0.0), (side, -0.5, 0.2, 0.0)])
    assert str(info.value) == "side must be 'long' or 'short'"


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: F.rank_scored_assets_value([["a", 0.1, 0.2]], 1, [[1.0]], 0.5), TypeError, "'asset_rows'"),
        (lambda: F.extreme_portfolio_decisions_value([["a", 0.1, 0.2]]), TypeError, "'asset_rows'"),
        (lambda: F.extreme_portfolio_decisions_value([(1, 0.1, 0.2)]), TypeError, "'asset_rows'"),
        (lambda: F.extreme_portfolio_decisions_value("abc"), TypeError, "'asset_rows'"),
        (lambda: F.rank_portfolio_summary_value(ROWS3, 3.0, IDENTITY3, 1.0), TypeError, "'bucket_count'"),
        (lambda: F.rank_portfolio_summary_value(ROWS3, -3, IDENTITY3, 1.0), OverflowError, None),
        (lambda: F.portfolio_summary_value([("long", 0.5, 0.1, 0.0, 1.0)]), ValueError,
         "expected tuple of length 4, but got tuple of length 5"),
        (lambda: F.portfolio_summary_value([(1, 0.5, 0.1, 0.0)]), TypeError, "'decisions'"),
        (lambda: F.rank_portfolio_decision_loss_value(ROWS3, 3, IDENTITY3, 1.0), TypeError, "rps_tiebreak_weight"),
    ],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert text in str(info.value)
    if error is ValueError:
        assert str(info.value) == text


def test_decision_tuples_feed_the_summary():
    decisions = F.extreme_portfolio_decisions_value(ROWS3)
    with pytest.raises(ValueError, match="expected tuple of length 4, but got tuple of length 5"):
        F.portfolio_summary_value(decisions)
    assert F.portfolio_summary_value([d[1:] for d in decisions])["net_return"] == pytest.approx(-0.05)
