"""Forecast metrics: ForecastMetricSet, forecast_evaluate_metrics and the competition scores, checked
against values computed by hand."""
import inspect
import json
import math

import pytest

from vantrel import (ForecastMetricSet, ForecastResult, aggregate_equal_level_wrmsse_value,
                     competition_forecast_metrics_value, forecast_evaluate_metrics, forecast_parse_frequency,
                     ordered_nonnegative_weights_value, rmsse_scale_value, wrmsse_value)

FORECAST = ForecastResult([("a", "2024-01-05", 1, "m", 6.0), ("a", "2024-01-06", 2, "m", 5.0),
                           ("b", "2024-01-05", 1, "m", 0.0)])
ACTUALS = [("a", "2024-01-05", 1, 4.0), ("a", "2024-01-06", 2, 8.0), ("b", "2024-01-05", 1, 0.0)]
TRAINING = [("a", "2024-01-04", 1, 4.0), ("a", "2024-01-01", 1, 1.0), ("a", "2024-01-02", 1, 3.0),
            ("a", "2024-01-03", 1, 2.0), ("b", "2024-01-01", 1, 5.0), ("b", "2024-01-02", 1, 5.0)]


def test_metric_set_defaults_and_json():
    assert str(inspect.signature(ForecastMetricSet)) == (
        "(mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None)")
    empty = ForecastMetricSet()
    assert [empty.mae, empty.rmse, empty.normalized_rmse, empty.wape, empty.smape, empty.bias, empty.mase] == [
        0.0, 0.0, 0.0, 0.0, 0.0, 0.0, None]
    assert empty.to_json() == '{"mae":0.0,"rmse":0.0,"normalized_rmse":0.0,"wape":0.0,"smape":0.0,"bias":0.0,"mase":null}'
    stored = ForecastMetricSet(1, -2.5, math.inf, 0.25, 0.5, 7.0, math.nan)
    assert (stored.mae, stored.rmse, stored.normalized_rmse) == (1.0, -2.5, math.inf)
    assert math.isnan(stored.mase)
    assert json.loads(stored.to_json()) == {
        "mae": 1.0, "rmse": -2.5, "normalized_rmse": None, "wape": 0.25, "smape": 0.5, "bias": 7.0, "mase": None}
    with pytest.raises(AttributeError):
        stored.mae = 2.0
    with pytest.raises(TypeError, match="argument 'mae'"):
        ForecastMetricSet(mae=None)


def test_scores_against_hand_computation():
    metrics = forecast_evaluate_metrics(FORECAST, ACTUALS, TRAINING, 1)
    # errors (prediction - actual): 2, -3, 0
    assert metrics.mae == pytest.approx(5.0 / 3.0)
    assert metrics.rmse == pytest.approx(math.sqrt(13.0 / 3.0))
    assert metrics.normalized_rmse == pytest.approx(math.sqrt(13.0 / 3.0) / 4.0)
    assert metrics.wape == pytest.approx(5.0 / 12.0)
    assert metrics.smape == pytest.approx((2 * 2 / 10 + 2 * 3 / 13) / 2)  # b has |a| + |p| = 0
    assert metrics.bias == pytest.approx(-1.0 / 3.0)
    # series a sorted by timestamp: 1, 3, 2, 4 -> |2| + |1| + |2|; b: 5, 5 -> 0; scale 5 / 4
    assert metrics.mase == pytest.approx((5.0 / 3.0) / (5.0 / 4.0))
    same = ForecastMetricSet.evaluate(forecast=FORECAST, actuals=ACTUALS, training_actuals=TRAINING, mase_seasonality=1)
    assert same.to_json() == metrics.to_json()


def test_mase_needs_a_seasonality_and_training_rows():
    without = forecast_evaluate_metrics(FORECAST, ACTUALS, TRAINING)
    assert without.mase is None
    with pytest.raises(ValueError, match="^invalid input: forecast timestamp \"bad\" is not parseable$"):
        forecast_evaluate_metrics(FORECAST, ACTUALS, [("a", "bad", 1, 1.0)])
    with pytest.raises(ValueError, match="^invalid input: MASE requires training actuals$"):
        forecast_evaluate_metrics(FORECAST, ACTUALS, None, 1)


SCORING_ERRORS = [
    ((FORECAST, []), ValueError, "invalid input: forecast metrics require at least one actual value"),
    ((FORECAST, ACTUALS[:2]), ValueError,
     "invalid input: forecast has no matching actual for series b, timestamp 2024-01-05 00:00:00, horizon 1"),
    ((FORECAST, ACTUALS + [("c", "2024-01-05", 1, 1.0)]), ValueError,
     "invalid input: missing forecast for series c, timestamp 2024-01-05 00:00:00, horizon 1"),
    ((FORECAST, [("a", "2024-01-05", 1, math.nan)]), ValueError, "invalid input: actual forecast values must be finite"),
    ((ForecastResult([("a", "2024-01-05", 1, "m", 1.0), ("a", "2024-01-05", 1, "n", 2.0)]), ACTUALS[:1]), ValueError,
     "invalid input: duplicate forecast for series a, timestamp 2024-01-05 00:00:00, horizon 1"),
    ((FORECAST, ACTUALS, TRAINING, 0), ValueError, "invalid input: MASE seasonality must be positive"),
    ((FORECAST, ACTUALS, TRAINING[:1], 1), ValueError,
     "invalid input: MASE requires more training rows than the seasonality"),
    ((FORECAST, [["a", "2024-01-05", 1, 4.0]]), TypeError, "argument 'actuals': 'list' object cannot be converted"),
    ((FORECAST, [("a", "2024-01-05", 1)]), ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ((FORECAST, "actuals"), TypeError, "argument 'actuals': Can't extract `str` to `Vec`"),
    (("forecast", ACTUALS), TypeError, "argument 'forecast': 'str' object cannot be converted to 'ForecastResult'"),
    ((FORECAST, ACTUALS, None, -1), OverflowError, ""),
]


@pytest.mark.parametrize("arguments, error, message", SCORING_ERRORS)
def test_scoring_errors(arguments, error, message):
    for score in (forecast_evaluate_metrics, ForecastMetricSet.evaluate):
        with pytest.raises(error) as raised:
            score(*arguments)
        assert str(raised.value).startswith(message)


def test_rmsse_and_wrmsse():
    # squared seasonal differences of 1, 3, 2, 6 at period 1: 4, 1, 16 -> 7
    assert rmsse_scale_value([1.0, 3.0, 2.0, 6.0]) == pytest.approx(7.0)
    assert rmsse_scale_value([1.0, 3.0, 2.0, 6.0], 2) == pytest.approx((1.0 + 9.0) / 2.0)
    text = wrmsse_value([("a", [1.0, 3.0, 2.0, 6.0], [5.0, 7.0], [6.0, 5.0], 3.0),
                         ("b", [0.0, 2.0], [1.0], [1.0], 1.0)])
    assert text.startswith('{"series":[{"contribution":')
    value = json.loads(text)
    a_rmsse = math.sqrt(((1.0 + 4.0) / 2.0) / 7.0)
    assert value["series"][0] == pytest.approx({"contribution": 0.75 * a_rmsse, "normalized_weight": 0.75,
                                                 "rmsse": a_rmsse, "scale": 7.0, "series_id": "a", "weight": 3.0})
    assert list(value["series"][1]) == ["contribution", "normalized_weight", "rmsse", "scale", "series_id", "weight"]
    assert value["wrmsse"] == pytest.approx(0.75 * a_rmsse)


def test_level_aggregate_and_weights():
    assert json.loads(aggregate_equal_level_wrmsse_value([("total", 0.5), ("store", 1.5)])) == {
        "levels": [{"contribution": 0.25, "level": "total", "level_weight": 0.5, "wrmsse": 0.5},
                   {"contribution": 0.75, "level": "store", "level_weight": 0.5, "wrmsse": 1.5}],
        "wrmsse": 1.0}
    weights = ordered_nonnegative_weights_value(["b", "a"], [("a", -1.0), ("b", 2.0)])
    assert list(weights.items()) == [("a", 0.0), ("b", 2.0)]
    assert ordered_nonnegative_weights_value(["b", "a", "b"], [("a", -1.0)]) == {"a": 1.0, "b": 1.0}
    assert ordered_nonnegative_weights_value(["x"], [("x", 1.0), ("x", 3.0)]) == {"x": 3.0}


def test_competition_metrics():
    # training 1, 3, 2 at seasonality 1: scale (2 + 1) / 2
    plain = json.loads(competition_forecast_metrics_value([[1.0, 3.0, 2.0]], [4.0, 2.0], [3.0, 2.0], 1))
    assert plain == pytest.approx({"smape": (2 * 1 / 7) / 2, "mase": 0.5 / 1.5, "smape_ratio_to_baseline": None,
                                   "mase_ratio_to_baseline": None, "owa": None})
    text = competition_forecast_metrics_value([[1.0, 3.0, 2.0]], [4.0, 2.0], [3.0, 2.0], 1, 0.2, 0.5)
    assert list(json.loads(text)) == ["smape", "mase", "smape_ratio_to_baseline", "mase_ratio_to_baseline", "owa"]
    value = json.loads(text)
    assert value["owa"] == pytest.approx(0.5 * (value["smape"] / 0.2 + value["mase"] / 0.5))


FUNCTION_ERRORS = [
    (lambda: rmsse_scale_value([1.0], 1), "invalid input: RMSSE training history must be longer than seasonal_period"),
    (lambda: rmsse_scale_value([1.0, 2.0], 0), "invalid input: RMSSE seasonal_period must be positive"),
    (lambda: rmsse_scale_value([1.0, 1.0]), "invalid input: RMSSE scale is zero"),
    (lambda: wrmsse_value([("a", [0.0, 1.0], [1.0], [1.0], 0.0)]),
     "invalid input: WRMSSE weights must sum to a positive value"),
    (lambda: wrmsse_value([("a", [0.0, 1.0], [1.0, 2.0], [1.0], 1.0)]),
     "invalid input: WRMSSE actual and forecast lengths differ for series 'a'"),
    (lambda: aggregate_equal_level_wrmsse_value([]), "invalid input: aggregate WRMSSE requires at least one hierarchy level"),
    (lambda: ordered_nonnegative_weights_value([], []), "invalid input: ordered weights require at least one id"),
    (lambda: competition_forecast_metrics_value([[1.0, 2.0]], [1.0], [1.0], 1, 0.5),
     "baseline_smape and baseline_mase must be provided together"),
    (lambda: competition_forecast_metrics_value([[1.0, 2.0]], [1.0], [1.0], 0),
     "invalid input: competition seasonality must be positive"),
    (lambda: forecast_parse_frequency("Daily"), 'invalid input: unsupported forecast frequency "Daily"; expected H, D, or W'),
]


@pytest.mark.parametrize("call, message", FUNCTION_ERRORS)
def test_function_errors(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


def test_parse_frequency():
    assert [forecast_parse_frequency(t) for t in ("d", "H", "hour", "week")] == ["daily", "hourly", "hourly", "weekly"]
    with pytest.raises(TypeError, match="argument 'value'"):
        forecast_parse_frequency(1)
