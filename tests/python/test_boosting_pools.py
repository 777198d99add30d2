"""Worker pools and interpreter-lock release of the boosting classes."""
import os
import threading
import time

import numpy as np
import pytest

import vantrel
from vantrel import VantrelRegressor


def make_data(rows, cols=6, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    y = x[:, 0] * x[:, 1] + np.cos(x[:, 2]) + 0.1 * rng.normal(size=rows)
    return x, y


def pool_sizes():
    cpus = os.cpu_count() or 1
    return sorted({1, 2, 3, cpus, None} - {0}, key=lambda v: -1 if v is None else v)


def test_results_do_not_depend_on_the_pool_size():
    x, y = make_data(5000)
    reference = None
    for size in pool_sizes():
        model = VantrelRegressor(n_estimators=15, n_threads=size)
        model.fit_arrays(x, y)
        outputs = (model.predict_arrays(x), model.predict(x[:200].tolist()),
                   model.predict_additive_arrays(x[:50]), model.training_history_json)
        if reference is None:
            reference = outputs
            continue
        np.testing.assert_array_equal(outputs[0], reference[0])
        assert outputs[1:] == reference[1:], size


@pytest.mark.parametrize("name", ["VantrelClassifier", "VantrelRanker", "QuantileRegressorSet"])
def test_other_estimators_do_not_depend_on_the_pool_size(name):
    if not hasattr(vantrel, name):
        pytest.skip(f"{name} is not in this build")
    x, y = make_data(3000)
    reference = None
    for size in pool_sizes():
        if name == "QuantileRegressorSet":
            model = vantrel.QuantileRegressorSet([0.2, 0.8], n_estimators=4, n_threads=size)
            model.fit(x[:300], y[:300])
            outputs = (model.dumps(), model.predict_quantiles(x).tolist())
        elif name == "VantrelClassifier":
            model = vantrel.VantrelClassifier(n_estimators=8, n_threads=size)
            model.fit_arrays(x, (y > np.median(y)).astype(np.float64))
            outputs = (model.predict_proba_arrays(x), model.training_history_json)
        else:
            model = vantrel.VantrelRanker(n_estimators=8, n_threads=size)
            labels = np.floor(np.clip(y + 1.0, 0, 3))
            model.fit_arrays(x, labels, [10] * 300)
            outputs = (model.predict_arrays(x), model.metrics_arrays(x, labels, [10] * 300),
                       model.training_history_json)
        if reference is None:
            reference = outputs
        assert outputs == reference, size


def run_fit_in_thread(model, x, y):
    errors = []

    def fit():
        try:
            model.fit_arrays(x, y)
        except BaseException as error:  # noqa: BLE001 - reported by the test
            errors.append(error)

    thread = threading.Thread(target=fit)
    thread.start()
    return thread, errors


def test_fit_releases_the_lock_and_holds_the_object():
    x, y = make_data(100_000, cols=8)
    model = VantrelRegressor(n_estimators=150, max_depth=6, n_threads=1)
    thread, errors = run_fit_in_thread(model, x, y)
    ticks = 0
    refusals = set()
    other = VantrelRegressor(n_estimators=2)
    while thread.is_alive():
        ticks += 1  # Python work goes on while the fit runs
        try:
            model.is_fitted
        except RuntimeError as error:
            refusals.add(str(error))
        try:
            model.fit_arrays(x[:10], y[:10])
        except RuntimeError as error:
            refusals.add(str(error))
        time.sleep(0.001)
    thread.join()
    assert not errors
    assert ticks > 5
    assert refusals == {"Already mutably borrowed", "Already borrowed"}
    assert model.is_fitted and other.n_estimators == 2


def test_concurrent_predictions_share_the_object():
    x, y = make_data(20_000)
    model = VantrelRegressor(n_estimators=30, n_threads=2)
    model.fit_arrays(x, y)
    expected = model.predict_arrays(x)
    results, errors = [], []

    def predict():
        try:
            for _ in range(5):
                results.append(model.predict_arrays(x))
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=predict) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 20
    for r in results:
        np.testing.assert_array_equal(r, expected)
