"""The boosted lag, direct and rectified-recursive forecasters: construction arguments and their
checks, fitting and forecasting small panels, metadata, and fits that leave other threads running."""
import datetime
import json
import math
import threading

import pytest

from vantrel import (ForecastFrame, ForecastResult, RectifiedRecursiveForecaster, VantrelDirectForecaster,
                     VantrelLagForecaster)

from forecast_reference import ticks_during


def daily_panel(days=60, series=("a", "b")):
    start = datetime.date(2024, 1, 1)
    rows = []
    for k, s in enumerate(series):
        for d in range(days):
            value = 10.0 + 3.0 * k + 2.0 * math.sin(2 * math.pi * d / 7) + 0.05 * d
            rows.append((s, (start + datetime.timedelta(days=d)).isoformat(), value))
    return ForecastFrame(rows, "D")


FRAME = daily_panel()
SMALL = {"n_estimators": 20, "min_samples_leaf": 5}


def metadata(model):
    return json.loads(model.metadata_json())


# ---- VantrelLagForecaster ----

def test_lag_defaults():
    signature = VantrelLagForecaster.__text_signature__
    assert signature == (
        "(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
        "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
        "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
        "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
        "elapsed_calendar_features=False, elapsed_calendar_periods=None, recursive=True, "
        "prediction_interval_levels=None, n_estimators=None, learning_rate=None, max_depth=None, "
        "min_samples_leaf=None, min_gain=None, splitters=None, trend_features=True, target_mode=\"level\", "
        "backend=\"cpu\")")
    meta = metadata(VantrelLagForecaster())
    lag = meta["lag_config"]
    assert lag["lags"] == [1, 7, 14] and lag["difference_lags"] == [1, 7, 14]
    assert lag["rolling_mean_windows"] == lag["rolling_std_windows"] == [7, 28]
    assert lag["rolling_min_windows"] == lag["rolling_max_windows"] == lag["rolling_trend_windows"] == [7, 28]
    assert lag["partial_rolling_mean_windows"] == lag["ewm_alpha_percents"] == lag["covariate_features"] == []
    assert lag["calendar_features"] == ["DayOfWeek", "Month", "Day"]
    booster = meta["booster_config"]
    assert (booster["n_estimators"], booster["learning_rate"], booster["max_depth"], booster["min_samples_leaf"],
            booster["min_gain"]) == (100, 0.05, 4, 20, 1e-8)
    assert (meta["model"], meta["target_mode"], meta["sample_weight_mode"]) == ("vantrel_lag", "level", "uniform")
    assert meta["backend"]["requested"] == "cpu"
    assert "training_rows" not in meta


@pytest.mark.parametrize("arguments, key, expected", [
    ({"trend_features": False}, "difference_lags", []),
    ({"trend_features": False}, "rolling_trend_windows", []),
    ({"lags": [2, 5]}, "difference_lags", [2, 5]),
    ({"rolling_windows": []}, "rolling_trend_windows", []),
    ({"rolling_windows": []}, "rolling_std_windows", [7, 28]),
    ({"difference_lags": [], "trend_features": True}, "difference_lags", []),
    ({"calendar_features": False, "rich_calendar_features": True, "elapsed_calendar_features": True},
     "calendar_features", []),
    ({"elapsed_calendar_features": True, "rich_calendar_features": True, "elapsed_calendar_periods": [1, 7, 0, 7]},
     "calendar_features", ["ElapsedIndex", {"ElapsedPhase": 7}]),
    ({"elapsed_calendar_periods": [7, 1, 7, 30]}, "calendar_features", ["DayOfWeek", "Month", "Day"]),
    ({"rich_calendar_features": True, "elapsed_calendar_periods": [7, 1, 7]}, "calendar_features",
     ["DayOfWeek", "Month", "Day", "DayOfWeekSin", "DayOfWeekCos", "MonthSin", "MonthCos", "DaySin", "DayCos",
      "MonthStart", "MonthMiddle", "MonthEnd", "DayOfYear", "ElapsedIndex", {"ElapsedPhase": 7}]),
])
def test_lag_recipe_rules(arguments, key, expected):
    assert metadata(VantrelLagForecaster(**arguments))["lag_config"][key] == expected


@pytest.mark.parametrize("arguments, key, expected", [
    ({"target_mode": "delta"}, "target_mode", "delta_from_last"),
    ({"target_mode": "seasonal_delta_7"}, "target_mode", "seasonal_delta_7"),
    ({"target_mode": "seasonal_delta:+7"}, "target_mode", "seasonal_delta_7"),
    ({"prediction_interval_levels": [0.5, 0.95]}, "model", "vantrel_lag"),
    ({"prediction_interval_levels": []}, "model", "vantrel_lag"),
    ({"max_depth": 0, "min_gain": -0.0}, "model", "vantrel_lag"),
])
def test_lag_accepted_arguments(arguments, key, expected):
    assert metadata(VantrelLagForecaster(**arguments))[key] == expected


LAG_ERRORS = [
    ({"recursive": False, "n_estimators": 0, "target_mode": "Level"}, ValueError,
     "VantrelLagForecaster currently supports recursive=true only"),
    ({"recursive": False, "backend": None}, TypeError, "argument 'backend'"),
    ({"prediction_interval_levels": [1.0]}, ValueError,
     "prediction interval levels must be finite values between 0 and 1"),
    ({"prediction_interval_levels": [0.0]}, ValueError, "prediction interval levels must be finite"),
    ({"prediction_interval_levels": [-0.2]}, ValueError, "prediction interval levels must be finite"),
    ({"prediction_interval_levels": [math.nan]}, ValueError, "prediction interval levels must be finite"),
    ({"n_estimators": 0}, ValueError, "n_estimators must be positive"),
    ({"learning_rate": 0.0}, ValueError, "learning_rate must be positive and finite"),
    ({"min_samples_leaf": 0}, ValueError, "min_samples_leaf must be positive"),
    ({"min_gain": -1.0}, ValueError, "min_gain must be finite and non-negative"),
    ({"splitters": ["nope"], "n_estimators": 0}, ValueError, 'unknown splitter "nope"; expected one of'),
    ({"target_mode": "Level"}, ValueError, "unknown VantrelLagForecaster target_mode \"Level\"; expected 'level' "
     "or 'delta_from_last' or 'seasonal_delta_<positive season length>'"),
    ({"target_mode": "seasonal_delta_"}, ValueError,
     'seasonal_delta target_mode requires a positive integer season length, got ""'),
    ({"target_mode": "seasonal_delta_-3"}, ValueError,
     'seasonal_delta target_mode requires a positive integer season length, got "-3"'),
    ({"target_mode": "seasonal_delta_0"}, ValueError, "seasonal_delta target_mode requires a positive season length"),
    ({"backend": "quantum"}, ValueError, "invalid input: unknown compute backend"),
    ({"lags": [], "rolling_windows": [], "rolling_std_windows": [], "rolling_min_windows": [],
      "rolling_max_windows": [], "calendar_features": False}, ValueError,
     "invalid input: lag feature config must contain at least one feature"),
    ({"lags": "1"}, TypeError, "argument 'lags': Can't extract `str` to `Vec`"),
    ({"ewm_alpha_percents": [256]}, OverflowError, ""),
    ({"lags": [-1]}, OverflowError, ""),
    ({"calendar_features": None}, TypeError, "argument 'calendar_features'"),
    ({"covariate_indicator_values": {"x": 1.0}}, TypeError, "argument 'covariate_indicator_values'"),
]


@pytest.mark.parametrize("arguments, error, message", LAG_ERRORS)
def test_lag_argument_errors(arguments, error, message):
    with pytest.raises(error) as raised:
        VantrelLagForecaster(**arguments)
    assert str(raised.value).startswith(message)


@pytest.fixture(scope="module")
def fitted_lag():
    model = VantrelLagForecaster(**SMALL)
    model.fit(FRAME)
    return model


def test_lag_fit_and_predict(fitted_lag):
    result = fitted_lag.predict(3)
    assert isinstance(result, ForecastResult)
    predictions = result.predictions()
    assert [(p[0], p[1], p[2], p[3]) for p in predictions] == [
        (s, f"2024-03-{d:02d}T00:00:00", h, "vantrel_lag") for s in ("a", "b") for h, d in ((1, 1), (2, 2), (3, 3))]
    assert all(math.isfinite(p[4]) for p in predictions)
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]
    meta = metadata(fitted_lag)
    assert meta["series_count"] == 2 and meta["training_rows"] > 0 and "native_model_metadata" in meta
    later = ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{"x": 1.0}])
    assert fitted_lag.predict_with_known_future(3, later).predictions() == predictions


def test_lag_prediction_errors(fitted_lag):
    unfitted = VantrelLagForecaster()
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        unfitted.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        unfitted.predict(3)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        unfitted.predict_with_known_future(3, FRAME)
    with pytest.raises(TypeError, match="argument 'frame'"):
        fitted_lag.predict_with_known_future(3, "frame")
    with pytest.raises(OverflowError):
        fitted_lag.predict(-1)


def test_failed_fit_keeps_the_previous_one():
    model = VantrelLagForecaster(**SMALL)
    model.fit(FRAME)
    before = model.predict(2).predictions()
    short = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0)], "D")
    with pytest.raises(ValueError, match="^invalid input: "):
        model.fit(short)
    missing = ForecastFrame([("a", "2024-01-01", math.nan)], "D", allow_missing_targets=True)
    with pytest.raises(ValueError, match="^invalid input: vantrel_lag requires observed finite targets"):
        model.fit(missing)
    assert model.predict(2).predictions() == before


def test_fit_runs_while_another_thread_works():
    model = VantrelLagForecaster(n_estimators=200, min_samples_leaf=5)
    frame = daily_panel(days=120, series=tuple(f"s{i}" for i in range(12)))
    assert ticks_during(lambda: model.fit(frame)) > 10
    # While a fit holds the object, calls from other threads are refused rather than kept waiting.
    errors = []

    def fit_once():
        try:
            model.fit(frame)
        except RuntimeError as error:
            errors.append(str(error))

    fitting = threading.Thread(target=fit_once)
    fitting.start()
    while fitting.is_alive():
        try:
            model.predict(1)
        except RuntimeError as error:
            errors.append(str(error))
    fitting.join()
    assert set(errors) <= {"Already mutably borrowed", "Already borrowed"}
    assert errors


# ---- VantrelDirectForecaster and RectifiedRecursiveForecaster ----

MULTI = [(VantrelDirectForecaster, "vantrel_direct", "direct", "direct forecaster"),
         (RectifiedRecursiveForecaster, "vantrel_rectified_recursive", "rectified_recursive",
          "rectified recursive forecaster")]


@pytest.mark.parametrize("cls, name, strategy, _", MULTI)
def test_multi_horizon_defaults(cls, name, strategy, _):
    assert cls.__text_signature__ == ('(fit_horizon=1, lags=None, rolling_windows=None, n_estimators=None, '
                                      'learning_rate=None, max_depth=None, min_samples_leaf=None, backend="cpu")')
    meta = metadata(cls())
    assert (meta["model"], meta["strategy"]) == (name, strategy)
    assert meta["lag_config"]["lags"] == [1] and meta["lag_config"]["rolling_mean_windows"] == []
    assert meta["lag_config"]["calendar_features"] == []
    booster = meta["booster_config"]
    assert (booster["n_estimators"], booster["learning_rate"], booster["max_depth"], booster["min_samples_leaf"]) == (
        100, 0.05, 4, 20)
    assert "fitted_horizon" not in meta
    if cls is RectifiedRecursiveForecaster:
        assert meta["recursive"]["model"] == "vantrel_lag"


@pytest.mark.parametrize("cls", [VantrelDirectForecaster, RectifiedRecursiveForecaster])
@pytest.mark.parametrize("arguments, error, message", [
    ({"fit_horizon": 0}, ValueError, "fit_horizon must be positive"),
    ({"fit_horizon": None}, TypeError, "argument 'fit_horizon'"),
    ({"lags": []}, ValueError, "invalid input: lag feature config must contain at least one feature"),
    ({"backend": "quantum"}, ValueError, "invalid input: unknown compute backend"),
    ({"lags": "1"}, TypeError, "argument 'lags'"),
    # The booster settings are refused as the lag forecaster refuses them: a learning rate of -1 used
    # to train and forecast values far outside the series.
    ({"n_estimators": 0}, ValueError, "n_estimators must be positive"),
    ({"learning_rate": -1.0}, ValueError, "learning_rate must be positive and finite"),
    ({"learning_rate": 0.0}, ValueError, "learning_rate must be positive and finite"),
    ({"learning_rate": float("nan")}, ValueError, "learning_rate must be positive and finite"),
    ({"min_samples_leaf": 0}, ValueError, "min_samples_leaf must be positive"),
    ({"fit_horizon": 0, "learning_rate": -1.0}, ValueError, "fit_horizon must be positive"),
    ({"lags": [], "n_estimators": 0}, ValueError, "n_estimators must be positive"),
])
def test_multi_horizon_argument_errors(cls, arguments, error, message):
    with pytest.raises(error) as raised:
        cls(**arguments)
    assert str(raised.value).startswith(message)
    cls(lags=[], rolling_windows=[7])


@pytest.mark.parametrize("cls, name, strategy, label", MULTI)
def test_multi_horizon_fit_refit_and_predict(cls, name, strategy, label):
    model = cls(fit_horizon=3, lags=[1, 7], **SMALL)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    model.fit(FRAME)
    two = model.predict(2).predictions()
    assert sorted({(p[0], p[2]) for p in two}) == [("a", 1), ("a", 2), ("b", 1), ("b", 2)]
    assert {p[3] for p in two} == {name}
    with pytest.raises(ValueError) as raised:
        model.predict(4)
    assert str(raised.value) == f"invalid input: {label} was fitted for 3 horizons but 4 were requested"
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.refit_horizon(FRAME, 0)
    assert metadata(model)["fitted_horizon"] == 3
    model.refit_horizon(FRAME, 5)
    assert len(model.predict(5).predictions()) == 10
    short = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0)], "D")
    with pytest.raises(ValueError, match="^invalid input: "):
        model.fit(short)
    assert metadata(model)["fitted_horizon"] == 5
    model.fit(FRAME)
    assert metadata(model)["fitted_horizon"] == 5
