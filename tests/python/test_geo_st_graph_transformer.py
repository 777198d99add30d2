"""PaperGraphTransformerForecaster from Python: construction and its refusals in their order, the five profiles'
fits and forecasts, the forecasting refusals, text and file round trips, failed refits, threads and subclasses."""
import json
import math
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantrel
from forecast_reference import borrow_errors_during_fit, graph_frame, upstream_panel

G = vantrel.GraphTemporalFrame
GT = vantrel.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
NOT_FIT = "model must be fit before prediction"
CONFIG = PREFIX + "invalid paper graph transformer configuration"
PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]
SPELLINGS = dict(zip(PROFILES, ["heterogeneous_mo_e", "efficient_high_order", "long_short_fusion",
                                "gated_graph_temporal", "spatial_shift_graphon_mo_e"]))
SMALL = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=6, recent_window=3,
             epochs=2, batch_size=8, backend="cpu")
# The fusion profile's lookback must reach back past a week of its periods.
FUSION = dict(SMALL, periodicity=1, lookback=8)


def options(profile):
    return FUSION if profile == "long_short_fusion" else SMALL

N, T, H = 4, 60, 2
RING = {"indptr": [0, 2, 4, 6, 8], "indices": [1, 3, 0, 2, 1, 3, 0, 2], "data": [1.0] * 8}


def panel(times=T, seed=5):
    """Each node follows its upstream neighbour one step later, on a six-step swing around 10."""
    return upstream_panel(times, N, seed, noise=0.2, level=10.0, swing=2.0, period=6)


def frame(times=T, horizon=H, **overrides):
    return graph_frame(panel(times), RING, horizon, **overrides)


FITTED = {}


def fitted(profile="gated_graph_temporal"):
    """One fitted model per profile for the whole module; tests that change a model fit their own."""
    if profile not in FITTED:
        model = GT(profile, **options(profile))
        model.fit(frame())
        FITTED[profile] = model
    return FITTED[profile]


def refusal(call, kind=ValueError):
    with pytest.raises(kind) as info:
        call()
    return str(info.value)


# ---- construction ---------------------------------------------------------------------------------------

SIGNATURES = {
    "fit": "($self, frame, checkpoint_path=None)",
    "fit_checkpointed": "($self, frame, checkpoint_path)",
    "fit_shard_round": ("($self, frame, shared_state_path, checkpoint_path, identity_json, objective_weight, "
                        'phase="supervised", normalization_mean=None, normalization_scale=None)'),
    "prepare_shard_warm_start": "($self, identity_json)",
    "reduce_shard_rounds": "(rounds, expected_base_hash)",
    "predict": "($self, horizon)",
    "predict_owned": "($self, horizon)",
    "predict_median": "($self, horizon)",
    "predict_conformal_json": "($self, horizon, calibration_actual, calibration_median, alpha=0.1)",
    "historical_fits": "($self)",
    "score": "($self, actual)",
    "save": "($self, path)",
    "save_local": "($self, path)",
    "save_shard_pair": "($self, local_path, shared_path, manifest_path)",
    "load": "($cls, path)",
    "load_shard": "($cls, local_path, shared_state_path)",
    "load_shard_pair": "($cls, local_path, shared_path, manifest_path)",
    "to_json": "($self)",
    "from_json": "($cls, value)",
    "backend": "($self)",
    "architecture_json": "($self)",
    "parameter_inventory_json": "($self)",
    "memory_telemetry_json": "($self)",
    "edge_diagnostics_json": "($self)",
}


def test_methods_in_order_with_their_signatures():
    assert [name for name in vars(GT) if not name.startswith("__")] == list(SIGNATURES)
    for name, signature in SIGNATURES.items():
        assert getattr(GT, name).__text_signature__ == signature
    assert GT.__text_signature__ == (
        "(profile, lookback=12, hidden_size=16, attention_heads=4, graph_order=2, experts=4, periodicity=24, "
        "recent_window=12, epochs=80, learning_rate=0.01, weight_decay=0.00001, batch_size=32, backend=None)")


def test_defaults_and_profiles_are_stored_in_their_file_spelling():
    config = json.loads(GT("gated_graph_temporal").to_json())["config"]
    assert list(config) == ["profile", "lookback", "hidden_size", "attention_heads", "graph_order", "experts",
                            "periodicity", "recent_window", "epochs", "learning_rate", "weight_decay", "batch_size",
                            "backend"]
    assert [config[k] for k in list(config)[1:12]] == [12, 16, 4, 2, 4, 24, 12, 80, 0.01, 0.00001, 32]
    for profile in PROFILES:
        assert json.loads(GT(profile).to_json())["config"]["profile"] == SPELLINGS[profile]


@pytest.mark.parametrize("args, kwargs, kind, expected", [
    # Conversion comes first, then the profile, then the backend, then the options.
    (("nope",), dict(lookback=-1), OverflowError, "argument 'lookback'"),
    (("nope",), dict(batch_size=0), ValueError, "unknown graph transformer profile nope"),
    (("heterogeneous_mo_e",), {}, ValueError, "unknown graph transformer profile heterogeneous_mo_e"),
    (("spatial_shift_graphon_mo_e",), {}, ValueError, "unknown graph transformer profile spatial_shift_graphon_mo_e"),
    (("Gated_graph_temporal",), {}, ValueError, "unknown graph transformer profile Gated_graph_temporal"),
    ((" long_short_fusion",), {}, ValueError, "unknown graph transformer profile  long_short_fusion"),
    (("gated_graph_temporal",), dict(backend="cuda", batch_size=0), ValueError, "invalid compute backend: "),
    ((3,), {}, TypeError, "argument 'profile'"),
    ((), {}, TypeError, "profile"),
    (("gated_graph_temporal",), dict(lookback=1.5), TypeError, "argument 'lookback'"),
    (("gated_graph_temporal",), dict(learning_rate="x"), TypeError, "argument 'learning_rate'"),
    (("gated_graph_temporal",), dict(horizon=2), TypeError, "horizon"),
    (("gated_graph_temporal",), dict(epochs=2 ** 64), OverflowError, "argument 'epochs'"),
])
def test_construction_refusals_in_order(args, kwargs, kind, expected):
    message = refusal(lambda: GT(*args, **kwargs), kind)
    if kind is ValueError and not expected.endswith(": "):
        assert message == expected
    else:
        assert message.startswith(expected) or expected in message


@pytest.mark.parametrize("options, accepted", [
    (dict(attention_heads=16), True), (dict(attention_heads=8), True), (dict(attention_heads=2), True),
    (dict(attention_heads=1), True), (dict(attention_heads=0), False), (dict(attention_heads=5), False),
    (dict(attention_heads=32), False), (dict(lookback=2), True), (dict(lookback=1), False),
    (dict(epochs=0), False), (dict(batch_size=1), True), (dict(batch_size=32), True), (dict(batch_size=0), False),
    (dict(batch_size=33), False), (dict(learning_rate=0.0), False), (dict(learning_rate=math.inf), False),
    (dict(learning_rate=math.nan), False), (dict(learning_rate=5e-324), True), (dict(weight_decay=0.0), True),
    (dict(weight_decay=-0.0), True), (dict(weight_decay=-1e-12), False), (dict(weight_decay=math.inf), False),
    (dict(graph_order=0), False), (dict(experts=0), False), (dict(periodicity=0), False),
    (dict(recent_window=0), False), (dict(hidden_size=0), False),
    (dict(profile="long_short_fusion", recent_window=13), False),
    (dict(profile="efficient_high_order", recent_window=13), True),
    (dict(profile="long_short_fusion", recent_window=12), True),
])
def test_configuration_rules(options, accepted):
    options = {"profile": "gated_graph_temporal", "hidden_size": 16, "lookback": 12, **options}
    if accepted:
        assert GT(**options).backend() == "cpu"
    else:
        assert refusal(lambda: GT(**options)) == CONFIG


def test_backend_choice():
    assert GT("gated_graph_temporal").backend() == "cpu"
    assert GT("gated_graph_temporal", backend="CPU").backend() == "cpu"
    assert GT("gated_graph_temporal", backend="cpu").backend() == "cpu"
    assert GT("gated_graph_temporal", backend="auto").backend() in vantrel.graph_st_available_backends_value()
    assert GT("gated_graph_temporal", backend=None).backend() == "cpu"
    for name in ["cuda", "rocm", "directml", "nonsense", "cpux"]:
        assert refusal(lambda: GT("gated_graph_temporal", backend=name)).startswith("invalid compute backend: ")


# ---- fit and forecasts ----------------------------------------------------------------------------------

@pytest.mark.parametrize("profile", PROFILES)
def test_every_profile_fits_and_forecasts(profile):
    model = fitted(profile)
    forecast = model.predict(H)
    assert len(forecast) == H and all(len(row) == N and all(math.isfinite(v) for v in row) for row in forecast)
    assert model.predict_median(H) == forecast and model.predict_median(1) == model.predict(1)
    assert model.predict_owned(H) == forecast  # one shard owns every node
    first, fits = model.historical_fits()
    assert first == options(profile)["lookback"] and len(fits) == T - first and all(len(row) == N for row in fits)
    record = json.loads(model.to_json())
    assert record["node_ids"] == [f"s{i}" for i in range(N)] and record["horizon"] == H
    actual = [[10.0] * N for _ in range(H)]
    expected = math.sqrt(sum((f - a) ** 2 for fr, ar in zip(forecast, actual) for f, a in zip(fr, ar)) / (H * N))
    assert model.score(actual) == pytest.approx(expected, rel=1e-12)


def test_fits_follow_the_upstream_neighbour():
    # The panel's signal is the upstream neighbour's previous value: one-step fits beat the last value.
    model = GT("gated_graph_temporal", **dict(SMALL, lookback=8, epochs=12, periodicity=6))
    values = panel()
    model.fit(frame())
    first, fits = model.historical_fits()
    ours = sum((fits[k][n] - values[first + k][n]) ** 2 for k in range(len(fits)) for n in range(N))
    naive = sum((values[first + k - 1][n] - values[first + k][n]) ** 2 for k in range(len(fits)) for n in range(N))
    assert ours < 0.8 * naive


def test_forecast_columns_follow_the_frames_node_order():
    # Levels 50 apart; ids whose text order differs from the frame's give the same forecast, column by column.
    values = panel() + np.array([0.0, 50.0, 100.0, 150.0])
    plain, renamed = GT("gated_graph_temporal", **SMALL), GT("gated_graph_temporal", **SMALL)
    plain.fit(graph_frame(values, RING, H))
    renamed.fit(graph_frame(values, RING, H, node_ids=["s3", "s10", "s2", "s1"]))
    forecast = renamed.predict(H)
    assert forecast == plain.predict(H)
    assert all(abs(row[n] - values[-1][n]) < 10.0 for row in forecast for n in range(N))


def test_fitting_is_deterministic_and_a_checkpoint_path_is_the_checkpointed_fit(tmp_path):
    a = GT("gated_graph_temporal", **SMALL)
    a.fit(frame(), None)
    assert a.to_json() == fitted().to_json()
    b = GT("gated_graph_temporal", **SMALL)
    b.fit(frame(), checkpoint_path=tmp_path / "b.ckpt")
    c = GT("gated_graph_temporal", **SMALL)
    c.fit_checkpointed(frame(), str(tmp_path / "c.ckpt"))
    assert b.to_json() == c.to_json()
    assert (tmp_path / "b.ckpt").exists() and (tmp_path / "c.ckpt").exists()


@pytest.mark.parametrize("call, expected", [
    (lambda m: m.predict(0), PREFIX + "prediction horizon must be positive"),
    (lambda m: m.predict(1), NOT_FIT),
    (lambda m: m.predict_owned(1), NOT_FIT),
    (lambda m: m.predict_median(0), PREFIX + "prediction horizon must be positive"),
    (lambda m: m.historical_fits(), NOT_FIT),
    (lambda m: m.score([]), PREFIX + "actual horizon cannot be empty"),
    (lambda m: m.score([[1.0] * N]), NOT_FIT),
])
def test_unfitted_refusals(call, expected):
    assert refusal(lambda: call(GT("gated_graph_temporal", **SMALL))) == expected


def test_fitted_refusals_and_conversions():
    model = fitted()
    assert refusal(lambda: model.score([[1.0] * N, [1.0] * (N - 1)])) == (
        PREFIX + "prediction and actual rows must have the same width")
    assert math.isnan(model.score([[math.nan] + [1.0] * (N - 1)]))
    assert refusal(lambda: model.predict(-1), OverflowError).startswith("argument 'horizon'")
    assert "Can't extract `str` to `Vec`" in refusal(lambda: model.score("abc"), TypeError)
    assert refusal(lambda: model.fit("frame"), TypeError).startswith("argument 'frame'")
    assert refusal(lambda: model.fit(frame(), checkpoint_path=3), TypeError).startswith("argument 'checkpoint_path'")


def test_a_history_of_lookback_rows_has_no_in_sample_fits():
    record = json.loads(fitted().to_json())
    record["history"] = record["history"][-SMALL["lookback"]:]
    assert GT.from_json(json.dumps(record)).historical_fits() == (SMALL["lookback"], [])


def test_owner_masks():
    record = json.loads(fitted().to_json())
    record["owner_mask"] = [True, False, True, False]
    partial = GT.from_json(json.dumps(record))
    assert partial.predict_owned(1) == [[row[0], row[2]] for row in partial.predict(1)]
    # A mask of the wrong length is refused when the record is read, before any forecast.
    record["owner_mask"] = record["owner_mask"][:3]
    assert refusal(lambda: GT.from_json(json.dumps(record))).startswith(PREFIX)


def test_a_failed_refit_leaves_the_model_as_it_was():
    model = GT("gated_graph_temporal", **SMALL)
    model.fit(frame())
    before = model.to_json()
    short = frame(times=5)
    message = refusal(lambda: model.fit(short))
    assert message.startswith(PREFIX)
    assert model.to_json() == before
    unfitted = GT("gated_graph_temporal", **SMALL)
    refusal(lambda: unfitted.fit(short))
    assert unfitted.to_json() == GT("gated_graph_temporal", **SMALL).to_json()


# ---- texts and files ------------------------------------------------------------------------------------

@pytest.mark.parametrize("profile", PROFILES)
def test_text_and_file_round_trips_are_byte_identical(profile, tmp_path):
    for model in [GT(profile, **options(profile)), fitted(profile)]:
        text = model.to_json()
        again = GT.from_json(text)
        assert type(again) is GT and again.to_json() == text
        model.save(tmp_path / "a.json")
        loaded = GT.load(str(tmp_path / "a.json"))
        loaded.save(tmp_path / "b.json")
        assert (tmp_path / "a.json").read_bytes() == (tmp_path / "b.json").read_bytes()
        assert loaded.to_json() == text and loaded.backend() == model.backend()
        if json.loads(text)["trainable_state"] is not None:
            assert loaded.predict(H) == again.predict(H) == model.predict(H)
            assert loaded.historical_fits() == model.historical_fits()


def test_refused_texts_and_files(tmp_path):
    text = fitted().to_json()
    record = json.loads(text)
    cases = {
        "not json": "serialization error: ",
        "{}": "serialization error: ",
        json.dumps(dict(record, history=[[1.0] * (N + 1)] * len(record["history"]))): "",
        json.dumps(dict(record, node_ids=record["node_ids"][:-1])): "",
        json.dumps(dict(record, config=dict(record["config"], profile="heterogeneous_moe"))): "serialization error: ",
    }
    for content, start in cases.items():
        message = refusal(lambda: GT.from_json(content))
        assert message.startswith(start), (content[:60], message)
        (tmp_path / "bad.json").write_text(content)
        assert refusal(lambda: GT.load(tmp_path / "bad.json")) == message
    assert refusal(lambda: GT.load(tmp_path / "absent.json")).startswith("io error: ")


INCOMPATIBLE = PREFIX + ("paper graph-transformer artifact is incompatible with the current native architecture; "
                          "refit and save the model with this Vantrel version")
NO_ROLE = PREFIX + ("artifact contains LSTTN covariates without a declared time_of_day role; refit with this "
                    "Vantrel version")
VARIANTS = ("one of `heterogeneous_mo_e`, `efficient_high_order`, `long_short_fusion`, `gated_graph_temporal`, "
            "`spatial_shift_graphon_mo_e`")

MISSING_MASK = "serialization error: missing field `owner_mask` at line 1 column "
PYTHON_SPELLING = f"serialization error: unknown variant `heterogeneous_moe`, expected {VARIANTS} at line 1 column "


def with_features(r, roles):
    r.update(history_time_features=[[0.0] * N for _ in r["history"]], covariate_roles=roles)


@pytest.mark.parametrize("change, fitted_text, unfitted_text", [
    (lambda r: r["config"].update(hidden_size=8), INCOMPATIBLE, None),
    (lambda r: r["config"].update(lookback=5), INCOMPATIBLE, None),
    (lambda r: r["config"].update(attention_heads=1), INCOMPATIBLE, None),
    (lambda r: r.update(owner_mask=r["owner_mask"][:-1]), INCOMPATIBLE, None),
    (lambda r: r.update(history=[row[:-1] for row in r["history"]]), INCOMPATIBLE, None),
    (lambda r: with_features(r, None), NO_ROLE, None),
    (lambda r: (with_features(r, None), r["config"].update(hidden_size=8)), NO_ROLE, None),
    (lambda r: with_features(r, ["time_of_day"]), None, None),
    (lambda r: r.pop("owner_mask"), MISSING_MASK, MISSING_MASK),
    (lambda r: (r.pop("owner_mask"), r.pop("fit_activation_tape_bytes")), MISSING_MASK, MISSING_MASK),
    (lambda r: r["config"].update(profile="heterogeneous_moe"), PYTHON_SPELLING, PYTHON_SPELLING),
    (lambda r: r["config"].update(epochs=3, learning_rate=0.5, batch_size=16), None, None),
])
def test_reading_rules(change, fitted_text, unfitted_text):
    for source, expected in ((fitted(), fitted_text), (GT("gated_graph_temporal", **SMALL), unfitted_text)):
        record = json.loads(source.to_json())
        change(record)
        text = json.dumps(record, separators=(",", ":"))
        if expected is None:
            again = GT.from_json(text)
            assert json.loads(again.to_json()) == record
            if record["trainable_state"] is not None and "history_time_features" not in text.replace(
                    '"history_time_features":null', ""):
                assert again.predict(1) == source.predict(1)
        elif expected.endswith("column "):
            assert refusal(lambda: GT.from_json(text)).startswith(expected)
        else:
            assert refusal(lambda: GT.from_json(text)) == expected


def test_array_forms_and_backend_on_reading():
    values = list(json.loads(fitted().to_json()).values())
    assert refusal(lambda: GT.from_json(json.dumps(values[:13]))).startswith(
        "serialization error: invalid length 13, expected struct PaperGraphTransformerForecaster with 14 elements")
    assert refusal(lambda: GT.from_json(json.dumps(values + [1]))).startswith("serialization error: trailing characters")
    assert GT.from_json(json.dumps(values)).to_json() == fitted().to_json()
    # A stored backend this machine lacks runs on the CPU; one it can serve stays as stored.
    record = json.loads(fitted().to_json())
    record["config"]["backend"] = {"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}
    foreign = GT.from_json(json.dumps(record))
    assert foreign.backend() == "cpu" and foreign.predict(2) == fitted().predict(2)
    kept = {"requested": "cpu", "selected": "cpu", "available": ["cpu", "cuda"]}
    record["config"]["backend"] = kept
    assert json.loads(GT.from_json(json.dumps(record)).to_json())["config"]["backend"] == kept


def test_loaded_graphs_out_of_range_are_refused_not_read():
    record = json.loads(fitted().to_json())
    record["adjacency"]["indices"][0] = 99
    try:
        GT.from_json(json.dumps(record)).predict(1)
    except ValueError as error:
        assert str(error).startswith(PREFIX)
    else:
        pytest.fail("an edge to a node that does not exist was used")


def test_a_save_failing_while_it_writes_keeps_the_old_file(tmp_path):
    # The file-size limit stops the write part-way (the first bytes are written): the old file stays.
    script = textwrap.dedent(f"""
        import resource, signal, sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from test_geo_st_graph_transformer import fitted
        model = fitted()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            model.save(sys.argv[1])
        except ValueError as error:
            print(error)
    """)
    path = tmp_path / "m.json"
    GT("gated_graph_temporal").save(path)
    before = path.read_bytes()
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("io error: File too large")
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["m.json"]
    assert refusal(lambda: GT("gated_graph_temporal").save(tmp_path / "missing" / "m.json")).startswith("io error: ")
    assert os.listdir(tmp_path) == ["m.json"]


# ---- threads and subclasses -----------------------------------------------------------------------------

def test_calls_during_an_unlocked_fit_fail_at_once():
    model = GT("gated_graph_temporal", **dict(SMALL, epochs=100))
    data = frame()
    seen, fitting = borrow_errors_during_fit(
        lambda: model.fit(data), model.to_json,
        (lambda: model.predict(1), model.architecture_json, lambda: model.fit(data)))
    assert fitting, "the fit ended before the calls were made"
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert len(model.predict(1)) == 1


def test_subclass_objects():
    class Mine(GT):
        pass

    mine = Mine("long_short_fusion", **FUSION)
    assert type(mine) is Mine and isinstance(mine, GT) and mine.backend() == "cpu"
    mine.fit(frame())
    assert type(Mine.from_json(mine.to_json())) is GT
    assert Mine.from_json(mine.to_json()).to_json() == mine.to_json()
