"""QuantileRegressorSet: options, fit, prediction of every level, and its JSON text."""
import json

import numpy as np
import pytest

import vantrel

QuantileRegressorSet = getattr(vantrel, "QuantileRegressorSet", None)
pytestmark = pytest.mark.skipif(QuantileRegressorSet is None, reason="QuantileRegressorSet is not in this build")


def make_data(rows=400, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 3))
    y = x[:, 0] + (1.0 + np.abs(x[:, 1])) * rng.normal(size=rows)
    return x, y


@pytest.fixture(scope="module")
def fitted():
    x, y = make_data()
    model = QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=20, learning_rate=0.1, n_threads=2)
    model.fit(x, y)
    return model, x, y


def test_construction():
    model = QuantileRegressorSet([0.5])
    assert (model.backend, model.selected_backend, model.is_fitted) == ("cpu", "cpu", False)
    assert QuantileRegressorSet.__text_signature__.startswith("(quantiles, n_estimators=100,")
    with pytest.raises(RuntimeError, match="^QuantileRegressorSet is not fitted$"):
        model.dumps()
    with pytest.raises(RuntimeError, match="^QuantileRegressorSet is not fitted$"):
        model.predict_quantiles(np.zeros((2, 3)))
    assert QuantileRegressorSet([0.5], backend="nope").backend == "nope"
    with pytest.raises(TypeError):
        QuantileRegressorSet("0.5")
    with pytest.raises(TypeError):
        QuantileRegressorSet()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"n_threads": 0, "n_estimators": 0}, "n_threads must be positive"),
        ({"n_estimators": 0}, "n_estimators must be positive"),
        ({"splitters": ["nope"]}, None),
        ({"leaf_predictor": "nope"}, "unknown leaf_predictor \"nope\"; expected 'constant' or 'linear'"),
        ({"fuzzy_kernel": "nope"}, None),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        QuantileRegressorSet([0.5], **kwargs)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "levels, message",
    [
        ([0.9, 0.1], "quantiles must be strictly increasing"),
        ([], "quantiles must contain at least one level"),
        ([0.5, 1.0], "quantile must be finite and in (0, 1)"),
    ],
)
def test_level_refusals_at_fit(levels, message):
    x, y = make_data(rows=50)
    model = QuantileRegressorSet(levels, n_estimators=2)
    with pytest.raises(ValueError) as info:
        model.fit(x, y)
    assert str(info.value) == "invalid input: " + message
    assert not model.is_fitted


def test_fit_predict_and_round_trip(fitted):
    model, x, y = fitted
    bands = model.predict_quantiles(x[:5])
    assert isinstance(bands, np.ndarray) and bands.shape == (5, 3) and bands.dtype == np.float64
    full = model.predict_quantiles(x)
    below = [(y <= full[:, k]).mean() for k in range(3)]
    assert below[0] < below[1] < below[2]
    text = model.dumps()
    document = json.loads(text)
    assert document["quantiles"] == [0.1, 0.5, 0.9] and len(document["models"]) == 3
    assert [m["target_name"] for m in document["models"]][0].startswith("quantile_")
    loaded = QuantileRegressorSet.loads(text)
    assert loaded.is_fitted and loaded.backend == model.selected_backend
    np.testing.assert_array_equal(loaded.predict_quantiles(x), full)
    assert loaded.dumps() == text
    np.testing.assert_array_equal(QuantileRegressorSet.loads(text + "\n ").predict_quantiles(x[:2]), full[:2])


def test_fit_and_prediction_errors(fitted):
    model, x, y = fitted
    before = model.predict_quantiles(x[:3])
    with pytest.raises(ValueError, match="^invalid input: X row count must match y length$"):
        model.fit(x, y[:-1])
    np.testing.assert_array_equal(model.predict_quantiles(x[:3]), before)
    with pytest.raises(TypeError, match="The given array is not contiguous"):
        model.fit(x, np.repeat(y, 2)[::2])
    with pytest.raises(ValueError, match="^invalid input: X has 2 features, but model expects 3$"):
        model.predict_quantiles(np.ascontiguousarray(x[:, :2]))
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        QuantileRegressorSet([0.5], n_estimators=2, backend="nope").fit(x, y)
    with pytest.raises(TypeError):
        model.fit(x.tolist(), y)


@pytest.mark.parametrize("payload", ["", "{", '{"quantiles": [0.5]}', "[] []"])
def test_loads_refusals(payload):
    with pytest.raises(ValueError):
        QuantileRegressorSet.loads(payload)


def test_loads_refuses_inconsistent_sets(fitted):
    model, _, _ = fitted
    document = json.loads(model.dumps())
    document["models"] = document["models"][:2]
    with pytest.raises(ValueError):
        QuantileRegressorSet.loads(json.dumps(document))
    with pytest.raises(TypeError):
        QuantileRegressorSet.loads(b"{}")
