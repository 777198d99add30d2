"""KalmanForecaster, LocalLevelKalmanForecaster and their automatic forms: construction, forecasts
checked against independent filters, the holdout grid search (scores, selection, windows) and
metadata."""
import datetime
import json
import math

import pytest

from vantrel import (AutoKalmanForecaster, AutoLocalLevelKalmanForecaster, ForecastFrame, KalmanForecaster,
                     LocalLevelKalmanForecaster)

LN_2PI = 1.8378770664093453


def days(n):
    first = datetime.date(2024, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series, **options):
    return ForecastFrame([(s, t, float(v)) for s, values in series.items() for t, v in zip(days(len(values)), values)],
                         "D", **options)


SERIES = {"a": [3.0, 4.2, 5.1, 5.9, 7.4, 8.0, 9.3, 9.9, 11.2, 12.1, 12.8, 14.0],
          "b": [20.0, 19.5, 21.0, 20.2, 19.8, 20.9, 21.4, 20.7]}
FRAME = panel(SERIES)


def means(result):
    out = {}
    for series_id, _, _, _, mean in result.predictions():
        out.setdefault(series_id, []).append(mean)
    return out


def metadata(model):
    text = model.metadata_json()
    assert " " not in text
    return json.loads(text)


# ---- independent filters ----

def local_level_filter(y, q, r):
    """Final level and variance, and one-step (forecast, variance) pairs; the first observation starts it."""
    level, variance = y[0], r
    for value in y[1:]:
        prior = variance + q
        f = prior + r
        gain = prior / f
        level = level + gain * (value - level)
        variance = (1 - gain) * prior
    return level, variance


def local_level_forecast(level, variance, q, r, horizon):
    return [(level, variance + h * q + r) for h in range(1, horizon + 1)]


def trend_filter(y, ql, qt, r):
    level, trend = y[0], 0.0
    p = [[r, 0.0], [0.0, r]]
    for value in y[1:]:
        prior_level = level + trend
        m00 = p[0][0] + p[0][1] + p[1][0] + p[1][1] + ql
        m01 = p[0][1] + p[1][1]
        m10 = p[1][0] + p[1][1]
        m11 = p[1][1] + qt
        f = m00 + r
        k0, k1 = m00 / f, m10 / f
        v = value - prior_level
        level, trend = prior_level + k0 * v, trend + k1 * v
        p = [[(1 - k0) * m00, (1 - k0) * m01], [m10 - k1 * m00, m11 - k1 * m01]]
    return level, trend


# ---- construction ----

def test_signatures_and_defaults():
    assert KalmanForecaster.__text_signature__ == (
        "(level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0)")
    assert LocalLevelKalmanForecaster.__text_signature__ == "(level_process_variance=0.05, observation_variance=1.0)"
    assert AutoKalmanForecaster.__text_signature__ == (
        "(level_process_variance_grid=None, trend_process_variance_grid=None, observation_variance_grid=None, "
        "validation_window=None)")
    assert AutoLocalLevelKalmanForecaster.__text_signature__ == (
        "(level_process_variance_grid=None, observation_variance_grid=None, validation_window=None)")
    assert KalmanForecaster().metadata_json() == (
        '{"level_process_variance":0.05,"model":"kalman","observation_variance":1.0,"trend_process_variance":0.005}')
    assert LocalLevelKalmanForecaster().metadata_json() == (
        '{"level_process_variance":0.05,"model":"local_level_kalman","observation_variance":1.0}')
    assert AutoKalmanForecaster().metadata_json() == (
        '{"model":"auto_kalman","selected_params":null,"validation_scores":[],"validation_window":null}')
    assert AutoLocalLevelKalmanForecaster(validation_window=3).metadata_json() == (
        '{"model":"auto_local_level_kalman","selected_params":null,"validation_scores":[],"validation_window":3}')


@pytest.mark.parametrize("call, error, message", [
    (lambda: KalmanForecaster(trend_process_variance=0.0), ValueError,
     "^invalid input: trend_process_variance must be positive and finite$"),
    (lambda: KalmanForecaster(-1.0, 0.005, -1.0), ValueError,
     "^invalid input: level_process_variance must be positive and finite$"),
    (lambda: KalmanForecaster(observation_variance=math.inf), ValueError,
     "^invalid input: observation_variance must be positive and finite$"),
    (lambda: LocalLevelKalmanForecaster(0.05, math.nan), ValueError,
     "^invalid input: observation_variance must be positive and finite$"),
    (lambda: AutoKalmanForecaster(level_process_variance_grid=[]), ValueError,
     "^invalid input: auto_kalman level_process_variance_grid must not be empty$"),
    (lambda: AutoKalmanForecaster(trend_process_variance_grid=[0.1, 0.0]), ValueError,
     "^invalid input: auto_kalman trend_process_variance_grid values must be positive finite numbers$"),
    (lambda: AutoKalmanForecaster(observation_variance_grid=[0.5, math.nan]), ValueError,
     "^invalid input: auto_kalman observation_variance_grid values must be positive finite numbers$"),
    (lambda: AutoKalmanForecaster(validation_window=0), ValueError,
     "^invalid input: auto_kalman validation_window must be positive when provided$"),
    (lambda: AutoLocalLevelKalmanForecaster(observation_variance_grid=[]), ValueError,
     "^invalid input: auto_kalman observation_variance_grid must not be empty$"),
    (lambda: AutoLocalLevelKalmanForecaster(validation_window=0), ValueError,
     "^invalid input: auto_local_level_kalman validation_window must be positive when provided$"),
    (lambda: AutoKalmanForecaster("0.1"), TypeError,
     "^argument 'level_process_variance_grid': Can't extract `str` to `Vec`$"),
    (lambda: AutoKalmanForecaster(validation_window=-1), OverflowError, None),
    (lambda: KalmanForecaster(None), TypeError, "^argument 'level_process_variance': "),
])
def test_construction_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()


# ---- fixed variances ----

@pytest.mark.parametrize("q, r", [(0.05, 1.0), (0.5, 0.2), (2.0, 3.0)])
def test_local_level_forecast_is_the_filtered_level(q, r):
    model = LocalLevelKalmanForecaster(q, r)
    model.fit(FRAME)
    got = means(model.predict(3))
    for series_id, values in SERIES.items():
        level, _ = local_level_filter(values, q, r)
        assert got[series_id] == pytest.approx([level] * 3, rel=1e-12)
    assert {row[3] for row in model.predict(1).predictions()} == {"local_level_kalman"}


@pytest.mark.parametrize("ql, qt, r", [(0.05, 0.005, 1.0), (0.3, 0.1, 0.5)])
def test_trend_forecast_continues_the_filtered_state(ql, qt, r):
    model = KalmanForecaster(ql, qt, r)
    model.fit(FRAME)
    result = model.predict(4)
    got = means(result)
    for series_id, values in SERIES.items():
        level, trend = trend_filter(values, ql, qt, r)
        assert got[series_id] == pytest.approx([level + h * trend for h in (1, 2, 3, 4)], rel=1e-9)
    first = result.predictions()[0]
    assert first[:4] == ("a", "2024-01-13T00:00:00", 1, "kalman")


def test_fixed_variance_refusals():
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        KalmanForecaster().predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        LocalLevelKalmanForecaster().predict(1)
    single = panel({"a": [1.0, 2.0, 3.0], "b": [4.0]})
    with pytest.raises(ValueError, match="^invalid input: series b requires at least two rows for local-linear kalman "
                                         "forecasting$"):
        KalmanForecaster().fit(single)
    local = LocalLevelKalmanForecaster()
    local.fit(single)
    assert means(local.predict(1))["b"] == [4.0]
    missing = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", math.nan)], "D", allow_missing_targets=True)
    with pytest.raises(ValueError, match="^invalid input: kalman requires observed finite targets"):
        KalmanForecaster().fit(missing)
    with pytest.raises(ValueError, match="^invalid input: auto_local_level_kalman requires a regular ForecastFrame"):
        AutoLocalLevelKalmanForecaster().fit(panel({"a": [1.0, 2.0]}, allow_irregular=True))


# ---- automatic variances ----

def holdout_scores(series, q, r, window):
    """mse and mean negative log-likelihood of local-level forecasts of each series' last `window` values."""
    squared, nll, count = 0.0, 0.0, 0
    for values in series.values():
        n = len(values)
        k = window(n)
        level, variance = local_level_filter(values[:n - k], q, r)
        for (mean, v), actual in zip(local_level_forecast(level, variance, q, r, k), values[n - k:]):
            e = actual - mean
            squared += e * e
            nll += 0.5 * (e * e / v + math.log(v) + LN_2PI)
            count += 1
    return squared / count, nll / count


def default_window(n):
    return min(n - 1, 1 if n < 5 else min(n // 5, 12))


def test_auto_local_level_scores_and_selection():
    model = AutoLocalLevelKalmanForecaster()
    model.fit(FRAME)
    meta = metadata(model)
    scores = meta["validation_scores"]
    assert len(scores) == 16
    assert (scores[0]["level_process_variance"], scores[0]["observation_variance"]) == (0.001, 0.1)
    assert (scores[1]["level_process_variance"], scores[1]["observation_variance"]) == (0.001, 0.5)
    for score in scores:
        mse, nll = holdout_scores(SERIES, score["level_process_variance"], score["observation_variance"],
                                  default_window)
        assert score["mse"] == pytest.approx(mse, rel=1e-9)
        assert score["negative_log_likelihood"] == pytest.approx(nll, rel=1e-9)
    best = min(scores, key=lambda s: (s["negative_log_likelihood"], s["mse"], s["level_process_variance"],
                                      s["observation_variance"]))
    selected = meta["selected_params"]
    assert selected == {"level_process_variance": best["level_process_variance"],
                        "observation_variance": best["observation_variance"]}
    plain = LocalLevelKalmanForecaster(selected["level_process_variance"], selected["observation_variance"])
    plain.fit(FRAME)
    got = model.predict(2)
    assert means(got) == means(plain.predict(2))
    assert {row[3] for row in got.predictions()} == {"auto_local_level_kalman"}


def test_auto_kalman_grid_and_selection():
    model = AutoKalmanForecaster(validation_window=2)
    model.fit(FRAME)
    meta = metadata(model)
    scores = meta["validation_scores"]
    assert len(scores) == 64 and meta["validation_window"] == 2
    assert [(s["level_process_variance"], s["trend_process_variance"], s["observation_variance"])
            for s in scores[:5]] == [(0.001, 0.0001, 0.1), (0.001, 0.0001, 0.5), (0.001, 0.0001, 1.0),
                                     (0.001, 0.0001, 2.0), (0.001, 0.001, 0.1)]
    best = min(scores, key=lambda s: (s["negative_log_likelihood"], s["mse"], s["level_process_variance"],
                                      s["trend_process_variance"], s["observation_variance"]))
    selected = meta["selected_params"]
    assert selected == {k: best[k] for k in ("level_process_variance", "observation_variance",
                                             "trend_process_variance")}
    plain = KalmanForecaster(selected["level_process_variance"], selected["trend_process_variance"],
                             selected["observation_variance"])
    plain.fit(FRAME)
    assert means(model.predict(3)) == means(plain.predict(3))
    assert {row[3] for row in model.predict(1).predictions()} == {"auto_kalman"}


def test_auto_ties_go_to_the_earliest_candidate():
    model = AutoLocalLevelKalmanForecaster([0.2, 0.2, 0.2], [1.0])
    model.fit(FRAME)
    meta = metadata(model)
    assert len(meta["validation_scores"]) == 3
    assert meta["validation_scores"][0] == meta["validation_scores"][2]


def test_auto_windows():
    four = panel({"s": [1.0, 2.0, 4.0, 3.0]})
    with pytest.raises(ValueError, match="^invalid input: series s has 4 rows, so auto_kalman validation_window must be "
                                         "<= 2; got 3$"):
        AutoKalmanForecaster(validation_window=3).fit(four)
    with pytest.raises(ValueError, match="^invalid input: series s has 2 rows; auto_kalman requires at least 3 rows "
                                         "for 2 training observations and a real holdout$"):
        AutoKalmanForecaster(validation_window=1).fit(panel({"s": [1.0, 2.0]}))
    # without a window a series of 4 rows holds out one observation
    model = AutoLocalLevelKalmanForecaster([0.1], [1.0])
    model.fit(four)
    mse, _ = holdout_scores({"s": [1.0, 2.0, 4.0, 3.0]}, 0.1, 1.0, default_window)
    assert metadata(model)["validation_scores"][0]["mse"] == pytest.approx(mse)
    # a series of 12 rows holds out 2, one of 100 rows 12
    for n, k in ((12, 2), (100, 12)):
        values = [math.sin(i / 3) * 5 + i * 0.1 for i in range(n)]
        model = AutoLocalLevelKalmanForecaster([0.1], [1.0])
        model.fit(panel({"s": values}))
        mse, _ = holdout_scores({"s": values}, 0.1, 1.0, lambda _: k)
        assert metadata(model)["validation_scores"][0]["mse"] == pytest.approx(mse, rel=1e-9)


def test_auto_predict_check_order_and_failed_fit():
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        AutoKalmanForecaster().predict(0)
    model = AutoKalmanForecaster()
    model.fit(FRAME)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    before = model.metadata_json()
    # a single-row series cannot be filtered by the trend model, already in validation
    with pytest.raises(ValueError, match="^invalid input: b: invalid input: "):
        model.fit(panel({"a": [1.0, 2.0, 3.0], "b": [4.0]}))
    assert model.metadata_json() == before
