"""PiecewiseLinearSeasonalForecaster: the 49 constructor arguments and their checks, fit and predict on
small panels (values against the trend and seasonality the data were made from), call-time
overrides that never change the stored forecaster, the four tables and the artifact round trip with
its refusals."""
import datetime
import json
import math

import pytest

from vantrel import ForecastFrame, ForecastResult, PiecewiseLinearSeasonalForecaster as PLS

START = datetime.date(2024, 1, 1)
LEVELS = "prediction interval levels must be finite values between 0 and 1"


def day(t):
    return (START + datetime.timedelta(days=t)).isoformat()


def jitter(s, t):
    return 0.05 * math.sin(12.9898 * (t + 1) + 78.233 * s)


def true_trend(t):
    return 10.0 + 0.5 * t if t < 40 else 30.0 - 0.2 * (t - 40)


def true_weekly(t):
    return 3.0 * math.sin(2 * math.pi * t / 7.0) + 1.5 * math.cos(2 * math.pi * t / 7.0)


def panel(days=120, series=("a",), value=None):
    value = value or (lambda s, t: true_trend(t) + true_weekly(t) + jitter(s, t))
    return ForecastFrame([(sid, day(t), value(s, t)) for s, sid in enumerate(series) for t in range(days)], "D")


FRAME = panel()


def fitted(**arguments):
    model = PLS(**arguments)
    model.fit(FRAME)
    return model


def means(result):
    return [p[4] for p in result.predictions()]


def config_of(model):
    return json.loads(model.to_json())["model"]["config"]


# ---- construction ----

def test_signature_and_defaults():
    assert PLS.__text_signature__ == (
        '(growth="linear", component_mode="additive", changepoints=25, changepoint_range=1.0, '
        'changepoint_timestamps=None, yearly_fourier_order=0, weekly_fourier_order=3, daily_fourier_order=0, '
        'auto_yearly_seasonality=True, auto_weekly_seasonality=True, auto_daily_seasonality=True, '
        'custom_seasonalities=None, changepoint_l2_regularization=0.05, changepoint_l1_regularization=0.0, '
        'seasonality_l2_regularization=0.01, yearly_l2_regularization=None, weekly_l2_regularization=None, '
        'daily_l2_regularization=None, event_l2_regularization=0.01, regressor_l2_regularization=0.01, '
        'event_l2_regularization_by_name=None, regressor_l2_regularization_by_name=None, events=None, '
        'event_mode=None, extra_regressors=None, regressor_modes=None, extra_regressor_monotonic_constraints=None, '
        'regressor_standardization="auto", future_regressors=None, future_regressors_by_series=None, '
        'trend_adjustments=None, trend_adjustments_by_series=None, residual_shock_window=0, '
        'residual_shock_scale=0.0, residual_shock_decay=1.0, prediction_interval_levels=None, '
        'quantile_levels=None, uncertainty_samples=0, trend_uncertainty_policy="laplace", '
        'trend_uncertainty_scale=1.0, coefficient_uncertainty_scale=1.0, uncertainty_seed=14172296343723622691, '
        'cap=None, floor=0.0, cap_regressor=None, floor_regressor=None, fit_loss="squared", huber_delta=1.345, '
        'irls_iterations=5)')
    config = config_of(PLS())
    assert list(config)[:5] == ["growth", "component_mode", "fit_loss", "huber_delta", "irls_iterations"]
    assert len(config) == 49
    assert (config["growth"], config["component_mode"], config["fit_loss"], config["regressor_standardization"],
            config["trend_uncertainty_policy"]) == ("Linear", "Additive", "Squared", "Auto", "Laplace")
    assert (config["changepoints"], config["weekly_fourier_order"], config["huber_delta"], config["uncertainty_seed"],
            config["floor"]) == (25, 3, 1.345, 14172296343723622691, 0.0)
    for key in ("changepoint_timestamps", "custom_seasonalities", "events", "extra_regressors", "interval_levels",
                "quantile_levels"):
        assert config[key] == [], key
    for key in ("regressor_modes", "future_regressors", "trend_adjustments", "trend_adjustments_by_series"):
        assert config[key] == {}, key
    for key in ("cap", "cap_regressor", "floor_regressor", "event_mode", "yearly_l2_regularization"):
        assert config[key] is None, key
    metadata = json.loads(PLS().metadata_json())
    assert metadata["model"] == "piecewise_linear_seasonal"
    assert list(metadata) == sorted(metadata)


@pytest.mark.parametrize("arguments, key, expected", [
    ({"growth": "  Logistic ", "cap": 10.0}, "growth", "Logistic"),
    ({"growth": ""}, "growth", "Linear"),
    ({"growth": "FLAT"}, "growth", "Flat"),
    ({"component_mode": " MULTIPLICATIVE"}, "component_mode", "Multiplicative"),
    ({"fit_loss": " "}, "fit_loss", "Squared"),
    ({"fit_loss": "Least-Squares"}, "fit_loss", "Squared"),
    ({"fit_loss": "ROBUST"}, "fit_loss", "Huber"),
    ({"regressor_standardization": "off"}, "regressor_standardization", "None"),
    ({"regressor_standardization": "false"}, "regressor_standardization", "None"),
    ({"regressor_standardization": ""}, "regressor_standardization", "Auto"),
    ({"trend_uncertainty_policy": "Gaussian"}, "trend_uncertainty_policy", "Normal"),
    ({"trend_uncertainty_policy": "\t"}, "trend_uncertainty_policy", "Laplace"),
    ({"event_mode": "  "}, "event_mode", "Additive"),
    ({"event_mode": "Multiplicative"}, "event_mode", "Multiplicative"),
])
def test_option_texts(arguments, key, expected):
    assert config_of(PLS(**arguments))[key] == expected


@pytest.mark.parametrize("arguments, message", [
    ({"fit_loss": "l1"}, "fit_loss must be 'squared' or 'huber', got l1"),
    ({"growth": "Piece-Wise"}, "growth must be 'linear', 'flat', or 'logistic', got piece_wise"),
    ({"event_mode": "seasonal"}, "component_mode must be 'additive' or 'multiplicative', got seasonal"),
    ({"component_mode": " Multi-Plicative"}, "component_mode must be 'additive' or 'multiplicative', got multi_plicative"),
    ({"regressor_standardization": "true"}, "regressor_standardization must be 'auto' or 'none', got true"),
    ({"trend_uncertainty_policy": "cauchy"}, "trend_uncertainty_policy must be 'laplace' or 'normal', got cauchy"),
    ({"extra_regressors": ["x", "y"], "regressor_modes": {"y": "bad", "x": "worse"}},
     "component_mode must be 'additive' or 'multiplicative', got worse"),
    ({"custom_seasonalities": [("m", 30.5, 2, "Sometimes", None, None)]},
     "component_mode must be 'additive' or 'multiplicative', got sometimes"),
    ({"prediction_interval_levels": [0.8, 1.0]}, LEVELS),
    ({"prediction_interval_levels": [0.0]}, LEVELS),
    ({"prediction_interval_levels": [-0.5]}, LEVELS),
    ({"prediction_interval_levels": [float("nan")]}, LEVELS),
    ({"quantile_levels": [0.1, 1.5]}, LEVELS),
    # The order of the checks: levels, then growth, then fit_loss, then timestamps.
    ({"prediction_interval_levels": [2.0], "growth": "x"}, LEVELS),
    ({"growth": "x", "fit_loss": "y", "changepoint_timestamps": ["never"]},
     "growth must be 'linear', 'flat', or 'logistic', got x"),
    ({"fit_loss": "y", "changepoint_timestamps": ["never"]}, "fit_loss must be 'squared' or 'huber', got y"),
    ({"changepoint_timestamps": ["never"]}, 'invalid input: forecast timestamp "never" is not parseable'),
    ({"events": [("e", "01/03/2024", None, None)]}, 'invalid input: forecast timestamp "01/03/2024" is not parseable'),
    # The configuration validator's refusals.
    ({"growth": "logistic"}, "invalid input: logistic piecewise seasonal growth requires cap or cap_regressor"),
    ({"growth": "logistic", "cap": 0.0}, "invalid input: logistic piecewise seasonal cap must be finite and greater than floor"),
    ({"prediction_interval_levels": [0.8, 0.8]}, "invalid input: prediction interval levels must be unique"),
    ({"quantile_levels": [0.5, 0.5]}, "invalid input: quantile levels must be unique"),
    ({"trend_adjustments": {0: 1.0}}, "invalid input: trend_adjustments horizon keys must be positive"),
    ({"trend_adjustments": {1: 0.0}}, "invalid input: trend_adjustments multipliers must be positive finite values"),
    ({"extra_regressors": ["x"], "extra_regressor_monotonic_constraints": {"x": 2}},
     "invalid input: extra regressor monotonic constraints must be -1, 0, or 1"),
    ({"regressor_modes": {"x": "additive"}}, "invalid input: regressor mode x does not match an extra regressor"),
    ({"changepoint_range": 0.0}, "invalid input: changepoint_range must be finite and in (0, 1]"),
    ({"huber_delta": 0.0}, "invalid input: huber_delta must be a finite positive value"),
    ({"floor": float("inf")}, "invalid input: piecewise seasonal floor must be finite"),
    ({"residual_shock_decay": 1.5}, "invalid input: residual_shock_decay must be finite and in [0, 1]"),
    ({"events": [("e", "2024-03-01", 2, 1)]}, "invalid input: piecewise seasonal event e lower_window must be <= upper_window"),
    ({"future_regressors": {"x": [float("nan")]}}, "invalid input: future regressor x values must be finite"),
    ({"changepoint_timestamps": ["2024-01-05", "2024-01-05 00:00:00"]},
     "invalid input: changepoint_timestamps must be unique"),
])
def test_constructor_refusals(arguments, message):
    with pytest.raises(ValueError) as caught:
        PLS(**arguments)
    assert str(caught.value) == message


@pytest.mark.parametrize("arguments, error, text", [
    ({"custom_seasonalities": [["m", 30.5, 5, None, None, None]]}, TypeError, "custom_seasonalities"),
    ({"custom_seasonalities": [("m", 30.5, 5)]}, ValueError, "expected tuple of length 6, but got tuple of length 3"),
    ({"events": [("e", "2024-01-01")]}, ValueError, "expected tuple of length 4, but got tuple of length 2"),
    ({"changepoint_timestamps": "2024-01-05"}, TypeError, "changepoint_timestamps"),
    ({"future_regressors": {"x": "123"}}, TypeError, "future_regressors"),
    ({"future_regressors": [("x", [1.0])]}, TypeError, "future_regressors"),
    ({"floor": None}, TypeError, "floor"),
    ({"growth": None}, TypeError, "growth"),
    ({"changepoints": 2.0}, TypeError, "changepoints"),
    ({"auto_daily_seasonality": 1}, TypeError, "auto_daily_seasonality"),
    ({"trend_adjustments": {"1": 1.0}}, TypeError, "trend_adjustments"),
    ({"trend_adjustments": {-1: 1.0}}, OverflowError, None),
    ({"extra_regressors": ["x"], "extra_regressor_monotonic_constraints": {"x": 200}}, OverflowError, None),
    ({"events": [("e", "2024-01-01", 2**31, None)]}, OverflowError, None),
    ({"uncertainty_seed": 2**64}, OverflowError, None),
    ({"changepoints": -1}, OverflowError, None),
])
def test_argument_conversion_errors(arguments, error, text):
    with pytest.raises(error, match=text):
        PLS(**arguments)


def test_nested_arguments_are_converted():
    model = PLS(
        custom_seasonalities=[("monthly", 30.5, 5, None, None, None), ("q", 91.25, 2, " Multiplicative ", "on", 0.5)],
        events=[("sale", "2024-05-01", None, 2), ("sale", "2024-06-01 12:30", -1, 0)],
        extra_regressors=["x", "y"], regressor_modes={"y": "multiplicative", "x": ""},
        extra_regressor_monotonic_constraints={"x": -1}, event_l2_regularization_by_name={"sale": 0.5},
        trend_adjustments={3: 1.5, 1: 0.5}, trend_adjustments_by_series={"a": {2: 2.0}},
        future_regressors={"x": (1, 2.5)}, future_regressors_by_series={"a": {"y": [3.0]}},
        uncertainty_seed=0)
    config = config_of(model)
    assert config["custom_seasonalities"] == [
        {"name": "monthly", "period_days": 30.5, "fourier_order": 5, "mode": None, "condition_name": None,
         "l2_regularization": None},
        {"name": "q", "period_days": 91.25, "fourier_order": 2, "mode": "Multiplicative", "condition_name": "on",
         "l2_regularization": 0.5}]
    assert [(e["name"], e["lower_window"], e["upper_window"]) for e in config["events"]] == [("sale", 0, 2),
                                                                                           ("sale", -1, 0)]
    assert config["events"][0]["timestamp"].startswith("2024-05-01T00:00:00")
    assert config["events"][1]["timestamp"].startswith("2024-06-01T12:30:00")
    assert config["regressor_modes"] == {"x": "Additive", "y": "Multiplicative"}
    assert config["extra_regressor_monotonic_constraints"] == {"x": -1}
    assert config["trend_adjustments"] == {"1": 0.5, "3": 1.5}
    assert config["trend_adjustments_by_series"] == {"a": {"2": 2.0}}
    assert config["future_regressors_by_series"] == {"a": {"y": [3.0]}}
    assert config["event_l2_regularization_by_name"] == {"sale": 0.5}
    assert config["future_regressors"] == {"x": [1.0, 2.5]}
    assert config["uncertainty_seed"] == 0
    assert config_of(PLS(uncertainty_seed=2**64 - 1))["uncertainty_seed"] == 2**64 - 1


def test_constructor_keeps_no_reference_to_its_arguments():
    regressors = {"x": [1.0, 2.0]}
    model = PLS(extra_regressors=["x"], future_regressors=regressors)
    regressors["x"].append(3.0)
    assert config_of(model)["future_regressors"] == {"x": [1.0, 2.0]}


# ---- fit and predict ----

def test_recovers_trend_changepoint_and_weekly_seasonality():
    model = fitted(changepoint_timestamps=[day(40)])
    result = model.predict(14)
    assert isinstance(result, ForecastResult)
    for h, mean in enumerate(means(result), start=1):
        assert mean == pytest.approx(true_trend(119 + h) + true_weekly(119 + h), abs=0.1)
    history = json.loads(model.history_components_json())
    assert history["model"] == "piecewise_linear_seasonal" and len(history["records"]) == 120
    for t in range(0, 120, 7):
        record = history["records"][t]
        assert record["trend"] == pytest.approx(true_trend(t), abs=0.06)
        assert record["components"]["weekly"] == pytest.approx(true_weekly(t), abs=0.06)


def test_predict_intervals_and_levels_override():
    model = fitted(prediction_interval_levels=[0.8])
    columns = model.predict(3).columns()
    assert "prediction_lower_p80" in columns and "prediction_upper_p80" in columns
    overridden = model.predict(3, prediction_interval_levels=[0.5, 0.95]).columns()
    assert "prediction_lower_p95" in overridden and "prediction_lower_p80" not in overridden
    assert "prediction_lower_p80" in model.predict(3).columns()


def test_overrides_never_change_the_stored_forecaster():
    frame = panel(days=60, value=lambda s, t: 5.0 + 0.1 * t)
    rows = [(r[0], r[1], r[2]) for r in frame.rows()]
    covariate_rows = [{"x": float(t % 5)} for t in range(60)]
    with_x = ForecastFrame(rows, "D", known_future_covariates=["x"], row_covariates=covariate_rows)
    model = PLS(extra_regressors=["x"], future_regressors={"x": [0.0, 1.0, 2.0]})
    model.fit(with_x)
    before = model.to_json()
    stored = means(model.predict(3))
    other = means(model.predict(3, future_regressors={"x": [4.0, 4.0, 4.0]}))
    model.samples_json(2, future_regressors={"x": [1.0, 1.0]}, uncertainty_samples=3)
    model.components_json(2, trend_adjustments={1: 2.0})
    assert model.to_json() == before
    assert means(model.predict(3)) == stored
    assert len(other) == 3


def test_trend_adjustments_scale_the_forecast_trend():
    model = fitted(weekly_fourier_order=0, auto_weekly_seasonality=False, changepoints=0)
    base = json.loads(model.components_json(3))["records"]
    doubled = json.loads(model.components_json(3, trend_adjustments={1: 2.0, 2: 2.0, 3: 2.0}))["records"]
    assert [r["trend_adjustment_multiplier"] for r in doubled] == [2.0, 2.0, 2.0]
    assert [r["trend_adjustment_multiplier"] for r in base] == [1.0, 1.0, 1.0]


@pytest.mark.parametrize("call, message", [
    (lambda m: m.predict(3, future_timestamps=[day(200)], future_timestamps_by_series={"a": [day(200)]}),
     "pass either future_timestamps or future_timestamps_by_series, not both"),
    (lambda m: m.predict(3, future_timestamps=[day(200), day(201)]),
     "future_timestamps length must match horizon; got 2 timestamps for horizon 3"),
    (lambda m: m.predict(2, future_timestamps=[day(200), "soon"]), 'invalid input: forecast timestamp "soon" is not parseable'),
    (lambda m: m.predict(1, future_timestamps_by_series={"b": [day(200)]}),
     "invalid input: future_timestamps_by_series is missing fitted series a"),
    (lambda m: m.predict(1, future_timestamps_by_series={"a": [day(200)], "z": [day(201)]}),
     "invalid input: future_timestamps_by_series contains unknown series z"),
    (lambda m: m.predict(1, future_timestamps_by_series={"a": [day(10)]}),
     "invalid input: future_timestamps for series a must be strictly after the last training timestamp and increasing"),
    (lambda m: m.predict(2, future_timestamps_by_series={"a": [day(200)], "b": []}),
     "future_timestamps length must match horizon; got 1 timestamps for horizon 2"),
    (lambda m: m.predict(0), "invalid input: forecast horizon must be positive"),
    (lambda m: m.predict(1, prediction_interval_levels=[1.0]), LEVELS),
    (lambda m: m.quantiles_json(1, quantile_levels=[0.0]), LEVELS),
    (lambda m: m.quantiles_json(1, quantile_levels=[0.2, 0.2]), "invalid input: quantile levels must be unique"),
    (lambda m: m.predict(1, future_regressors={"x": [float("inf")]}), "invalid input: future regressor x values must be finite"),
    (lambda m: m.predict(1, trend_adjustments_by_series={"a": {0: 1.0}}),
     "invalid input: trend_adjustments_by_series[a] horizon keys must be positive"),
    (lambda m: m.samples_json(2**40, uncertainty_samples=2**40), "invalid input: forecast horizon is too large"),
    (lambda m: m.predict(2**31), "invalid input: forecast horizon is too large"),
])
def test_predict_refusals(call, message):
    model = fitted()
    with pytest.raises(ValueError) as caught:
        call(model)
    assert str(caught.value) == message


def test_predict_at_future_timestamps():
    model = fitted(weekly_fourier_order=0, auto_weekly_seasonality=False)
    steps = means(model.predict(3))
    shared = means(model.predict(3, future_timestamps=[day(120), day(121), day(122)]))
    assert shared == pytest.approx(steps, abs=1e-9)
    gap = model.predict(2, future_timestamps_by_series={"a": [day(121), day(130)]})
    assert [p[1] for p in gap.predictions()] == ["2024-05-01T00:00:00", "2024-05-10T00:00:00"]


def test_unfitted_forecaster():
    model = PLS()
    unfitted = "invalid input: forecaster must be fitted before predict"
    for call in (lambda: model.predict(1), lambda: model.predict(0), lambda: model.history_components_json(),
                 lambda: model.predict(1, future_timestamps=[day(1)]), lambda: model.samples_json(1),
                 lambda: model.quantiles_json(1), lambda: model.components_json(1)):
        with pytest.raises(ValueError, match=f"^{unfitted}$"):
            call()
    # The tables check the horizon first.
    for call in (model.samples_json, model.quantiles_json, model.components_json):
        with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
            call(0)
    with pytest.raises(ValueError, match=f"^{LEVELS}$"):
        model.predict(1, prediction_interval_levels=[1.0])
    assert json.loads(model.metadata_json())["model"] == "piecewise_linear_seasonal"


def test_tables():
    model = fitted(quantile_levels=[0.1, 0.9], uncertainty_samples=20)
    samples = json.loads(model.samples_json(2))
    assert list(samples) == ["columns", "model", "records", "sample_count"]
    assert samples["columns"] == ["series_id", "timestamp", "horizon", "sample", "prediction", "mean", "residual_draw",
                                  "coefficient_draw", "trend_draw"]
    assert samples["sample_count"] == 20 and len(samples["records"]) == 40
    assert json.loads(model.samples_json(2, uncertainty_samples=5))["sample_count"] == 5
    quantiles = json.loads(model.quantiles_json(2))
    assert list(quantiles) == ["columns", "model", "quantile_levels", "records"]
    assert quantiles["quantile_levels"] == [0.1, 0.9]
    assert json.loads(model.quantiles_json(2, quantile_levels=[0.5]))["quantile_levels"] == [0.5]
    lower, upper = sorted((r for r in quantiles["records"] if r["horizon"] == 1), key=lambda r: r["quantile"])
    assert lower["prediction"] <= upper["prediction"]
    components = json.loads(model.components_json(2))
    assert components["columns"][:4] == ["series_id", "timestamp", "horizon", "prediction"]
    assert [r["horizon"] for r in components["records"]] == [1, 2]
    assert " " not in model.components_json(1)


# ---- the artifact ----

def test_artifact_round_trip():
    fresh = PLS(weekly_fourier_order=2)
    text = fresh.to_json()
    assert text.startswith('{"kind":"vantrel_piecewise_linear_seasonal","schema_version":1,"model":{"config":')
    assert json.loads(text)["model"]["fitted"] is None
    assert PLS.from_json(text).to_json() == text
    with pytest.raises(ValueError, match="must be fitted"):
        PLS.from_json(text).predict(1)

    model = fitted(prediction_interval_levels=[0.9], changepoint_timestamps=[day(40)])
    saved = model.to_json()
    loaded = PLS.from_json(saved)
    assert loaded.to_json() == saved
    assert loaded.predict(5).to_json() == model.predict(5).to_json()
    assert loaded.history_components_json() == model.history_components_json()
    assert loaded.metadata_json() == model.metadata_json()


def corrupt(text, change):
    document = json.loads(text)
    change(document)
    return json.dumps(document)


def set_path(path, value):
    def change(document):
        node = document
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def drop_coefficient(document):
    document["model"]["fitted"]["series"]["a"]["coefficients"].pop()


def drop_residual(document):
    document["model"]["fitted"]["series"]["a"]["residuals"].pop()


def rename_series(document):
    series = document["model"]["fitted"]["series"]
    series["b"] = series.pop("a")


@pytest.mark.parametrize("change, message", [
    (set_path(["kind"], "other"), 'unsupported piecewise linear seasonal artifact kind "other"'),
    (set_path(["schema_version"], 2), "unsupported piecewise linear seasonal artifact schema_version 2"),
    (set_path(["model", "config", "changepoint_range"], 2.0), "changepoint_range must be finite and in (0, 1]"),
    (set_path(["model", "config", "growth"], "Sideways"), "failed to parse piecewise linear seasonal artifact: "),
    (set_path(["model", "config", "interval_levels"], [0.5, 0.5]), "prediction interval levels must be unique"),
    (set_path(["model", "fitted", "series", "a", "coefficients"], [None]), "failed to parse piecewise linear"),
    (drop_coefficient, "invalid piecewise linear seasonal artifact: fitted series a has "),
    (drop_residual, "invalid piecewise linear seasonal artifact: fitted series a has "),
    (rename_series, "invalid piecewise linear seasonal artifact: training series a has no fitted series"),
    (set_path(["model", "fitted", "series", "a", "feature_count"], 10**30), "failed to parse piecewise linear"),
    (set_path(["model"], None), "failed to parse piecewise linear seasonal artifact: "),
])
def test_corrupted_artifacts_are_refused(change, message):
    text = fitted(weekly_fourier_order=2).to_json()
    with pytest.raises(ValueError) as caught:
        PLS.from_json(corrupt(text, change))
    assert str(caught.value).startswith("invalid input: " + message), str(caught.value)


@pytest.mark.parametrize("text", ["", "{", "not json", "[]", "null", '{"kind":"vantrel_piecewise_linear_seasonal"}'])
def test_unreadable_artifacts_are_refused(text):
    with pytest.raises(ValueError, match="^invalid input: failed to parse piecewise linear seasonal artifact: "):
        PLS.from_json(text)


def test_truncated_artifact_is_refused():
    text = fitted().to_json()
    for cut in (len(text) // 3, len(text) - 1):
        with pytest.raises(ValueError, match="failed to parse piecewise linear seasonal artifact"):
            PLS.from_json(text[:cut])


def test_save_refuses_a_number_the_reader_would_not_read_back():
    # An infinite cap (unused by linear growth) would be written as null and read back as no cap.
    model = PLS(cap=float("inf"))
    with pytest.raises(ValueError, match="^invalid input: failed to serialize piecewise linear seasonal artifact: "
                                         "cap must be finite$"):
        model.to_json()
    assert json.loads(PLS(cap=5.0).to_json())["model"]["config"]["cap"] == 5.0


def test_fit_replaces_the_state_and_a_failed_fit_keeps_it():
    model = fitted()
    saved = model.to_json()
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit("frame")
    assert model.to_json() == saved
    other = panel(days=30, series=("b",), value=lambda s, t: 2.0 + t)
    model.fit(other)
    assert {p[0] for p in model.predict(1).predictions()} == {"b"}


def test_method_signatures():
    overrides = "future_regressors=None, future_regressors_by_series=None"
    trend = "trend_adjustments=None, trend_adjustments_by_series=None"
    assert PLS.predict.__text_signature__ == (
        f"($self, horizon, {overrides}, prediction_interval_levels=None, uncertainty_samples=None, {trend}, "
        "future_timestamps=None, future_timestamps_by_series=None)")
    assert PLS.samples_json.__text_signature__ == f"($self, horizon, {overrides}, uncertainty_samples=None, {trend})"
    assert PLS.quantiles_json.__text_signature__ == (
        f"($self, horizon, quantile_levels=None, {overrides}, uncertainty_samples=None, {trend})")
    assert PLS.components_json.__text_signature__ == f"($self, horizon, {overrides}, {trend})"
    assert PLS.history_components_json.__text_signature__ == "($self)"
    assert PLS.from_json.__text_signature__ == "($cls, value)"
    assert [name for name in vars(PLS) if not name.startswith("__")] == [
        "fit", "predict", "metadata_json", "to_json", "components_json", "history_components_json", "samples_json",
        "quantiles_json", "from_json"]


def test_method_argument_errors():
    model = fitted()
    with pytest.raises(TypeError, match="argument 'value'"):
        PLS.from_json(b"{}")
    with pytest.raises(TypeError, match="argument 'future_timestamps'"):
        model.predict(1, future_timestamps=day(200))
    with pytest.raises(TypeError, match="argument 'future_timestamps_by_series'"):
        model.predict(1, future_timestamps_by_series={"a": day(200)})
    with pytest.raises(TypeError, match="argument 'trend_adjustments'"):
        model.predict(1, trend_adjustments={1.5: 2.0})
    with pytest.raises(OverflowError):
        model.predict(1, uncertainty_samples=-1)
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit(None)
