"""Boosted lag forecasting with a known-future covariate: daily demand lifted by promotions whose dates are
planned ahead. The model learns the lift from the history and uses the planned promotions when it forecasts."""

import datetime
import math

import numpy as np

from vantrel import ForecastFrame, VantrelLagForecaster, forecast_evaluate_metrics

LIFT = 12.0       # planted effect of a promotion day on demand
NOISE = 1.5       # standard deviation of the planted noise
HORIZON = 14


def make_panel(rng, products=8, days=200):
    """Rows (series_id, date, demand) and the promotion flag of each row."""
    start = datetime.date(2024, 1, 1)
    rows, promos = [], []
    for k in range(products):
        level, weekly = 30.0 + 5.0 * k, rng.uniform(2.0, 6.0)
        for d in range(days):
            promo = float(rng.random() < 0.2)
            value = level + weekly * math.sin(2 * math.pi * d / 7) + LIFT * promo + rng.normal(0, NOISE)
            rows.append((f"product_{k}", (start + datetime.timedelta(days=d)).isoformat(), round(value, 3)))
            promos.append({"promo": promo})
    return rows, promos


def lag_model(**covariates):
    # Lags 1, 7 and 14, rolling statistics over 7 and 28 days and calendar columns, plus the covariates.
    return VantrelLagForecaster(n_estimators=150, learning_rate=0.1, **covariates)


def main():
    rng = np.random.default_rng(5)
    rows, promos = make_panel(rng)
    dates = sorted({row[1] for row in rows})
    cut = dates[-HORIZON]
    past = [i for i, row in enumerate(rows) if row[1] < cut]
    future = [i for i, row in enumerate(rows) if row[1] >= cut]

    history = ForecastFrame([rows[i] for i in past], "D", row_covariates=[promos[i] for i in past],
                            known_future_covariates=["promo"])
    # The plan for the forecast days: the promotion flags are known, the demand is not.
    plan = ForecastFrame([(rows[i][0], rows[i][1], math.nan) for i in future], "D",
                         row_covariates=[promos[i] for i in future], known_future_covariates=["promo"],
                         allow_missing_targets=True)
    actuals = [(rows[i][0], rows[i][1], dates.index(rows[i][1]) - dates.index(cut) + 1, rows[i][2]) for i in future]
    training = [(s, t, 1, y) for s, t, y in (rows[i] for i in past)]

    with_promo = lag_model(covariate_features=["promo"])
    with_promo.fit(history)
    forecast = with_promo.predict_with_known_future(HORIZON, plan)
    scores = forecast_evaluate_metrics(forecast, actuals, training, 7)

    without = lag_model()
    without.fit(history)
    blind = forecast_evaluate_metrics(without.predict(HORIZON), actuals, training, 7)
    print(f"next {HORIZON} days of {len(history.series_ids())} products: RMSE {scores.rmse:.2f} with the promotion "
          f"plan, {blind.rmse:.2f} without it (planted noise {NOISE:.2f})")

    # The learned lift: the same days forecast with every promotion switched on, then off.
    def forecast_all(flag):
        frame = ForecastFrame([(rows[i][0], rows[i][1], math.nan) for i in future], "D",
                              row_covariates=[{"promo": flag}] * len(future), known_future_covariates=["promo"],
                              allow_missing_targets=True)
        return np.array([p[4] for p in with_promo.predict_with_known_future(1, frame).predictions()])

    lift = float(np.mean(forecast_all(1.0) - forecast_all(0.0)))
    print(f"promotion lift learned at horizon 1: {lift:.2f} (planted {LIFT:.2f})")


if __name__ == "__main__":
    main()
