"""The WebGPU backend against the CPU where one loop of a kernel runs past 65,535 steps: a CSR row, an input
width or a training run that long. Software Vulkan drivers end every loop of one shader invocation after
65,535 iterations, silently; every accelerator function, and one model of each family that uses them, must
still compute what the CPU computes, to single precision. Tanh-network training must run every epoch asked
for, so N-BEATS forecasts keep changing with the epoch count; Ctrl-C stops it between dispatches."""
import json
import signal
import threading

import numpy as np
import pytest

import vantrel
from forecast_reference import days, graph_frame

pytestmark = pytest.mark.skipif("webgpu" not in vantrel.deep_available_backends_value(),
                                reason="no WebGPU adapter on this machine")

LONG = 70001  # steps of the long loop of each case


def ramp(n, low=0.0, high=1.0):
    """Values rising across the loop, so that a loop cut short moves every sum, mean and maximum."""
    return np.linspace(low, high, n)


def star():
    """LONG nodes: row 0 takes an edge from every node, each other row one edge from the node before it.
    Row 0 is the long loop; the edges of the last rows lie past 65,535 rows from the first."""
    indptr = [0, LONG] + list(range(LONG + 1, 2 * LONG))
    indices = list(range(LONG)) + list(range(LONG - 1))
    return indptr, indices


INDPTR, INDICES = star()
EDGE_WEIGHTS = ramp(len(INDICES), 0.5, 1.0).tolist()
NODE_VALUES = ramp(LONG, -1.0, 2.0).tolist()
LOGITS = ramp(len(INDICES), -3.0, 3.0).tolist()
WIDE = ramp(LONG, -1.0, 1.0)


def tanh_mlp(rows, inputs, epochs):
    rng = np.random.default_rng(rows + epochs)
    x, t = rng.normal(size=(rows, inputs)).tolist(), rng.normal(size=rows).tolist()
    parameters = (rng.normal(size=8 * inputs + 2 * 8 + 1) * 0.3).tolist()
    return lambda b: vantrel.accelerator_train_tanh_mlp_value(x, t, 8, epochs, 0.01, parameters, b)


# Each case runs one call on a backend and returns its numbers.
FUNCTIONS = {
    "csr_diffusion": lambda b: vantrel.accelerator_csr_diffusion_value(INDPTR, INDICES, EDGE_WEIGHTS, NODE_VALUES, 1, b),
    "csr_diffusion_backward": lambda b: vantrel.accelerator_csr_diffusion_backward_value(
        INDPTR, INDICES, EDGE_WEIGHTS, NODE_VALUES, ramp(LONG, 1.0, -1.0).tolist(), 1, b),
    "csr_row_softmax": lambda b: vantrel.accelerator_csr_row_softmax_value(INDPTR, LOGITS, b),
    "csr_row_softmax_backward": lambda b: vantrel.accelerator_csr_row_softmax_backward_value(
        INDPTR, vantrel.accelerator_csr_row_softmax_value(INDPTR, LOGITS, "cpu"), ramp(len(INDICES), 1.0, -1.0).tolist(),
        b),
    "graph_smooth": lambda b: vantrel.accelerator_graph_smooth_value(INDPTR, INDICES, EDGE_WEIGHTS, NODE_VALUES, 0.5, 3,
                                                                     b),
    "dense_layer": lambda b: vantrel.accelerator_dense_layer_value([WIDE, WIDE[::-1]], np.ones(2 * LONG) / LONG,
                                                                   [0.5, -0.5], b),
    "affine_scores": lambda b: vantrel.accelerator_affine_scores_value([WIDE, 2.0 * WIDE], np.full(LONG, -0.5),
                                                                       ramp(LONG, 0.0, 2.0), [0.0, 1.0], b),
    "pair_sigmoid_scores": lambda b: vantrel.accelerator_pair_sigmoid_scores_value(
        [WIDE / 100.0, ramp(LONG, 0.0, 0.01)], [(0, 1), (1, 1), (0, 0)], b),
    "layer_norm": lambda b: vantrel.accelerator_layer_norm_value(np.concatenate([WIDE, WIDE ** 3]), ramp(LONG, 1.0, 2.0),
                                                                 np.zeros(LONG), 2, LONG, b),
    "tanh_mlp 70,000 rows": tanh_mlp(70000, 2, 1),
    "tanh_mlp 100 rows, 14 epochs": tanh_mlp(100, 2, 14),
    "tanh_mlp 100 rows, 400 epochs": tanh_mlp(100, 2, 400),
}


def numbers(result):
    """A result as an array: rows as a matrix, a tuple of arrays one after the other."""
    if isinstance(result, tuple):
        return np.concatenate([np.ravel(np.asarray(part, dtype=np.float64)) for part in result])
    return np.asarray(result, dtype=np.float64)


def agree(gpu, cpu, near_zero=1e-6):
    """Single precision: relative 1e-4, and `near_zero` of the largest magnitude (of each column, for rows of
    values of different kinds) for values near zero."""
    gpu, cpu = numbers(gpu), numbers(cpu)
    assert gpu.shape == cpu.shape
    scale = np.max(np.abs(cpu), axis=0) if cpu.ndim == 2 else np.max(np.abs(cpu))
    off = np.abs(gpu - cpu) > 1e-4 * np.abs(cpu) + near_zero * scale
    assert not off.any(), (f"{np.count_nonzero(off)} of {off.size} values differ, the first at "
                           f"{tuple(np.argwhere(off)[0])}: {gpu[off][0]} against {cpu[off][0]}")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_agree_with_the_cpu(name):
    run = FUNCTIONS[name]
    # The rounding differences of a training run add up over its steps.
    agree(run("webgpu"), run("cpu"), 1e-5 if name.startswith("tanh_mlp") else 1e-6)


def test_a_long_row_sums_every_edge():
    # One row of 70,001 ones, as a new user would try it.
    ones = [1.0] * LONG
    indptr = [0] + [LONG] * LONG
    assert vantrel.accelerator_csr_diffusion_value(indptr, list(range(LONG)), ones, ones, 1, "webgpu")[0] == LONG
    assert sum(vantrel.accelerator_csr_row_softmax_value([0, LONG], ones, "webgpu")) == pytest.approx(1.0, rel=1e-4)
    assert vantrel.accelerator_dense_layer_value([ones], ones, [0.0], "webgpu") == [[LONG]]


def test_ctrl_c_stops_a_long_training_between_dispatches():
    run = tanh_mlp(100, 2, 1_000_000)  # minutes on a software driver
    timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run("webgpu")
    finally:
        timer.cancel()
    agree(tanh_mlp(100, 2, 14)("webgpu"), tanh_mlp(100, 2, 14)("cpu"), 1e-5)


# ---- one model of each family that uses the kernels -------------------------------------------------------

def nbeats(epochs):
    rng = np.random.default_rng(5)
    t = np.arange(2192)
    values = 50.0 + 0.01 * t + 5.0 * np.sin(2 * np.pi * t / 7) + rng.normal(0.0, 1.0, t.size)
    frame = vantrel.ForecastFrame([("s", day, float(v)) for day, v in zip(days(t.size), values)], "D")

    def forecast(backend):
        model = vantrel.NBeatsForecaster(epochs=epochs, backend=backend)
        model.fit(frame)
        return [mean for *_, mean in model.predict(7).predictions()]
    return forecast


def directional_features(backend):
    embeddings = np.stack([ramp(LONG), ramp(LONG, 1.0, 0.0)], axis=1).tolist()
    rows, _ = vantrel.graph_compute_directional_features(LONG, [(i, 0) for i in range(1, LONG)], embeddings,
                                                         backend=backend)
    return rows


def neural_operator(backend):
    field = json.dumps([ramp(LONG).tolist()])
    coordinates = json.dumps(np.stack([ramp(LONG), ramp(LONG)], axis=1).tolist())
    edges = [(i, 0, 1.0) for i in range(1, LONG)]
    text = vantrel.deep_graph_neural_operator_predict_value(field, coordinates, edges, "[]", 0.5, 0.1, backend)
    return json.loads(text)["future_field"]


def choice_set(backend):
    candidates = json.dumps([{"decision_id": "d", "candidate_id": f"c{i:06d}", "candidate_value": v, "chosen": i == 3}
                             for i, v in enumerate(ramp(LONG).tolist())])
    report = json.loads(vantrel.deep_choice_set_transformer_report_value(candidates, backend=backend))
    return [row["choice_probability"] for row in report["predictions"]]


def dcrnn(backend):
    # A star of 66,000 nodes: the hub's diffusion sums 65,999 neighbours (in double precision on the CPU).
    n = 66000
    graph = {"indptr": [0, n - 1] + list(range(n, 2 * n - 1)), "indices": list(range(1, n)) + [0] * (n - 1),
             "data": [1.0] * (2 * n - 2)}
    values = 20.0 + 5.0 * np.arange(n)[None, :] / n + 0.1 * np.random.default_rng(2).normal(size=(12, n))
    model = vantrel.DCRNNForecaster(epochs=2, backend=backend)
    model.fit(graph_frame(values, graph, 2))
    return model.predict(2)


MODELS = {
    "NBeatsForecaster": nbeats(80),
    "choice-set transformer": choice_set,
    "directional features": directional_features,
    "graph neural operator": neural_operator,
    "DCRNNForecaster": dcrnn,
}


@pytest.mark.parametrize("name", MODELS)
def test_models_agree_with_the_cpu(name):
    run = MODELS[name]
    agree(run("webgpu"), run("cpu"))


def test_nbeats_trains_every_epoch_asked_for():
    forecasts = {epochs: nbeats(epochs)("webgpu") for epochs in (20, 80)}
    agree(forecasts[20], nbeats(20)("cpu"))
    assert not np.allclose(forecasts[20], forecasts[80], rtol=1e-3, atol=0.0)
