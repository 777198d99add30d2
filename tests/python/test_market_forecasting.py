"""MarketPanelFrame and MarketStructureForecaster: construction and its refusals in their order, planted weekly
profiles and origin shocks through the views, interval coverage, the model's text and file, failed refits and
saves, threads."""
import json
import math
import os

import numpy as np
import pytest

import vantrel
from forecast_reference import borrow_errors_during_fit

FRAME = vantrel.MarketPanelFrame
MODEL = vantrel.MarketStructureForecaster
INVALID = "invalid graph temporal frame: "
QUICK = dict(neural_epochs=0, head_epochs=3, calibrate_intervals=False)
WEEKLY = [0.0, 0.05, -0.05, 0.1, 0.0, -0.1, 0.0]


def planted(lanes=8, origins=2, rows=120, weekly=WEEKLY, origin_shock=0.05, own_noise=0.02, seed=7,
            calendar=False, levels=None, slopes=None):
    """Lane l runs from o<l % origins> to d<l // origins>; ln(rate) = level + slope x t + weekly[t % 7] + the
    shock of the lane's origin + the lane's own noise; the volume follows the rate. Levels default to
    1 + 0.2 (l % 5), slopes to 0. Returns the frame's arguments."""
    rng = np.random.default_rng(seed)
    levels = np.array([1.0 + 0.2 * (l % 5) for l in range(lanes)] if levels is None else levels)
    slopes = np.zeros(lanes) if slopes is None else np.array(slopes)
    t = np.arange(rows)
    shocks = origin_shock * rng.normal(size=(rows, origins))
    log_rate = (levels[None, :] + slopes[None, :] * t[:, None] + np.array(weekly)[t % 7][:, None]
                + shocks[:, np.arange(lanes) % origins] + own_noise * rng.normal(size=(rows, lanes)))
    volume = np.maximum(0.0, 20.0 + 10.0 * (log_rate - levels[None, :]) + rng.normal(size=(rows, lanes)))
    return dict(
        lane_ids=[f"lane{l}" for l in range(lanes)],
        timestamps=list(range(rows)),
        target_names=["rate", "volume"],
        primary=np.exp(log_rate).tolist(),
        secondary=volume.tolist(),
        origin_ids=[f"o{l % origins}" for l in range(lanes)],
        destination_ids=[f"d{l // origins}" for l in range(lanes)],
        coordinates=[[(l % origins) * 10.0, 0.0, (l // origins) * 10.0, 5.0] for l in range(lanes)],
        calendar=[[1.0 if r % 11 == 3 else 0.0] if calendar else [] for r in range(rows)],
        hierarchy_groups=[[f"origin{l % origins}"] for l in range(lanes)],
        horizon=7,
    )


def small(**overrides):
    """Two lanes over four steps, every value observed."""
    args = dict(lane_ids=["a", "b"], timestamps=[0, 1, 2, 3], target_names=["rate", "volume"],
                primary=[[10.0, 11.0], [10.5, 11.5], [11.0, 12.0], [10.0, 11.0]],
                secondary=[[3.0, 4.0], [4.0, 5.0], [5.0, 6.0], [6.0, 3.0]],
                origin_ids=["o0", "o1"], destination_ids=["d0", "d1"],
                coordinates=[[0.0, 0.0, 1.0, 1.0], [0.0, 0.0, 2.0, 1.0]], calendar=[[], [], [], []])
    args.update(overrides)
    return args


def fitted(**options):
    model = MODEL(**{**QUICK, **options})
    model.fit(FRAME(**planted()))
    return model


# ---- the frame ------------------------------------------------------------------------------------------------

def test_frame_defaults_and_attributes():
    frame = FRAME(*small().values())
    assert frame.lane_ids == ["a", "b"] and frame.target_names == ["rate", "volume"]
    first = frame.lane_ids
    first.append("c")
    assert frame.lane_ids == ["a", "b"] and frame.lane_ids is not frame.lane_ids
    # Lanes without observations may stand on their groups; any frequency text is kept.
    FRAME(**small(primary=[[math.nan, 11.0]] * 4, hierarchy_groups=[["g"], []], frequency="fortnightly-ish"))
    # Arrays are read element by element and copied.
    arrays = small(primary=np.array(small()["primary"]), timestamps=np.arange(4), lane_ids=("a", "b"))
    FRAME(**arrays)
    labels = '[{"lane_id": "a", "timestamp": 2, "shift": "market", "version": "v1"}]'
    priors = '[{"version": "v", "source_lane_id": "a", "target_lane_id": "b", "allowed": true, "weight": 0.5}]'
    FRAME(**small(expert_priors_json=priors, expert_labels_json=labels, horizon=3,
                  mix=[[[1.0], [2.0]]] * 4))
    with pytest.raises(AttributeError):
        frame.lane_ids = []


@pytest.mark.parametrize("overrides, error, text", [
    ({"lane_ids": "ab"}, TypeError, "argument 'lane_ids': Can't extract `str` to `Vec`"),
    ({"timestamps": [0.0, 1, 2, 3]}, TypeError, "argument 'timestamps': "),
    ({"frequency": None}, TypeError, "argument 'frequency': "),
    ({"expert_priors_json": None}, TypeError, "argument 'expert_priors_json': "),
    ({"horizon": -1}, OverflowError, None),
    # Every conversion comes first, then the class's own checks, then the engine's.
    ({"coordinates": [[0.0, 0.0, 1.0]] * 2, "horizon": 0, "frequency": 3}, TypeError, "argument 'frequency': "),
    ({"coordinates": [[0.0, 0.0, 1.0], [0.0, 0.0, 1.0, 1.0]], "horizon": 0}, ValueError,
     "each coordinate row must contain origin_x, origin_y, destination_x, destination_y"),
    ({"expert_priors_json": "{}"}, ValueError, "invalid expert priors JSON: "),
    ({"expert_priors_json": '[{"version": "v"}]'}, ValueError, "invalid expert priors JSON: "),
    ({"expert_labels_json": "labels"}, ValueError, "invalid expert labels JSON: "),
    ({"horizon": 0}, ValueError, INVALID + "market frame requires lanes and more rows than a positive horizon"),
    ({"horizon": 4}, ValueError, INVALID + "market frame requires lanes and more rows than a positive horizon"),
    ({"target_names": ["rate", "rate"]}, ValueError, INVALID + "market frame requires two distinct nonempty target names"),
    ({"origin_ids": ["o0"]}, ValueError, INVALID + "market frame dimensions do not agree"),
    ({"timestamps": [0, 2, 1, 3]}, ValueError, INVALID + "market timestamps must be strictly increasing"),
    ({"calendar": [[1.0], [], [], []]}, ValueError, INVALID + "calendar features must be finite and rectangular"),
    ({"primary": [[10.0, -1.0]] * 4}, ValueError,
     INVALID + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"),
    ({"primary": [[math.nan, 11.0]] * 4}, ValueError,
     INVALID + "lane 'a' has no observed primary values and no hierarchy group for partial pooling"),
    ({"coordinates": [[0.0, 0.0, math.inf, 1.0]] * 2}, ValueError, INVALID + "lane coordinates must be finite"),
    ({"mix": [[[1.0]]] * 4}, ValueError, INVALID + "mix must have shape [time, lane, feature]"),
    ({"mix": [[[], []]] * 4}, ValueError, INVALID + "mix features must be nonempty, finite, and rectangular"),
    ({"expert_priors_json": '[{"version": "v", "source_lane_id": "a", "target_lane_id": "z", "allowed": true,'
                            ' "weight": 1.0}]'}, ValueError,
     INVALID + "expert priors must reference known lanes with a nonnegative finite weight and version"),
    ({"expert_labels_json": '[{"lane_id": "a", "timestamp": 9, "shift": "no_shift", "version": "v"}]'}, ValueError,
     INVALID + "expert labels must reference a known lane, observed timestamp, and version"),
])
def test_frame_refusals(overrides, error, text):
    with pytest.raises(error) as raised:
        FRAME(**small(**overrides))
    if text is not None:
        assert str(raised.value).startswith(text) if text.endswith(": ") else str(raised.value) == text


# ---- the forecaster's options ---------------------------------------------------------------------------------

def config_of(model):
    return json.loads(model.to_json())["config"]


def test_forecaster_defaults():
    model = MODEL()
    assert model.backend() == "cpu"
    config = config_of(model)
    assert config["quantile_levels"] == [0.1, 0.5, 0.9] and config["correlation_floor"] == 0.1
    assert "\n" not in model.to_json() and model.to_json().startswith('{"config":')
    assert MODEL(backend="auto").backend() in ("cpu", "webgpu")
    assert MODEL(backend="CPU").backend() == "cpu"
    assert MODEL(neural_epochs=0, calibrate_intervals=np.bool_(False)).backend() == "cpu"


@pytest.mark.parametrize("options, error, text", [
    ({"backend": "nope", "top_k": 0}, ValueError, INVALID + "invalid market accelerator backend: "),
    ({"top_k": 0}, ValueError, INVALID + "invalid market structure configuration"),
    ({"top_k": 9}, ValueError, INVALID + "invalid market structure configuration"),
    ({"neural_hidden_dim": 0}, ValueError, INVALID + "invalid market structure configuration"),
    ({"head_epochs": 0}, ValueError, INVALID + "invalid market structure configuration"),
    ({"shift_zscore": 0.0}, ValueError, INVALID + "invalid market structure configuration"),
    ({"head_learning_rate": math.nan}, ValueError, INVALID + "invalid market structure configuration"),
    ({"graph_strength": 0.7}, ValueError, INVALID + "invalid market structure configuration"),
    ({"correlation_floor": math.inf, "quantile_levels": []}, ValueError,
     INVALID + "invalid market structure configuration"),
    ({"quantile_levels": []}, ValueError, INVALID + "quantile levels must be strictly increasing values in (0, 1)"),
    ({"quantile_levels": [0.5, 0.5]}, ValueError,
     INVALID + "quantile levels must be strictly increasing values in (0, 1)"),
    ({"quantile_levels": [0.0, 0.5]}, ValueError,
     INVALID + "quantile levels must be strictly increasing values in (0, 1)"),
    ({"quantile_levels": [0.5, 1.0]}, ValueError,
     INVALID + "quantile levels must be strictly increasing values in (0, 1)"),
    ({"quantile_levels": "0.5"}, TypeError, "argument 'quantile_levels': Can't extract `str` to `Vec`"),
    ({"calibrate_intervals": 1}, TypeError, "argument 'calibrate_intervals': "),
    ({"backend": None}, TypeError, "argument 'backend': "),
    ({"top_k": -1}, OverflowError, None),
])
def test_forecaster_refusals(options, error, text):
    with pytest.raises(error) as raised:
        MODEL(**options)
    if text is not None:
        assert str(raised.value).startswith(text) if text.endswith(": ") else str(raised.value) == text


def test_neural_epochs_zero_is_accepted_and_positional_options_follow_the_signature():
    model = MODEL(3, 4, 0, 5, 0.1, 2.0, [0.2, 0.8], 0.3, 0.2, -1.0, 1.5, False, "cpu")
    assert config_of(model) == {"backend": "cpu", "top_k": 3, "neural_hidden_dim": 4, "neural_epochs": 0,
                                "head_epochs": 5, "head_learning_rate": 0.1, "huber_delta": 2.0,
                                "quantile_levels": [0.2, 0.8], "graph_strength": 0.3, "local_strength": 0.2,
                                "correlation_floor": -1.0, "shift_zscore": 1.5, "calibrate_intervals": False}


def test_views_of_an_unfitted_model():
    model = MODEL()
    for call in (lambda: model.predict_json(3, None), lambda: model.weekly_rollups_json(3, None),
                 model.nowcast_json, model.relationships_json, lambda: model.explorer_json(3)):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == "model must be fit before prediction"
    with pytest.raises(TypeError):
        model.predict_json(3)
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit(vantrel.GraphTemporalFrame.from_numpy(["a"], [0, 1], np.ones((2, 1)), [0, 0], [], [], 1, "D"))


# ---- planted structure ----------------------------------------------------------------------------------------

def test_weekly_profile_and_origin_shock_show_in_the_views():
    args = planted(lanes=12, origins=2, rows=300, weekly=WEEKLY, origin_shock=0.1, own_noise=0.02, seed=3)
    rng = np.random.default_rng(99)
    # Origin 1's lanes move on their own, at the shared shock's size.
    primary = np.array(args["primary"])
    for l in range(1, 12, 2):
        primary[:, l] = np.exp(1.0 + 0.2 * (l % 5) + np.array(WEEKLY)[np.arange(300) % 7] + 0.1 * rng.normal(size=300))
    args["primary"] = primary.tolist()
    model = MODEL(**QUICK, correlation_floor=0.5)
    model.fit(FRAME(**args))
    relationships = json.loads(model.relationships_json())
    correlated = {r["source_lane_id"] for r in relationships if "residual_correlation" in r["kinds"]}
    assert correlated == {f"lane{l}" for l in range(0, 12, 2)}
    for r in relationships:
        assert list(r) == ["source_lane_id", "target_lane_id", "weight", "periodic_weights", "kinds"]
        assert len(r["periodic_weights"]) == 7
    nowcast = json.loads(model.nowcast_json())
    assert [row["lane_id"] for row in nowcast] == args["lane_ids"]
    assert list(nowcast[0])[:4] == ["lane_id", "timestamp", "observed_primary", "support"]
    assert {row["timestamp"] for row in nowcast} == {299}
    # The last row falls on weekly slot 299 % 7 = 5, the planted -0.1 (in the log space of the rate).
    seasonal = [row["seasonal_component"] for row in nowcast]
    assert np.mean(seasonal) == pytest.approx(WEEKLY[5], abs=0.02)
    assert seasonal == pytest.approx([WEEKLY[5]] * 12, abs=0.05)
    # A week of forecasts follows the weekly profile.
    forecasts = json.loads(model.predict_json(7, None))
    assert [(r["horizon"], r["lane_id"]) for r in forecasts[:2]] == [(1, "lane0"), (1, "lane1")]
    lane0 = {r["timestamp"] % 7: math.log(r["primary"]) for r in forecasts if r["lane_id"] == "lane0"}
    profile = [lane0[d] - np.mean(list(lane0.values())) for d in range(7)]
    assert profile == pytest.approx(np.array(WEEKLY) - np.mean(WEEKLY), abs=0.03)


def test_forecasts_stay_at_each_lanes_level():
    # Levels far apart, flat, rising and falling lanes, the default options: over two weeks every forecast
    # stays within a few noise widths of where its lane is (a trending lane's level keeps moving, so its
    # forecast, which holds the latest level, falls behind by up to 17 days of slope, about 2 widths).
    levels = [0.5, 4.5, 2.0, 3.0, 1.0, 5.5, 3.5, 2.5]
    slopes = [0.0, 0.0, 0.004, -0.004, 0.0, 0.003, -0.003, 0.0]
    rows, horizon, noise = 200, 14, 0.03
    for seed in (1, 2, 5):
        model = MODEL()
        model.fit(FRAME(**dict(planted(rows=rows, origin_shock=0.0, own_noise=noise, seed=seed, levels=levels,
                                       slopes=slopes), horizon=horizon)))
        for r in json.loads(model.predict_json(horizon, None)):
            lane, t = int(r["lane_id"][4:]), r["timestamp"]
            where = levels[lane] + slopes[lane] * t + WEEKLY[t % 7]
            assert abs(math.log(r["primary"]) - where) < 5 * noise, (seed, r)


def test_calibrated_intervals_cover_about_ninety_percent():
    args = planted(lanes=24, origins=4, rows=200, origin_shock=0.08, own_noise=0.05, seed=11)
    cut = 186
    train = dict(args, timestamps=args["timestamps"][:cut], primary=args["primary"][:cut],
                 secondary=args["secondary"][:cut], calendar=args["calendar"][:cut], horizon=14)
    model = MODEL(neural_epochs=0, head_epochs=3, calibrate_intervals=True)
    model.fit(FRAME(**train))
    rows = json.loads(model.predict_json(14, None))
    covered = [args["primary"][cut + r["horizon"] - 1][int(r["lane_id"][4:])] for r in rows]
    inside = [r["primary_lower"] <= y <= r["primary_upper"] for r, y in zip(rows, covered)]
    assert 0.8 < sum(inside) / len(inside) < 0.99


def test_calendars_horizons_and_rollups():
    model = MODEL(**QUICK)
    model.fit(FRAME(**planted(calendar=True)))
    for call, text in [
        (lambda: model.predict_json(3, None), "future calendar is required because calendar features were fitted"),
        (lambda: model.predict_json(3, [[0.0], [1.0]]), "future calendar must provide finite features for every "
                                                       "forecast step"),
        (lambda: model.predict_json(2, [[0.0], [math.nan]]), "future calendar must provide finite features for "
                                                            "every forecast step"),
        (lambda: model.weekly_rollups_json(2, [[0.0, 1.0], [1.0, 1.0]]), "future calendar must provide finite "
                                                                      "features for every forecast step"),
        (lambda: model.predict_json(0, [[0.0]]), "forecast horizon must be positive"),
        (lambda: model.explorer_json(0), "forecast horizon must be positive"),
    ]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == INVALID + text
    with pytest.raises(TypeError, match="argument 'future_calendar': Can't extract `str` to `Vec`"):
        model.predict_json(2, "0")
    # Rows beyond the horizon are ignored.
    assert model.predict_json(2, [[0.0], [1.0], [math.nan]]) == model.predict_json(2, [[0.0], [1.0]])
    rollups = json.loads(model.weekly_rollups_json(10, [[0.0]] * 10))
    assert list(rollups[0]) == ["lane_id", "week_start_timestamp", "days", "primary", "primary_lower",
                                "primary_upper", "secondary"]
    # Days 120 to 129: the week from 119 holds 120 to 125, the next one 126 to 129.
    assert [(r["week_start_timestamp"], r["days"]) for r in rollups if r["lane_id"] == "lane0"] == [(119, 6), (126, 4)]
    explorer = json.loads(model.explorer_json(3))
    assert list(explorer) == ["explanations", "forecasts", "kernels", "lanes", "target_names"]
    assert explorer["target_names"] == ["rate", "volume"] and " " not in model.explorer_json(3)
    no_calendar = fitted()
    assert json.loads(no_calendar.predict_json(2, [[], [], []])) == json.loads(no_calendar.predict_json(2, None))


# ---- text and files -------------------------------------------------------------------------------------------

def test_text_and_file_round_trips(tmp_path):
    for model in (MODEL(), fitted()):
        text = model.to_json()
        assert MODEL.from_json(text).to_json() == text
        path = tmp_path / "model.json"
        model.save(path)
        assert path.read_text() == text
        assert MODEL.load(str(path)).to_json() == text
    model = fitted()
    again = MODEL.from_json(model.to_json())
    for view in (lambda m: m.predict_json(5, None), lambda m: m.weekly_rollups_json(5, None),
                 lambda m: m.nowcast_json(), lambda m: m.relationships_json(), lambda m: m.explorer_json(5)):
        assert view(again) == view(model)
    # Saving over an older model replaces it whole; nothing is left beside it.
    model.save(tmp_path / "model.json")
    assert sorted(os.listdir(tmp_path)) == ["model.json"]
    assert (tmp_path / "model.json").read_text() == model.to_json()


def test_failed_saves_and_loads(tmp_path):
    model = fitted()
    with pytest.raises(ValueError, match="^io error: "):
        model.save(tmp_path / "missing" / "model.json")
    assert not (tmp_path / "missing").exists()
    with pytest.raises(ValueError, match="^io error: "):
        MODEL.load(tmp_path / "nothing.json")
    (tmp_path / "latin.json").write_bytes(b"\xff\xfe")
    with pytest.raises(ValueError, match="^io error: "):
        MODEL.load(tmp_path / "latin.json")
    with pytest.raises(TypeError):
        model.save(b"model.json")
    # A save that fails keeps the file that was there, and leaves nothing beside it.
    target = tmp_path / "kept.json"
    MODEL().save(target)
    old = target.read_text()
    for path in (str(target) + "/", tmp_path):
        with pytest.raises(ValueError, match="^io error: "):
            model.save(path)
    assert target.read_text() == old
    assert sorted(os.listdir(tmp_path)) == ["kept.json", "latin.json"]


def test_a_stored_backend_name_is_kept_and_the_heads_run_on_the_cpu():
    model = fitted()
    document = json.loads(model.to_json())
    document["config"]["backend"] = "metal"
    again = MODEL.from_json(json.dumps(document, separators=(",", ":")))
    assert again.backend() == "metal"
    assert again.predict_json(5, None) == model.predict_json(5, None)


def corrupt(text, edit):
    document = json.loads(text)
    edit(document)
    return json.dumps(document)


@pytest.mark.parametrize("edit", [
    lambda d: d.pop("config"),
    lambda d: d.__setitem__("lane_ids", d["lane_ids"][:-1]),
    lambda d: d.__setitem__("primary_means", d["primary_means"][:3]),
    lambda d: d.__setitem__("weekly_primary", d["weekly_primary"][:6]),
    lambda d: d.__setitem__("primary_history", d["primary_history"][:-1]),
    lambda d: d["relationships"][0].append({"source_lane_id": "x"}),
])
def test_corrupted_documents_are_refused(edit):
    with pytest.raises(ValueError, match="^serialization error: "):
        MODEL.from_json(corrupt(fitted().to_json(), edit))


@pytest.mark.parametrize("text", ["", "{}", "[]", "null", '{"config": {}} x'])
def test_texts_that_are_no_model(text):
    with pytest.raises(ValueError, match="^serialization error: "):
        MODEL.from_json(text)


def test_a_failed_refit_leaves_the_model_as_it_was():
    model = fitted()
    # A stored configuration is not checked on reading; the next fit refuses it before changing anything.
    document = json.loads(model.to_json())
    document["config"]["top_k"] = 0
    broken = MODEL.from_json(json.dumps(document, separators=(",", ":")))
    before = broken.to_json()
    forecasts = broken.predict_json(3, None)
    with pytest.raises(ValueError, match="invalid market structure configuration"):
        broken.fit(FRAME(**planted()))
    assert broken.to_json() == before and broken.predict_json(3, None) == forecasts


# ---- threads --------------------------------------------------------------------------------------------------

def test_calls_during_an_unlocked_fit_fail_at_once():
    model = MODEL(neural_epochs=20, head_epochs=40, calibrate_intervals=True)
    big = FRAME(**planted(lanes=40, origins=4, rows=400))
    seen, fitting = borrow_errors_during_fit(lambda: model.fit(big), model.backend,
                                             (model.to_json, model.relationships_json, lambda: model.fit(big)))
    assert fitting, "the fit ended before the calls were made"
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert len(json.loads(model.predict_json(1, None))) == 40
