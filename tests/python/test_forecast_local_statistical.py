"""ThetaForecaster, OptimizedThetaForecaster, ETSForecaster (and its component lists), ArimaForecaster,
AutoARIMAForecaster and AutoStatsBank: constructor defaults and refusals, forecasts checked against
independent computations of the methods, metadata."""
import datetime
import json
import math

import pytest

from vantrel import (ArimaForecaster, AutoARIMAForecaster, AutoStatsBank, ETSForecaster, ForecastFrame,
                     OptimizedThetaForecaster, ThetaForecaster)

LEVELS_MESSAGE = "^prediction interval levels must be finite values between 0 and 1$"


def days(n):
    first = datetime.date(2024, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series, **options):
    return ForecastFrame([(s, t, float(v)) for s, values in series.items() for t, v in zip(days(len(values)), values)],
                         "D", **options)


SERIES = {
    "a": [12.0, 14.5, 13.0, 16.0, 18.5, 17.0, 20.0, 22.5, 21.0, 24.0, 26.0, 25.5],
    "b": [5.0, 4.0, 6.5, 6.0, 7.5, 7.0, 9.0, 8.0, 10.5, 10.0],
}
FRAME = panel(SERIES)


def means(result):
    out = {}
    for series_id, _, _, _, mean in result.predictions():
        out.setdefault(series_id, []).append(mean)
    return out


def assert_close(got, expected):
    assert got.keys() == expected.keys()
    for key in got:
        assert got[key] == pytest.approx(expected[key], rel=1e-12)


def metadata(model):
    text = model.metadata_json()
    assert " " not in text
    return json.loads(text)


def fitted(model, frame=FRAME):
    model.fit(frame)
    return model


# ---- independent forms of the methods ----

def ses_fitted(values, alpha):
    f = [values[0]]
    for x in values[:-1]:
        f.append(x * alpha + f[-1] * (1 - alpha))
    return f


def ols_slope(values):
    n = len(values)
    t_mean = (n - 1) / 2
    y_mean = sum(values) / n
    sxy = sum((t - t_mean) * (y - y_mean) for t, y in enumerate(values))
    sxx = sum((t - t_mean) ** 2 for t in range(n))
    return sxy / sxx


def theta_forecast(values, theta, alpha, horizon):
    """The Theta method: simple exponential smoothing plus the drift of the linear trend scaled by 1 - 1/theta."""
    n = len(values)
    level = values[-1] * alpha + (1 - alpha) * ses_fitted(values, alpha)[-1]
    drift = ols_slope(values) * (1 - 1 / theta)
    decay = (1 - alpha) ** n
    return [level + drift * (1 / alpha + h - 1 - decay / alpha) for h in range(1, horizon + 1)]


def holt(values, alpha, beta):
    """Holt's linear method from level y0 and trend y1 - y0: fitted values, residuals, levels, trends."""
    level, trend = values[0], values[1] - values[0]
    out = {"fitted": [values[0]], "residuals": [0.0], "level": [level], "trend": [trend]}
    for y in values[1:]:
        prediction = level + trend
        new_level = (1 - alpha) * prediction + alpha * y
        trend = (1 - beta) * trend + beta * (new_level - level)
        level = new_level
        out["fitted"].append(prediction)
        out["residuals"].append(y - prediction)
        out["level"].append(level)
        out["trend"].append(trend)
    return out


# ---- ThetaForecaster ----

def test_theta_defaults():
    assert ThetaForecaster.__text_signature__ == (
        "(theta=2.0, alpha=0.2, season_length=None, seasonality=None, prediction_interval_levels=None)")
    assert metadata(ThetaForecaster()) == {"model": "theta", "theta": 2.0, "alpha": 0.2, "seasonality": None,
                                           "season_length": None}
    # a season length without a seasonality is ignored
    assert metadata(ThetaForecaster(season_length=12))["season_length"] is None
    seasonal = metadata(ThetaForecaster(season_length=4, seasonality="multiplicative"))
    assert (seasonal["seasonality"], seasonal["season_length"]) == ("multiplicative", 4)
    assert [name for name in vars(ThetaForecaster) if not name.startswith("_")] == ["fit", "predict", "metadata_json"]


THETA_REFUSALS = [
    ({"seasonality": "additive"}, ValueError, "^season_length is required when seasonality is set$"),
    ({"season_length": 1, "seasonality": "additive"}, ValueError,
     "^invalid input: season_length must be greater than 1 for theta seasonality$"),
    ({"season_length": 0, "seasonality": "multiplicative"}, ValueError, "greater than 1 for theta seasonality"),
    ({"season_length": 4, "seasonality": "Additive"}, ValueError, "^seasonality must be 'additive' or 'multiplicative'$"),
    ({"season_length": 4, "seasonality": " additive"}, ValueError, "^seasonality must be 'additive' or"),
    ({"theta": 0.0}, ValueError, "^invalid input: theta must be a positive finite value with a finite reciprocal$"),
    ({"theta": -1.0}, ValueError, "theta must be a positive finite value"),
    ({"theta": math.inf}, ValueError, "theta must be a positive finite value"),
    ({"theta": math.nan}, ValueError, "theta must be a positive finite value"),
    ({"theta": 5e-324}, ValueError, "theta must be a positive finite value"),
    ({"alpha": 0.0}, ValueError, r"^invalid input: alpha must be finite and in \(0, 1\]$"),
    ({"alpha": 1.5}, ValueError, r"alpha must be finite and in \(0, 1\]"),
    ({"theta": 0.0, "prediction_interval_levels": [1.5]}, ValueError, LEVELS_MESSAGE),
    ({"prediction_interval_levels": [0.0]}, ValueError, LEVELS_MESSAGE),
    ({"prediction_interval_levels": "0.9"}, TypeError, "^argument 'prediction_interval_levels': Can't extract `str`"),
    ({"theta": None}, TypeError, "^argument 'theta': "),
    ({"theta": "2"}, TypeError, "^argument 'theta': "),
    ({"season_length": -2, "seasonality": "additive"}, OverflowError, None),
    ({"seasonality": 3}, TypeError, "^argument 'seasonality': "),
]


@pytest.mark.parametrize("kwargs, error, message", THETA_REFUSALS)
def test_theta_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        ThetaForecaster(**kwargs)


@pytest.mark.parametrize("kwargs", [{"theta": 1.0}, {"alpha": 1.0}, {"prediction_interval_levels": [0.8, 0.95]},
                                    {"prediction_interval_levels": []}, {"season_length": 2, "seasonality": "additive"}])
def test_theta_accepted(kwargs):
    ThetaForecaster(**kwargs)


@pytest.mark.parametrize("theta, alpha", [(2.0, 0.2), (1.0, 0.5), (3.0, 1.0), (1.5, 0.35)])
def test_theta_forecasts_match_the_method(theta, alpha):
    model = fitted(ThetaForecaster(theta, alpha, prediction_interval_levels=[0.9]))
    result = model.predict(4)
    assert {row[3] for row in result.predictions()} == {"theta"}
    got = means(result)
    for series_id, values in SERIES.items():
        assert got[series_id] == pytest.approx(theta_forecast(values, theta, alpha, 4), rel=1e-12)
    # theta 1 is simple exponential smoothing: a flat forecast
    if theta == 1.0:
        assert len(set(got["a"])) == 1


def test_theta_seasonal_forecast_repeats_the_pattern():
    values = [10.0, 20.0, 30.0, 12.0, 22.0, 32.0, 14.0, 24.0, 34.0, 16.0, 26.0, 36.0]
    model = fitted(ThetaForecaster(season_length=3, seasonality="additive"), panel({"s": values}))
    forecast = means(model.predict(6))["s"]
    # the additive pattern (-10, 0, +10 around the level) carries over into the forecasts
    assert forecast[1] - forecast[0] == pytest.approx(forecast[4] - forecast[3], abs=1e-9)
    assert forecast[1] - forecast[0] > 5 and forecast[2] - forecast[1] > 5


# ---- OptimizedThetaForecaster ----

def test_optimized_theta_defaults():
    assert OptimizedThetaForecaster.__text_signature__ == (
        "(theta_grid=None, alpha_grid=None, season_length=None, seasonality=None, prediction_interval_levels=None)")
    meta = metadata(OptimizedThetaForecaster())
    assert meta == {"model": "optimized_theta", "season_length": None, "seasonality": None, "selected_alpha": None,
                    "selected_theta": None, "validation_scores": [], "validation_window": None}
    # the default grids: 25 candidates
    model = fitted(OptimizedThetaForecaster())
    scores = metadata(model)["validation_scores"]
    assert len(scores) == 25


@pytest.mark.parametrize("kwargs, error, message", [
    ({"theta_grid": []}, ValueError, "^invalid input: theta_grid must not be empty$"),
    ({"alpha_grid": []}, ValueError, "^invalid input: alpha_grid must not be empty$"),
    ({"theta_grid": [2.0, 0.0]}, ValueError, "^invalid input: theta must be a positive finite value"),
    ({"theta_grid": [1e-310]}, ValueError, "theta must be a positive finite value"),
    ({"theta_grid": [math.inf]}, ValueError, "theta must be a positive finite value"),
    ({"alpha_grid": [1.01]}, ValueError, r"^invalid input: alpha must be finite and in \(0, 1\]$"),
    ({"alpha_grid": [0.0]}, ValueError, r"alpha must be finite and in \(0, 1\]"),
    ({"seasonality": "additive"}, ValueError, "^season_length is required when seasonality is set$"),
    ({"season_length": 1, "seasonality": "multiplicative"}, ValueError, "greater than 1 for theta seasonality"),
    ({"season_length": 4, "seasonality": "Additive"}, ValueError, "^seasonality must be 'additive' or"),
    ({"prediction_interval_levels": [1.0], "seasonality": "other"}, ValueError, LEVELS_MESSAGE),
    ({"theta_grid": "1.0"}, TypeError, "^argument 'theta_grid': Can't extract `str` to `Vec`$"),
])
def test_optimized_theta_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        OptimizedThetaForecaster(**kwargs)


def test_optimized_theta_with_one_candidate_is_theta():
    optimized = fitted(OptimizedThetaForecaster([1.5], [0.3], season_length=12))
    plain = fitted(ThetaForecaster(1.5, 0.3))
    meta = metadata(optimized)
    assert (meta["selected_theta"], meta["selected_alpha"], meta["seasonality"]) == (1.5, 0.3, None)
    assert_close(means(optimized.predict(3)), means(plain.predict(3)))
    assert {row[3] for row in optimized.predict(1).predictions()} == {"optimized_theta"}


def test_optimized_theta_selects_from_its_scores():
    model = fitted(OptimizedThetaForecaster([1.0, 2.0, 3.0], [0.2, 0.6]))
    meta = metadata(model)
    assert len(meta["validation_scores"]) == 6
    assert meta["selected_theta"] in (1.0, 2.0, 3.0) and meta["selected_alpha"] in (0.2, 0.6)
    expected = fitted(ThetaForecaster(meta["selected_theta"], meta["selected_alpha"]))
    assert_close(means(model.predict(2)), means(expected.predict(2)))


@pytest.mark.parametrize("cls", [OptimizedThetaForecaster, AutoARIMAForecaster])
def test_fitted_state_checked_before_horizon(cls):
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        cls().predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        fitted(cls()).predict(0)


@pytest.mark.parametrize("make", [ThetaForecaster, ETSForecaster, ArimaForecaster, lambda: AutoStatsBank(1)])
def test_horizon_checked_before_fitted_state(make):
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        make().predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        make().predict(1)
    with pytest.raises(OverflowError):
        make().predict(-1)


# ---- ETSForecaster ----

def test_ets_defaults():
    assert ETSForecaster.__text_signature__ == "(alpha=0.5, beta=0.1, gamma=None, season_length=None)"
    assert metadata(ETSForecaster()) == {"model": "ets", "alpha": 0.5, "beta": 0.1, "gamma": None,
                                         "season_length": None, "damping_phi": 1.0}
    assert [name for name in vars(ETSForecaster) if not name.startswith("_")] == [
        "fit", "predict", "metadata_json", "fitted_values", "residuals", "level_values", "trend_values",
        "seasonal_values"]
    assert ETSForecaster.residuals.__text_signature__ == "($self, series_id)"


@pytest.mark.parametrize("kwargs, message", [
    ({"gamma": 0.2}, "^invalid input: ETS gamma requires season_length$"),
    ({"season_length": 12}, "^invalid input: ETS season_length requires gamma$"),
    ({"gamma": 0.2, "season_length": 1}, "^invalid input: ETS season_length must be greater than 1$"),
    ({"alpha": 1.5, "beta": -1.0}, r"^invalid input: alpha must be finite and in \(0, 1\]$"),
    ({"alpha": 0.0}, r"alpha must be finite and in \(0, 1\]"),
    ({"beta": 1.5}, r"^invalid input: beta must be finite and in \[0, 1\]$"),
    ({"beta": math.nan}, r"beta must be finite and in \[0, 1\]"),
    ({"gamma": 1.5, "season_length": 4}, r"^invalid input: gamma must be finite and in \[0, 1\]$"),
])
def test_ets_refusals(kwargs, message):
    with pytest.raises(ValueError, match=message):
        ETSForecaster(**kwargs)


def test_ets_accepts_zero_smoothing():
    meta = metadata(ETSForecaster(beta=0.0, gamma=0.0, season_length=2))
    assert (meta["gamma"], meta["season_length"]) == (0.0, 2)
    meta = metadata(ETSForecaster(beta=-0.0))
    assert meta["beta"] == 0.0


@pytest.mark.parametrize("alpha, beta", [(0.5, 0.1), (0.8, 0.3), (1.0, 0.0)])
def test_ets_matches_holt(alpha, beta):
    model = fitted(ETSForecaster(alpha, beta))
    for series_id, values in SERIES.items():
        reference = holt(values, alpha, beta)
        assert model.fitted_values(series_id) == pytest.approx(reference["fitted"], rel=1e-12)
        assert model.residuals(series_id) == pytest.approx(reference["residuals"], rel=1e-12, abs=1e-12)
        assert model.level_values(series_id) == pytest.approx(reference["level"], rel=1e-12)
        assert model.trend_values(series_id) == pytest.approx(reference["trend"], rel=1e-12, abs=1e-12)
        assert model.seasonal_values(series_id) == [0.0] * len(values)
        level, trend = reference["level"][-1], reference["trend"][-1]
        assert means(model.predict(3))[series_id] == pytest.approx([level + h * trend for h in (1, 2, 3)], rel=1e-12)
    assert {row[3] for row in model.predict(1).predictions()} == {"ets"}


def test_ets_seasonal_components():
    values = [10.0, 20.0, 30.0, 12.0, 22.0, 32.0, 14.0, 24.0, 34.0]
    model = fitted(ETSForecaster(0.3, 0.1, 0.2, 3), panel({"s": values}))
    for accessor in ("fitted_values", "residuals", "level_values", "trend_values", "seasonal_values"):
        assert len(getattr(model, accessor)("s")) == len(values)
    fitted_values, residuals = model.fitted_values("s"), model.residuals("s")
    assert [f + r for f, r in zip(fitted_values, residuals)] == pytest.approx(values)
    assert any(v != 0.0 for v in model.seasonal_values("s"))
    # the lists are copies
    model.level_values("s").append(1.0)
    assert len(model.level_values("s")) == len(values)


@pytest.mark.parametrize("accessor, label", [("fitted_values", "fitted values"), ("residuals", "residuals"),
                                             ("level_values", "level values"), ("trend_values", "trend values"),
                                             ("seasonal_values", "seasonal values")])
def test_ets_components_unavailable(accessor, label):
    unfitted = ETSForecaster()
    with pytest.raises(ValueError, match=f"^ETS {label} are unavailable for series a; fit the model and check the "
                                         "series id$"):
        getattr(unfitted, accessor)("a")
    model = fitted(ETSForecaster())
    with pytest.raises(ValueError, match=f"^ETS {label} are unavailable for series A "):
        getattr(model, accessor)("A ")
    with pytest.raises(TypeError, match="^argument 'series_id': "):
        getattr(model, accessor)(1)


# ---- ArimaForecaster, AutoARIMAForecaster ----

def test_arima_defaults_and_refusals():
    assert ArimaForecaster.__text_signature__ == "(p=1, d=0, q=0)"
    assert AutoARIMAForecaster.__text_signature__ == "(max_p=3, max_d=1, max_q=2)"
    assert metadata(ArimaForecaster()) == {"model": "arima", "p": 1, "d": 0, "q": 0}
    assert metadata(ArimaForecaster(0, 0, 0))["p"] == 0
    assert metadata(AutoARIMAForecaster()) == {"model": "auto_arima", "max_p": 3, "max_d": 1, "max_q": 2,
                                               "selected_order": None, "validation_scores": []}
    AutoARIMAForecaster(8, 2, 8)


@pytest.mark.parametrize("call, error, message", [
    (lambda: ArimaForecaster(9, 3), ValueError, "^invalid input: ARIMA p must be <= 8$"),
    (lambda: ArimaForecaster(1, 3), ValueError, "^invalid input: ARIMA d must be <= 2$"),
    (lambda: ArimaForecaster(1, 1, 9), ValueError, "^invalid input: ARIMA q must be <= 8$"),
    (lambda: AutoARIMAForecaster(9), ValueError, "^invalid input: max_p must be <= 8 for auto_arima$"),
    (lambda: AutoARIMAForecaster(1, 3), ValueError, "^invalid input: max_d must be <= 2 for auto_arima$"),
    (lambda: AutoARIMAForecaster(max_q=9), ValueError, "^invalid input: max_q must be <= 8 for auto_arima$"),
    (lambda: ArimaForecaster(None), TypeError, "^argument 'p': "),
    (lambda: ArimaForecaster(-1), OverflowError, None),
    (lambda: AutoARIMAForecaster(1.5), TypeError, "^argument 'max_p': "),
])
def test_arima_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_arima_random_walk_and_mean():
    values = SERIES["a"]
    walk = fitted(ArimaForecaster(0, 1, 0))
    forecast = means(walk.predict(3))["a"]
    # a random walk continues from the last value with the mean step as drift
    drift = (values[-1] - values[0]) / (len(values) - 1)
    assert forecast == pytest.approx([values[-1] + h * drift for h in (1, 2, 3)], rel=1e-12)
    white = fitted(ArimaForecaster(0, 0, 0))
    assert means(white.predict(2))["b"] == pytest.approx([sum(SERIES["b"]) / len(SERIES["b"])] * 2)
    assert {row[3] for row in white.predict(1).predictions()} == {"arima"}


def ar1_least_squares(values):
    """Intercept and coefficient of y[t] on y[t-1] by least squares."""
    x, y = values[:-1], values[1:]
    n = len(x)
    mx, my = sum(x) / n, sum(y) / n
    phi = sum((a - mx) * (b - my) for a, b in zip(x, y)) / sum((a - mx) ** 2 for a in x)
    return my - phi * mx, phi


def test_ar1_matches_conditional_least_squares():
    model = fitted(ArimaForecaster(1, 0, 0))
    got = means(model.predict(3))
    for series_id, values in SERIES.items():
        c, phi = ar1_least_squares(values)
        expected, last = [], values[-1]
        for _ in range(3):
            last = c + phi * last
            expected.append(last)
        assert got[series_id] == pytest.approx(expected, rel=1e-8)


def test_auto_arima_refits_its_selected_order():
    model = fitted(AutoARIMAForecaster(2, 1, 1))
    meta = metadata(model)
    order = meta["selected_order"]
    assert set(order) == {"p", "d", "q"} and order["p"] <= 2 and order["d"] <= 1 and order["q"] <= 1
    assert meta["validation_scores"]
    plain = fitted(ArimaForecaster(order["p"], order["d"], order["q"]))
    assert_close(means(model.predict(2)), means(plain.predict(2)))


# ---- AutoStatsBank ----

def test_autostats_defaults():
    assert AutoStatsBank.__text_signature__ == (
        '(season_length, validation_window=None, validation_objective="mean_squared_error")')
    meta = metadata(AutoStatsBank(7))
    assert (meta["model"], meta["season_length"], meta["selected_expert"]) == ("autostats_bank", 7, None)
    assert "classical_bank" in meta


def objective_name(meta):
    return json.dumps(meta["classical_bank"])


@pytest.mark.parametrize("text, objective", [
    (" MSE ", "mean_squared_error"), ("mean_squared_error", "mean_squared_error"),
    ("Smape-Mase-Average", "smape_mase_average"), ("\u00a0OWA_PROXY\t", "smape_mase_average"),
])
def test_autostats_objectives(text, objective):
    text_of_bank = objective_name(metadata(AutoStatsBank(7, validation_objective=text)))
    assert objective in text_of_bank
    other = "smape_mase_average" if objective == "mean_squared_error" else "mean_squared_error"
    assert other not in text_of_bank


@pytest.mark.parametrize("call, error, message", [
    (lambda: AutoStatsBank(7, validation_objective="mae"), ValueError,
     "^unsupported validation_objective mae; expected mean_squared_error or smape_mase_average$"),
    (lambda: AutoStatsBank(7, validation_objective=" Mean-Absolute "), ValueError,
     "^unsupported validation_objective mean_absolute; expected"),
    (lambda: AutoStatsBank(7, 0), ValueError, "^invalid input: validation_window must be positive when provided$"),
    (lambda: AutoStatsBank(), TypeError, "season_length"),
    (lambda: AutoStatsBank(None), TypeError, "^argument 'season_length': "),
    (lambda: AutoStatsBank(-1), OverflowError, None),
    (lambda: AutoStatsBank(7, -1), OverflowError, None),
    (lambda: AutoStatsBank(7, validation_objective=None), TypeError, "^argument 'validation_objective': "),
])
def test_autostats_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_autostats_expert_counts():
    assert objective_name(metadata(AutoStatsBank(0, validation_objective="owa_proxy")))
    one = json.dumps(metadata(AutoStatsBank(1))["classical_bank"])
    two = json.dumps(metadata(AutoStatsBank(2))["classical_bank"])
    assert len(two) > len(one)


def test_autostats_fit_and_predict():
    model = fitted(AutoStatsBank(1, 2))
    assert metadata(model)["selected_expert"] is not None
    result = model.predict(3)
    got = means(result)
    assert set(got) == {"a", "b"} and all(len(v) == 3 and all(math.isfinite(x) for x in v) for v in got.values())
    assert {row[3] for row in result.predictions()} == {"autostats_bank"}
    irregular = panel({"a": SERIES["a"]}, allow_irregular=True)
    with pytest.raises(ValueError, match="^invalid input: autostats_bank requires a regular ForecastFrame"):
        AutoStatsBank(1).fit(irregular)


@pytest.mark.parametrize("make, name", [(ThetaForecaster, "theta"), (ETSForecaster, "ets"),
                                        (ArimaForecaster, "arima"), (AutoARIMAForecaster, "auto_arima"),
                                        (OptimizedThetaForecaster, "optimized_theta")])
def test_missing_targets_refused(make, name):
    frame = ForecastFrame([("a", t, math.nan if i == 3 else float(i)) for i, t in enumerate(days(8))], "D",
                          allow_missing_targets=True)
    model = make()
    with pytest.raises(ValueError, match=f"^invalid input: {name} requires observed finite targets"):
        model.fit(frame)
    # a failed fit leaves the object usable and unfitted
    with pytest.raises(ValueError, match="must be fitted before predict"):
        model.predict(1)
