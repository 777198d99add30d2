"""WeightedEnsembleForecaster: members copied from forecaster objects of every accepted class (fitted or
not), the refusals of the member conversion and of the names and weights, blends checked against
the members' own forecasts, and the binding of an ensemble to the thread that created it."""
import datetime
import gc
import json
import math
import sys

import pytest

import vantrel
from vantrel import (ArimaForecaster, AutoARIMAForecaster, AutoForecastModel, AutoStatsBank, CrostonForecaster,
                     ETSForecaster, ForecastFrame, KalmanForecaster, KrigingForecaster, LocalLevelKalmanForecaster,
                     NaiveForecaster, OptimizedThetaForecaster, PiecewiseLinearSeasonalForecaster,
                     RectifiedRecursiveForecaster, SeasonalNaiveForecaster, ThetaForecaster, VantrelDirectForecaster,
                     VantrelLagForecaster, WeightedEnsembleForecaster)

from forecast_reference import run_in_thread

START = datetime.date(2024, 1, 1)
NOT_NATIVE = "WeightedEnsembleForecaster members must be native forecasting models"


def panel(days=60, series=("a", "b"), shift=0.0):
    rows = []
    for k, s in enumerate(series):
        for d in range(days):
            value = 10.0 + 3.0 * k + 2.0 * math.sin(2 * math.pi * d / 7) + 0.05 * d + shift
            rows.append((s, (START + datetime.timedelta(days=d)).isoformat(), value))
    return ForecastFrame(rows, "D")


FRAME = panel()


def fitted(model, frame=FRAME):
    model.fit(frame)
    return model


def means(result):
    return {(p[0], p[1], p[2]): p[4] for p in result.predictions()}


def metadata(model):
    return json.loads(model.metadata_json())


def test_signature():
    assert WeightedEnsembleForecaster.__text_signature__ == '(members, backend="cpu")'
    for name in ("fit", "predict", "metadata_json"):
        assert getattr(WeightedEnsembleForecaster, name).__text_signature__.startswith("($self")


def test_fitted_members_blend_without_an_ensemble_fit():
    naive, theta = fitted(NaiveForecaster()), fitted(ThetaForecaster())
    ensemble = WeightedEnsembleForecaster([("naive", naive, 1), ("theta", theta, 3.0)])
    assert metadata(ensemble) == {"backend": metadata(ensemble)["backend"], "model": "weighted_ensemble",
                                  "weights": {"naive": 0.25, "theta": 0.75}}
    assert metadata(ensemble)["backend"]["requested"] == "cpu"
    blended = ensemble.predict(4)
    a, b = means(naive.predict(4)), means(theta.predict(4))
    assert set(means(blended)) == set(a) and len(a) == 8
    for key, mean in means(blended).items():
        assert mean == pytest.approx(0.25 * a[key] + 0.75 * b[key], rel=1e-12)
    assert {p[3] for p in blended.predictions()} == {"weighted_ensemble"}


def test_zero_weight_member_is_fitted_but_not_predicted():
    unfitted_naive = NaiveForecaster()
    ensemble = WeightedEnsembleForecaster([("x", NaiveForecaster(), 2), ("y", SeasonalNaiveForecaster(7), 2),
                                           ("z", unfitted_naive, 0.0)])
    assert metadata(ensemble)["weights"] == {"x": 0.5, "y": 0.5, "z": 0.0}
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        ensemble.predict(3)
    assert ensemble.fit(FRAME) is None
    x, y = means(fitted(NaiveForecaster()).predict(3)), means(fitted(SeasonalNaiveForecaster(7)).predict(3))
    for key, mean in means(ensemble.predict(3)).items():
        assert mean == pytest.approx(0.5 * x[key] + 0.5 * y[key], rel=1e-12)
    # The ensemble fitted copies of its members, not the objects it was given.
    with pytest.raises(ValueError, match="must be fitted"):
        unfitted_naive.predict(1)


def test_members_are_copies():
    naive = fitted(NaiveForecaster())
    ensemble = WeightedEnsembleForecaster([("n", naive, 1.0)])
    before = ensemble.predict(2).to_json()
    naive.fit(panel(shift=100.0))
    assert ensemble.predict(2).to_json() == before
    assert means(naive.predict(2)) != means(ensemble.predict(2))


def test_mixed_members_fit_and_predict():
    lag_options = {"n_estimators": 10, "min_samples_leaf": 5}
    members = [
        ("naive", NaiveForecaster(), 1.0),
        ("seasonal", SeasonalNaiveForecaster(7), 1.0),
        ("theta", ThetaForecaster(), 1.0),
        ("optimized", OptimizedThetaForecaster(), 1.0),
        ("piecewise", PiecewiseLinearSeasonalForecaster(), 1.0),
        ("ets", ETSForecaster(), 1.0),
        ("arima", ArimaForecaster(), 1.0),
        ("auto_arima", AutoARIMAForecaster(), 1.0),
        ("kalman", KalmanForecaster(), 1.0),
        ("lag", VantrelLagForecaster(**lag_options), 1.0),
        ("direct", VantrelDirectForecaster(fit_horizon=3, **lag_options), 1.0),
        ("rectified", RectifiedRecursiveForecaster(fit_horizon=3, **lag_options), 1.0),
    ]
    ensemble = WeightedEnsembleForecaster(members)
    assert metadata(ensemble)["weights"] == {name: pytest.approx(1 / 12) for name, _, _ in members}
    ensemble.fit(FRAME)
    blended = means(ensemble.predict(3))
    assert len(blended) == 6 and all(math.isfinite(v) for v in blended.values())
    # The blend is the mean of the members' own forecasts after the same fit.
    own = [means(fitted(model).predict(3)) for _, model, _ in members]
    for key, mean in blended.items():
        assert mean == pytest.approx(sum(m[key] for m in own) / 12, rel=1e-9)


def test_a_piecewise_member_keeps_its_intervals():
    model = fitted(PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.8]))
    ensemble = WeightedEnsembleForecaster([("p", model, 1.0)])
    result = ensemble.predict(2)
    assert "prediction_lower_p80" in result.columns()
    assert means(result) == pytest.approx(means(model.predict(2)))


@pytest.mark.parametrize("member", [
    lambda: CrostonForecaster(),
    lambda: LocalLevelKalmanForecaster(),
    lambda: KrigingForecaster([("a", 0.0, 0.0)]),
    lambda: WeightedEnsembleForecaster([("n", NaiveForecaster(), 1.0)]),
    lambda: AutoForecastModel(),
    lambda: 3.5,
    lambda: None,
    lambda: [NaiveForecaster()],
    lambda: NaiveForecaster,
])
def test_unsupported_members_are_refused(member):
    with pytest.raises(ValueError) as caught:
        WeightedEnsembleForecaster([("a", NaiveForecaster(), 1.0), ("b", member(), 1.0)])
    assert str(caught.value) == NOT_NATIVE


def test_autostats_bank_is_refused_with_its_own_message():
    with pytest.raises(ValueError, match="^AutoStatsBank cannot be cloned into WeightedEnsembleForecaster$"):
        WeightedEnsembleForecaster([("bank", AutoStatsBank(7), 1.0)])
    # Every forecaster is converted before any name or weight is looked at.
    with pytest.raises(ValueError, match="^AutoStatsBank cannot be cloned"):
        WeightedEnsembleForecaster([("  ", NaiveForecaster(), 1.0), ("bank", AutoStatsBank(7), 1.0)])


@pytest.mark.parametrize("members, message", [
    ([], "weighted ensemble requires at least one member"),
    ([("a", "n", 1.0), ("a", "n", 1.0)], "duplicate weighted ensemble member name 'a'"),
    ([("  ", "n", 1.0)], "weighted ensemble member names must be non-empty"),
    ([("", "n", 1.0)], "weighted ensemble member names must be non-empty"),
    ([("a", "n", -1.0)], "weighted ensemble weights must be finite and non-negative"),
    ([("a", "n", float("nan"))], "weighted ensemble weights must be finite and non-negative"),
    ([("a", "n", float("inf"))], "weighted ensemble weights must be finite and non-negative"),
    ([("a", "n", 0.0), ("b", "n", -0.0)], "weighted ensemble requires at least one positive weight"),
    ([("a", "n", 1e-320), ("b", "n", 1e308)], None),
])
def test_name_and_weight_refusals(members, message):
    members = [(name, NaiveForecaster(), weight) for name, _, weight in members]
    if message is None:
        WeightedEnsembleForecaster(members)
        return
    with pytest.raises(ValueError) as caught:
        WeightedEnsembleForecaster(members)
    assert str(caught.value) == "invalid input: " + message


def test_names_and_weights_accepted():
    ensemble = WeightedEnsembleForecaster([("a", NaiveForecaster(), -0.0), ("a ", NaiveForecaster(), 4.0)])
    assert metadata(ensemble)["weights"] == {"a": 0.0, "a ": 1.0}


@pytest.mark.parametrize("members, error, text", [
    ("abc", TypeError, "argument 'members': Can't extract `str` to `Vec`"),
    (5, TypeError, "argument 'members'"),
    ([["a", None, 1.0]], TypeError, "argument 'members'"),
    ([("a", None)], ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
    ([(1, None, 1.0)], TypeError, "argument 'members'"),
    ([("a", None, "1")], TypeError, "argument 'members'"),
])
def test_member_list_conversion(members, error, text):
    with pytest.raises(error, match=text):
        WeightedEnsembleForecaster(members)


def test_backend_and_horizon_refusals():
    with pytest.raises(ValueError, match='^invalid input: requested compute backend "cuda" is not available'):
        WeightedEnsembleForecaster([("a", NaiveForecaster(), 1.0)], backend="cuda")
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        WeightedEnsembleForecaster([("a", NaiveForecaster(), 1.0)], backend="tpu")
    ensemble = WeightedEnsembleForecaster([("a", fitted(NaiveForecaster()), 1.0)])
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        ensemble.predict(0)
    with pytest.raises(TypeError, match="argument 'frame'"):
        ensemble.fit([])


def test_bound_to_the_creating_thread():
    ensemble = WeightedEnsembleForecaster([("a", fitted(NaiveForecaster()), 1.0)])
    for call in (lambda: ensemble.predict(1), ensemble.metadata_json, lambda: ensemble.fit(FRAME)):
        error = run_in_thread(call).get("error")
        assert error is not None and not isinstance(error, Exception)
        assert "_native::NativeWeightedEnsembleForecaster is unsendable, but sent to another thread" in str(error)
    assert len(ensemble.predict(1).predictions()) == 2

    made = run_in_thread(lambda: WeightedEnsembleForecaster([("a", NaiveForecaster(), 1.0)]))["value"]
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append(str(report.exc_value))
    try:
        del made
        gc.collect()
    finally:
        sys.unraisablehook = previous
    assert reports == ["_native::NativeWeightedEnsembleForecaster is unsendable, but is being dropped on another thread"]


def test_every_forecasting_name_is_live():
    names = set(vantrel.__all__)
    for name in ("NaiveForecaster", "PiecewiseLinearSeasonalForecaster", "KrigingForecaster",
                 "SpatialPiecewiseKrigingForecaster", "WeightedEnsembleForecaster", "utility_series_forecast",
                 "utility_kalman_filter", "utility_local_level_kalman_filter", "utility_intermittent_demand_forecast"):
        assert name in names
