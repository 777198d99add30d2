"""AutoForecastModel: construction arguments and their checks, fitting and forecasting a small panel,
its backtest, and the binding of its objects to the thread that created them."""
import datetime
import gc
import json
import math
import sys

import pytest

from vantrel import AutoForecastModel, ForecastFrame, RollingOriginBacktester, RollingOriginSplitter

from forecast_reference import run_in_thread, ticks_during


def daily_panel(days=90, series=("a", "b")):
    start = datetime.date(2024, 1, 1)
    rows = []
    for k, s in enumerate(series):
        for d in range(days):
            value = 20.0 + 4.0 * k + 3.0 * math.sin(2 * math.pi * d / 7) + 0.1 * d
            rows.append((s, (start + datetime.timedelta(days=d)).isoformat(), value))
    return ForecastFrame(rows, "D")


FAST = {"n_estimators": 10, "min_samples_leaf": 5, "max_candidate_count": 3, "lags": [1, 7],
        "rolling_windows": [7], "rolling_std_windows": [], "rolling_min_windows": [], "rolling_max_windows": []}


def test_signature_and_unfitted_metadata():
    assert AutoForecastModel.__text_signature__ == (
        "(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
        "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
        "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
        "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
        "elapsed_calendar_features=False, elapsed_calendar_periods=None, season_length=7, validation_window=None, "
        'validation_origin_count=2, objective="rmse_wape", baseline_displacement_gain=0.03, '
        "hard_winner_relative_gain=0.05, min_blend_weight=0.15, max_blend_weight=0.85, max_direct_horizon=28, "
        "max_candidate_count=None, recursive=True, n_estimators=None, learning_rate=None, max_depth=None, "
        'min_samples_leaf=None, min_gain=None, splitters=None, trend_features=True, target_mode="level", '
        'backend="cpu")')
    meta = json.loads(AutoForecastModel().metadata_json())
    assert sorted(meta) == ["baseline", "baseline_displacement_gain", "blend_bounds", "effective_lag_config",
                            "hard_winner_relative_gain", "horizon_weights", "max_direct_horizon", "members", "model",
                            "nonnegative_output", "objective", "season_length", "series_weight_min_validation_points",
                            "series_weights", "validation_origin_count", "validation_scores", "validation_window",
                            "weights"]
    assert (meta["model"], meta["baseline"], meta["season_length"], meta["max_direct_horizon"]) == (
        "vantrel_auto_forecast", "vantrel_lag", 7, 28)
    assert meta["blend_bounds"] == {"max": 0.85, "min": 0.15}
    assert meta["objective"] == "rmse_wape"
    assert json.loads(AutoForecastModel(objective="rmse-wape").metadata_json())["objective"] == "rmse_wape"
    # The recipe is checked where the engine uses it, at fit.
    AutoForecastModel(elapsed_calendar_periods=[7, 30], elapsed_calendar_features=True, lags=[0])


AUTO_ERRORS = [
    ({"recursive": False, "season_length": 0}, ValueError, "AutoForecastModel currently supports recursive=true only"),
    ({"season_length": None}, TypeError, "argument 'season_length'"),
    ({"lags": "7"}, TypeError, "argument 'lags': Can't extract `str` to `Vec`"),
    ({"ewm_alpha_percents": [256]}, OverflowError, ""),
    ({"splitters": ["nope"], "n_estimators": 0}, ValueError, 'unknown splitter "nope"'),
    ({"n_estimators": 0}, ValueError, "n_estimators must be positive"),
    ({"target_mode": "Level", "objective": "RMSE"}, ValueError, "unknown VantrelLagForecaster target_mode"),
    ({"objective": "RMSE", "season_length": 0}, ValueError,
     "invalid input: unknown forecast objective \"RMSE\"; expected 'rmse', 'wape', or 'rmse_wape'"),
    ({"season_length": 0}, ValueError, "invalid input: auto forecast season_length must be positive"),
    ({"validation_window": 0}, ValueError, "invalid input: auto forecast validation_window must be positive"),
    ({"validation_origin_count": 0}, ValueError,
     "invalid input: auto forecast validation_origin_count must be positive"),
    ({"max_direct_horizon": 0}, ValueError, "invalid input: auto forecast max_direct_horizon must be positive"),
    ({"baseline_displacement_gain": 1.5}, ValueError,
     "invalid input: auto forecast baseline_displacement_gain must be between 0 and 1"),
    ({"baseline_displacement_gain": math.nan}, ValueError,
     "invalid input: auto forecast baseline_displacement_gain must be between 0 and 1"),
    ({"hard_winner_relative_gain": -0.1}, ValueError,
     "invalid input: auto forecast hard_winner_relative_gain must be between 0 and 1"),
    ({"min_blend_weight": 0.9, "max_blend_weight": 0.8}, ValueError,
     "invalid input: auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    ({"min_blend_weight": math.nan}, ValueError,
     "invalid input: auto forecast blend weights must satisfy 0 <= min <= max <= 1"),
    ({"max_candidate_count": 0}, ValueError, "invalid input: auto forecast max_candidate_count must be positive"),
]


@pytest.mark.parametrize("arguments, error, message", AUTO_ERRORS)
def test_argument_errors(arguments, error, message):
    with pytest.raises(error) as raised:
        AutoForecastModel(**arguments)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("arguments", [{"baseline_displacement_gain": 0.0}, {"baseline_displacement_gain": 1.0},
                                       {"min_blend_weight": 0.5, "max_blend_weight": 0.5},
                                       {"validation_window": None, "max_candidate_count": None},
                                       {"objective": "wape"}, {"target_mode": "seasonal_delta_7"}])
def test_accepted_arguments(arguments):
    AutoForecastModel(**arguments)


def test_fit_and_predict_a_small_panel():
    model = AutoForecastModel(**FAST)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: auto forecast model must be fitted$"):
        model.predict(3)
    frame = daily_panel()
    model.fit(frame)
    predictions = model.predict(3).predictions()
    assert [(p[0], p[2], p[3]) for p in predictions] == [
        (s, h, "vantrel_auto_forecast") for s in ("a", "b") for h in (1, 2, 3)]
    assert predictions[0][1] == "2024-03-31T00:00:00"
    assert all(math.isfinite(p[4]) for p in predictions)
    meta = json.loads(model.metadata_json())
    assert meta["weights"] and meta["members"] and meta["validation_scores"]
    assert math.fsum(meta["weights"].values()) == pytest.approx(1.0)
    # A failed fit leaves the object usable with its earlier fit.
    missing = ForecastFrame([("a", "2024-01-01", math.nan)], "D", allow_missing_targets=True)
    with pytest.raises(ValueError, match="^invalid input: vantrel_auto_forecast requires observed finite targets"):
        model.fit(missing)
    assert model.predict(3).predictions() == predictions


def test_backtest_uses_unfitted_copies():
    model = AutoForecastModel(**FAST)
    result = RollingOriginBacktester(RollingOriginSplitter(3, 7, 70)).run_auto_forecast(model, daily_panel())
    assert len(result.folds) == 3
    assert {p[3] for fold in result.folds for p in fold.predictions} == {"vantrel_auto_forecast"}
    with pytest.raises(ValueError, match="must be fitted"):
        model.predict(1)


def test_objects_are_bound_to_their_thread():
    model = AutoForecastModel(**FAST)
    for call in (lambda: model.predict(0), model.metadata_json, lambda: model.fit(daily_panel()),
                 lambda: RollingOriginBacktester(RollingOriginSplitter(3)).run_auto_forecast(model, daily_panel())):
        error = run_in_thread(call).get("error")
        assert error is not None and not isinstance(error, Exception)
        assert "_native::NativeAutoForecastModel is unsendable, but sent to another thread" in str(error)
    assert json.loads(model.metadata_json())["model"] == "vantrel_auto_forecast"

    made = run_in_thread(lambda: AutoForecastModel(**FAST))["value"]
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append(str(report.exc_value))
    try:
        del made
        gc.collect()
    finally:
        sys.unraisablehook = previous
    assert reports == ["_native::NativeAutoForecastModel is unsendable, but is being dropped on another thread"]


def test_fit_runs_while_another_thread_works():
    model = AutoForecastModel(**FAST)
    frame = daily_panel(days=120, series=tuple(f"s{i}" for i in range(6)))
    assert ticks_during(lambda: model.fit(frame)) > 10
