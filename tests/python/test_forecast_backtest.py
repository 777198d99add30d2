"""RollingOriginBacktester and its results: folds refitted from copies of a forecaster, scored against
their validation rows, means over the folds, JSON, and the refusals of a run."""
import datetime
import json
import math

import pytest

import vantrel
from vantrel import (BacktestFoldResult, BacktestResult, ForecastFrame, RollingOriginBacktester,
                     RollingOriginSplitter)

needs_local = pytest.mark.skipif(not hasattr(vantrel, "NaiveForecaster"), reason="local forecaster classes absent")


def days(n, start=1):
    first = datetime.date(2024, 1, start)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


# Values d^2 on days 1..10: folds validate days 5-6 and 8-9 (horizon 2, step 3, four training days).
SQUARES = ForecastFrame([("a", t, float((d + 1) ** 2)) for d, t in enumerate(days(10))], "D")
SPLITTER = RollingOriginSplitter(2, 3, 4)


def test_backtester_settings():
    assert RollingOriginBacktester.__text_signature__ == "(splitter, mase_seasonality=None)"
    plain = RollingOriginBacktester(SPLITTER)
    assert plain.mase_seasonality is None
    copy = plain.splitter
    assert isinstance(copy, RollingOriginSplitter) and copy is not plain.splitter
    assert (copy.horizon, copy.step, copy.min_train_size) == (2, 3, 4)
    assert RollingOriginBacktester(SPLITTER, 7).mase_seasonality == 7
    with pytest.raises(ValueError, match="^invalid input: MASE seasonality must be positive$"):
        RollingOriginBacktester(SPLITTER, 0)
    with pytest.raises(TypeError, match="^argument 'splitter': "):
        RollingOriginBacktester("splitter")
    with pytest.raises(OverflowError):
        RollingOriginBacktester(SPLITTER, -1)
    for cls in (BacktestResult, BacktestFoldResult):
        with pytest.raises(TypeError):
            cls()


@needs_local
def test_naive_backtest_against_hand_computation():
    model = vantrel.NaiveForecaster()
    result = RollingOriginBacktester(SPLITTER, 1).run_naive(model, SQUARES)
    assert isinstance(result, BacktestResult)
    first, second = result.folds
    assert (first.fold.fold_id, second.fold.fold_id) == ("fold_0000", "fold_0001")
    assert first.predictions == [("a", "2024-01-05T00:00:00", 1, "naive", 16.0),
                                 ("a", "2024-01-06T00:00:00", 2, "naive", 16.0)]
    # fold 1: errors -9, -20; fold 2: errors -15, -32
    assert (first.metrics.mae, second.metrics.mae) == (14.5, 23.5)
    assert first.metrics.rmse == pytest.approx(math.sqrt((81 + 400) / 2))
    assert first.metrics.bias == -14.5
    # MASE scale of the training days 1, 4, 9, 16: mean difference 5; of 1 .. 49: mean difference 8
    assert first.metrics.mase == pytest.approx(14.5 / 5.0)
    assert second.metrics.mase == pytest.approx(23.5 / 8.0)
    mean = result.metrics
    assert mean.mae == 19.0
    assert mean.rmse == pytest.approx((math.sqrt(240.5) + math.sqrt(624.5)) / 2)  # not the pooled RMSE
    assert mean.mase == pytest.approx((14.5 / 5.0 + 23.5 / 8.0) / 2)

    text = result.to_json()
    value = json.loads(text)
    assert list(value) == ["folds", "metrics"]
    assert list(value["folds"][0]) == ["fold", "metrics", "predictions"]
    assert value["folds"][0]["fold"] == json.loads(first.fold.to_json())
    assert value["folds"][0]["predictions"][0] == {"series_id": "a", "timestamp": "2024-01-05T00:00:00",
                                                   "horizon": 1, "model": "naive", "mean": 16.0}
    assert first.to_json() == json.dumps(value["folds"][0], separators=(",", ":"))
    assert value["metrics"] == json.loads(mean.to_json())


@needs_local
def test_results_are_copies():
    result = RollingOriginBacktester(SPLITTER).run_naive(vantrel.NaiveForecaster(), SQUARES)
    one, two = result.folds, result.folds
    assert one[0] is not two[0] and one[0].to_json() == two[0].to_json()
    assert one[0].fold is not one[0].fold
    assert '"mase":null' in result.to_json()
    assert result.metrics.mase is None and one[0].metrics.mase is None


@needs_local
def test_runs_leave_the_model_as_it_was():
    fitted = vantrel.NaiveForecaster()
    fitted.fit(ForecastFrame([("a", "2024-01-01", 3.0)], "D"))
    before = fitted.predict(1).predictions()
    RollingOriginBacktester(SPLITTER).run_naive(fitted, SQUARES)
    assert fitted.predict(1).predictions() == before
    unfitted = vantrel.NaiveForecaster()
    RollingOriginBacktester(SPLITTER).run_naive(unfitted, SQUARES)
    with pytest.raises(ValueError, match="fitted before predict"):
        unfitted.predict(1)


@needs_local
def test_other_local_members():
    backtester = RollingOriginBacktester(SPLITTER)
    seasonal = backtester.run_seasonal_naive(vantrel.SeasonalNaiveForecaster(2), SQUARES)
    # seasonal naive of 1, 4, 9, 16 with season 2: 9, 16 against 25, 36
    assert seasonal.folds[0].predictions[0][3:] == ("seasonal_naive", 9.0)
    for run, model in ((backtester.run_theta, vantrel.ThetaForecaster()),
                       (backtester.run_optimized_theta, vantrel.OptimizedThetaForecaster()),
                       (backtester.run_ets, vantrel.ETSForecaster()),
                       (backtester.run_arima, vantrel.ArimaForecaster()),
                       (backtester.run_auto_arima, vantrel.AutoARIMAForecaster())):
        result = run(model=model, frame=SQUARES)
        assert len(result.folds) == 2 and math.isfinite(result.metrics.mae)


@needs_local
def test_run_refusals():
    backtester = RollingOriginBacktester(SPLITTER)
    with pytest.raises(TypeError, match="^argument 'model': 'NaiveForecaster' object cannot be converted to "
                                        "'ThetaForecaster'$"):
        backtester.run_theta(vantrel.NaiveForecaster(), SQUARES)
    with pytest.raises(TypeError, match="^argument 'frame': "):
        backtester.run_naive(vantrel.NaiveForecaster(), [("a", "2024-01-01", 1.0)])
    short = ForecastFrame([("a", t, 1.0) for t in days(2)], "D")
    with pytest.raises(ValueError, match="^invalid input: rolling-origin split requires more than 2 distinct "
                                         "timestamps for horizon 2, got 2$"):
        backtester.run_naive(vantrel.NaiveForecaster(), short)
    # Series b has no row on the second validation day: two forecasts for one actual. The short series
    # is named before any fold is fitted (the fold used to fail afterwards on "produced 4 predictions
    # for 3 validation rows"), and so is a series that starts inside a validation window.
    ragged = ForecastFrame([("a", t, 1.0) for t in days(6)] + [("b", t, 1.0) for t in days(5)], "D")
    late = ForecastFrame([("a", t, 1.0) for t in days(6)] + [("b", t, 1.0) for t in days(2, start=5)], "D")
    for frame, reason in [
            (ragged, "series b: it has 1 of the 2 rows of the validation window 2024-01-05 00:00:00 to "
                     "2024-01-06 00:00:00 (every series a fold trains on needs a row at each validation timestamp)"),
            (late, "series b: it has rows in the validation window but no observed target in the training window")]:
        for run in (lambda f: RollingOriginBacktester(RollingOriginSplitter(2, min_train_size=4)).run_naive(
                        vantrel.NaiveForecaster(), f),
                    lambda f: RollingOriginBacktester(RollingOriginSplitter(2, min_train_size=4)).run_auto_forecast(
                        vantrel.AutoForecastModel(lags=[1], n_estimators=5, max_candidate_count=2), f)):
            with pytest.raises(ValueError) as raised:
                run(frame)
            assert str(raised.value) == "invalid input: fold fold_0000 cannot score " + reason
    missing = ForecastFrame([("a", t, math.nan if d == 4 else 1.0) for d, t in enumerate(days(6))], "D",
                            allow_missing_targets=True)
    with pytest.raises(ValueError, match="^invalid input: actual forecast values must be finite$"):
        RollingOriginBacktester(RollingOriginSplitter(2, min_train_size=4)).run_naive(vantrel.NaiveForecaster(),
                                                                                      missing)


@pytest.mark.skipif(not hasattr(vantrel, "VantrelLagForecaster"), reason="boosted forecasters absent")
def test_lag_forecaster_backtest():
    frame = ForecastFrame([(s, t, 10.0 + k + math.sin(d / 3.0)) for k, s in enumerate("ab")
                           for d, t in enumerate(days(60))], "D")
    model = vantrel.VantrelLagForecaster(lags=[1, 2], rolling_windows=[3], rolling_std_windows=[],
                                         rolling_min_windows=[], rolling_max_windows=[], n_estimators=30,
                                         min_samples_leaf=5)
    backtester = RollingOriginBacktester(RollingOriginSplitter(3, 5, 40), 1)
    result = backtester.run_vantrel_lag(model, frame)
    assert [fold.fold.fold_id for fold in result.folds] == ["fold_0000", "fold_0001", "fold_0002", "fold_0003"]
    for fold in result.folds:
        assert [p[0] for p in fold.predictions] == ["a"] * 3 + ["b"] * 3
        assert {p[3] for p in fold.predictions} == {"vantrel_lag"}
        assert fold.metrics.mae < 1.0 and fold.metrics.mase is not None
    assert result.metrics.mae == pytest.approx(sum(f.metrics.mae for f in result.folds) / 4)
    again = backtester.run_vantrel_lag(model=model, frame=frame)
    assert again.to_json() == result.to_json()
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
