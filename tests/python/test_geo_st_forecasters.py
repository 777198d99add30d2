"""The four baseline graph forecaster classes: construction and its refusals, fit, forecast, score, the DCRNN
backtest report, the propagation-delay sensitivity report, threads and subclasses.

Forecasts of STAEformer and Graph WaveNet beyond their first step are not pinned here (their shapes are)."""
import json
import threading
import weakref

import numpy as np
import pytest

import vantrel
from forecast_reference import borrow_errors_during_fit, graph_frame, upstream_panel

G = vantrel.GraphTemporalFrame
DCRNN = vantrel.DCRNNForecaster
STAE = vantrel.STAEformerForecaster
WAVENET = vantrel.GraphWaveNetForecaster
DELAY = vantrel.PropagationDelayGraphForecaster
CLASSES = [DCRNN, STAE, WAVENET, DELAY]
SCORED = [STAE, WAVENET, DELAY]
PREFIX = "invalid graph temporal frame: "

N, T, H = 6, 80, 3
RING = {"indptr": list(range(0, 2 * N + 1, 2)),
        "indices": [j % N for i in range(N) for j in (i + 1, i + 2)],
        "data": [1.0, 0.5] * N}
EDGES = 2 * N


def panel(times=T, seed=11):
    """Each node follows its upstream neighbour one step later, on top of a daily swing."""
    return upstream_panel(times, N, seed, noise=0.3, level=20.0, swing=3.0, period=24)


def frame(times=T, horizon=H, **overrides):
    return graph_frame(panel(times), RING, horizon, **overrides)


def fitted(cls, **options):
    model = cls(**options)
    model.fit(frame())
    return model


def message(error):
    return str(error.value)


# ---- construction ---------------------------------------------------------------------------------------

METHOD_SIGNATURES = {
    DCRNN: {"fit": "($self, frame)", "predict": "($self, horizon)", "backtest": "($self, frame, train_size)",
            "save": "($self, path)", "load": "($cls, path)", "to_json": "($self)", "backend": "($self)",
            "from_json": "($cls, value)"},
    STAE: {"fit": "($self, frame)", "predict": "($self, horizon)", "score": "($self, actual)",
           "save": "($self, path)", "load": "($cls, path)", "to_json": "($self)", "from_json": "($cls, value)",
           "backend": "($self)"},
    DELAY: {"edge_delay_sensitivity": "($self)", "score": "($self, actual)"},
}
METHOD_SIGNATURES[WAVENET] = METHOD_SIGNATURES[STAE]
CONSTRUCTOR_SIGNATURES = {
    DCRNN: "(diffusion_steps=2, hidden_size=8, epochs=160, learning_rate=0.03, teacher_forcing_start=1.0, "
           "teacher_forcing_end=0.2, ridge=0.0001, backend=None)",
    STAE: "(lookback=8, attention_heads=4, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, backend=None)",
    WAVENET: "(lookback=8, dilation_depth=3, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, "
             "backend=None)",
    DELAY: "(horizon=1, edge_delay_prior=None, ridge=0.000001, backend=None)",
}


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_methods_in_order_with_their_signatures(cls):
    methods = [name for name in vars(cls) if not name.startswith("__")]
    expected = list(METHOD_SIGNATURES[cls])
    if cls is DELAY:
        expected = ["fit", "predict", "score", "edge_delay_sensitivity", "save", "load", "to_json", "from_json",
                    "backend"]
    assert methods == expected
    assert cls.__text_signature__ == CONSTRUCTOR_SIGNATURES[cls]
    for name, signature in METHOD_SIGNATURES[cls].items():
        assert getattr(cls, name).__text_signature__ == signature


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_backend_defaults_to_the_cpu(cls):
    assert cls().backend() == "cpu" and cls(backend="CPU").backend() == "cpu" and cls(backend=None).backend() == "cpu"
    assert cls(backend="auto").backend() in vantrel.graph_st_available_backends_value()
    assert json.loads(cls().to_json())["config"]["backend"]["requested"] == "cpu"


@pytest.mark.parametrize("cls, bad_option", [(DCRNN, {"epochs": 0}), (STAE, {"attention_heads": 0}),
                                             (WAVENET, {"lookback": 0}), (DELAY, {"horizon": 0})],
                         ids=lambda v: getattr(v, "__name__", ""))
def test_the_backend_is_resolved_before_the_options_are_checked(cls, bad_option):
    with pytest.raises(ValueError) as info:
        cls(backend="nope", **bad_option)
    assert message(info).startswith('invalid compute backend: unknown compute backend "nope"')
    with pytest.raises(TypeError) as info:
        cls(backend=3)
    assert message(info) == "argument 'backend': 'int' object cannot be converted to 'PyString'"


@pytest.mark.parametrize("cls, options, refusal", [
    (DCRNN, {"diffusion_steps": 0}, "diffusion_steps, hidden_size, and epochs must be positive"),
    (DCRNN, {"hidden_size": 0, "learning_rate": 0.0}, "diffusion_steps, hidden_size, and epochs must be positive"),
    (DCRNN, {"learning_rate": 0.0}, "learning_rate must be positive"),
    (DCRNN, {"learning_rate": -0.03}, "learning_rate must be positive"),
    (DCRNN, {"learning_rate": float("nan")}, "learning_rate must be positive"),
    (DCRNN, {"learning_rate": float("inf")}, "learning_rate must be positive"),
    (STAE, {"lookback": 0}, "lookback, attention_heads, hidden_size, and epochs must be positive"),
    (STAE, {"epochs": 0, "learning_rate": 0.0}, "lookback, attention_heads, hidden_size, and epochs must be positive"),
    (STAE, {"learning_rate": -1.0}, "learning_rate must be positive"),
    (WAVENET, {"dilation_depth": 0}, "lookback, dilation_depth, hidden_size, and epochs must be positive"),
    (WAVENET, {"learning_rate": float("nan")}, "learning_rate must be positive"),
    (DELAY, {"horizon": 0, "ridge": -1.0}, "horizon must be positive"),
    (DELAY, {"ridge": -1.0}, "ridge must be finite and non-negative"),
    (DELAY, {"ridge": float("nan")}, "ridge must be finite and non-negative"),
    (DELAY, {"edge_delay_prior": [1, 0, 2]}, "edge_delay_prior values must be positive"),
], ids=lambda v: getattr(v, "__name__", ""))
def test_option_checks(cls, options, refusal):
    with pytest.raises(ValueError) as info:
        cls(**options)
    assert message(info) == PREFIX + refusal


@pytest.mark.parametrize("cls, options", [
    (DCRNN, {"ridge": -1.0, "teacher_forcing_start": 0.1, "teacher_forcing_end": 0.9}),
    (STAE, {"ridge": -1.0}), (WAVENET, {"ridge": -1.0}), (DELAY, {"ridge": -0.0}),
], ids=lambda v: getattr(v, "__name__", ""))
def test_options_left_unchecked(cls, options):
    cls(**options)


def test_delay_prior_arguments():
    assert DELAY(edge_delay_prior=[]).to_json() == DELAY().to_json()
    assert json.loads(DELAY(edge_delay_prior=(2, 1, 2)).to_json())["config"]["edge_delay_prior"] == [2, 1, 2]
    with pytest.raises(TypeError) as info:
        DELAY(edge_delay_prior="12")
    assert message(info) == "argument 'edge_delay_prior': Can't extract `str` to `Vec`"
    with pytest.raises(OverflowError):
        DELAY(edge_delay_prior=[1, -1])


# ---- fit and forecast -----------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_fit_and_forecast_shapes(cls):
    model = cls()
    with pytest.raises(ValueError) as info:
        model.predict(0)
    assert message(info) == PREFIX + "prediction horizon must be positive"
    with pytest.raises(ValueError) as info:
        model.predict(3)
    assert message(info) == "model must be fit before prediction"
    with pytest.raises(OverflowError):
        model.predict(-1)
    assert model.fit(frame()) is None
    rows = model.predict(4)
    assert len(rows) == 4 and all(type(row) is list and len(row) == N for row in rows)
    assert all(type(value) is float and np.isfinite(value) for row in rows for value in row)
    with pytest.raises(ValueError) as info:
        model.predict(0)
    assert message(info) == PREFIX + "prediction horizon must be positive"
    with pytest.raises(TypeError) as info:
        model.fit([[1.0]])
    assert message(info) == "argument 'frame': 'list' object cannot be converted to 'GraphTemporalFrame'"


@pytest.mark.parametrize("cls", [DCRNN, DELAY], ids=lambda c: c.__name__)
def test_forecasts_follow_the_planted_neighbour(cls):
    # Node n follows node n - 1 one step later: the first forecast step beats repeating the last value.
    history, actual = panel(T + 1)[:T], panel(T + 1)[T]
    model = cls()
    model.fit(frame())
    forecast = np.array(model.predict(1)[0])
    assert np.abs(forecast - actual).mean() < np.abs(history[-1] - actual).mean()


@pytest.mark.parametrize("cls, bad_frame, refusal", [
    (DCRNN, lambda: frame(target=np.where(np.eye(T, N, dtype=bool), np.nan, panel()),
                          target_mask=~np.eye(T, N, dtype=bool)), "target values must be finite for this model"),
    (STAE, lambda: frame(times=10), "target length must exceed lookback plus horizon"),
    (WAVENET, lambda: frame(times=10), "target length must exceed lookback plus horizon"),
    (DELAY, lambda: frame(indptr=[0] * (N + 1), indices=[], data=[]),
     "delay-aware graph transformer requires at least one directed edge"),
], ids=lambda v: getattr(v, "__name__", ""))
def test_a_failed_fit_leaves_the_model_as_it_was(cls, bad_frame, refusal):
    for model in (cls(), fitted(cls)):
        before = model.to_json()
        with pytest.raises(ValueError) as info:
            model.fit(bad_frame())
        assert message(info) == PREFIX + refusal
        assert model.to_json() == before


def test_delay_fit_checks_the_prior_against_the_edges():
    with pytest.raises(ValueError) as info:
        DELAY(edge_delay_prior=[1, 2]).fit(frame())
    assert message(info) == PREFIX + "edge_delay_prior must match edge count"
    with pytest.raises(ValueError) as info:
        DELAY(edge_delay_prior=[T] * EDGES).fit(frame())
    assert message(info) == PREFIX + "target length must exceed maximum edge delay plus horizon"


# ---- score ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, empty, width", [
    (STAE, "actual horizon cannot be empty", "prediction and actual rows must have the same width"),
    (WAVENET, "prediction horizon must be positive", "prediction and actual rows must have the same width"),
    (DELAY, "actual must contain at least one row", "prediction and actual row widths must match"),
], ids=lambda v: getattr(v, "__name__", ""))
def test_score(cls, empty, width):
    model = cls()
    with pytest.raises(ValueError) as info:
        model.score([[1.0] * N])
    assert message(info) == "model must be fit before prediction"
    model.fit(frame())
    with pytest.raises(ValueError) as info:
        model.score([])
    assert message(info) == PREFIX + empty
    with pytest.raises(ValueError) as info:
        model.score([[1.0] * (N - 1)])
    assert message(info) == PREFIX + width
    with pytest.raises(TypeError) as info:
        model.score(["abc"])
    assert message(info) == "argument 'actual': Can't extract `str` to `Vec`"
    # One step: the root mean squared error against the first forecast row; NumPy rows are sequences too.
    actual = panel(T + 1)[T:]
    first = np.array(model.predict(1)[0])
    assert model.score(actual) == pytest.approx(np.sqrt(np.mean((first - actual[0]) ** 2)), rel=1e-12)
    assert model.score(actual.tolist()) == model.score(tuple(map(tuple, actual)))
    assert type(model.score(actual)) is float


# ---- reports --------------------------------------------------------------------------------------------

def test_edge_delay_sensitivity():
    assert DELAY().edge_delay_sensitivity() == '{"graph_signal_coefficient":0.0,"delay_counts":[]}'
    plain = json.loads(fitted(DELAY).edge_delay_sensitivity())
    assert list(plain) == ["graph_signal_coefficient", "delay_counts"]
    assert plain["delay_counts"] == [[1, EDGES]] and plain["graph_signal_coefficient"] != 0.0
    three = dict(indptr=[0, 1, 2, 3] + [3] * (N - 3), indices=[1, 2, 0], data=[1.0, 1.0, 1.0])
    model = DELAY(edge_delay_prior=[2, 1, 2])
    model.fit(frame(**three))
    assert json.loads(model.edge_delay_sensitivity())["delay_counts"] == [[1, 1], [2, 2]]
    text = model.edge_delay_sensitivity()
    assert " " not in text and "\n" not in text


def relative_errors(forecast, actual):
    e = np.abs(forecast - actual)
    return e.mean(), np.sqrt((e ** 2).mean()), e.sum() / np.abs(actual).sum()


def test_backtest_report_against_a_model_fitted_on_the_first_rows():
    train_size = T - H
    model = DCRNN(hidden_size=4)
    before = model.to_json()
    report = json.loads(model.backtest(frame(), train_size))
    assert model.to_json() == before
    assert list(report) == ["by_horizon", "by_node", "graph_distance_residuals"]

    reference = DCRNN(hidden_size=4)
    reference.fit(frame(times=train_size))
    forecast, actual = np.array(reference.predict(H)), panel()[train_size:]
    assert [row["horizon"] for row in report["by_horizon"]] == [1, 2, 3]
    for step, row in enumerate(report["by_horizon"]):
        assert list(row) == ["horizon", "mae", "rmse", "wape"]
        assert [row["mae"], row["rmse"], row["wape"]] == pytest.approx(
            relative_errors(forecast[step], actual[step]), rel=1e-12)
    assert [row["node_id"] for row in report["by_node"]] == [f"s{i}" for i in range(N)]
    for node, row in enumerate(report["by_node"]):
        assert list(row) == ["node_id", "mae", "rmse", "wape"]
        assert [row["mae"], row["rmse"], row["wape"]] == pytest.approx(
            relative_errors(forecast[:, node], actual[:, node]), rel=1e-12)
    # Steps of one and two along the ring: two nodes at one hop, two at two, one at three; each pair
    # counts the H errors of its target node, and every node is the target of equally many pairs.
    distances = report["graph_distance_residuals"]
    assert [(row["distance"], row["count"]) for row in distances] == [(0, N * H), (1, 2 * N * H), (2, 2 * N * H),
                                                                      (3, N * H)]
    assert all(list(row) == ["distance", "mean_abs_residual", "count"] for row in distances)
    for row in distances:
        assert row["mean_abs_residual"] == pytest.approx(np.abs(forecast - actual).mean(), rel=1e-12)


def test_backtest_of_an_edgeless_graph_and_of_masked_actuals():
    edgeless = frame(indptr=[0] * (N + 1), indices=[], data=[])
    report = json.loads(DCRNN().backtest(edgeless, T - H))
    assert report["graph_distance_residuals"] == [
        {"distance": 0, "mean_abs_residual": report["graph_distance_residuals"][0]["mean_abs_residual"],
         "count": N * H}]
    # A masked cell may hold NaN: its step, its node and every distance it counts at report null, never a
    # perfect score.
    values, mask = panel(), np.ones((T, N), dtype=bool)
    values[T - 2, 1], mask[T - 2, 1] = np.nan, False
    report = json.loads(DCRNN().backtest(frame(target=values, target_mask=mask), T - H))
    step, node = report["by_horizon"][1], report["by_node"][1]
    assert step["mae"] is step["rmse"] is step["wape"] is None
    assert node["mae"] is node["rmse"] is node["wape"] is None
    assert all(row["mean_abs_residual"] is None for row in report["graph_distance_residuals"])
    assert report["by_horizon"][0]["wape"] is not None and report["by_node"][0]["mae"] is not None


def test_backtest_refusals_and_partial_frames():
    model = DCRNN()
    for train_size in (0, T - H + 1):
        with pytest.raises(ValueError) as info:
            model.backtest(frame(), train_size)
        assert message(info) == PREFIX + "train_size must leave a full forecast horizon"
    with pytest.raises(ValueError) as info:
        model.backtest(frame(), H)
    assert message(info) == PREFIX + "target length must exceed a positive horizon"
    with pytest.raises(OverflowError):
        model.backtest(frame(), -1)
    # Every time-indexed part is cut with the target, so the training frame is valid.
    rich = frame(target_mask=np.ones((T, N), dtype=bool), imputed_mask=np.zeros((T, N), dtype=bool),
                 target_weights=np.ones((T, N)), covariates=np.ones((T, N, 2)), covariate_roles=["a", "b"],
                 owner_mask=[True] * N)
    assert model.backtest(rich, T - H) == model.backtest(frame(), T - H)


# ---- threads and subclasses -----------------------------------------------------------------------------

def test_calls_during_an_unlocked_fit_fail_at_once():
    model = DCRNN(hidden_size=16)
    big = frame(times=12000)
    # The fit holds the model exclusively and without the interpreter lock; nothing waits for it.
    seen, fitting = borrow_errors_during_fit(
        lambda: model.fit(big), model.to_json,
        (lambda: model.predict(1), model.backend, lambda: model.fit(big), lambda: model.backtest(big, 100)))
    assert fitting, "the fit ended before the calls were made"
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed", "Already mutably borrowed"]
    assert len(model.predict(2)) == 2


def test_shared_calls_run_side_by_side():
    model = fitted(DCRNN)
    results = []
    threads = [threading.Thread(target=lambda: results.append(model.predict(5))) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 4 and all(r == results[0] for r in results)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_subclass_objects(cls, tmp_path):
    class Tuned(cls):
        def describe(self):
            return f"{type(self).__name__} on {self.backend()}"

    model = Tuned(backend="cpu")
    assert type(model) is Tuned and isinstance(model, cls) and model.describe() == "Tuned on cpu"
    model.note = "kept on the instance"
    model.fit(frame())
    assert model.to_json() == fitted(cls).to_json()
    assert cls.predict(model, 2) == model.predict(2)
    model.save(tmp_path / "m.json")
    for loaded in (Tuned.load(tmp_path / "m.json"), Tuned.from_json(model.to_json())):
        assert type(loaded) is cls and loaded.predict(2) == model.predict(2)
    # A subclass instance in a reference cycle is collected like any other object.
    model.me = model
    ref = weakref.ref(model)
    del model
    import gc
    gc.collect()
    assert ref() is None


@pytest.mark.skipif("webgpu" not in vantrel.graph_st_available_backends_value(), reason="no WebGPU device")
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_webgpu_models_fit_forecast_and_keep_their_backend(cls):
    model = cls(backend="webgpu")
    assert model.backend() == "webgpu"
    model.fit(frame())
    assert np.allclose(model.predict(1), fitted(cls).predict(1), rtol=1e-4, atol=1e-6)
    again = cls.from_json(model.to_json())
    assert again.backend() == "webgpu" and again.to_json() == model.to_json()
