"""KrigingForecaster and SpatialPiecewiseKrigingForecaster on a small grid of series: the coordinate
list, the kriging settings and their refusals, leave-one-series-out forecasts checked against an
ordinary kriging system solved here, and the spatial piecewise modes."""
import datetime
import json
import math

import numpy as np
import pytest

from vantrel import (ForecastFrame, KrigingForecaster, PiecewiseLinearSeasonalForecaster,
                     SpatialPiecewiseKrigingForecaster)

START = datetime.date(2024, 1, 1)
GRID = [(f"s{i}{j}", float(i), float(j)) for i in range(3) for j in range(3)]


def day(t):
    return (START + datetime.timedelta(days=t)).isoformat()


def field(x, y):
    return 5.0 + 2.0 * x - 1.0 * y + 0.5 * x * y


def grid_frame(days=30, coordinates=GRID, covariate=False, roles=None):
    rows, covariates = [], []
    for series_id, x, y in coordinates:
        for t in range(days):
            base = field(x, y)
            rows.append((series_id, day(t), base + 0.3 * math.sin(2 * math.pi * t / 7) + 0.02 * t))
            covariates.append({"temp": base / 2 + 0.1 * t})
    if covariate:
        return ForecastFrame(rows, "D", row_covariates=covariates, **(roles or {}))
    return ForecastFrame(rows, "D")


def ordinary_kriging(points, values, target, range_, nugget, sill):
    """The ordinary kriging estimate with an exponential variogram: nugget + sill (1 - exp(-d / range))."""
    def gamma(d):
        return 0.0 if d == 0 else nugget + sill * (1 - math.exp(-d / range_))
    n = len(points)
    a = np.zeros((n + 1, n + 1))
    b = np.zeros(n + 1)
    for i in range(n):
        for k in range(n):
            a[i, k] = gamma(math.dist(points[i], points[k]))
        a[i, n] = a[n, i] = 1.0
        b[i] = gamma(math.dist(points[i], target))
    b[n] = 1.0
    weights = np.linalg.solve(a, b)[:n]
    return float(weights @ np.asarray(values))


def metadata(model):
    return json.loads(model.metadata_json())


# ---- KrigingForecaster ----

def test_leave_one_series_out_forecasts():
    frame = grid_frame()
    model = KrigingForecaster(GRID, range=2.0, nugget=0.01, sill=1.5)
    model.fit(frame)
    result = model.predict(2)
    last = {series_id: rows[-1][2] for series_id, rows in _rows_by_series(frame).items()}
    predictions = result.predictions()
    assert len(predictions) == 18 and {p[3] for p in predictions} == {"kriging"}
    for series_id, timestamp, horizon, _, mean in predictions:
        others = [(s, x, y) for s, x, y in GRID if s != series_id]
        x, y = next((x, y) for s, x, y in GRID if s == series_id)
        expected = ordinary_kriging([(ox, oy) for _, ox, oy in others], [last[s] for s, _, _ in others], (x, y),
                                    2.0, 0.01, 1.5)
        assert mean == pytest.approx(expected, rel=1e-9)
        assert timestamp == day(29 + horizon) + "T00:00:00"


def _rows_by_series(frame):
    out = {}
    for row in frame.rows():
        out.setdefault(row[0], []).append(row)
    return out


def test_kriging_metadata_and_coordinate_list():
    model = KrigingForecaster([("a", 0, 0), ("b", 1, 0), ("a", 5, 5)], variogram_model=" Gauss", drift="Universal-Linear",
                              max_neighbors=3, max_distance=10.0)
    meta = metadata(model)
    assert list(meta) == sorted(meta)
    assert meta == {"anisotropy_angle_degrees": 0.0, "anisotropy_scaling": 1.0, "backend": meta["backend"],
                    "drift": "linear", "max_distance": 10.0, "max_neighbors": 3, "min_neighbors": 1, "model": "kriging",
                    "nugget": 1e-9, "range": 1.0, "series_count": 2, "sill": 1.0, "target_policy": "leave_one_series_out",
                    "variogram_model": "gaussian"}
    assert meta["backend"]["requested"] == "cpu" and meta["backend"]["selected"] == "cpu"
    defaults = metadata(KrigingForecaster([("", 0.0, 0.0)]))
    assert (defaults["variogram_model"], defaults["drift"], defaults["max_neighbors"], defaults["max_distance"]) == (
        "exponential", "ordinary", None, None)
    # The last coordinate given for a series is kept: "a" at (5, 5) forecasts from "b" alone.
    model.fit(ForecastFrame([("a", day(0), 1.0), ("b", day(0), 7.0)], "D"))


@pytest.mark.parametrize("arguments, message", [
    ({"variogram_model": "Matern"}, "unsupported kriging variogram_model matern; expected exponential, gaussian, "
                                     "spherical, or linear"),
    ({"drift": "quadratic"}, "unsupported kriging drift quadratic; expected ordinary or linear"),
    ({"range": 0.0}, "invalid input: range must be positive and finite"),
    ({"sill": float("inf")}, "invalid input: sill must be positive and finite"),
    ({"nugget": -1e-3}, "invalid input: nugget must be finite and non-negative"),
    ({"anisotropy_angle_degrees": float("nan")}, "invalid input: anisotropy_angle_degrees must be finite"),
    ({"anisotropy_scaling": 0.0}, "invalid input: anisotropy_scaling must be positive and finite"),
    ({"min_neighbors": 0}, "invalid input: min_neighbors must be positive"),
    ({"max_neighbors": 0}, "invalid input: max_neighbors must be positive when provided"),
    ({"max_neighbors": 2, "min_neighbors": 3}, "invalid input: min_neighbors must be <= max_neighbors"),
    ({"max_neighbors": 2, "drift": "linear"}, "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
    ({"max_distance": -1.0}, "invalid input: max_distance must be positive and finite"),
    ({"coordinates": []}, "invalid input: kriging coordinates must not be empty"),
    ({"coordinates": [("a", 0.0, float("inf"))]}, "invalid input: kriging coordinate for series a must be finite"),
    ({"coordinates": [], "backend": "cuda"}, 'invalid input: requested compute backend "cuda" is not available'),
])
def test_kriging_constructor_refusals(arguments, message):
    arguments = {"coordinates": GRID, **arguments}
    with pytest.raises(ValueError) as caught:
        KrigingForecaster(**arguments)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize("arguments", [{"nugget": 0.0}, {"nugget": -0.0}, {"max_neighbors": 3, "drift": "linear"},
                                       {"variogram_model": "EXP", "drift": "none"}])
def test_kriging_accepted_settings(arguments):
    KrigingForecaster(GRID, **arguments)


@pytest.mark.parametrize("coordinates, error, text", [
    ([["a", 0.0, 0.0]], TypeError, "argument 'coordinates'"),
    ([("a", 0.0)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ({"a": (0.0, 0.0)}, TypeError, "argument 'coordinates'"),
    ("abc", TypeError, "argument 'coordinates'"),
    ([(1, 0.0, 0.0)], TypeError, "argument 'coordinates'"),
    ([("a", "x", 0.0)], TypeError, "argument 'coordinates'"),
])
def test_coordinate_conversion_errors(coordinates, error, text):
    with pytest.raises(error, match=text):
        KrigingForecaster(coordinates)
    with pytest.raises(error, match=text):
        SpatialPiecewiseKrigingForecaster(coordinates)


def test_kriging_fit_and_predict_refusals():
    model = KrigingForecaster(GRID)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    with pytest.raises(ValueError, match="^invalid input: missing kriging coordinate for series zz$"):
        model.fit(ForecastFrame([("s00", day(0), 1.0), ("zz", day(0), 2.0)], "D"))
    with pytest.raises(ValueError, match="^invalid input: kriging requires a common panel cutoff timestamp; "
                                         "series s01 ends at "):
        model.fit(ForecastFrame([("s00", day(0), 1.0), ("s00", day(1), 1.0), ("s01", day(0), 2.0)], "D"))
    with pytest.raises(ValueError, match="^invalid input: kriging requires observed finite targets"):
        model.fit(ForecastFrame([("s00", day(0), float("nan"))], "D", allow_missing_targets=True))
    with pytest.raises(ValueError, match="forecaster must be fitted"):
        model.predict(1)  # failed fits leave the forecaster unfitted
    with pytest.raises(OverflowError):
        model.predict(-1)


# ---- SpatialPiecewiseKrigingForecaster ----

def test_spatial_piecewise_signature():
    assert SpatialPiecewiseKrigingForecaster.__text_signature__ == (
        '(coordinates, mode="residual_kriging", spatial_regressors=None, range=1.0, nugget=1.0e-6, sill=1.0, '
        'variogram_model="exponential", drift="ordinary", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, '
        'max_neighbors=None, min_neighbors=1, max_distance=None, residual_shrinkage=1.0, '
        'allow_neighbor_fallback=False, piecewise_config_json=None, backend="cpu")')


def test_spatial_piecewise_residual_kriging():
    frame = grid_frame(days=35)
    model = SpatialPiecewiseKrigingForecaster(GRID, range=2.0, residual_shrinkage=0.5)
    meta = metadata(model)
    assert (meta["model"], meta["mode"], meta["series_count"], meta["fit"]) == ("spatial_piecewise_kriging",
                                                                                "residual_kriging", 9, {})
    assert meta["piecewise"] == {"changepoints": 25, "component_mode": "additive", "daily_fourier_order": 0,
                                 "extra_regressors": [], "growth": "linear", "weekly_fourier_order": 3,
                                 "yearly_fourier_order": 0}
    assert set(meta["variogram"]) == {"anisotropy_angle_degrees", "anisotropy_scaling", "drift", "max_distance",
                                      "max_neighbors", "min_neighbors", "nugget", "range", "sill", "variogram_model"}
    model.fit(frame)
    assert metadata(model)["fit"] != {}
    result = model.predict(3)
    predictions = result.predictions()
    assert len(predictions) == 27
    assert all(math.isfinite(p[4]) for p in predictions)
    assert "spatial_correction" in result.columns()
    # The base model alone, fitted on the same frame, differs from the corrected forecast only by the
    # kriged residual, shrunk by 0.5 per further step.
    base = PiecewiseLinearSeasonalForecaster(uncertainty_seed=14172834030107287843)
    base.fit(frame)
    base_means = {(p[0], p[2]): p[4] for p in base.predict(3).predictions()}
    for series in ("s00", "s11"):
        corrections = [p[4] - base_means[(p[0], p[2])] for p in predictions if p[0] == series]
        assert corrections[1] == pytest.approx(0.5 * corrections[0], abs=1e-9)
        assert corrections[2] == pytest.approx(0.25 * corrections[0], abs=1e-9)


@pytest.mark.parametrize("roles", [None, {"historical_covariates": ["temp"]}, {"static_covariates": ["temp"]},
                                   {"known_future_covariates": ["temp"]}])
def test_spatial_piecewise_kriged_regressors(roles):
    # The regressor's role in the frame (none, or any of the three) does not matter: its kriged field
    # is what the base model reads.
    frame = grid_frame(days=35, covariate=True, roles=roles)
    model = SpatialPiecewiseKrigingForecaster(GRID, mode="Kriged-Regressors", spatial_regressors=["temp"], range=2.0)
    meta = metadata(model)
    assert meta["mode"] == "kriged_regressors" and meta["spatial_regressors"] == ["temp"]
    assert meta["piecewise"]["extra_regressors"] == ["temp"]
    model.fit(frame)
    predictions = model.predict(2).predictions()
    assert len(predictions) == 18 and all(math.isfinite(p[4]) for p in predictions)
    if roles is None:
        return
    plain = SpatialPiecewiseKrigingForecaster(GRID, mode="Kriged-Regressors", spatial_regressors=["temp"], range=2.0)
    plain.fit(grid_frame(days=35, covariate=True))
    assert [p[4] for p in plain.predict(2).predictions()] == pytest.approx([p[4] for p in predictions], abs=1e-12)


def test_spatial_piecewise_takes_an_artifact_configuration():
    base = PiecewiseLinearSeasonalForecaster(weekly_fourier_order=1, changepoints=4)
    base.fit(grid_frame(days=20, coordinates=GRID[:2]))
    model = SpatialPiecewiseKrigingForecaster(GRID, piecewise_config_json=base.to_json())
    assert (metadata(model)["piecewise"]["weekly_fourier_order"], metadata(model)["piecewise"]["changepoints"]) == (1, 4)
    config_only = json.dumps(json.loads(base.to_json())["model"]["config"])
    with pytest.raises(ValueError, match="^invalid input: failed to parse piecewise linear seasonal artifact: "):
        SpatialPiecewiseKrigingForecaster(GRID, piecewise_config_json=config_only)


@pytest.mark.parametrize("arguments, message", [
    ({"mode": "everything"}, "unsupported spatial piecewise kriging mode everything; expected kriged_regressors, "
                             "residual_kriging, or hybrid"),
    ({"mode": "hybrid"}, "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor"),
    ({"mode": "regressors", "spatial_regressors": []},
     "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor"),
    ({"spatial_regressors": ["t", "t"]}, "invalid input: spatial_regressors must not contain duplicates"),
    ({"spatial_regressors": [""]}, "invalid input: spatial_regressors must not contain empty names"),
    ({"residual_shrinkage": 1.0000001}, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    ({"residual_shrinkage": -0.1}, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    ({"residual_shrinkage": float("nan")}, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    ({"coordinates": []}, "invalid input: spatial piecewise kriging coordinates must not be empty"),
    ({"coordinates": [], "backend": "cuda"}, "invalid input: spatial piecewise kriging coordinates must not be empty"),
    ({"coordinates": [("", 0.0, 0.0)]}, "invalid input: spatial piecewise kriging series ids must not be empty"),
    ({"coordinates": [("a", float("nan"), 0.0)]},
     "invalid input: spatial piecewise kriging coordinate for series a must be finite"),
    ({"range": -1.0}, "invalid input: range must be positive and finite"),
    ({"variogram_model": "cubic"}, "unsupported kriging variogram_model cubic"),
    ({"piecewise_config_json": "{}"}, "invalid input: failed to parse piecewise linear seasonal artifact: "),
    ({"backend": "cuda"}, 'invalid input: requested compute backend "cuda" is not available'),
])
def test_spatial_piecewise_constructor_refusals(arguments, message):
    arguments = {"coordinates": GRID, **arguments}
    with pytest.raises(ValueError) as caught:
        SpatialPiecewiseKrigingForecaster(**arguments)
    assert str(caught.value).startswith(message)


def test_spatial_piecewise_leaking_regressor_and_argument_types():
    leaking = PiecewiseLinearSeasonalForecaster(extra_regressors=["temp"], future_regressors={"temp": [1.0]})
    with pytest.raises(ValueError, match="^invalid input: future spatial regressor temp would leak future observations$"):
        SpatialPiecewiseKrigingForecaster(GRID, mode="hybrid", spatial_regressors=["temp"],
                                          piecewise_config_json=leaking.to_json())
    with pytest.raises(TypeError, match="argument 'spatial_regressors'"):
        SpatialPiecewiseKrigingForecaster(GRID, spatial_regressors="temp")
    with pytest.raises(TypeError, match="argument 'allow_neighbor_fallback'"):
        SpatialPiecewiseKrigingForecaster(GRID, allow_neighbor_fallback=1)
    with pytest.raises(TypeError, match="argument 'range'"):
        SpatialPiecewiseKrigingForecaster(GRID, range=None)
    SpatialPiecewiseKrigingForecaster(GRID, mode=" Residual ", residual_shrinkage=0.0)


def test_spatial_piecewise_fit_and_predict_refusals():
    model = SpatialPiecewiseKrigingForecaster(GRID)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    with pytest.raises(ValueError, match="^invalid input: missing spatial piecewise kriging coordinate for series zz$"):
        model.fit(grid_frame(days=20, coordinates=GRID[:2] + [("zz", 9.0, 9.0)]))
    single = SpatialPiecewiseKrigingForecaster([("s00", 0.0, 0.0)])
    single.fit(grid_frame(days=20, coordinates=GRID[:1]))
    with pytest.raises(ValueError, match="residual kriging requires at least two spatial series"):
        single.predict(1)
