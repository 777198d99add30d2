"""Ctrl-C stops a long fit at a round boundary and leaves the estimator as it was; absurd iteration
counts are refused before any work."""
import signal
import threading

import numpy as np
import pytest

import vantrel

ROUNDS = 300000  # minutes of work on the large data; a fraction of a second on the tiny data


def _data(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = np.ascontiguousarray(rng.normal(size=(rows, 4)))
    y = x[:, 0] * 2.0 + np.sin(x[:, 1]) + rng.normal(scale=0.1, size=rows)
    return x, y


def _fit(model, x, y):
    if isinstance(model, vantrel.VantrelClassifier):
        model.fit_arrays(x, (y > 0).astype(float))
    elif isinstance(model, vantrel.VantrelRanker):
        model.fit_arrays(x, np.floor(np.abs(y)).clip(0, 3), [len(y) // 2, len(y) - len(y) // 2])
    else:
        model.fit_arrays(x, y)


def _interrupted_fit(model, x, y):
    timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            _fit(model, x, y)
    finally:
        timer.cancel()


@pytest.mark.parametrize("cls", [vantrel.VantrelRegressor, vantrel.VantrelClassifier, vantrel.VantrelRanker])
def test_keyboard_interrupt_stops_a_fit_and_leaves_the_estimator_as_it_was(cls):
    big_x, big_y = _data(5000)
    fresh = cls(n_estimators=ROUNDS, min_samples_leaf=5)
    _interrupted_fit(fresh, big_x, big_y)
    with pytest.raises(RuntimeError, match="is not fitted"):
        fresh.predict_arrays(big_x[:1])

    tiny_x, tiny_y = _data(8, seed=1)
    fitted = cls(n_estimators=ROUNDS, min_samples_leaf=5)
    _fit(fitted, tiny_x, tiny_y)
    before = fitted.predict_arrays(big_x[:100])
    metadata = fitted.metadata_json
    _interrupted_fit(fitted, big_x, big_y)
    np.testing.assert_array_equal(fitted.predict_arrays(big_x[:100]), before)
    assert fitted.metadata_json == metadata


def test_iteration_count_bounds():
    graph = dict(graph_indptr=[0, 1, 2], graph_indices=[1, 0], graph_weights=[1.0, 1.0], graph_smoothing=0.5)
    with pytest.raises(ValueError, match="^graph_smoothing_iterations must be at most 10000$"):
        vantrel.VantrelRegressor(graph_smoothing_iterations=2**40, **graph)
    assert vantrel.VantrelRegressor(graph_smoothing_iterations=10000, **graph).graph_smoothing_iterations == 10000
