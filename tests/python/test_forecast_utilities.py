"""The forecasting utility functions: a plain series forecast by a named local forecaster, the Kalman
filter documents of both state-space models and the intermittent demand forecast. Values are checked
against independent computations of the same recursions."""
import json
import math

import pytest

from vantrel import (utility_intermittent_demand_forecast, utility_kalman_filter, utility_local_level_kalman_filter,
                     utility_series_forecast)

from forecast_reference import croston_rate, tsb_rate

SERIES = [10.0, 12.0, 11.0, 13.0, 12.5, 14.0, 13.5, 15.0, 14.5, 16.0, 15.5, 17.0, 16.0, 18.0, 17.5, 19.0]
TOO_LARGE = "invalid input: forecast horizon is too large"


# ---- utility_series_forecast ----

ALL_MODELS = ["naive", "seasonal_naive", "seasonal-naive", "ets", "theta", "optimized_theta", "optimized-theta",
              "arima", "auto_arima", "auto-arima", "kalman", "local_linear_trend_kalman",
              "local-linear-trend-kalman", "local_level_kalman", "local-level-kalman", "auto_kalman",
              "self_tuning_kalman", "self-tuning-kalman", "auto_local_level_kalman", "auto-local-level-kalman"]


@pytest.mark.parametrize("model", ALL_MODELS)
def test_series_forecast_every_model_forecasts_the_horizon(model):
    forecast = utility_series_forecast(model, SERIES, 4)
    assert isinstance(forecast, list) and len(forecast) == 4
    assert all(isinstance(v, float) and math.isfinite(v) for v in forecast)


@pytest.mark.parametrize("model", ALL_MODELS)
def test_series_forecast_horizon_zero_fails_in_predict(model):
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        utility_series_forecast(model, SERIES, 0)


def test_series_forecast_values():
    # The naive forecast repeats the last value; the seasonal one the last complete season.
    assert utility_series_forecast("naive", SERIES, 3) == [19.0, 19.0, 19.0]
    assert utility_series_forecast("seasonal_naive", SERIES, 5, '{"season_length": 4}') == [
        16.0, 18.0, 17.5, 19.0, 16.0]
    assert utility_series_forecast("naive", SERIES, 2) == [19.0, 19.0]


def test_series_forecast_kalman_aliases_and_defaults_agree():
    base = utility_series_forecast("kalman", SERIES, 3)
    assert utility_series_forecast("local_linear_trend_kalman", SERIES, 3) == base
    assert utility_series_forecast(
        "kalman", SERIES, 3,
        '{"level_process_variance": 0.05, "trend_process_variance": 0.005, "observation_variance": 1}') == base
    auto = utility_series_forecast("auto_kalman", SERIES, 3)
    assert utility_series_forecast("self_tuning_kalman", SERIES, 3) == auto
    assert utility_series_forecast("self-tuning-kalman", SERIES, 3) == auto
    assert utility_series_forecast(
        "auto_kalman", SERIES, 3,
        json.dumps({"level_process_variance_grid": [0.001, 0.01, 0.05, 0.1],
                    "trend_process_variance_grid": [0.0001, 0.001, 0.005, 0.01],
                    "observation_variance_grid": [0.1, 0.5, 1.0, 2.0]})) == auto


def test_series_forecast_local_level_kalman_matches_the_filter_utility():
    # The forecaster continues the filtered level of the filter run on the same values.
    document = json.loads(utility_local_level_kalman_filter(SERIES, 0.2, 0.5))
    forecast = utility_series_forecast("local_level_kalman", SERIES, 2,
                                       '{"level_process_variance": 0.2, "observation_variance": 0.5}')
    assert forecast == [document["final_state"]["level"]] * 2


@pytest.mark.parametrize("params", [None, "{}", "[]", "5", "null", '"text"', '{"alpha": null}'])
def test_series_forecast_non_object_params_give_defaults(params):
    assert utility_series_forecast("theta", SERIES, 3, params) == utility_series_forecast("theta", SERIES, 3)
    assert utility_series_forecast("theta", SERIES, 3) == utility_series_forecast(
        "theta", SERIES, 3, '{"theta": 2.0, "alpha": 0.5}')


def test_series_forecast_integer_parameters():
    assert utility_series_forecast("ets", SERIES, 2, '{"alpha": 1}') == utility_series_forecast(
        "ets", SERIES, 2, '{"alpha": 1.0}')
    assert utility_series_forecast("seasonal_naive", SERIES, 2, '{"season_length": 1}') == [19.0, 19.0]
    # Keys a model does not read are ignored.
    assert utility_series_forecast("naive", SERIES, 1, '{"alpha": "x", "p": -3}') == [19.0]


@pytest.mark.parametrize("model, params, message", [
    ("theta", '{"alpha": "0.5"}', "parameter alpha must be numeric"),
    ("ets", '{"alpha": "a", "beta": "b"}', "parameter alpha must be numeric"),
    ("seasonal_naive", '{"season_length": 12.0}', "parameter season_length must be a nonnegative integer"),
    ("seasonal_naive", '{"season_length": 1e1}', "parameter season_length must be a nonnegative integer"),
    ("seasonal_naive", '{"season_length": -1}', "parameter season_length must be a nonnegative integer"),
    ("arima", '{"p": true}', "parameter p must be a nonnegative integer"),
    ("optimized_theta", '{"theta_grid": 2}', "parameter theta_grid must be a numeric array"),
    ("optimized_theta", '{"theta_grid": [1, "2"]}', "parameter theta_grid must contain only numbers"),
    ("optimized_theta", '{"alpha_grid": [true]}', "parameter alpha_grid must contain only numbers"),
    ("optimized_theta", '{"theta_grid": []}', "theta_grid must not be empty"),
    ("auto_kalman", '{"validation_window": 0}', "auto_kalman validation_window must be positive when provided"),
    ("auto_kalman", '{"observation_variance_grid": []}', "auto_kalman observation_variance_grid must not be empty"),
    ("arima", '{"p": 9}', "ARIMA p must be <= 8"),
    ("seasonal_naive", '{"season_length": 0}', "season_length must be positive"),
    ("kalman", '{"observation_variance": 0}', "observation_variance must be positive and finite"),
    ("ETS", None, "unknown utility series forecast model ETS"),
    (" ets", None, "unknown utility series forecast model  ets"),
    ("auto-kalman", None, "unknown utility series forecast model auto-kalman"),
])
def test_series_forecast_refusals(model, params, message):
    with pytest.raises(ValueError) as caught:
        utility_series_forecast(model, SERIES, 3, params)
    assert str(caught.value) == "invalid input: " + message


def test_series_forecast_argument_and_frame_errors():
    with pytest.raises(ValueError, match="^params_json must be valid JSON: "):
        utility_series_forecast("naive", SERIES, 1, "{")
    # The frame is built before the name is looked at.
    with pytest.raises(ValueError, match="forecast targets must be finite unless allow_missing_targets"):
        utility_series_forecast("arima2", [1.0, float("nan")], 1)
    with pytest.raises(ValueError, match="^invalid input: forecast frame must contain at least one row$"):
        utility_series_forecast("naive", [], 1)
    with pytest.raises(OverflowError):
        utility_series_forecast("naive", SERIES, -1)
    with pytest.raises(TypeError, match="argument 'values'"):
        utility_series_forecast("naive", "123", 1)
    with pytest.raises(TypeError, match="argument 'params_json'"):
        utility_series_forecast("naive", SERIES, 1, {"alpha": 1})


@pytest.mark.parametrize("horizon", [2**31, 2**64 - 1])
def test_series_forecast_horizon_is_bounded(horizon):
    with pytest.raises(ValueError, match=f"^{TOO_LARGE}$"):
        utility_series_forecast("naive", SERIES, horizon)


# ---- the Kalman filter documents ----

def local_level_reference(values, q, r):
    """The local-level filter started at the first value with the observation variance."""
    level, variance, steps, loglik = values[0], r, [], 0.0
    for t in range(1, len(values)):
        prior = variance + q
        f = prior + r
        v = values[t] - level
        gain = prior / f
        step_ll = -0.5 * (v * v / f + (math.log(f) + math.log(2 * math.pi)))
        new_level = level + gain * v
        new_variance = gain * gain * r + (1 - gain) * (1 - gain) * prior
        steps.append(dict(step=t, observed=values[t], prior_level=level, prior_variance=prior, level=new_level,
                          variance=new_variance, innovation=v, innovation_variance=f, gain=gain,
                          log_likelihood=step_ll))
        loglik += step_ll
        level, variance = new_level, new_variance
    return steps, level, variance, loglik


def test_local_level_document_matches_the_recursion():
    values, q, r = [3.0, 4.0, 3.5, 5.0, 4.5, 6.0], 0.3, 0.8
    document = json.loads(utility_local_level_kalman_filter(values, q, r, horizon=3, interval_z=1.5))
    steps, level, variance, loglik = local_level_reference(values, q, r)
    assert len(document["estimates"]) == len(steps) == 5
    for row, expected in zip(document["estimates"], steps):
        for key, value in expected.items():
            assert row[key] == pytest.approx(value, rel=1e-12, abs=1e-12), key
        assert row["fitted"] == row["prior_level"] and row["residual"] == row["innovation"]
        assert row["standardized_innovation"] == pytest.approx(row["innovation"] / math.sqrt(row["innovation_variance"]))
    assert document["final_state"] == pytest.approx({"level": level, "variance": variance})
    diagnostics = document["diagnostics"]
    assert diagnostics["log_likelihood"] == pytest.approx(loglik)
    assert diagnostics["aic"] == pytest.approx(4 - 2 * loglik)
    assert diagnostics["bic"] == pytest.approx(2 * math.log(5) - 2 * loglik)
    assert (diagnostics["observation_count"], diagnostics["fitted_count"], diagnostics["interval_z"]) == (6, 5, 1.5)
    innovations = [s["innovation"] for s in steps]
    assert diagnostics["mse"] == pytest.approx(sum(v * v for v in innovations) / 5)
    assert diagnostics["mae"] == pytest.approx(sum(abs(v) for v in innovations) / 5)
    assert document["forecast"] == [pytest.approx(level)] * 3
    for h, point in enumerate(document["forecast_distribution"], start=1):
        spread = h * q + variance + r
        assert point["step"] == h
        assert point["variance"] == pytest.approx(spread)
        assert point["lower"] == pytest.approx(level - 1.5 * math.sqrt(spread))
        assert point["upper"] == pytest.approx(level + 1.5 * math.sqrt(spread))
    # The smoother ends at the filtered state and steps back over every observation.
    smoothed = document["smoothed_states"]
    assert [s["step"] for s in smoothed] == list(range(6))
    assert smoothed[-1]["level"] == pytest.approx(level)


def test_trend_document_shape_and_invariants():
    text = utility_kalman_filter(SERIES, horizon=3)
    assert " " not in text and text.startswith('{"diagnostics":{"aic":')
    document = json.loads(text)
    assert list(document) == sorted(document) == ["diagnostics", "estimates", "final_state", "forecast",
                                                  "forecast_distribution", "smoothed_states"]
    estimate = document["estimates"][0]
    assert list(estimate) == sorted(estimate)
    assert set(estimate) == {"covariance", "fitted", "innovation", "innovation_variance", "level", "level_gain",
                             "level_variance", "log_likelihood", "observed", "prior_covariance", "prior_level",
                             "prior_level_variance", "prior_trend", "prior_trend_variance", "residual",
                             "standardized_innovation", "step", "trend", "trend_gain", "trend_variance"}
    for row in document["estimates"]:
        assert row["fitted"] == row["prior_level"] and row["residual"] == row["innovation"]
        assert row["covariance"][0][0] == row["level_variance"]
    final = document["final_state"]
    assert set(final) == {"covariance", "level", "trend"} and len(final["covariance"]) == 2
    assert document["forecast"] == pytest.approx([final["level"] + h * final["trend"] for h in (1, 2, 3)])
    assert [p["step"] for p in document["forecast_distribution"]] == [1, 2, 3]
    assert document["diagnostics"]["interval_z"] == 1.959963984540054
    assert set(document["smoothed_states"][0]) == {"covariance", "level", "step", "trend"}
    loglik = document["diagnostics"]["log_likelihood"]
    assert document["diagnostics"]["aic"] == pytest.approx(6 - 2 * loglik)


@pytest.mark.parametrize("function", [utility_kalman_filter, utility_local_level_kalman_filter])
def test_kalman_horizon_zero_skips_the_forecast(function):
    document = json.loads(function([1.0, 2.0, 3.0]))
    assert document["forecast"] == [] and document["forecast_distribution"] == []
    assert document["diagnostics"]["interval_z"] == 1.959963984540054
    # Without a forecast the interval multiplier is only echoed.
    assert json.loads(function([1.0, 2.0, 3.0], interval_z=float("nan")))["diagnostics"]["interval_z"] is None
    assert json.loads(function([1.0, 2.0, 3.0], interval_z=-1.0))["diagnostics"]["interval_z"] == -1.0


@pytest.mark.parametrize("function, values, kwargs, message", [
    (utility_kalman_filter, [1.0], {}, "local linear kalman filter requires at least two observations"),
    (utility_kalman_filter, [], {}, "local linear kalman filter requires at least two observations"),
    (utility_local_level_kalman_filter, [], {}, "local level kalman filter requires at least one observation"),
    (utility_kalman_filter, [1.0, 2.0], {"observation_variance": 0.0}, "observation_variance must be positive and finite"),
    (utility_kalman_filter, [1.0, 2.0], {"trend_process_variance": float("inf")},
     "trend_process_variance must be positive and finite"),
    (utility_local_level_kalman_filter, [1.0], {"level_process_variance": -1.0},
     "level_process_variance must be positive and finite"),
    (utility_kalman_filter, [1.0, float("nan")], {}, "kalman observation at index 1 must be finite"),
    (utility_local_level_kalman_filter, [1.0, 2.0], {"horizon": 2, "interval_z": -1.0},
     "kalman forecast interval_z must be finite and non-negative"),
    (utility_kalman_filter, [1.0, 2.0], {"horizon": 2**31}, "forecast horizon is too large"),
    (utility_local_level_kalman_filter, [1.0, 2.0], {"horizon": 2**64 - 1}, "forecast horizon is too large"),
])
def test_kalman_refusals(function, values, kwargs, message):
    with pytest.raises(ValueError) as caught:
        function(values, **kwargs)
    assert str(caught.value) == "invalid input: " + message


def test_kalman_variances_are_checked_before_the_values():
    with pytest.raises(ValueError, match="observation_variance must be positive"):
        utility_kalman_filter([], observation_variance=0.0)
    with pytest.raises(OverflowError):
        utility_local_level_kalman_filter([1.0], horizon=-1)


# ---- utility_intermittent_demand_forecast ----

DEMAND = [0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 5.0, 0.0, 2.0, 0.0, 0.0, 4.0, 0.0]


@pytest.mark.parametrize("method, alpha, beta, expected", [
    ("croston", 0.1, 0.1, croston_rate(DEMAND, 0.1)),
    ("croston", 0.4, 0.7, croston_rate(DEMAND, 0.4)),
    ("sba", 0.3, 0.1, croston_rate(DEMAND, 0.3) * (1 - 0.15)),
    ("tsb", 0.2, 0.3, tsb_rate(DEMAND, 0.2, 0.3)),
    ("tsb", 1.0, 1.0, tsb_rate(DEMAND, 1.0, 1.0)),
])
def test_intermittent_rates(method, alpha, beta, expected):
    forecast = utility_intermittent_demand_forecast(DEMAND, 4, method, alpha, beta)
    assert len(forecast) == 4 and len(set(forecast)) == 1
    assert forecast[0] == pytest.approx(expected, rel=1e-14)


def test_intermittent_defaults_and_last_value_demand():
    assert utility_intermittent_demand_forecast(DEMAND, 2) == [pytest.approx(croston_rate(DEMAND, 0.1))] * 2
    assert utility_intermittent_demand_forecast([0.0, 0.0, 6.0], 1) == [2.0]


@pytest.mark.parametrize("values, horizon, kwargs, message", [
    (DEMAND, 0, {}, "invalid input: intermittent demand forecast horizon must be positive"),
    (DEMAND, 2**31, {}, TOO_LARGE),
    (DEMAND, 3, {"method": "Croston"}, "unsupported intermittent demand method Croston"),
    ([float("nan")], 0, {"method": "adida"}, "unsupported intermittent demand method adida"),
    (DEMAND, 3, {"method": "croston", "beta": 0.0}, "invalid input: beta must be in (0, 1]"),
    (DEMAND, 3, {"method": "sba", "alpha": 1.5}, "invalid input: alpha must be in (0, 1]"),
    ([1.0, -2.0, -1.0], 3, {}, "invalid input: intermittent demand observation at index 1 must be non-negative"),
    ([1.0, -2.0, float("nan")], 3, {},
     "invalid input: intermittent demand observation at index 2 must be finite"),
    ([], 3, {}, "invalid input: intermittent demand forecast requires at least one observation"),
    ([0.0, 0.0], 3, {}, "invalid input: intermittent demand forecast requires at least one non-zero observation"),
    ([0.0, 0.0], 3, {"method": "tsb"}, "invalid input: TSB forecast requires at least one non-zero observation"),
])
def test_intermittent_refusals(values, horizon, kwargs, message):
    with pytest.raises(ValueError) as caught:
        utility_intermittent_demand_forecast(values, horizon, **kwargs)
    assert str(caught.value) == message


def test_utility_signatures():
    assert utility_series_forecast.__text_signature__ == "(model, values, horizon, params_json=None)"
    assert utility_kalman_filter.__text_signature__ == (
        "(values, level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0, "
        "horizon=0, interval_z=1.959963984540054)")
    assert utility_local_level_kalman_filter.__text_signature__ == (
        "(values, level_process_variance=0.05, observation_variance=1.0, horizon=0, "
        "interval_z=1.959963984540054)")
    assert utility_intermittent_demand_forecast.__text_signature__ == (
        '(values, horizon, method="croston", alpha=0.1, beta=0.1)')


def test_local_level_single_observation():
    document = json.loads(utility_local_level_kalman_filter([5.0], observation_variance=2.0, horizon=2))
    assert document["estimates"] == []
    assert document["smoothed_states"] == [{"level": 5.0, "step": 0, "variance": 2.0}]
    assert document["final_state"] == {"level": 5.0, "variance": 2.0}
    diagnostics = document["diagnostics"]
    assert (diagnostics["fitted_count"], diagnostics["observation_count"], diagnostics["log_likelihood"]) == (0, 1, 0.0)
    assert diagnostics["bic"] is None and diagnostics["mse"] is None and diagnostics["aic"] == 4.0
    assert document["forecast"] == [5.0, 5.0]
    assert [p["variance"] for p in document["forecast_distribution"]] == pytest.approx([2.05 + 2.0, 2.1 + 2.0])
