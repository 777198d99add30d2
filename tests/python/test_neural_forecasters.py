"""The neural forecaster classes on ForecastFrame panels: NeuralPanelForecaster, LaneNeuralPanelForecaster,
NBeatsForecaster and NHiTSForecaster. Option spellings and refusals in their order, planted effects, the JSON
document of the panel forecaster, failed refits, threads and subclasses."""
import json
import math

import numpy as np
import pytest

import vantrel
from forecast_reference import borrow_errors_during_fit, days
from vantrel import ForecastFrame

PANEL = vantrel.NeuralPanelForecaster
LANE = vantrel.LaneNeuralPanelForecaster
NBEATS = vantrel.NBeatsForecaster
NHITS = vantrel.NHiTSForecaster
ARG = "invalid argument: "
INPUT = "invalid input: "


def frame(series, covariates=None):
    """A daily frame from {id: values}; `covariates(id, t)` gives each row's covariate dict."""
    rows, extra = [], []
    for sid, values in series.items():
        for t, (stamp, value) in enumerate(zip(days(len(values)), values)):
            rows.append((sid, stamp, float(value)))
            extra.append(covariates(sid, t) if covariates else {})
    return ForecastFrame(rows, "D", row_covariates=extra) if covariates else ForecastFrame(rows, "D")


def planted(count=6, length=150, seed=7):
    """Levels, trends and weekly waves of different sizes plus noise: {id: values}."""
    rng = np.random.default_rng(seed)
    out = {}
    for s in range(count):
        t = np.arange(length)
        weekly = (5.0 + s % 4) * np.sin(2 * np.pi * (t % 7) / 7)
        out[f"s{s}"] = 50.0 + s + 0.05 * (s % 3 + 1) * t + weekly + rng.uniform(-1.5, 1.5, length)
    return out


def means(result):
    """{id: [mean per step]} of a ForecastResult."""
    out = {}
    for sid, _, horizon, _, mean in result.predictions():
        out.setdefault(sid, []).append(mean)
    return out


def holdout_mae(series, horizon, forecast):
    train = {sid: values[:-horizon] for sid, values in series.items()}
    paths = forecast(train)
    errors = [abs(paths[sid][h] - series[sid][len(series[sid]) - horizon + h])
              for sid in series for h in range(horizon)]
    return sum(errors) / len(errors)


def seasonal_naive(train, horizon):
    return {sid: [values[len(values) - 7 + h % 7] for h in range(horizon)] for sid, values in train.items()}


def lines(length=60):
    return {"s0": [10.0 + 0.5 * t for t in range(length)], "s1": [100.0 - 1.25 * t for t in range(length)],
            "s2": [-20.0 + 0.1 * t for t in range(length)]}


SMALL = dict(n_lags=0, n_changepoints=0, epochs=5, backend="cpu")


# ---- construction ---------------------------------------------------------------------------------------------

def config_of(model):
    return json.loads(model.metadata_json())["config"]


def test_defaults_and_conversions():
    config = config_of(PANEL(backend="cpu"))
    assert (config["n_lags"], config["n_forecasts"], config["quantiles"], config["trend"]) == (
        8, 1, [0.5], "PiecewiseLinear")
    assert (config["seasonality_mode"], config["event_mode"], config["loss"], config["trend_mode"]) == (
        "Additive", "Additive", "SmoothL1", "Global")
    assert config["custom_seasonalities"] == {} and config["ar_layers"] == [] and config["events"] == {}
    assert config["newer_sample_weight"] is False and config["backend"]["selected"] == "cpu"
    # None asks for "auto": here the CPU unless a hardware adapter serves WebGPU.
    assert config_of(PANEL())["backend"]["requested"] == "auto"
    assert config_of(PANEL(backend="CPU"))["backend"]["selected"] == "cpu"
    # The engine stores the levels normalised: distinct, ascending, with the median.
    assert config_of(PANEL(quantiles=[0.9, 0.1, 0.1], backend="cpu"))["quantiles"] == [0.1, 0.5, 0.9]
    # An empty list is handed over as it is; the engine's normalisation adds the median.
    assert config_of(PANEL(quantiles=[], backend="cpu"))["quantiles"] == [0.5]
    lane = json.loads(LANE(backend="cpu").metadata_json())
    assert lane["lane_config"]["embedding_dim"] == 8 and lane["config"] == config_of(PANEL(backend="cpu"))


@pytest.mark.parametrize("options, field, expected", [
    ({"trend": "none"}, "trend", "Off"),
    ({"trend": "off"}, "trend", "Off"),
    ({"trend": "linear"}, "trend", "PiecewiseLinear"),
    ({"loss": "huber"}, "loss", "SmoothL1"),
    ({"loss": "quantile"}, "loss", "Pinball"),
    ({"loss": "l2"}, "loss", "Mse"),
    ({"loss": "l1"}, "loss", "Mae"),
    ({"seasonality_global_local": "glocal"}, "seasonality_global_local", "Glocal"),
    ({"event_mode": "multiplicative"}, "event_mode", "Multiplicative"),
    ({"future_regressors": {"b": "multiplicative", "a": "additive"}}, "future_regressors",
     {"a": "Additive", "b": "Multiplicative"}),
    ({"lagged_regressors": {"x": np.int64(3)}}, "lagged_regressors", {"x": 3}),
    ({"events": {"promo": (0, -2, 2147483647)}}, "events", {"promo": [0, -2, 2147483647]}),
    ({"ar_layers": [4, 2]}, "ar_layers", [4, 2]),
    ({"newer_sample_weight": np.bool_(True)}, "newer_sample_weight", True),
    ({"n_lags": True}, "n_lags", 1),
])
def test_option_spellings(options, field, expected):
    assert config_of(PANEL(**options, backend="cpu"))[field] == expected


def test_a_repeated_seasonality_keeps_its_last_tuple():
    config = config_of(PANEL(custom_seasonalities=[("m", 30.5, 3, None), ("m", 7.0, 2, "w")], backend="cpu"))
    assert config["custom_seasonalities"] == {"m": [7.0, 2]}
    assert config["custom_seasonality_conditions"] == {"m": "w"}


@pytest.mark.parametrize("cls", [PANEL, LANE])
@pytest.mark.parametrize("options, error, text", [
    ({"trend": "Linear"}, ValueError, "unknown NeuralPanel trend mode Linear"),
    ({"loss": "L1"}, ValueError, "unknown NeuralPanel loss L1"),
    ({"seasonality_mode": " additive"}, ValueError, "unknown NeuralPanel component mode  additive"),
    ({"trend_mode": "Global"}, ValueError, "unknown NeuralPanel global/local mode Global"),
    # Regressors are parsed in name order, before every other option text.
    ({"future_regressors": {"b": "bad", "a": "worse"}, "trend": "x"}, ValueError,
     "unknown NeuralPanel component mode worse"),
    ({"trend": "x", "loss": "y"}, ValueError, "unknown NeuralPanel trend mode x"),
    ({"loss": "y", "backend": "nope"}, ValueError, "unknown NeuralPanel loss y"),
    ({"backend": "nope", "n_forecasts": 0}, ValueError,
     ARG + "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    ({"n_forecasts": 0, "changepoints_range": 2.0}, ValueError, ARG + "n_forecasts must be positive"),
    ({"changepoints_range": 0.0}, ValueError, ARG + "changepoints_range must be in (0, 1]"),
    ({"epochs": 0}, ValueError, ARG + "epochs must be positive"),
    ({"learning_rate": math.nan}, ValueError, ARG + "learning_rate must be finite and positive"),
    ({"ar_layers": [3, 0]}, ValueError, ARG + "network layer sizes must be positive"),
    ({"custom_seasonalities": [("m", 0.0, 2, None)]}, ValueError,
     ARG + "custom seasonality 'm' must have positive period and order"),
    ({"custom_seasonalities": [("m", 7.0, 2, "")]}, ValueError,
     ARG + "custom seasonality 'm' condition name must not be empty"),
    ({"lagged_regressors": {"x": 0}}, ValueError, ARG + "lagged regressors require non-empty names and positive lags"),
    ({"quantiles": [0.5, 1.0]}, ValueError, ARG + "quantiles must be finite values in (0, 1)"),
    ({"custom_seasonalities": [("m", 7.0, 2)]}, ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ({"custom_seasonalities": [["m", 7.0, 2, None]]}, TypeError, "argument 'custom_seasonalities': "),
    ({"events": {"promo": [2147483648]}}, OverflowError, None),
    ({"events": {"promo": "0"}}, TypeError, "argument 'events': Can't extract `str` to `Vec`"),
    ({"quantiles": "0.5"}, TypeError, "argument 'quantiles': Can't extract `str` to `Vec`"),
    ({"future_regressors": [("a", "additive")]}, TypeError, "argument 'future_regressors': "),
    ({"newer_sample_weight": 1}, TypeError, "argument 'newer_sample_weight': "),
    ({"n_lags": 1.0}, TypeError, "argument 'n_lags': "),
    ({"n_lags": -1}, OverflowError, None),
    ({"seed": 2 ** 64}, OverflowError, None),
    ({"trend": None}, TypeError, "argument 'trend': "),
])
def test_construction_refusals(cls, options, error, text):
    with pytest.raises(error) as raised:
        cls(**options)
    if text is not None:
        assert str(raised.value).startswith(text) if text.endswith(": ") else str(raised.value) == text


@pytest.mark.parametrize("options, text", [
    ({"embedding_dim": 0}, ARG + "embedding_dim must be positive"),
    ({"embedding_dim": 0, "n_forecasts": 0}, ARG + "embedding_dim must be positive"),
    ({"embedding_dim": 0, "trend": "bad"}, "unknown NeuralPanel trend mode bad"),
])
def test_lane_embedding_width_is_checked_after_the_texts_and_before_the_configuration(options, text):
    with pytest.raises(ValueError, match=None) as raised:
        LANE(**options)
    assert str(raised.value) == text


def test_all_keywords_by_position():
    positional = [3, 2, [0.2], "off", 0, 1.0, 0, 1, 0, None, "additive", None, "additive", None, None, [2], None,
                  "local", "global", "global", "global", 0.5, 7, "mse", 4, 0.02, 0.0, False, "cpu"]
    config = config_of(PANEL(*positional))
    assert (config["n_lags"], config["trend"], config["weekly_fourier_order"], config["trend_mode"], config["seed"],
            config["loss"], config["epochs"], config["quantiles"]) == (3, "Off", 1, "Local", 7, "Mse", 4, [0.2, 0.5])
    assert json.loads(LANE(*positional, 5).metadata_json())["lane_config"]["embedding_dim"] == 5
    with pytest.raises(TypeError):
        PANEL(*positional, 5)


# ---- N-BEATS and N-HiTS construction ---------------------------------------------------------------------------

def test_block_metadata_and_defaults():
    meta = json.loads(NBEATS().metadata_json())
    assert list(meta) == ["backend", "epochs", "hidden_size", "input_size", "learning_rate", "model"]
    assert (meta["model"], meta["input_size"], meta["hidden_size"], meta["epochs"], meta["learning_rate"]) == (
        "nbeats", 8, 16, 80, 0.01)
    assert meta["backend"]["requested"] == "auto" and list(meta["backend"]) == ["available", "requested", "selected"]
    meta = json.loads(NHITS(backend="cpu").metadata_json())
    assert (meta["model"], meta["input_size"], meta["pooling_size"], meta["backend"]["selected"]) == ("nhits", 12, 2, "cpu")
    assert "\n" not in NHITS().metadata_json() and " " not in NHITS().metadata_json()
    assert json.loads(NHITS(4, 3, 2, 0.5, 4, "cpu").metadata_json())["pooling_size"] == 4


@pytest.mark.parametrize("cls", [NBEATS, NHITS])
@pytest.mark.parametrize("options, error, text", [
    ({"input_size": 0}, ValueError, ARG + "input_size must be positive"),
    ({"hidden_size": 0, "epochs": 0}, ValueError, ARG + "hidden_size must be positive"),
    ({"epochs": 0}, ValueError, ARG + "epochs must be positive"),
    ({"learning_rate": 0.0}, ValueError, ARG + "learning_rate must be finite and positive"),
    ({"learning_rate": -1.0}, ValueError, ARG + "learning_rate must be finite and positive"),
    ({"learning_rate": math.inf}, ValueError, ARG + "learning_rate must be finite and positive"),
    # The backend is resolved before any option is checked.
    ({"backend": "nope", "input_size": 0}, ValueError,
     ARG + "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    ({"input_size": -1}, OverflowError, None),
    ({"input_size": 1.5}, TypeError, "argument 'input_size': "),
    ({"backend": 3}, TypeError, "argument 'backend': "),
])
def test_block_construction_refusals(cls, options, error, text):
    with pytest.raises(error) as raised:
        cls(**options)
    if text is not None:
        assert str(raised.value).startswith(text) if text.endswith(": ") else str(raised.value) == text


@pytest.mark.parametrize("pooling", [0, 13])
def test_nhits_pooling_lies_within_the_window(pooling):
    with pytest.raises(ValueError) as raised:
        NHITS(pooling_size=pooling)
    assert str(raised.value) == ARG + "pooling_size must be between 1 and input_size"
    NHITS(pooling_size=12)


# ---- fit and predict messages ---------------------------------------------------------------------------------

SHORT = frame({"a": [1.0, 2.0, 3.0]})


@pytest.mark.parametrize("make, horizon, text", [
    (lambda: PANEL(**SMALL), 0, "forecast horizon must be positive"),
    (lambda: PANEL(**SMALL), 3, "NeuralPanelForecaster must be fit before predict"),
    (lambda: LANE(**SMALL), 3, "NeuralPanelForecaster must be fit before predict"),
    (lambda: NBEATS(backend="cpu"), 0, "forecast horizon must be positive"),
    (lambda: NBEATS(backend="cpu"), 2, "NBeatsForecaster must be fit before predict"),
    (lambda: NHITS(backend="cpu"), 2, "NHiTSForecaster must be fit before predict"),
])
def test_predict_before_fit(make, horizon, text):
    with pytest.raises(ValueError) as raised:
        make().predict(horizon)
    assert str(raised.value) == INPUT + text


def test_unfitted_messages_of_the_other_methods():
    lane = LANE(**SMALL)
    cases = [
        (lambda: lane.predict_with_known_future(2, SHORT), "LaneNeuralPanelForecaster must be fit before predict"),
        (lambda: lane.predict_for_lanes(2, []), "LaneNeuralPanelForecaster must be fit before predict_for_lanes"),
        (lambda: lane.quantiles_json_for_lanes(0, []), "forecast horizon must be positive"),
        (lambda: PANEL(**SMALL).quantiles_json(2), "NeuralPanelForecaster must be fit before predict"),
        (lambda: PANEL(**SMALL).components_json(2), "NeuralPanelForecaster must be fit before predict"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == INPUT + text
    with pytest.raises(OverflowError):
        NBEATS().predict(-1)
    with pytest.raises(TypeError, match="argument 'series_ids': Can't extract `str` to `Vec`"):
        lane.predict_for_lanes(2, "A:B")
    with pytest.raises(TypeError, match="argument 'series_ids'"):
        lane.predict_for_lanes(2, ["A:B", 3])
    for model in (PANEL(**SMALL), NBEATS(), NHITS()):
        with pytest.raises(TypeError, match="argument 'frame'"):
            model.fit([("a", "2024-01-01", 1.0)])
    with pytest.raises(TypeError, match="argument 'frame'"):
        PANEL(**SMALL).components_json(2, "frame")


def test_fit_messages():
    with pytest.raises(ValueError) as raised:
        NBEATS(input_size=5, backend="cpu").fit(SHORT)
    assert str(raised.value) == INPUT + ARG + "series 'a' needs more than 5 rows"
    with pytest.raises(ValueError) as raised:
        LANE(**SMALL).fit(SHORT)
    assert str(raised.value) == INPUT + "lane neural panel expects series_id='origin:destination', got 'a'"


# ---- planted effects --------------------------------------------------------------------------------------------

def test_panel_continues_every_trend():
    model = PANEL(**SMALL, trend_mode="local")
    model.fit(frame(lines()))
    forecast = model.predict(5)
    assert {p[3] for p in forecast.predictions()} == {"neural_panel"}
    for sid, (level, slope) in {"s0": (10.0, 0.5), "s1": (100.0, -1.25), "s2": (-20.0, 0.1)}.items():
        assert means(forecast)[sid] == pytest.approx([level + slope * (59 + h) for h in range(1, 6)], abs=1e-3)


def test_trend_and_weekly_season_beat_seasonal_naive():
    series = planted(count=12)
    horizon = 14
    naive = holdout_mae(series, horizon, lambda train: seasonal_naive(train, horizon))

    def through(make):
        def forecast(train):
            model = make()
            model.fit(frame(train))
            return means(model.predict(horizon))
        return holdout_mae(series, horizon, forecast)

    panel = through(lambda: PANEL(n_lags=0, weekly_fourier_order=3, trend_mode="local", n_changepoints=0,
                                  epochs=5, backend="cpu"))
    nbeats = through(lambda: NBEATS(14, 16, 80, 0.01, "cpu"))
    nhits = through(lambda: NHITS(14, 16, 80, 0.01, 2, "cpu"))
    assert panel < 0.7 * naive, (panel, naive)
    assert nbeats < 0.8 * naive, (nbeats, naive)
    assert nhits < 0.8 * naive, (nhits, naive)


def regressor_panel():
    """A level plus three times a known covariate "x" that switches on every fifth day."""
    rows = {sid: [20.0 + 5 * s + 3.0 * (t % 5 == 0) for t in range(80)] for s, sid in enumerate(["a", "b"])}
    return frame(rows, lambda sid, t: {"x": 1.0 if t % 5 == 0 else 0.0})


def future(ids, start, steps, x):
    """Rows after the fitted days carrying the covariate x for every step."""
    stamps = days(start + steps)[start:]
    rows = [(sid, stamp, math.nan) for sid in ids for stamp in stamps]
    return ForecastFrame(rows, "D", row_covariates=[{"x": x}] * len(rows), allow_missing_targets=True,
                         allow_missing_covariates=True)


def test_a_known_future_regressor_moves_the_forecast():
    model = PANEL(**SMALL, trend="off", trend_mode="local", future_regressors={"x": "additive"})
    model.fit(regressor_panel())
    on = means(model.predict_with_known_future(3, future(["a", "b"], 80, 3, 1.0)))
    off = means(model.predict_with_known_future(3, future(["a", "b"], 80, 3, 0.0)))
    # The median of the in-sample residuals moves the covariate-free days a little towards the others.
    assert on == {"a": pytest.approx([23.0] * 3, abs=0.05), "b": pytest.approx([28.0] * 3, abs=0.05)}
    for sid in ("a", "b"):
        assert all(2.0 < a - b < 3.1 for a, b in zip(on[sid], off[sid]))
    # Without the covariate the regressor has no value to use.
    with pytest.raises(ValueError, match="^invalid input: future regressor 'x' requires known future covariates"):
        model.predict(3)
    # A covariate marked missing counts as absent, never as a number.
    with pytest.raises(ValueError, match="^invalid input: future regressor 'x'"):
        model.predict_with_known_future(3, future(["a", "b"], 80, 3, math.nan))
    # The component rows are built from the same covariates, horizon alone or with a frame of None.
    assert model.components_json(3, future(["a", "b"], 80, 3, 1.0)) != model.components_json(
        3, future(["a", "b"], 80, 3, 0.0))


def lane_series():
    levels = {"A:B": 10.0, "A:C": 30.0, "D:B": 50.0, "D:C": 70.0}
    return {lane: [level + 0.1 * t + math.sin(t) for t in range(40)] for lane, level in levels.items()}


def test_lanes_unseen_in_fitting_are_served_by_fallbacks():
    model = LANE(n_lags=2, n_forecasts=2, quantiles=[0.2], n_changepoints=0, trend_mode="local", epochs=5,
                 embedding_dim=4, backend="cpu")
    model.fit(frame(lane_series()))
    fitted = model.predict(3)
    assert {p[3] for p in fitted.predictions()} == {"lane_neural_panel"}
    assert sorted(means(fitted)) == ["A:B", "A:C", "D:B", "D:C"]
    chosen = model.predict_for_lanes(3, ["A:B", "E:F", "A:Z"])
    assert sorted(p[0] for p in chosen.predictions()) == ["A:B"] * 3 + ["A:Z"] * 3 + ["E:F"] * 3
    assert {p[3] for p in chosen.predictions()} == {"lane_neural_panel"}
    paths = means(chosen)
    # An unknown lane from a known origin follows that origin's lanes, well inside the fitted levels.
    assert 5.0 < paths["A:Z"][0] < 45.0 and all(math.isfinite(v) for v in paths["E:F"])
    assert paths["A:B"] == means(fitted)["A:B"]
    quantiles = json.loads(model.quantiles_json_for_lanes(3, ["A:B", "E:F"]))
    assert quantiles["quantile_levels"] == [0.2, 0.5] and sorted(quantiles["series"]) == ["A:B", "E:F"]
    for call, text in [(lambda: model.predict_for_lanes(3, []), "series_ids must contain at least one lane"),
                       (lambda: model.predict_for_lanes(0, ["A:B"]), "forecast horizon must be positive")]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == INPUT + text
    meta = json.loads(model.metadata_json())
    assert meta["lane_config"]["embedding_dim"] == 4 and meta["lane_config"]["fallback_index"] and "\n" not in model.metadata_json()
    assert model.components_json(2) == model.components_json(2, None)
    assert model.history_components_json().startswith("[") or model.history_components_json().startswith("{")
    assert not hasattr(model, "to_json") and not hasattr(LANE, "from_json")


# ---- the panel's document ------------------------------------------------------------------------------------

def fitted_panel(**options):
    model = PANEL(**{**SMALL, "n_lags": 3, "n_forecasts": 2, "quantiles": [0.1, 0.9], "weekly_fourier_order": 2,
                     "ar_layers": [4], **options})
    model.fit(frame(planted(count=3, length=60)))
    return model


def test_documents_read_back_byte_for_byte():
    for model in (PANEL(**SMALL), fitted_panel()):
        text = model.to_json()
        again = PANEL.from_json(text)
        assert again.to_json() == text
        assert text.startswith('{\n  "config": {\n    "n_lags"')
    model = fitted_panel()
    again = PANEL.from_json(model.to_json())
    assert again.predict(4).predictions() == model.predict(4).predictions()
    assert again.quantiles_json(4) == model.quantiles_json(4)
    assert again.components_json(4) == model.components_json(4)
    assert again.history_components_json() == model.history_components_json()
    assert again.metadata_json() == model.metadata_json() and "\n" not in model.metadata_json()
    assert model.components_json(2).startswith("[\n  ") or model.components_json(2).startswith("{\n  ")
    quantiles = json.loads(model.quantiles_json(2))
    assert quantiles["quantile_levels"] == [0.1, 0.5, 0.9] and sorted(quantiles["series"]) == ["s0", "s1", "s2"]


def test_a_stored_backend_this_machine_lacks_runs_on_the_cpu():
    model = fitted_panel()
    document = json.loads(model.to_json())
    document["config"]["backend"].update(requested="metal", selected="metal")
    again = PANEL.from_json(json.dumps(document))
    backend = json.loads(again.metadata_json())["config"]["backend"]
    assert (backend["requested"], backend["selected"]) == ("metal", "cpu")
    assert again.predict(4).predictions() == model.predict(4).predictions()


def corrupt(text, edit):
    document = json.loads(text)
    edit(document)
    return json.dumps(document)


@pytest.mark.parametrize("edit", [
    lambda d: d.pop("config"),
    lambda d: d.__setitem__("series_ids", 3),
    lambda d: d["config"].__setitem__("trend", "Sideways"),
    lambda d: d["config"].__setitem__("n_lags", -1),
    lambda d: d.__setitem__("target_tails", {"s0": "x"}),
])
def test_corrupted_documents_are_refused(edit):
    with pytest.raises(ValueError, match="^serialization error: "):
        PANEL.from_json(corrupt(fitted_panel().to_json(), edit))


@pytest.mark.parametrize("text", ["", "{}", "[]", "{\"config\": 1}", "not json"])
def test_texts_that_are_no_document(text):
    with pytest.raises(ValueError, match="^serialization error: "):
        PANEL.from_json(text)


def test_failed_refits_leave_every_class_as_it_was():
    panel = fitted_panel()
    nbeats = NBEATS(5, 4, 10, 0.01, "cpu")
    nhits = NHITS(6, 4, 10, 0.01, 2, "cpu")
    lane = LANE(**SMALL)
    lane.fit(frame(lane_series()))
    for model in (nbeats, nhits):
        model.fit(frame(planted(count=2, length=40)))
    before = [(m, m.predict(3).predictions()) for m in (panel, nbeats, nhits, lane)]
    document = panel.to_json()
    # Too short for every window, and "a" names no lane.
    bad = frame({"A:B": [1.0, 2.0], "a": [1.0, 2.0]})
    for model, predictions in before:
        with pytest.raises(ValueError):
            model.fit(bad)
        assert model.predict(3).predictions() == predictions
    assert panel.to_json() == document


# ---- threads and subclasses --------------------------------------------------------------------------------------

def test_calls_during_an_unlocked_fit_fail_at_once():
    model = PANEL(n_lags=14, ar_layers=[16], epochs=20, backend="cpu")
    big = frame(planted(count=10, length=300))
    seen, fitting = borrow_errors_during_fit(lambda: model.fit(big), model.metadata_json,
                                             (lambda: model.predict(1), model.to_json, lambda: model.fit(big)))
    assert fitting, "the fit ended before the calls were made"
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert len(model.predict(2).predictions()) == 20


def test_the_panel_classes_can_be_subclassed():
    class Mine(PANEL):
        pass

    class MyLanes(LANE):
        pass

    mine = Mine(**SMALL)
    assert type(mine) is Mine and isinstance(mine, PANEL)
    mine.fit(frame(lines()))
    restored = Mine.from_json(mine.to_json())
    assert type(restored) is PANEL
    assert type(MyLanes(**SMALL)) is MyLanes
    for cls in (NBEATS, NHITS):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
