"""SpatialWeights and the four spatial regressors: construction, fits checked against a likelihood and a
two-stage least-squares fit computed here with NumPy, prediction, diagnostics, save and load."""
import json
import math
import os
import threading

import numpy as np
import pytest

import vantrel

SW = vantrel.SpatialWeights
LAG = vantrel.SpatialLagRegressor
ERR = vantrel.SpatialErrorRegressor
DURBIN = vantrel.SpatialDurbinRegressor
TSLS = vantrel.SpatialTwoStageLeastSquares
REGRESSORS = [LAG, ERR, DURBIN, TSLS]
KIND = {LAG: "SpatialLag", ERR: "SpatialError", DURBIN: "SpatialDurbin", TSLS: "SpatialTwoStageLeastSquares"}
DIAGNOSTIC_KEYS = ["residual_morans_i", "log_likelihood", "aic", "bic", "rho", "lambda", "sigma2", "n_samples",
                   "n_features", "isolated_rows", "direct_effects", "indirect_effects", "total_effects"]
MODEL_KEYS = ["kind", "intercept", "coefficients", "durbin_coefficients", "rho", "lambda", "fitted_values",
              "residuals", "diagnostics", "backend"]


# ---- a small lattice -------------------------------------------------------------------------------

def rook_triplets(side):
    rows, cols = [], []
    for r in range(side):
        for c in range(side):
            i = r * side + c
            for dr, dc in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                rr, cc = r + dr, c + dc
                if 0 <= rr < side and 0 <= cc < side:
                    rows.append(i)
                    cols.append(rr * side + cc)
    return rows, cols, [1.0] * len(rows)


SIDE = 6
N = SIDE * SIDE
TRIPLETS = rook_triplets(SIDE)


def dense_w():
    w = np.zeros((N, N))
    for r, c, v in zip(*TRIPLETS):
        w[r, c] += v
    return w / w.sum(axis=1, keepdims=True)


def lattice_weights():
    return SW(N, N, *TRIPLETS)


def simulated(kind, seed=7):
    rng = np.random.default_rng(seed)
    w = dense_w()
    x = rng.normal(size=(N, 2))
    e = rng.normal(scale=0.5, size=N)
    mean = 1.0 + x @ np.array([2.0, -1.0])
    a = np.eye(N) - 0.4 * w
    if kind == "SpatialError":
        y = mean + np.linalg.solve(a, e)
    elif kind == "SpatialDurbin":
        y = np.linalg.solve(a, mean + (w @ x) @ np.array([0.5, 0.3]) + e)
    else:
        y = np.linalg.solve(a, mean + e)
    return x, y


def golden_max(f, lo, hi, steps=200):
    g = (math.sqrt(5.0) - 1.0) / 2.0
    a, b = lo, hi
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = f(c), f(d)
    for _ in range(steps):
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = f(d)
    return (a + b) / 2.0


def concentrated(design, z, w, v):
    beta, *_ = np.linalg.lstsq(design, z, rcond=None)
    r = z - design @ beta
    n = len(z)
    _, logdet = np.linalg.slogdet(np.eye(n) - v * w)
    return logdet - n / 2.0 * (math.log(2.0 * math.pi * (r @ r) / n) + 1.0), beta


def reference_fit(kind, x, y):
    """The maximum-likelihood (or two-stage least-squares) estimates, computed directly."""
    w = dense_w()
    d = np.column_stack([np.ones(N), x])
    if kind == "SpatialTwoStageLeastSquares":
        h = np.column_stack([d, w @ x])
        gamma, *_ = np.linalg.lstsq(h, w @ y, rcond=None)
        delta, *_ = np.linalg.lstsq(np.column_stack([d, h @ gamma]), y, rcond=None)
        return {"intercept": delta[0], "coefficients": delta[1:3], "rho": delta[3], "ll": None}
    if kind == "SpatialError":
        def f(v):
            return concentrated(d - v * (w @ d), y - v * (w @ y), w, v)
    else:
        design = np.column_stack([d, w @ x]) if kind == "SpatialDurbin" else d

        def f(v):
            return concentrated(design, y - v * (w @ y), w, v)
    v = golden_max(lambda t: f(t)[0], -0.999, 0.999)
    ll, beta = f(v)
    out = {"intercept": beta[0], "coefficients": beta[1:3], "ll": ll,
           "lambda" if kind == "SpatialError" else "rho": v}
    if kind == "SpatialDurbin":
        out["durbin"] = beta[3:5]
    return out


def fitted(cls, **kwargs):
    x, y = simulated(KIND[cls])
    model = cls(**kwargs)
    model.fit(x.tolist(), y.tolist(), lattice_weights())
    return model, x, y


# ---- SpatialWeights ---------------------------------------------------------------------------------

def test_weights_docstring_and_members():
    assert SW.__text_signature__ == "(n_rows, n_cols, rows, cols, values, row_standardize=True)"
    weights = SW(3, 3, [0, 0, 1], [1, 2, 0], [2.0, 2.0, 5.0])
    assert weights.n_rows == 3
    assert weights.isolated_rows() == [2]
    with pytest.raises(AttributeError):
        weights.n_rows = 4


@pytest.mark.parametrize("standardize", [True, False, np.bool_(True), np.bool_(False)])
def test_weights_values_reach_the_regressors(standardize):
    # A Durbin model predicts through W X and (I - rho W)^-1, so its predictions show every stored
    # weight: duplicates summed, zeros dropped, rows divided by their sums only when asked.
    model, x, _ = fitted(DURBIN)
    rng = np.random.default_rng(11)
    rows = list(rng.integers(0, N, size=90))
    cols = [(r + int(k)) % N for r, k in zip(rows, rng.integers(1, N, size=90))]
    values = list(rng.uniform(0.0, 0.2, size=90))
    values[:10] = [0.0] * 10
    rows += [0, 0]
    cols += [1, 1]
    values += [0.05, 0.05]
    w = np.zeros((N, N))
    for r, c, v in zip(rows, cols, values):
        w[r, c] += v
    if standardize:
        sums = w.sum(axis=1, keepdims=True)
        w = np.divide(w, sums, out=np.zeros_like(w), where=sums > 0)
    weights = SW(N, N, rows, cols, values, standardize)
    assert weights.isolated_rows() == [i for i in range(N) if not w[i].any()]
    rho = json.loads(model.diagnostics_json())["rho"]
    mean = model.intercept() + x @ np.array(model.coefficients()) + (w @ x) @ np.array(model.durbin_coefficients())
    expected = np.linalg.solve(np.eye(N) - rho * w, mean)
    assert model.predict(x, weights) == pytest.approx(list(expected), rel=1e-9, abs=1e-9)


def test_weights_zero_values_dropped_and_duplicates_summed():
    assert SW(3, 3, [0, 1, 0], [0, 2, 1], [0.0, 0.0, 0.0]).isolated_rows() == [0, 1, 2]
    assert SW(2, 2, [0, 0], [1, 1], [1.0, 2.0]).isolated_rows() == [1]


@pytest.mark.parametrize(
    "args, message",
    [
        ((2, 3, [], [], []), "spatial weights must be square"),
        ((2, 2, [0], [1, 0], [1.0]), "weights rows, cols, and values must have the same length"),
        ((2, 2, [0], [1], [math.nan]), "spatial weights must contain only finite values"),
        ((2, 2, [0], [1], [math.inf]), "spatial weights must contain only finite values"),
        ((2, 2, [0], [0], [1.0]), "spatial econometric weights must have a zero diagonal"),
        ((0, 0, [], [], []), "geo core error: n_nodes must be positive"),
        ((2, 2, [0], [1], [-1.0]), "geo core error: edges must reference valid nodes with non-negative finite weights"),
        ((2, 2, [2], [0], [1.0]), "geo core error: edges must reference valid nodes with non-negative finite weights"),
        # Value checks run over every triplet before any index is compared with n_rows.
        ((2, 2, [5, 0], [0, 1], [1.0, math.nan]), "spatial weights must contain only finite values"),
        ((2, 2, [5, 1], [0, 1], [1.0, 3.0]), "spatial econometric weights must have a zero diagonal"),
    ],
)
def test_weights_refusals(args, message):
    with pytest.raises(ValueError) as info:
        SW(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, error, name",
    [
        ((-1, 2, [], [], []), OverflowError, None),
        ((2, 2, [-1], [0], [1.0]), OverflowError, None),
        ((2, 2, [2 ** 64], [0], [1.0]), OverflowError, None),
        ((2.0, 2, [], [], []), TypeError, "n_rows"),
        ((2, 2, "01", [0, 1], [1.0, 1.0]), TypeError, "rows"),
        ((2, 2, [0], [1], ["a"]), TypeError, "values"),
        ((2, 2, [0], [1], [1.0], 1), TypeError, "row_standardize"),
    ],
)
def test_weights_argument_errors(args, error, name):
    with pytest.raises(error) as info:
        SW(*args)
    if name is not None:
        assert f"'{name}'" in str(info.value)


# ---- fits against the direct computation --------------------------------------------------------------

@pytest.mark.parametrize("cls", REGRESSORS)
def test_fit_matches_direct_estimates(cls):
    model, x, y = fitted(cls)
    ref = reference_fit(KIND[cls], x, y)
    diagnostics = json.loads(model.diagnostics_json())
    assert model.intercept() == pytest.approx(ref["intercept"], abs=1e-6)
    assert model.coefficients() == pytest.approx(list(ref["coefficients"]), abs=1e-6)
    if cls is DURBIN:
        assert model.durbin_coefficients() == pytest.approx(list(ref["durbin"]), abs=1e-6)
    else:
        assert model.durbin_coefficients() == []
    if cls is ERR:
        assert diagnostics["lambda"] == pytest.approx(ref["lambda"], abs=1e-6)
        assert diagnostics["rho"] is None
    else:
        assert diagnostics["rho"] == pytest.approx(ref["rho"], abs=1e-6)
        assert diagnostics["lambda"] is None
    if ref["ll"] is None:
        assert diagnostics["log_likelihood"] is None and diagnostics["aic"] is None and diagnostics["bic"] is None
    else:
        assert diagnostics["log_likelihood"] == pytest.approx(ref["ll"], rel=1e-9)
        k = 2 + 2 + 1 + (2 if cls is DURBIN else 0)
        assert diagnostics["aic"] == pytest.approx(2 * k - 2 * ref["ll"], rel=1e-9)
        assert diagnostics["bic"] == pytest.approx(k * math.log(N) - 2 * ref["ll"], rel=1e-9)
    assert diagnostics["n_samples"] == N and diagnostics["n_features"] == 2
    assert diagnostics["isolated_rows"] == []


@pytest.mark.parametrize("cls", REGRESSORS)
def test_diagnostics_keys_effects_and_morans_i(cls):
    model, x, y = fitted(cls)
    text = model.diagnostics_json()
    assert " " not in text
    diagnostics = json.loads(text)
    assert list(diagnostics) == DIAGNOSTIC_KEYS
    w = dense_w()
    if cls is ERR:
        assert diagnostics["direct_effects"] is None and diagnostics["total_effects"] is None
        return
    rho = diagnostics["rho"]
    s = np.linalg.inv(np.eye(N) - rho * w)
    beta = np.array(model.coefficients())
    theta = np.array(model.durbin_coefficients()) if cls is DURBIN else np.zeros(2)
    direct = (np.trace(s) * beta + np.trace(s @ w) * theta) / N
    total = (s.sum() * beta + (s @ w).sum() * theta) / N
    assert diagnostics["direct_effects"] == pytest.approx(list(direct), rel=1e-8)
    assert diagnostics["total_effects"] == pytest.approx(list(total), rel=1e-8)
    assert diagnostics["indirect_effects"] == pytest.approx(list(total - direct), rel=1e-8, abs=1e-12)


@pytest.mark.parametrize("cls", REGRESSORS)
def test_predict_matches_the_model_equation(cls):
    model, x, y = fitted(cls)
    w = dense_w()
    rng = np.random.default_rng(3)
    x_new = rng.normal(size=(N, 2))
    mean = model.intercept() + x_new @ np.array(model.coefficients())
    if cls is DURBIN:
        mean = mean + (w @ x_new) @ np.array(model.durbin_coefficients())
    diagnostics = json.loads(model.diagnostics_json())
    expected = mean if cls is ERR else np.linalg.solve(np.eye(N) - diagnostics["rho"] * w, mean)
    # Lists, tuples and a two-dimensional array all work.
    for rows in (x_new.tolist(), tuple(tuple(r) for r in x_new), x_new):
        prediction = model.predict(rows, lattice_weights())
        assert isinstance(prediction, list) and len(prediction) == N
        assert prediction == pytest.approx(list(expected), rel=1e-9, abs=1e-9)


def test_fitted_residual_morans_i_and_sigma2(tmp_path):
    model, x, y = fitted(LAG)
    path = tmp_path / "lag.json"
    model.save(path)
    stored = json.loads(path.read_text())
    residuals = np.array(stored["residuals"])
    assert residuals == pytest.approx(y - np.array(stored["fitted_values"]), abs=1e-12)
    w = dense_w()
    z = residuals - residuals.mean()
    moran = N / w.sum() * (z @ w @ z) / (z @ z)
    assert stored["diagnostics"]["residual_morans_i"] == pytest.approx(moran, rel=1e-9)
    assert stored["diagnostics"]["sigma2"] == pytest.approx(residuals @ residuals / N, rel=1e-12)


def test_weights_object_unchanged_and_shared_between_regressors():
    weights = lattice_weights()
    x, y = simulated("SpatialLag")
    a, b = LAG(), ERR()
    a.fit(x, y, weights)
    b.fit(x, y, weights)
    assert weights.n_rows == N and weights.isolated_rows() == []
    assert a.predict(x, weights) == a.predict(x, lattice_weights())


# ---- the class contract ---------------------------------------------------------------------------

@pytest.mark.parametrize("cls", REGRESSORS)
def test_docstrings(cls):
    assert cls.__text_signature__ == "(backend=None)"
    assert cls.fit.__text_signature__ == "($self, x, y, spatial_weights)"
    assert cls.predict.__text_signature__ == "($self, x, spatial_weights)"
    assert cls.save.__text_signature__ == "($self, path)"
    assert cls.load.__text_signature__ == "($cls, path)"
    assert type(cls.__dict__["load"]).__name__ == "classmethod_descriptor"
    methods = [name for name in cls.__dict__ if not name.startswith("__")]
    assert methods == ["fit", "predict", "diagnostics_json", "coefficients", "durbin_coefficients", "intercept",
                       "backend", "save", "load"]
    for getter in methods[2:7]:
        assert getattr(cls, getter).__text_signature__ == "($self)"


@pytest.mark.parametrize("cls", REGRESSORS)
@pytest.mark.parametrize("call", ["predict", "diagnostics_json", "coefficients", "durbin_coefficients",
                                  "intercept", "save"])
def test_not_fitted(cls, call, tmp_path):
    model = cls()
    args = {"predict": ([[1.0]], lattice_weights()), "save": (tmp_path / "m.json",)}.get(call, ())
    with pytest.raises(RuntimeError) as info:
        getattr(model, call)(*args)
    assert str(info.value) == f"{cls.__name__} is not fitted"
    assert not (tmp_path / "m.json").exists()


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda m, x, y, w: m.fit("x", y, w), "x"),
        (lambda m, x, y, w: m.fit([["a", "b"]] * N, y, w), "x"),
        (lambda m, x, y, w: m.fit(x, "y", w), "y"),
        (lambda m, x, y, w: m.fit(x, [None] * N, w), "y"),
        (lambda m, x, y, w: m.fit(x, y, [[0.0] * N] * N), "spatial_weights"),
        (lambda m, x, y, w: m.fit(x, y), "spatial_weights"),
        (lambda m, x, y, w: m.predict(x), "spatial_weights"),
        (lambda m, x, y, w: m.predict([1.0] * N, w), "x"),
    ],
)
def test_argument_types(call, name):
    x, y = simulated("SpatialLag")
    model = LAG()
    with pytest.raises(TypeError) as info:
        call(model, x, y, lattice_weights())
    assert f"'{name}'" in str(info.value)


def test_argument_errors_come_before_not_fitted():
    with pytest.raises(TypeError, match="'x'"):
        ERR().predict("rows", lattice_weights())


def test_geo_spatial_weights_are_refused():
    x, y = simulated("SpatialLag")
    geo = vantrel.GeoSpatialWeights.from_edges(N, list(zip(*TRIPLETS)))
    model = LAG()
    with pytest.raises(TypeError) as info:
        model.fit(x, y, geo)
    assert "'spatial_weights'" in str(info.value)
    model.fit(x, y, lattice_weights())
    with pytest.raises(TypeError, match="'spatial_weights'"):
        model.predict(x, geo)
    with pytest.raises(TypeError, match="'spatial_weights'"):
        model.predict(x, None)


@pytest.mark.parametrize(
    "x, y, weights, message",
    [
        ([[1.0]] * 3, [1.0, 2.0], SW(3, 3, [0, 1, 2], [1, 2, 0], [1.0, 1.0, 1.0]),
         "X and y must contain the same number of rows"),
        ([[1.0]] * 3, [], SW(3, 3, [0], [1], [1.0]), "y must contain at least one row"),
        ([[1.0]] * 3, [1.0, 2.0, 3.0], SW(4, 4, [0], [1], [1.0]), "spatial weights row count must match X and y"),
        ([[1.0], [1.0, 2.0], [1.0]], [1.0, 2.0, 3.0], SW(3, 3, [0], [1], [1.0]), "X must be rectangular"),
        ([[]] * 3, [1.0, 2.0, 3.0], SW(3, 3, [0], [1], [1.0]), "X must contain at least one feature"),
        ([[1.0], [math.nan], [1.0]], [1.0, 2.0, 3.0], SW(3, 3, [0], [1], [1.0]), "X must contain only finite values"),
        ([[1.0], [2.0], [1.0]], [1.0, math.inf, 3.0], SW(3, 3, [0], [1], [1.0]), "y must contain only finite values"),
    ],
)
def test_fit_validation(x, y, weights, message):
    with pytest.raises(ValueError) as info:
        LAG().fit(x, y, weights)
    assert str(info.value) == message


def test_predict_validation():
    model, x, y = fitted(ERR)
    with pytest.raises(ValueError, match="^X has 3 features, but model was fitted with 2$"):
        model.predict(np.ones((N, 3)), lattice_weights())
    with pytest.raises(ValueError, match="^X row count must match spatial weights$"):
        model.predict(x[:5], lattice_weights())


def test_failed_fit_keeps_the_previous_model():
    model, x, y = fitted(LAG)
    before = (model.coefficients(), model.intercept(), model.diagnostics_json())
    with pytest.raises(ValueError):
        model.fit(x.tolist(), y.tolist() + [1.0], lattice_weights())
    assert (model.coefficients(), model.intercept(), model.diagnostics_json()) == before


def test_backend_names():
    assert LAG().backend() == "cpu"
    assert LAG(None).backend() == "cpu"
    assert LAG(backend="Metal").backend() == "Metal"  # kept as given until a fit resolves it
    model, _, _ = fitted(LAG, backend="CPU")
    assert model.backend() == "cpu"
    with pytest.raises(TypeError, match="'backend'"):
        LAG(backend=1)


@pytest.mark.parametrize("name", ["gpu", "cuda"])
def test_backend_refused_at_fit(name):
    model = ERR(backend=name)
    x, y = simulated("SpatialError")
    with pytest.raises(ValueError) as info:
        model.fit(x, y, lattice_weights())
    assert str(info.value).startswith("accelerator backend error: ")
    assert model.backend() == name


# ---- save and load -----------------------------------------------------------------------------------

@pytest.mark.parametrize("cls", REGRESSORS)
def test_save_load_round_trip(cls, tmp_path):
    model, x, _ = fitted(cls)
    path = tmp_path / "model.json"
    assert model.save(str(path)) is None
    text = path.read_text()
    assert not text.endswith("\n") and text.startswith('{\n  "kind": ')
    assert list(json.loads(text)) == MODEL_KEYS
    loaded = cls.load(path)
    assert type(loaded) is cls
    assert loaded.coefficients() == model.coefficients()
    assert loaded.durbin_coefficients() == model.durbin_coefficients()
    assert loaded.intercept() == model.intercept()
    assert loaded.diagnostics_json() == model.diagnostics_json()
    assert loaded.backend() == "cpu"
    assert loaded.predict(x, lattice_weights()) == model.predict(x, lattice_weights())
    # Saving over an existing file replaces it and leaves nothing else beside it.
    other = cls()
    x2, y2 = simulated(KIND[cls], seed=8)
    other.fit(x2, y2, lattice_weights())
    assert other.coefficients() != model.coefficients()
    other.save(path)
    assert cls.load(path).coefficients() == other.coefficients()
    assert os.listdir(tmp_path) == ["model.json"]


@pytest.mark.parametrize("saver, loader", [(ERR, LAG), (LAG, ERR), (LAG, DURBIN), (LAG, TSLS), (TSLS, LAG)])
def test_load_refuses_another_kind(saver, loader, tmp_path):
    model, _, _ = fitted(saver)
    path = tmp_path / "model.json"
    model.save(path)
    with pytest.raises(ValueError) as info:
        loader.load(path)
    assert str(info.value) == (f"artifact contains {KIND[saver]}, but {loader.__name__} requires {KIND[loader]}")


def saved_document(tmp_path, cls=LAG):
    model, _, _ = fitted(cls)
    path = tmp_path / "model.json"
    model.save(path)
    return path, json.loads(path.read_text())


def test_stored_backend_resolved_again(tmp_path):
    path, doc = saved_document(tmp_path)
    del doc["backend"]
    path.write_text(json.dumps(doc))
    assert LAG.load(path).backend() == "cpu"
    doc["backend"] = {"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}
    path.write_text(json.dumps(doc))
    loaded = LAG.load(path)
    assert loaded.backend() == "cpu"  # this machine has no Metal device
    x, y = simulated("SpatialLag")
    loaded.fit(x, y, lattice_weights())  # a refit requests the resolved name
    assert loaded.backend() == "cpu"


def test_array_form_loads(tmp_path):
    path, doc = saved_document(tmp_path, ERR)
    path.write_text(json.dumps([doc[key] for key in MODEL_KEYS[:-1]]))
    assert ERR.load(path).coefficients() == doc["coefficients"]


def _set(key, value):
    def edit(doc):
        doc[key] = value
    return edit


def _diag(key, value):
    def edit(doc):
        doc["diagnostics"][key] = value
    return edit


def _drop(key):
    def edit(doc):
        del doc[key]
    return edit


def _truncate(key):
    def edit(doc):
        doc[key] = doc[key][:-1]
    return edit


@pytest.mark.parametrize(
    "edit, message",
    [
        (_drop("residuals"), "serialization error: "),
        (_set("coefficients", "x"), "serialization error: "),
        (_set("kind", "Kriging"), "serialization error: "),
        (_set("coefficients", [1.0, None]), "serialization error: "),
        (_set("coefficients", []), "serialization spatial"),
        (_truncate("residuals"), "serialized spatial regression model has inconsistent dimensions"),
        (_truncate("fitted_values"), "serialized spatial regression model has inconsistent dimensions"),
        (_set("coefficients", [1.0, 2.0, 3.0]), "serialized spatial regression model has inconsistent dimensions"),
        (_set("durbin_coefficients", [1.0]), "serialized spatial regression model has inconsistent dimensions"),
        (_set("rho", None), "serialized spatial regression model kind does not match its parameters"),
        (_set("lambda", 0.1), "serialized spatial regression model kind does not match its parameters"),
        (_diag("rho", 0.0), "serialized spatial regression model has inconsistent diagnostics"),
        (_diag("direct_effects", None), "serialized spatial regression model has inconsistent diagnostics"),
        (_diag("sigma2", -1.0), "serialized spatial regression model has inconsistent diagnostics"),
        (_diag("direct_effects", [1.0]), "serialized spatial regression model has inconsistent diagnostics"),
        (_set("kind", "Ols"), "serialized spatial regression model kind does not match its parameters"),
    ],
)
def test_corrupted_files_refused(edit, message, tmp_path):
    path, doc = saved_document(tmp_path)
    edit(doc)
    path.write_text(json.dumps(doc))
    with pytest.raises(ValueError) as info:
        LAG.load(path)
    if message == "serialization spatial":
        assert str(info.value) == "serialized spatial regression model contains invalid numeric state"
    else:
        assert str(info.value).startswith(message)


def test_ols_file_loads_in_no_class(tmp_path):
    path, doc = saved_document(tmp_path)
    doc.update(kind="Ols", rho=None)
    doc["diagnostics"].update(rho=None, direct_effects=None, indirect_effects=None, total_effects=None)
    path.write_text(json.dumps(doc))
    for cls in REGRESSORS:
        with pytest.raises(ValueError) as info:
            cls.load(path)
        assert str(info.value) == f"artifact contains Ols, but {cls.__name__} requires {KIND[cls]}"


@pytest.mark.parametrize("text", ["", "not json", "{", "[1, 2]", '{"kind": "SpatialLag"}', "\x00\xff"])
def test_unreadable_text_refused(text, tmp_path):
    path = tmp_path / "model.json"
    path.write_text(text, encoding="latin-1")
    with pytest.raises(ValueError) as info:
        LAG.load(path)
    assert str(info.value).startswith("serialization error: ")


def test_file_errors(tmp_path):
    model, _, _ = fitted(LAG)
    with pytest.raises(OSError) as info:
        model.save(tmp_path / "missing" / "model.json")
    assert str(info.value).startswith("io error: ")
    assert not (tmp_path / "missing").exists()
    with pytest.raises(OSError) as info:
        LAG.load(tmp_path / "absent.json")
    assert str(info.value).startswith("io error: ")
    with pytest.raises(TypeError, match="'path'"):
        model.save(3)


@pytest.mark.parametrize("device", ["/dev/zero", "/dev/urandom"])
def test_loads_refuse_devices_before_reading_them(device, tmp_path):
    # Read to its end, /dev/zero would fill memory before its first byte failed the parse.
    link = tmp_path / "model.json"
    link.symlink_to(device)
    for path in (device, link):
        with pytest.raises(OSError, match=f"^io error: cannot read from {path}: it is neither a regular file nor a FIFO$"):
            LAG.load(path)
        with pytest.raises(OSError, match=f"^model IO error: cannot read from {path}: it is neither a regular file "
                                          "nor a FIFO$"):
            vantrel.VantrelRegressor.load(path)


def test_loads_read_a_fifo(tmp_path):
    model, _, _ = fitted(LAG)
    model.save(tmp_path / "model.json")
    text = (tmp_path / "model.json").read_bytes()
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    writer = threading.Thread(target=pipe.write_bytes, args=(text,))
    writer.start()
    try:
        assert LAG.load(pipe).coefficients() == model.coefficients()
    finally:
        writer.join()


def test_failed_save_keeps_the_old_file(tmp_path):
    model, _, _ = fitted(LAG)
    path = tmp_path / "model.json"
    model.save(path)
    before = path.read_bytes()
    # A directory where the file should be: the save fails and the old file beside it is untouched.
    with pytest.raises(OSError):
        model.save(tmp_path)
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["model.json"]
