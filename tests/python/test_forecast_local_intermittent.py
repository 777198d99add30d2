"""CrostonForecaster, SbaForecaster and TsbForecaster: construction, flat forecasts checked against the
methods' recursions, the order of the predict checks, refusals of fit and metadata."""
import datetime
import json
import math

import pytest

from vantrel import CrostonForecaster, ForecastFrame, SbaForecaster, TsbForecaster


def days(n):
    first = datetime.date(2024, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(n)]


def panel(series, **options):
    return ForecastFrame([(s, t, float(v)) for s, values in series.items() for t, v in zip(days(len(values)), values)],
                         "D", **options)


SERIES = {"a": [0, 0, 3, 0, 0, 0, 5, 0, 2, 0, 0], "b": [1, 0, 0, 4, 0, 2, 0, 0, 0, 6], "c": [0, 2, 2, 0, 3, 0]}
FRAME = panel(SERIES)


def croston_rate(values, alpha):
    first = next(i for i, y in enumerate(values) if y > 0)
    size, interval, zeros = values[first], first + 1.0, 0
    for y in values[first + 1:]:
        if y > 0:
            size += alpha * (y - size)
            interval += alpha * (zeros + 1 - interval)
            zeros = 0
        else:
            zeros += 1
    return size / interval


def tsb_rate(values, alpha, beta):
    first = next(i for i, y in enumerate(values) if y > 0)
    size, probability = values[first], 0.0
    for y in values:
        if y > 0:
            size += alpha * (y - size)
            probability += beta * (1 - probability)
        else:
            probability += beta * (0 - probability)
    return size * probability


def expected_rate(name, values, alpha, beta):
    if name == "croston":
        return croston_rate(values, alpha)
    if name == "sba":
        return croston_rate(values, alpha) * (1 - alpha / 2)
    return tsb_rate(values, alpha, beta)


MODELS = [(CrostonForecaster, "croston"), (SbaForecaster, "sba"), (TsbForecaster, "tsb")]


def test_signatures_and_defaults():
    assert CrostonForecaster.__text_signature__ == "(alpha=0.2)"
    assert SbaForecaster.__text_signature__ == "(alpha=0.2)"
    assert TsbForecaster.__text_signature__ == "(alpha=0.2, beta=0.2)"
    assert SbaForecaster(0.5).metadata_json() == '{"alpha":0.5,"model":"sba","series_count":null}'
    assert TsbForecaster().metadata_json() == '{"alpha":0.2,"beta":0.2,"model":"tsb","series_count":null}'
    assert CrostonForecaster().metadata_json() == '{"alpha":0.2,"model":"croston","series_count":null}'
    for cls, _ in MODELS:
        assert [name for name in vars(cls) if not name.startswith("_")] == ["fit", "predict", "metadata_json"]


@pytest.mark.parametrize("call, message", [
    (lambda: CrostonForecaster(0.0), r"^invalid input: alpha must be in \(0, 1\]$"),
    (lambda: CrostonForecaster(-0.1), r"alpha must be in \(0, 1\]"),
    (lambda: SbaForecaster(1.5), r"alpha must be in \(0, 1\]"),
    (lambda: SbaForecaster(math.inf), r"alpha must be in \(0, 1\]"),
    (lambda: CrostonForecaster(math.nan), r"alpha must be in \(0, 1\]"),
    (lambda: TsbForecaster(0.0, 0.0), r"^invalid input: alpha must be in \(0, 1\]$"),
    (lambda: TsbForecaster(beta=2.0), r"^invalid input: beta must be in \(0, 1\]$"),
])
def test_construction_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_argument_types():
    with pytest.raises(TypeError, match="^argument 'alpha': "):
        CrostonForecaster("0.2")
    with pytest.raises(TypeError, match="^argument 'beta': "):
        TsbForecaster(0.2, None)
    CrostonForecaster(1.0)
    CrostonForecaster(1)


@pytest.mark.parametrize("cls, name", MODELS)
@pytest.mark.parametrize("alpha, beta", [(0.2, 0.2), (0.5, 0.1), (1.0, 1.0)])
def test_forecasts_follow_the_methods(cls, name, alpha, beta):
    model = cls(alpha, beta) if cls is TsbForecaster else cls(alpha)
    model.fit(FRAME)
    result = model.predict(3)
    rows = result.predictions()
    assert {row[3] for row in rows} == {name}
    by_series = {}
    for series_id, timestamp, horizon, _, mean in rows:
        by_series.setdefault(series_id, []).append((timestamp, horizon, mean))
    for series_id, values in SERIES.items():
        last = datetime.date(2024, 1, 1) + datetime.timedelta(days=len(values) - 1)
        expected_times = [f"{last + datetime.timedelta(days=h)}T00:00:00" for h in (1, 2, 3)]
        got = by_series[series_id]
        assert [t for t, _, _ in got] == expected_times
        assert [h for _, h, _ in got] == [1, 2, 3]
        rate = expected_rate(name, [float(v) for v in values], alpha, beta)
        assert [m for _, _, m in got] == pytest.approx([rate] * 3, rel=1e-12)
    assert json.loads(model.metadata_json())["series_count"] == 3
    model.fit(panel({"z": [0, 1, 0, 1]}))
    assert json.loads(model.metadata_json())["series_count"] == 1


@pytest.mark.parametrize("cls, name", MODELS)
def test_predict_check_order(cls, name):
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        cls().predict(0)
    with pytest.raises(ValueError, match=f"^invalid input: {name} forecaster must be fitted$"):
        cls().predict(2)


@pytest.mark.parametrize("cls, name", MODELS)
def test_fit_refusals_keep_the_previous_state(cls, name):
    model = cls()
    model.fit(FRAME)
    before = model.predict(2).predictions()
    negative = panel({"a": [1, 0, 2], "b": [0, -1, 3]})
    with pytest.raises(ValueError, match="^invalid input: intermittent demand target at row 4 must be non-negative$"):
        model.fit(negative)
    missing = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", math.nan)], "D", allow_missing_targets=True)
    with pytest.raises(ValueError, match=f"^invalid input: {name} requires observed finite targets; drop missing "
                                         "target rows or use a model that supports allow_missing_targets$"):
        model.fit(missing)
    irregular = panel({"a": [1, 0, 2]}, allow_irregular=True)
    with pytest.raises(ValueError, match=f"^invalid input: {name} requires a regular ForecastFrame; use a regularized "
                                         "frame or a model that supports irregular history$"):
        model.fit(irregular)
    assert model.predict(2).predictions() == before
    assert json.loads(model.metadata_json())["series_count"] == 3
