"""The row graph of the regressor, classifier and ranker: fitted with, recorded, and read back on load."""
import json

import numpy as np
import pytest

import vantrel


def chain_graph(rows):
    indptr, indices, weights = [0], [], []
    for i in range(rows):
        neighbours = [j for j in (i - 1, i + 1) if 0 <= j < rows]
        indices += neighbours
        weights += [1.0] * len(neighbours)
        indptr.append(len(indices))
    return {"graph_indptr": indptr, "graph_indices": indices, "graph_weights": weights}


def fit(name, model, x, y):
    if name == "VantrelRegressor":
        model.fit_arrays(x, y)
    elif name == "VantrelClassifier":
        model.fit_arrays(x, (y > 0).astype(np.float64))
    else:
        model.fit_arrays(x, np.floor(np.clip(y + 1.0, 0, 2)), [6] * (len(y) // 6))


@pytest.mark.parametrize("name", ["VantrelRegressor", "VantrelClassifier", "VantrelRanker"])
def test_graph_smoothing_round_trip(name, tmp_path):
    if not hasattr(vantrel, name):
        pytest.skip(f"{name} is not in this build")
    rows = 60
    rng = np.random.default_rng(5)
    x = rng.normal(size=(rows, 2))
    y = x[:, 0] + 0.1 * rng.normal(size=rows)
    graph = chain_graph(rows)
    cls = getattr(vantrel, name)
    model = cls(n_estimators=3, min_samples_leaf=5, graph_smoothing=0.5, graph_smoothing_iterations=2, **graph)
    fit(name, model, x, y)
    recorded = json.loads(model.training_config_json)["graph_leaf_smoothing"]
    assert recorded["lambda"] == 0.5 and recorded["iterations"] == 2
    model.save(tmp_path / "m.json")
    loaded = cls.load(tmp_path / "m.json")
    for key, value in graph.items():
        assert getattr(loaded, key) == value
    assert (loaded.graph_smoothing, loaded.graph_smoothing_iterations) == (0.5, 2)

    short = cls(n_estimators=2, min_samples_leaf=5, **chain_graph(rows - 6))
    with pytest.raises(ValueError, match=f"^invalid input: graph leaf smoothing node_count {rows - 6} must match "
                                          f"training row count {rows}$"):
        fit(name, short, x, y)
