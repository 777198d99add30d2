"""The automatic-selection rules as module functions: their own rules, the engine's rules with their
refusals, argument forms and signatures."""
import json
import math

import pytest

import vantrel._native as native
from vantrel import (forecast_calendar_profile_candidate_value, forecast_candidate_choice_value,
                     forecast_candidate_complexity_rank_value, forecast_candidate_validation_cutoff_indices_value,
                     forecast_include_autostats_candidate_value, forecast_lag_origin_consistency_guard_value,
                     forecast_magnitude_guard_allows_value, forecast_native_auto_raw_candidate_is_confident_value,
                     forecast_proportional_total_reconciliation_value, forecast_relative_loss_displacement_allowed_value,
                     forecast_requires_lag_spine_value, forecast_seasonal_naive_candidate_value,
                     forecast_selectable_candidate_names_value, forecast_shared_candidate_names_value,
                     forecast_stable_magnitude_candidate_choice_value, forecast_trend_candidate_value,
                     forecast_validation_ensemble_weights_value, forecast_validation_unavailable_candidate_choice_value,
                     forecast_weighted_blend_candidate_value)

SHARED = ["shared_seasonal_base", "shared_calendar_dom", "shared_calendar_elapsed_phase", "shared_drift",
          "shared_half_drift", "shared_seasonal_drift", "shared_seasonal_cycle_drift_050",
          "shared_seasonal_cycle_drift_075"]


def test_signatures():
    assert native.forecast_candidate_choice_value.__text_signature__ == (
        "(source, candidate_scores, inner_origin_count=None)")
    assert native.forecast_native_auto_raw_candidate_is_confident_value.__text_signature__ == (
        "(selected_candidate=None, inner_raw_relative_rmse_gain=None)")
    assert native.forecast_calendar_profile_candidate_value.__text_signature__ == (
        "(values, day_of_months, target_day_of_month, mode, elapsed_phase_period=None)")
    assert native.forecast_shared_candidate_names_value.__text_signature__ == "()"


@pytest.mark.parametrize("call, expected", [
    (lambda: forecast_requires_lag_spine_value("low_frequency_competition", 1, 6), False),
    (lambda: forecast_requires_lag_spine_value("low_frequency_competition", 1, 7), True),
    (lambda: forecast_requires_lag_spine_value("low_frequency_competition", 12, 1), True),
    (lambda: forecast_requires_lag_spine_value("low_frequency_competition ", 12, 1), False),
    (lambda: forecast_include_autostats_candidate_value("classical_competition", 4, 24), True),
    (lambda: forecast_include_autostats_candidate_value("classical_competition", 4, 25), False),
    (lambda: forecast_include_autostats_candidate_value("classical_competition", 7, 1), False),
    (lambda: forecast_include_autostats_candidate_value("classical_competition_full", 7, 1000), True),
    (lambda: forecast_include_autostats_candidate_value("hierarchical_reconciliation", 7, 1000), True),
    (lambda: forecast_include_autostats_candidate_value("rank_portfolio", 1, 1), False),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value(), False),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value("vantrel_raw", 0.5), True),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value("vantrel_raw", 0.4999), False),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value("vantrel_raw", math.inf), False),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value("vantrel_raw", math.nan), False),
    (lambda: forecast_native_auto_raw_candidate_is_confident_value("vantrel_lag", 0.9), False),
    (lambda: forecast_magnitude_guard_allows_value(1000, 0), True),
    (lambda: forecast_magnitude_guard_allows_value(1000.5, 0), False),
    (lambda: forecast_magnitude_guard_allows_value(1500, 15), True),
    (lambda: forecast_shared_candidate_names_value(), SHARED),
    (lambda: forecast_selectable_candidate_names_value("other", "rank_portfolio"), SHARED),
    (lambda: forecast_selectable_candidate_names_value("vantrel_auto_forecast", "classical_competition"),
     ["vantrel_lag"] + SHARED + ["vantrel_autostats_bank"]),
    (lambda: forecast_candidate_complexity_rank_value("vantrel_lag"), 0),
    (lambda: forecast_candidate_complexity_rank_value("shared_reconciled_autostats_blend"), 19),
    (lambda: forecast_candidate_complexity_rank_value("who"), 20),
    (lambda: forecast_candidate_choice_value("classical_competition", {"b": 1.0, "a": 1.0, "c": math.nan}), "a"),
    (lambda: forecast_candidate_choice_value("x", {"shared_drift": 1.04, "vantrel_lag": 1.045, "z": 1.0}),
     "vantrel_lag"),
    (lambda: forecast_candidate_choice_value("x", {"b": math.nan, "a": math.inf}), "a"),
    (lambda: forecast_validation_unavailable_candidate_choice_value(
        "vantrel_auto_forecast", "classical_competition", ["shared_drift", "vantrel_lag"]), "vantrel_lag"),
    (lambda: forecast_validation_unavailable_candidate_choice_value("m", "p", ["shared_drift", "shared_seasonal_base"]),
     "shared_seasonal_base"),
    (lambda: forecast_candidate_validation_cutoff_indices_value(100, 7), [79, 86, 93]),
    (lambda: forecast_candidate_validation_cutoff_indices_value(100, 7, "other"), [86, 93]),
    (lambda: forecast_candidate_validation_cutoff_indices_value(9, 7), []),
    (lambda: forecast_seasonal_naive_candidate_value([1.0, 2.0, 3.0, 4.0], 3), 2.0),
    (lambda: forecast_seasonal_naive_candidate_value([1.0, 2.0], 3), 2.0),
    (lambda: forecast_trend_candidate_value([1.0, 2.0, 4.0], 2, 1, "drift"), 4.0 + 1.5 * 2),
    (lambda: forecast_trend_candidate_value([1.0, 2.0, 4.0], 2, 1, "half_drift"), 4.0 + 0.75 * 2),
    (lambda: forecast_calendar_profile_candidate_value([1.0, 2.0, 3.0], [1, 2, 1], 1, "day_of_month"), 2.0),
    (lambda: forecast_calendar_profile_candidate_value([1.0, 2.0, 3.0, 4.0], [1, 2, 3, 4], 9, "elapsed_phase", 2),
     2.0),
    (lambda: forecast_validation_ensemble_weights_value({"b": 2.0, "a": 1.0}), {"a": 0.8, "b": 0.2}),
    (lambda: forecast_validation_ensemble_weights_value({"b": 0.0, "a": 0.0, "c": 1.0}), {"a": 0.5, "b": 0.5}),
    (lambda: forecast_relative_loss_displacement_allowed_value(1.0, 0.97, 0.03), True),
    (lambda: forecast_relative_loss_displacement_allowed_value(1.0, 0.98, 0.03), False),
    (lambda: forecast_stable_magnitude_candidate_choice_value("a", {"a": 1.0, "b": 2.0}, {"a": 5.0, "b": 5.0}, 1.0),
     "a"),
    (lambda: forecast_stable_magnitude_candidate_choice_value("a", {"a": 1.0}, {"a": 1e9}, 1.0), "vantrel_lag"),
    (lambda: forecast_proportional_total_reconciliation_value([1.0, 3.0, -2.0], 8.0, 1.0), [2.0, 6.0, 0.0]),
    (lambda: forecast_proportional_total_reconciliation_value([1.0, 3.0], 8.0, 0.5), [1.5, 4.5]),
    (lambda: forecast_weighted_blend_candidate_value([1.0, 2.0], [3.0, 4.0], 0.25), [2.5, 3.5]),
    (lambda: forecast_lag_origin_consistency_guard_value("vantrel_lag", "x", [1.0, 1.0], [2.0, 2.0]), None),
])
def test_rules(call, expected):
    result = call()
    if isinstance(expected, float):
        assert result == pytest.approx(expected)
    elif isinstance(expected, dict):
        assert list(result) == list(expected) and list(result.values()) == pytest.approx(list(expected.values()))
    else:
        assert result == expected and type(result) is type(expected)


def test_lag_origin_consistency_report():
    text = forecast_lag_origin_consistency_guard_value("shared_drift", "x", [1.0, 2.0, 4.0], [0.5, 3.0, math.nan])
    assert text.startswith('{"candidate":"shared_drift","losing_origin_count":1,')
    report = json.loads(text)
    assert list(report) == ["candidate", "losing_origin_count", "mean_relative_gain_vs_lag",
                            "min_relative_gain_vs_lag", "origin_count", "reason"]
    assert report["origin_count"] == 2 and report["reason"] == "candidate_lost_at_least_one_inner_origin_to_lag"
    assert report["min_relative_gain_vs_lag"] == pytest.approx(-0.5)
    assert report["mean_relative_gain_vs_lag"] == pytest.approx(0.0)
    assert forecast_lag_origin_consistency_guard_value("shared_drift", "rank_portfolio", [1.0, 2.0], [3.0, 3.0]) is None


RULE_ERRORS = [
    (lambda: forecast_candidate_choice_value(" \t", {"a": 1.0}), ValueError,
     "invalid input: candidate selection source must be non-empty"),
    (lambda: forecast_candidate_choice_value("x", {}), ValueError,
     "invalid input: candidate selection requires at least one score"),
    (lambda: forecast_magnitude_guard_allows_value(-1, 1), ValueError,
     "invalid input: forecast magnitude must be finite and non-negative"),
    (lambda: forecast_seasonal_naive_candidate_value([], 1), ValueError,
     "invalid input: seasonal naive candidate requires non-empty history"),
    (lambda: forecast_trend_candidate_value([1.0, 2.0], 1, 1, "wobble"), ValueError,
     "invalid input: unsupported trend candidate mode 'wobble'"),
    (lambda: forecast_calendar_profile_candidate_value([1.0], [1, 2], 1, "day_of_month"), ValueError,
     "invalid input: calendar profile candidate history values and day indexes must align"),
    (lambda: forecast_validation_ensemble_weights_value({}), ValueError,
     "invalid input: validation ensemble requires at least one candidate score"),
    (lambda: forecast_candidate_validation_cutoff_indices_value(10, 0), ValueError,
     "invalid input: candidate validation horizon must be positive"),
    (lambda: forecast_validation_unavailable_candidate_choice_value(" ", "p", ["a"]), ValueError,
     "invalid input: model name must not be empty"),
    (lambda: forecast_proportional_total_reconciliation_value([-1.0, 0.0], 5.0, 1.0), ValueError,
     "invalid input: proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"),
    (lambda: forecast_weighted_blend_candidate_value([1.0], [1.0, 2.0], 0.5), ValueError,
     "invalid input: weighted blend forecast inputs must have equal length"),
    (lambda: forecast_relative_loss_displacement_allowed_value(math.nan, 1.0, 0.1), ValueError,
     "invalid input: baseline loss must be finite"),
    (lambda: forecast_seasonal_naive_candidate_value("1, 2", 1), TypeError, "argument 'values': Can't extract `str`"),
    (lambda: forecast_candidate_choice_value("x", [("a", 1.0)]), TypeError, "argument 'candidate_scores'"),
    (lambda: forecast_candidate_choice_value("x", {"a": "1"}), TypeError, "argument 'candidate_scores'"),
    (lambda: forecast_calendar_profile_candidate_value([1.0], [2 ** 32], 1, "day_of_month"), OverflowError, ""),
    (lambda: forecast_requires_lag_spine_value(None, 1, 1), TypeError, "argument 'source'"),
    (lambda: forecast_shared_candidate_names_value(1), TypeError, ""),
]


@pytest.mark.parametrize("call, error, message", RULE_ERRORS)
def test_rule_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message)
