"""The accelerator functions: backend listing, capabilities, dispatch reports and workload decisions;
every kernel against the formula computed here in float64 NumPy (to single precision), the optimiser
steps against hand-written updates, the refusals with their texts, argument conversions, and the
WebGPU backend against the CPU where an adapter is present."""
import json
import math

import numpy as np
import pytest

import vantrel

INVALID = "invalid argument: "
OPERATIONS = ["vector_dispatch", "affine", "dense", "pair_scoring", "pairwise_distance", "csr_diffusion",
              "csr_diffusion_backward", "csr_row_softmax", "csr_row_softmax_backward", "adamw", "layer_norm",
              "scalar_graph", "scalar_graph_training", "tanh_mlp_training"]
WEBGPU = "webgpu" in vantrel.deep_available_backends_value()
needs_webgpu = pytest.mark.skipif(not WEBGPU, reason="no WebGPU adapter on this machine")


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def close(actual, expected, scale=None):
    """Equal to single precision: within a few float32 ulps of the larger magnitudes involved."""
    actual, expected = np.asarray(actual, dtype=np.float64), np.asarray(expected, dtype=np.float64)
    assert actual.shape == expected.shape
    tolerance = 1e-5 * (np.max(np.abs(expected)) if scale is None else scale) + 1e-6
    np.testing.assert_allclose(actual, expected, rtol=0, atol=tolerance)


# ---- signatures, listing, capabilities, reports, decisions ------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("deep_available_backends_value", "()"),
    ("accelerator_capabilities_value", "()"),
    ("accelerator_dispatch_report_value", "(backend=None, len=4096)"),
    ("deep_backend_dispatch_report_value", "(backend=None, len=4096)"),
    ("accelerator_workload_decision_value", "(backend, operation, workload_size, minimum_accelerated_size)"),
    ("accelerator_dense_layer_value", "(features, weights, biases, backend=None)"),
    ("accelerator_pairwise_squared_distances_value", "(left, right, backend=None)"),
    ("accelerator_affine_scores_value", "(features, means, weights, intercepts, backend=None)"),
    ("accelerator_pair_sigmoid_scores_value", "(embeddings, pairs, backend=None)"),
    ("accelerator_csr_diffusion_value", "(indptr, indices, weights, values, channels, backend=None)"),
    ("accelerator_csr_diffusion_backward_value",
     "(indptr, indices, weights, values, output_grad, channels, backend=None)"),
    ("accelerator_csr_row_softmax_value", "(indptr, logits, backend=None)"),
    ("accelerator_csr_row_softmax_backward_value", "(indptr, weights, output_grad, backend=None)"),
    ("accelerator_graph_smooth_value", "(indptr, indices, weights, values, smoothing, iterations, backend=None)"),
    ("accelerator_adamw_step_value",
     "(parameters, first_moment, second_moment, gradients, step, learning_rate, weight_decay, backend=None)"),
    ("accelerator_layer_norm_value", "(values, gamma, beta, rows, width, backend=None)"),
    ("accelerator_scalar_graph_value", "(initial_values, opcodes, left, right, backend=None)"),
    ("accelerator_scalar_graph_train_step_value",
     "(initial_values, opcodes, left, right, parameter_ids, loss, parameters, first_moment, second_moment, step, "
     "learning_rate, weight_decay, backend=None)"),
    ("accelerator_train_tanh_mlp_value",
     "(inputs, targets, hidden_size, epochs, learning_rate, parameters, backend=None)"),
])
def test_signatures(name, signature):
    assert getattr(vantrel, name).__text_signature__ == signature


def test_backend_listing_and_capabilities():
    names = vantrel.deep_available_backends_value()
    assert names[0] == "cpu" and "metal" not in names and set(names) <= {"cpu", "webgpu"}
    text = vantrel.accelerator_capabilities_value()
    assert " " not in text
    document = json.loads(text)
    assert list(document) == ["backends"]
    assert [entry["backend"] for entry in document["backends"]] == ["cpu", "cuda", "rocm", "metal", "directml",
                                                                      "webgpu"]
    for entry in document["backends"]:
        assert list(entry) == ["available", "backend", "operations"]
        assert entry["operations"] == OPERATIONS
        assert entry["available"] is (entry["backend"] in names)


@pytest.mark.parametrize("function", [vantrel.accelerator_dispatch_report_value,
                                      vantrel.deep_backend_dispatch_report_value])
def test_dispatch_reports(function):
    text = function("cpu", 4096)
    report = json.loads(text)
    assert list(report) == ["requested", "selected", "operation", "len", "checksum", "expected_checksum",
                            "elapsed_ms", "accelerated"]
    assert report == dict(report, requested="cpu", selected="cpu", operation="vector_add_f32", len=4096,
                          checksum=16773120.0, expected_checksum=16773120.0, accelerated=False)
    assert '"checksum":16773120.0,"expected_checksum":16773120.0,' in text
    assert report["elapsed_ms"] >= 0.0
    report = json.loads(function(len=0))
    assert (report["requested"], report["len"], report["checksum"], report["expected_checksum"]) == ("auto", 1, 0.0,
                                                                                                       0.0)
    assert json.loads(function(None))["requested"] == "auto"
    with pytest.raises(TypeError, match="^argument 'len': "):
        function(len=None)
    with pytest.raises(OverflowError):
        function(len=-1)
    with pytest.raises(ValueError, match='^invalid argument: unknown compute backend "gpu"; expected auto'):
        function("gpu")


@needs_webgpu
def test_dispatch_report_on_webgpu():
    report = json.loads(vantrel.accelerator_dispatch_report_value("WebGPU", 1000))
    assert (report["requested"], report["selected"], report["accelerated"]) == ("webgpu", "webgpu", True)
    assert report["checksum"] == report["expected_checksum"] == 999000.0


def test_workload_decisions():
    decision = json.loads(vantrel.accelerator_workload_decision_value("cpu", "dense", 1, 100))
    assert decision == {"requested": "cpu", "selected": "cpu", "executed": "cpu", "operation": "dense",
                        "workload_size": 1, "minimum_accelerated_size": 100, "accelerated": False,
                        "fallback_reason": None}
    assert json.loads(vantrel.accelerator_workload_decision_value(None, "adamw", 5, 1))["requested"] == "auto"
    with pytest.raises(ValueError) as raised:
        vantrel.accelerator_workload_decision_value(None, "Dense", 1, 1)
    assert str(raised.value) == "unknown accelerator operation Dense; expected one of " + ", ".join(OPERATIONS)
    # The operation is looked up before the backend is resolved.
    with pytest.raises(ValueError, match="^unknown accelerator operation"):
        vantrel.accelerator_workload_decision_value("nonsense", "nonsense", 1, 1)
    with pytest.raises(ValueError, match='^invalid argument: unknown compute backend "nonsense"'):
        vantrel.accelerator_workload_decision_value("nonsense", "dense", 1, 1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'minimum_accelerated_size'"):
        vantrel.accelerator_workload_decision_value(None, "dense", 1)


@needs_webgpu
def test_workload_decisions_on_a_device():
    short = json.loads(vantrel.accelerator_workload_decision_value("webgpu", "csr_diffusion", 1, 100))
    assert (short["executed"], short["accelerated"], short["fallback_reason"]) == (
        "cpu", False, "workload size 1 is below the accelerated dispatch threshold 100")
    for size in (100, 101):  # the threshold is inclusive
        enough = json.loads(vantrel.accelerator_workload_decision_value("webgpu", "csr_diffusion", size, 100))
        assert (enough["executed"], enough["accelerated"], enough["fallback_reason"]) == ("webgpu", True, None)


# ---- dense and pair kernels -------------------------------------------------------------------------

def test_worked_examples():
    assert vantrel.accelerator_dense_layer_value([[1, 2]], [1, 0, 0, 1], [0.5, -0.5]) == [[1.5, 1.5]]
    assert vantrel.accelerator_csr_row_softmax_value([0, 2], [1.0, 1.0]) == [0.5, 0.5]
    assert vantrel.accelerator_csr_row_softmax_backward_value([0, 2], [0.5, 0.5], [3.0, 3.0]) == [0.0, 0.0]
    assert vantrel.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 2.0], 1.0, 1) == [1.0, 1.0]
    assert vantrel.accelerator_scalar_graph_value([2.0, 3.0, 0.0], [0, 0, 3], [0, 0, 0], [0, 0, 1]) == [2.0, 3.0,
                                                                                                        6.0]


def test_dense_layer_and_distances_against_numpy():
    rng = np.random.default_rng(1)
    x, w, b = rng.normal(size=(37, 11)), rng.normal(size=(11, 5)), rng.normal(size=5)
    out = vantrel.accelerator_dense_layer_value(x.tolist(), w.ravel().tolist(), b.tolist(), backend="cpu")
    close(out, f32(b) + f32(x) @ f32(w))
    left, right = rng.normal(size=(13, 6)) * 3, rng.normal(size=(9, 6)) * 3
    distances = np.array(vantrel.accelerator_pairwise_squared_distances_value(left.tolist(), right.tolist(), "cpu"))
    exact = ((f32(left)[:, None, :] - f32(right)[None, :, :]) ** 2).sum(axis=2)
    close(distances, exact)
    assert (distances >= 0.0).all()
    # An entry of a row with itself would come out slightly negative without the clamp.
    same = np.array(vantrel.accelerator_pairwise_squared_distances_value(left.tolist(), left.tolist(), "cpu"))
    assert (same >= 0.0).all() and np.diag(same).max() < 1e-3
    assert vantrel.accelerator_pairwise_squared_distances_value([], [[1.0, math.nan]]) == []
    assert vantrel.accelerator_pairwise_squared_distances_value([[1.0], [2.0, 3.0]], []) == [[], []]


def test_affine_and_pair_scores_in_double_precision():
    rng = np.random.default_rng(2)
    x, means, weights, intercepts = rng.normal(size=(8, 4)), rng.normal(size=4), rng.normal(size=4), rng.normal(size=8)
    scores = vantrel.accelerator_affine_scores_value(x.tolist(), means.tolist(), weights.tolist(), intercepts.tolist(),
                                                     "cpu")
    np.testing.assert_allclose(scores, (x - means) @ weights + intercepts, rtol=1e-13, atol=1e-13)
    # Inputs are not narrowed to single precision.
    assert vantrel.accelerator_affine_scores_value([[0.1]], [0.0], [1.0], [0.0]) == [0.1]
    z = rng.normal(size=(6, 5))
    pairs = [(0, 1), (5, 5), (3, 2)]
    got = vantrel.accelerator_pair_sigmoid_scores_value(z.tolist(), pairs, "cpu")
    zz = f32(z)
    np.testing.assert_allclose(got, [1 / (1 + math.exp(-(zz[s] @ zz[t]))) for s, t in pairs], rtol=1e-13)
    assert vantrel.accelerator_pair_sigmoid_scores_value([[math.nan]], []) == []


@pytest.mark.parametrize("call, message", [
    (lambda: vantrel.accelerator_dense_layer_value([], [1.0], [0.0]), "dense layer features cannot be empty"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0], []), "dense layer features and biases must be non-empty"),
    (lambda: vantrel.accelerator_dense_layer_value([[]], [], [0.0]), "dense layer features and biases must be non-empty"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0, 2.0]], [1.0], [0.0]),
     "dense layer weights length must equal input width times output width"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0], [1.0, 2.0]], [1.0], [0.0]),
     "dense layer inputs must be finite and rectangular"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [math.inf], [0.0]),
     "dense layer inputs must be finite and rectangular"),
    (lambda: vantrel.accelerator_pairwise_squared_distances_value([[1.0]], [[1.0, 2.0]]),
     "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    (lambda: vantrel.accelerator_pairwise_squared_distances_value([[]], [[]]),
     "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    (lambda: vantrel.accelerator_pairwise_squared_distances_value([[1.0], [math.nan]], [[1.0]]),
     "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    (lambda: vantrel.accelerator_affine_scores_value([], [0.0], [1.0], []), "affine score features cannot be empty"),
    (lambda: vantrel.accelerator_affine_scores_value([[1.0]], [], [], [0.0]),
     "affine score means and weights must have the same nonzero width"),
    (lambda: vantrel.accelerator_affine_scores_value([[1.0]], [0.0], [1.0], []),
     "affine score intercepts length must match row count"),
    # A bad parameter is reported before a bad row.
    (lambda: vantrel.accelerator_affine_scores_value([[1.0, 2.0]], [0.0], [1.0], [math.nan]),
     "affine score parameters must be finite"),
    (lambda: vantrel.accelerator_affine_scores_value([[1.0, 2.0]], [0.0], [1.0], [0.0]),
     "affine score feature rows must be finite and match parameter width"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([], []), "pair scoring embeddings cannot be empty"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[]], [(0, 0)]), "pair scoring embeddings must have nonzero width"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[1.0], [1.0, 2.0]], [(0, 0)]),
     "pair scoring embeddings must be finite and rectangular"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[1.0, 0.0]] * 5, [(0, 5)]),
     "pair scoring node ids must be within the embedding table"),
])
def test_dense_and_pair_refusals(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == INVALID + message


# ---- CSR kernels and graph smoothing ----------------------------------------------------------------

def random_csr(rng, nodes, density=0.3):
    indptr, indices = [0], []
    for _ in range(nodes):
        row = [j for j in range(nodes) if rng.random() < density]
        indices += row
        indptr.append(len(indices))
    return indptr, indices


def test_csr_kernels_against_numpy():
    rng = np.random.default_rng(3)
    nodes, channels, batches = 9, 3, 2
    indptr, indices = random_csr(rng, nodes)
    edges = len(indices)
    weights = rng.uniform(0.1, 2.0, size=edges)
    values = rng.normal(size=batches * nodes * channels)
    rows = np.repeat(np.arange(nodes), np.diff(indptr))
    x = f32(values).reshape(batches, nodes, channels)
    w = f32(weights)
    expected = np.zeros_like(x)
    np.add.at(expected, (slice(None), rows), w[:, None] * x[:, indices])
    got = vantrel.accelerator_csr_diffusion_value(indptr, indices, weights.tolist(), values.tolist(), channels, "cpu")
    close(got, expected.ravel())

    g = rng.normal(size=values.shape)
    gg = f32(g).reshape(batches, nodes, channels)
    grad_values, grad_weights = vantrel.accelerator_csr_diffusion_backward_value(
        indptr, indices, weights.tolist(), values.tolist(), g.tolist(), channels, "cpu")
    expected_values = np.zeros_like(x)
    np.add.at(expected_values, (slice(None), indices), w[:, None] * gg[:, rows])
    close(grad_values, expected_values.ravel())
    close(grad_weights, (gg[:, rows] * x[:, indices]).sum(axis=(0, 2)))

    logits = rng.normal(size=edges) * 4
    softmax = np.array(vantrel.accelerator_csr_row_softmax_value(indptr, logits.tolist(), "cpu"))
    expected_softmax = np.empty(edges)
    for v in range(nodes):
        part = f32(logits[indptr[v]:indptr[v + 1]])
        if len(part):
            e = np.exp(part - part.max())
            expected_softmax[indptr[v]:indptr[v + 1]] = e / e.sum()
    close(softmax, expected_softmax)
    upstream = rng.normal(size=edges)
    backward = vantrel.accelerator_csr_row_softmax_backward_value(indptr, softmax.tolist(), upstream.tolist(), "cpu")
    y, gu = f32(softmax), f32(upstream)
    row_sums = np.zeros(nodes)
    np.add.at(row_sums, rows, y * gu)
    close(backward, y * (gu - row_sums[rows]))


def test_csr_edge_cases():
    # Zero batches, a row without edges.
    assert vantrel.accelerator_csr_diffusion_value([0, 0, 1], [0], [2.0], [], 4) == []
    assert vantrel.accelerator_csr_diffusion_value([0, 0, 1], [0], [2.0], [1.0, 3.0], 1) == [0.0, 2.0]
    assert vantrel.accelerator_csr_row_softmax_value([0, 0, 1], [5.0]) == [1.0]


@pytest.mark.parametrize("call, message", [
    (lambda: vantrel.accelerator_csr_diffusion_value([0, 0], [], [], [], 0), "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: vantrel.accelerator_csr_diffusion_value([0], [], [], [], 1), "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: vantrel.accelerator_csr_diffusion_value([0, 1], [1], [1.0], [1.0], 1), "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: vantrel.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1.0, 2.0, 3.0], 2),
     "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: vantrel.accelerator_csr_diffusion_value([0, 1], [0], [math.nan], [1.0], 1),
     "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: vantrel.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [], 1),
     "CSR diffusion output gradient must be finite and match input shape"),
    (lambda: vantrel.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [math.inf], 1),
     "CSR diffusion output gradient must be finite and match input shape"),
    (lambda: vantrel.accelerator_csr_row_softmax_value([0, 2], [1.0, math.nan]), "invalid CSR row tensor inputs"),
    (lambda: vantrel.accelerator_csr_row_softmax_value([1, 2], [1.0, 1.0]), "invalid CSR row tensor inputs"),
    (lambda: vantrel.accelerator_csr_row_softmax_value([0, 2, 1], [1.0]), "invalid CSR row tensor inputs"),
    (lambda: vantrel.accelerator_csr_row_softmax_backward_value([0, 2], [0.5, math.nan], [1.0, 1.0]),
     "invalid CSR row tensor inputs"),
    (lambda: vantrel.accelerator_csr_row_softmax_backward_value([0, 2], [0.5, 0.5], [1.0]),
     "CSR row-softmax output gradient must be finite and match edge shape"),
])
def test_csr_refusals(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == INVALID + message


def jacobi(indptr, indices, weights, values, smoothing, iterations):
    y = np.asarray(values, dtype=float)
    x = y.copy()
    degree = np.array([sum(weights[indptr[j]:indptr[j + 1]]) for j in range(len(y))])
    for _ in range(iterations):
        s = np.array([sum(weights[e] * x[indices[e]] for e in range(indptr[j], indptr[j + 1])) for j in range(len(y))])
        x = np.where(degree > 0, (smoothing * s + y) / (smoothing * degree + 1), x)
    return x


def test_graph_smoothing():
    rng = np.random.default_rng(4)
    indptr, indices = random_csr(rng, 12)
    weights = rng.uniform(0.0, 1.0, size=len(indices)).tolist()
    values = rng.normal(size=12).tolist()
    got = vantrel.accelerator_graph_smooth_value(indptr, indices, weights, values, 0.7, 5, "cpu")
    np.testing.assert_allclose(got, jacobi(indptr, indices, weights, values, 0.7, 5), rtol=1e-12, atol=1e-12)
    # A node whose edges all weigh 0 keeps its value.
    assert vantrel.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [0.0, 1.0], [5.0, 1.0], 1.0, 3)[0] == 5.0
    # Nothing is smoothed, and no backend resolved, without smoothing or sweeps.
    for smoothing, iterations in ((0.0, 3), (1.0, 0)):
        assert vantrel.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.25, 2.0], smoothing,
                                                      iterations, "no-such-backend") == [0.25, 2.0]
    with pytest.raises(ValueError, match='^invalid input: unknown compute backend "no-such-backend"'):
        vantrel.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.25, 2.0], 1.0, 1, "no-such-backend")


@pytest.mark.parametrize("args, message", [
    (([0], [], [], [], 1.0, 1), "graph must contain at least one node"),
    (([0, 0], [], [], [1.0, 2.0], 1.0, 1), "CSR indptr length must equal node_count + 1"),
    (([0, 1, 1], [], [], [1.0, 2.0], 1.0, 1), "CSR indptr must start at 0 and end at edge count"),
    (([0, 1, 1], [0], [], [1.0, 2.0], 1.0, 1), "CSR indices and weights must have the same length"),
    (([0, 2, 1], [0], [1.0], [1.0, 2.0], 1.0, 1), "CSR indptr must be non-decreasing"),
    (([0, 1, 1], [2], [1.0], [1.0, 2.0], 1.0, 1), "CSR edge index out of node range"),
    (([0, 1, 1], [1], [-1.0], [1.0, 2.0], 1.0, 1), "CSR weights must be finite and non-negative"),
    (([0, 1, 1], [1], [1.0], [1.0, math.nan], 1.0, 1), "graph values must be finite"),
    (([0, 1, 1], [1], [1.0], [1.0, 2.0], -1.0, 1), "graph smoothing lambda must be finite and non-negative"),
    (([0, 1, 1], [1], [1.0], [1.0, 2.0], math.inf, 1), "graph smoothing lambda must be finite and non-negative"),
])
def test_graph_smoothing_refusals(args, message):
    with pytest.raises(ValueError) as raised:
        vantrel.accelerator_graph_smooth_value(*args)
    assert str(raised.value) == "invalid input: " + message


# ---- optimiser, normalisation, scalar graphs, tanh networks -----------------------------------------

def adamw_reference(p, m, v, g, step, lr, decay):
    p, m, v, g = (np.asarray(a, dtype=np.float32) for a in (p, m, v, g))
    lr, decay = np.float32(lr), np.float32(decay)
    grad = decay * p + g
    m = np.float32(0.1) * grad + np.float32(0.9) * m
    v = np.float32(0.001) * grad * grad + np.float32(0.999) * v
    m_hat = m / (np.float32(1) - np.float32(0.9) ** step)
    v_hat = v / (np.float32(1) - np.float32(0.999) ** step)
    return p - m_hat * lr / (np.sqrt(v_hat) + np.float32(1e-8)), m, v


def test_adamw_step_adds_the_decay_to_the_gradient():
    rng = np.random.default_rng(5)
    p, m, v, g = rng.normal(size=7), rng.normal(size=7) * 0.1, rng.uniform(0, 0.1, size=7), rng.normal(size=7)
    state = [p.tolist(), m.tolist(), v.tolist(), g.tolist()]
    copies = [list(a) for a in state]
    got = vantrel.accelerator_adamw_step_value(*state, 3, 0.01, 0.2, "cpu")
    assert isinstance(got, tuple) and len(got) == 3
    for actual, expected in zip(got, adamw_reference(p, m, v, g, 3, 0.01, 0.2)):
        close(actual, expected)
    assert state == copies  # the caller's lists are not changed
    # Without decay, gradient or moments nothing moves.
    assert vantrel.accelerator_adamw_step_value([1.5, -2.0], [0.0, 0.0], [0.0, 0.0], [0.0, 0.0], 1, 0.1, 0.0) == (
        [1.5, -2.0], [0.0, 0.0], [0.0, 0.0])
    vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, -0.5)  # a negative decay is taken


def test_layer_norm():
    rng = np.random.default_rng(6)
    x, gamma, beta = rng.normal(size=(5, 4)) * 3 + 1, rng.normal(size=4), rng.normal(size=4)
    got = vantrel.accelerator_layer_norm_value(x.ravel().tolist(), gamma.tolist(), beta.tolist(), 5, 4, "cpu")
    xx = f32(x)
    mean = xx.mean(axis=1, keepdims=True)
    var = ((xx - mean) ** 2).mean(axis=1, keepdims=True)
    close(got, ((xx - mean) / np.sqrt(var + 1e-5) * f32(gamma) + f32(beta)).ravel())
    assert vantrel.accelerator_layer_norm_value([0.0, 0.0], [2.0, 3.0], [0.5, -0.5], 1, 2) == [0.5, -0.5]


# Every opcode once: 0 const, 1 param, 2 add, 3 mul, 4 div, 5 tanh, 6 exp, 7 sqrt, 8 sin, 9 sigmoid, 10 max,
# 11 identity.
GRAPH = dict(
    initial_values=[0.5, -1.25, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],
    opcodes=[1, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 7, 3],
    left=[0, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 1, 12],
    right=[0, 0, 0, 1, 2, 2, 99, 99, 99, 99, 99, 8, 99, 3, 99, 12],
)


def evaluate(p0, p1):
    v = [0.0] * 16
    v[0], v[1], v[2] = p0, p1, 2.0
    v[3] = v[0] + v[1]
    v[4] = v[3] * v[2]
    v[5] = v[4] / max(v[2], 1e-12)
    v[6] = math.tanh(v[5])
    v[7] = math.exp(v[6])
    v[8] = math.sqrt(max(v[7], 1e-12))
    v[9] = math.sin(v[8])
    v[10] = 1 / (1 + math.exp(-v[9]))
    v[11] = max(v[10], v[8])
    v[12] = v[11]
    v[13] = v[2] / max(v[3], 1e-12)
    v[14] = math.sqrt(max(v[1], 1e-12))
    v[15] = v[12] * v[12]
    return v


def test_scalar_graph_evaluates_every_opcode():
    got = vantrel.accelerator_scalar_graph_value(GRAPH["initial_values"], GRAPH["opcodes"], GRAPH["left"],
                                                 GRAPH["right"], "cpu")
    expected = evaluate(0.5, -1.25)
    close(got[:13] + got[14:], expected[:13] + expected[14:], scale=4.0)
    assert got[13] == pytest.approx(2.0 / 1e-12, rel=1e-6)  # a negative divisor is floored
    assert got[14] == pytest.approx(1e-6, rel=1e-6)  # so is the square root's argument
    # A non-leaf node's initial value is ignored, even a NaN.
    values = list(GRAPH["initial_values"])
    values[6] = math.nan
    assert vantrel.accelerator_scalar_graph_value(values, GRAPH["opcodes"], GRAPH["left"], GRAPH["right"]) == got


def test_scalar_graph_training_step_decouples_the_decay():
    p0, p1, decay, lr = 0.5, 1.5, 0.1, 0.05
    # loss = (p0 * p1 + 3)^2 with p0 and p1 read from parameters 1 and 0.
    graph = ([9.0, 9.0, 3.0, 0.0, 0.0, 0.0], [1, 1, 0, 3, 2, 3], [0, 0, 0, 0, 3, 4], [0, 0, 0, 1, 2, 4])
    result = vantrel.accelerator_scalar_graph_train_step_value(
        *graph, [1, 0, 0, 0, 0, 0], 5, [p1, p0], [0.0, 0.0], [0.0, 0.0], 1, lr, decay, "cpu")
    loss, parameters, first, second = result
    inner = p0 * p1 + 3
    assert loss == pytest.approx(inner ** 2, rel=1e-6)
    gradient = np.array([2 * inner * p0, 2 * inner * p1])  # for parameters [p1, p0]
    m = 0.1 * gradient
    v = 0.001 * gradient ** 2
    step = (m / (1 - 0.9)) / (np.sqrt(v / (1 - 0.999)) + 1e-8)
    expected = np.array([p1, p0]) - (decay * np.array([p1, p0]) + step) * lr
    close(first, m)
    close(second, v)
    close(parameters, expected)
    # A loss node that is itself a parameter (here parameter 1) gets gradient 1; the others 0.
    loss, parameters, first, _ = vantrel.accelerator_scalar_graph_train_step_value(
        [0.0], [1], [0], [0], [1], 0, [4.0, 7.0], [0.0, 0.0], [0.0, 0.0], 1, 0.5, 0.0)
    assert loss == 7.0
    assert first == [0.0, 0.10000000149011612] and parameters[0] == 4.0 and parameters[1] == pytest.approx(6.5)


def test_tanh_mlp_against_a_hand_written_loop():
    rng = np.random.default_rng(7)
    inputs, targets = rng.normal(size=(4, 3)), rng.normal(size=4)
    hidden, epochs, lr = 2, 3, 0.05
    parameters = rng.normal(size=hidden * 3 + 2 * hidden + 1) * 0.5
    got = vantrel.accelerator_train_tanh_mlp_value(inputs.tolist(), targets.tolist(), hidden, epochs, lr,
                                                   parameters.tolist(), "cpu")
    w1 = f32(parameters[:6]).reshape(2, 3)
    b1, w2, b2 = f32(parameters[6:8]), f32(parameters[8:10]), float(f32(parameters[10]))
    x, t = f32(inputs), f32(targets)
    lr = float(np.float32(lr))
    for _ in range(epochs):
        for row, target in zip(x, t):
            a = np.tanh(w1 @ row + b1)
            e = 2 * (b2 + w2 @ a - target)
            b2 -= lr * e
            for k in range(hidden):
                old = w2[k]
                w2[k] -= lr * e * a[k]
                delta = (1 - a[k] ** 2) * e * old * lr
                b1[k] -= delta
                w1[k] -= row * delta
    close(got, np.concatenate([w1.ravel(), b1, w2, [b2]]), scale=1.0)


@pytest.mark.parametrize("call, message", [
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 0, 0.1, 0.0), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 2 ** 31, 0.1, 0.0), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.0, 0.0), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_adamw_step_value([], [], [], [], 1, 0.1, 0.0), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0, 0.0], [0.0], [1.0], 1, 0.1, 0.0), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, math.nan), "invalid AdamW tensor state"),
    (lambda: vantrel.accelerator_layer_norm_value([1.0, 2.0], [1.0], [0.0], 1, 2), "invalid layer-normalization tensor shape or values"),
    (lambda: vantrel.accelerator_layer_norm_value([], [], [], 0, 0), "invalid layer-normalization tensor shape or values"),
    (lambda: vantrel.accelerator_layer_norm_value([1.0, 2.0], [1.0, 1.0], [0.0, 0.0], 2 ** 63, 2),
     "invalid layer-normalization tensor shape or values"),
    (lambda: vantrel.accelerator_scalar_graph_value([], [], [], []), "scalar graph arrays must be non-empty and have identical lengths"),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0], [0], [0], []), "scalar graph arrays must be non-empty and have identical lengths"),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0], [12], [0], [0]), "scalar graph contains an unknown opcode"),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0, 0.0], [0, 2], [0, 1], [0, 0]),
     "scalar graph unary dependency must precede its output"),
    # A binary node with a bad left operand fails with the unary message even when its right one is fine.
    (lambda: vantrel.accelerator_scalar_graph_value([1.0, 0.0], [0, 3], [0, 5], [0, 0]),
     "scalar graph unary dependency must precede its output"),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0, 0.0], [0, 2], [0, 0], [0, 1]),
     "scalar graph binary dependency must precede its output"),
    (lambda: vantrel.accelerator_scalar_graph_value([0.0], [2], [0], [0]), "scalar graph unary dependency must precede its output"),
    (lambda: vantrel.accelerator_scalar_graph_value([math.inf], [0], [0], [0]), "scalar graph leaves must be finite"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0),
     "scalar-graph training state or optimizer configuration is invalid"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [0], 0, [1.0], [0.0], [0.0], 0, 0.1, 0.0),
     "scalar-graph training state or optimizer configuration is invalid"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0),
     "scalar-graph training state or optimizer configuration is invalid"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [1], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0),
     "scalar-graph training parameters must be finite and correctly indexed"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [0], 0, [math.nan], [0.0], [0.0], 1, 0.1, 0.0),
     "scalar-graph training parameters must be finite and correctly indexed"),
    (lambda: vantrel.accelerator_scalar_graph_train_step_value([1.0], [12], [0], [0], [0], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0),
     "scalar graph contains an unknown opcode"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([], [], 1, 1, 0.1, [0.0]),
     "tanh-MLP training inputs and targets must be non-empty and aligned"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([[1.0]], [1.0, 2.0], 1, 1, 0.1, [0.0] * 4),
     "tanh-MLP training inputs and targets must be non-empty and aligned"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 0, 0.1, [0.0] * 4),
     "tanh-MLP input width, hidden width, epochs, and learning rate must be positive"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, math.nan, [0.0] * 4),
     "tanh-MLP input width, hidden width, epochs, and learning rate must be positive"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([[1.0], [1.0, 2.0]], [1.0, 1.0], 1, 1, 0.1, [0.0] * 4),
     "tanh-MLP training inputs and targets must be finite and rectangular"),
    (lambda: vantrel.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [0.0] * 5),
     "tanh-MLP parameter vector has an invalid shape or non-finite value"),
])
def test_training_refusals(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == INVALID + message


def test_unary_nodes_ignore_their_right_operand():
    assert vantrel.accelerator_scalar_graph_value([0.0, 0.0], [0, 5], [0, 0], [0, 2 ** 32 - 1]) == [0.0, 0.0]


# ---- conversions and backends -----------------------------------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda: vantrel.accelerator_dense_layer_value("ab", [1.0], [0.0]), TypeError, "^argument 'features': Can't extract `str` to `Vec`$"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], "1", [0.0]), TypeError, "^argument 'weights': Can't extract `str` to `Vec`$"),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0], [None]), TypeError, "^argument 'biases': "),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0], [0.0], 3), TypeError, "^argument 'backend': "),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0]), TypeError, "missing 1 required positional argument: 'biases'"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[1.0]], [[0, 0]]), TypeError,
     "^argument 'pairs': 'list' object cannot be converted to 'PyTuple'$"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[1.0]], [(0, 0, 0)]), ValueError,
     "^expected tuple of length 2, but got tuple of length 3$"),
    (lambda: vantrel.accelerator_pair_sigmoid_scores_value([[1.0]], [(0, -1)]), OverflowError, None),
    (lambda: vantrel.accelerator_csr_row_softmax_value([0, 2 ** 32], [1.0]), OverflowError, None),
    (lambda: vantrel.accelerator_csr_row_softmax_value([0, 1.0], [1.0]), TypeError, "^argument 'indptr': "),
    (lambda: vantrel.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1.0], -1), OverflowError, None),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0], [256], [0], [0]), OverflowError, None),
    (lambda: vantrel.accelerator_scalar_graph_value([1.0], [0], [-1], [0]), OverflowError, None),
    (lambda: vantrel.accelerator_graph_smooth_value([0, -1], [], [], [1.0], 1.0, 1), OverflowError, None),
    (lambda: vantrel.accelerator_layer_norm_value([1.0], [1.0], [0.0], None, 1), TypeError, "^argument 'rows': "),
    (lambda: vantrel.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1.5, 0.1, 0.0), TypeError, "^argument 'step': "),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0], [0.0], backend="tpu"), ValueError,
     '^invalid argument: unknown compute backend "tpu"; expected auto'),
    (lambda: vantrel.accelerator_dense_layer_value([[1.0]], [1.0], [0.0], backend="rocm"), ValueError,
     '^invalid argument: requested compute backend "rocm" is not available in this build'),
])
def test_conversion_and_backend_failures(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_sequences_of_every_kind_are_read():
    features = np.array([[1.0, 2.0]], dtype=np.float32)
    assert vantrel.accelerator_dense_layer_value(features, np.array([1, 0, 0, 1]), (np.float64(0.5), -0.5)) == [
        [1.5, 1.5]]
    assert vantrel.accelerator_dense_layer_value(((1, 2),), [1, 0, 0, 1], [0.5, -0.5], backend="CPU") == [[1.5, 1.5]]
    assert vantrel.accelerator_csr_row_softmax_value(np.array([0, 2], dtype=np.uint32), [1.0, 1.0], None) == [0.5,
                                                                                                              0.5]


def random_inputs(seed=11):
    rng = np.random.default_rng(seed)
    indptr, indices = random_csr(rng, 30, 0.2)
    return {
        "dense": lambda b: vantrel.accelerator_dense_layer_value(rng_rows(seed, 20, 8), rng_list(seed, 8 * 4),
                                                                 rng_list(seed, 4), b),
        "distances": lambda b: vantrel.accelerator_pairwise_squared_distances_value(rng_rows(seed, 9, 5),
                                                                                    rng_rows(seed + 1, 7, 5), b),
        "affine": lambda b: vantrel.accelerator_affine_scores_value(rng_rows(seed, 9, 5), rng_list(seed, 5),
                                                                    rng_list(seed + 1, 5), rng_list(seed, 9), b),
        "pairs": lambda b: vantrel.accelerator_pair_sigmoid_scores_value(rng_rows(seed, 6, 4), [(0, 1), (2, 5)], b),
        "diffusion": lambda b: vantrel.accelerator_csr_diffusion_value(
            indptr, indices, rng_list(seed, len(indices)), rng_list(seed, 60), 2, b),
        "diffusion_backward": lambda b: vantrel.accelerator_csr_diffusion_backward_value(
            indptr, indices, rng_list(seed, len(indices)), rng_list(seed, 60), rng_list(seed + 2, 60), 2, b),
        "softmax": lambda b: vantrel.accelerator_csr_row_softmax_value(indptr, rng_list(seed, len(indices)), b),
        "softmax_backward": lambda b: vantrel.accelerator_csr_row_softmax_backward_value(
            indptr, [0.1] * len(indices), rng_list(seed, len(indices)), b),
        "layer_norm": lambda b: vantrel.accelerator_layer_norm_value(rng_list(seed, 12), [1.0, 2.0, 3.0],
                                                                     [0.0, 0.5, 1.0], 4, 3, b),
        "adamw": lambda b: vantrel.accelerator_adamw_step_value(rng_list(seed, 5), [0.0] * 5, [0.0] * 5,
                                                                rng_list(seed + 1, 5), 2, 0.01, 0.1, b),
        "scalar_graph": lambda b: vantrel.accelerator_scalar_graph_value(GRAPH["initial_values"], GRAPH["opcodes"],
                                                                         GRAPH["left"], GRAPH["right"], b)[:13],
        "train_step": lambda b: vantrel.accelerator_scalar_graph_train_step_value(
            [9.0, 9.0, 3.0, 0.0, 0.0, 0.0], [1, 1, 0, 3, 2, 3], [0, 0, 0, 0, 3, 4], [0, 0, 0, 1, 2, 4],
            # The device steps add the decay to the gradient, the CPU step applies it beside the
            # adaptive term: they agree without decay.
            [1, 0, 0, 0, 0, 0], 5, [1.5, 0.5], [0.0, 0.0], [0.0, 0.0], 1, 0.05, 0.0, b),
        "tanh_mlp": lambda b: vantrel.accelerator_train_tanh_mlp_value(rng_rows(seed, 5, 3), rng_list(seed, 5), 2, 2,
                                                                       0.05, rng_list(seed + 3, 11), b),
    }


def rng_rows(seed, n, width):
    return np.random.default_rng(seed).normal(size=(n, width)).tolist()


def rng_list(seed, n):
    return np.random.default_rng(seed).normal(size=n).tolist()


def flat(result):
    if isinstance(result, tuple):
        return np.concatenate([np.ravel(np.asarray(part, dtype=float)) for part in result])
    return np.ravel(np.asarray(result, dtype=float))


def test_default_backend_agrees_with_the_cpu():
    for name, run in random_inputs().items():
        close(flat(run(None)), flat(run("cpu")))


@needs_webgpu
@pytest.mark.parametrize("name", sorted(random_inputs()))
def test_webgpu_agrees_with_the_cpu(name):
    run = random_inputs()[name]
    close(flat(run("webgpu")), flat(run("cpu")))
