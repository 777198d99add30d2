"""Forecasting a panel of daily series: a frame, a rolling-origin backtest, forecast metrics on a held-out
fortnight, and the automatic model beside two local forecasters (exponential smoothing and Theta) and the
seasonal naive forecast, on synthetic store sales with a planted noise level."""

import datetime
import json
import math

import numpy as np

from vantrel import (AutoForecastModel, ETSForecaster, ForecastFrame, RollingOriginBacktester, RollingOriginSplitter,
                     SeasonalNaiveForecaster, ThetaForecaster, forecast_evaluate_metrics)

SEASON = 7        # weekly pattern in daily data
HOLDOUT = 14      # the last two weeks are kept for scoring
NOISE = 2.0       # standard deviation of the planted noise: no forecast can beat it on average


def make_panel(rng, stores=6, days=168):
    """Rows (series_id, date, sales): a level, a slow trend and a weekly pattern per store, plus noise."""
    start = datetime.date(2024, 1, 1)
    rows = []
    for k in range(stores):
        level, slope, weekly = 40.0 + 8.0 * k, rng.uniform(0.02, 0.08), rng.uniform(4.0, 9.0)
        for d in range(days):
            value = level + slope * d + weekly * math.sin(2 * math.pi * (d + k) / SEASON) + rng.normal(0, NOISE)
            rows.append((f"store_{k}", (start + datetime.timedelta(days=d)).isoformat(), round(value, 3)))
    return rows


def split_rows(rows):
    """The history to fit on, and the held-out rows as (series_id, date, horizon, value) actuals."""
    dates = sorted({row[1] for row in rows})
    cut = dates[-HOLDOUT]
    history = [row for row in rows if row[1] < cut]
    actuals = [(s, t, dates.index(t) - dates.index(cut) + 1, y) for s, t, y in rows if t >= cut]
    return history, actuals


def main():
    rng = np.random.default_rng(11)
    rows = make_panel(rng)
    history, actuals = split_rows(rows)
    frame = ForecastFrame(history, "D")
    print(f"frame: {frame.row_count()} rows, {len(frame.series_ids())} series, frequency {frame.frequency()}")

    # The automatic model weighs a few boosted lag candidates against a seasonal baseline on validation
    # windows at the end of the history and blends the best. The local forecasters fit each series on its own.
    # This panel is what exponential smoothing and Theta are built for (a level, a straight trend and a fixed
    # weekly wave per store), so they do best here: in the backtest the automatic model is the worst of
    # the three (mean MAE about 2.15 against 1.8), and on the held-out fortnight it trails them slightly; all
    # three beat the seasonal naive forecast there.
    auto = AutoForecastModel(lags=[1, 7, 14], rolling_windows=[7], n_estimators=60, min_samples_leaf=5,
                             max_candidate_count=5, season_length=SEASON)
    ets = ETSForecaster(alpha=0.2, beta=0.02, gamma=0.1, season_length=SEASON)
    theta = ThetaForecaster(season_length=SEASON, seasonality="additive")

    # Three weekly folds, each refitting a fresh copy of a model on the days before it.
    backtester = RollingOriginBacktester(RollingOriginSplitter(horizon=7, step=7, min_train_size=112, n_splits=3),
                                         mase_seasonality=SEASON)
    print("backtest, 3 weekly folds:")
    for name, run, model in (("AutoForecastModel", backtester.run_auto_forecast, auto),
                             ("ETSForecaster", backtester.run_ets, ets),
                             ("ThetaForecaster", backtester.run_theta, theta)):
        backtest = run(model, frame)
        fold_maes = ", ".join(f"{fold.metrics.mae:.2f}" for fold in backtest.folds)
        print(f"  {name:24s} MAE per fold {fold_maes}; mean MAE {backtest.metrics.mae:.2f}, "
              f"mean MASE {backtest.metrics.mase:.2f}")

    # Fit on the whole history and forecast the held-out fortnight, with the seasonal naive forecast as the
    # yardstick.
    training = [(s, t, 1, y) for s, t, y in history]
    print(f"held-out {HOLDOUT} days (planted noise {NOISE:.2f}):")
    for name, model in (("AutoForecastModel", auto), ("ETSForecaster", ets), ("ThetaForecaster", theta),
                        ("SeasonalNaiveForecaster", SeasonalNaiveForecaster(SEASON))):
        model.fit(frame)
        scores = forecast_evaluate_metrics(model.predict(HOLDOUT), actuals, training, SEASON)
        print(f"  {name:24s} MAE {scores.mae:.2f}, RMSE {scores.rmse:.2f}, WAPE {scores.wape:.3f}, "
              f"MASE {scores.mase:.2f}")
    weights = json.loads(auto.metadata_json())["weights"]
    print("blend chosen by the automatic model:",
          ", ".join(f"{name} {weight:.2f}" for name, weight in sorted(weights.items())))

if __name__ == "__main__":
    main()
