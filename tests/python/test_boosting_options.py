"""Option parsing and validation shared by the boosting classes, seen through their constructors."""
import math

import pytest

from vantrel import VantrelRegressor

SPLITTER_MSG = (
    "unknown splitter {}; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', "
    "'gaussian_2d', 'periodic_time', or 'sparse_set'"
)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"n_estimators": 0}, "n_estimators must be positive"),
        ({"learning_rate": 0.0}, "learning_rate must be positive and finite"),
        ({"learning_rate": -0.0}, "learning_rate must be positive and finite"),
        ({"learning_rate": math.inf}, "learning_rate must be positive and finite"),
        ({"learning_rate": math.nan}, "learning_rate must be positive and finite"),
        ({"min_samples_leaf": 0}, "min_samples_leaf must be positive"),
        ({"min_gain": -1e-9}, "min_gain must be finite and non-negative"),
        ({"l2_regularization": math.nan}, "l2_regularization must be finite and non-negative"),
        ({"constant_l2_regularization": -1.0}, "constant_l2_regularization must be finite and non-negative"),
        ({"fuzzy_bandwidth": math.inf}, "fuzzy_bandwidth must be finite and non-negative"),
        ({"quantile_alpha": 1.0}, "quantile_alpha must be finite and in (0, 1)"),
        ({"quantile_alpha": 0.0}, "quantile_alpha must be finite and in (0, 1)"),
        ({"huber_delta": 0.0}, "huber_delta must be positive and finite"),
        ({"log_offset": 0.0}, "log_offset must be positive and finite"),
        ({"loss": "log", "log_offset": 0.0}, "log_offset must be positive and finite"),
        ({"loss": "log", "log_offset": 1.5}, "log_l2 currently supports log_offset=1.0"),
        ({"loss": "hinge"}, "unknown loss \"hinge\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
        ({"loss": "L2"}, "unknown loss \"L2\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
        ({"loss": " l2"}, "unknown loss \" l2\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
        ({"loss": 'a"b\\c\td\n\x01é'},
         "unknown loss \"a\\\"b\\\\c\\td\\n\\u{1}é\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
        # Blanks that only look like one, format characters and unassigned code points are escaped.
        ({"loss": "l2\xa0\u3000\u200b\u0378\ue000"},
         "unknown loss \"l2\\u{a0}\\u{3000}\\u{200b}\\u{378}\\u{e000}\"; "
         "expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
        ({"leaf_predictor": "tree"}, "unknown leaf_predictor \"tree\"; expected 'constant' or 'linear'"),
        ({"fuzzy_kernel": "box"},
         "unknown fuzzy_kernel \"box\"; expected 'linear', 'gaussian', 'exponential', 'bisquare', "
         "'epanechnikov', or 'tricube'"),
        # Order: n_threads first, then the numbers, then the texts.
        ({"n_threads": 0, "n_estimators": 0}, "n_threads must be positive"),
        ({"n_estimators": 0, "loss": "nope"}, "n_estimators must be positive"),
    ],
)
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        VantrelRegressor(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "names, bad",
    [
        (["axis_histogram:1"], "axis_histogram:1"),
        (["axis_hist:0"], "axis_hist:0"),
        (["axis_hist:+"], "axis_hist:+"),
        (["axis_hist:-5"], "axis_hist:-5"),
        (["axis_hist:99999999999999999999999"], "axis_hist:99999999999999999999999"),
        (["periodic:0"], "periodic:0"),
        (["periodic:-1"], "periodic:-1"),
        (["periodic:inf"], "periodic:inf"),
        (["periodic:"], "periodic:"),
        (["Periodic_time"], "Periodic_time"),
        (["axis", "bad1", "bad2"], "bad1"),
    ],
)
def test_unknown_splitters(names, bad):
    with pytest.raises(ValueError) as info:
        VantrelRegressor(splitters=names)
    assert str(info.value) == SPLITTER_MSG.format('"' + bad + '"')


@pytest.mark.parametrize(
    "kwargs",
    [
        {"splitters": []},
        {"splitters": ["axis_histogram:2", "axis_hist:+32", "histogram", "periodic:7", "periodic:1e2",
                       "periodic_24", "diagonal2d", "radial", "sparse"]},
        {"loss": "log", "log_offset": 1.0 + 1e-13},
        {"loss": "pinball", "quantile_alpha": 0.9},
        {"loss": "huber", "huber_delta": 2.0},
        {"loss": "least_absolute_deviation"},
        {"min_gain": -0.0},
        {"max_depth": 0},
        {"fuzzy_kernel": "triangular"},
        {"backend": "NoSuchBackend"},
        {"monotonic_constraints": [2, -1], "linear_leaf_features": [99]},
    ],
)
def test_constructor_accepts(kwargs):
    model = VantrelRegressor(**kwargs)
    for key, value in kwargs.items():
        if key in ("splitters", "monotonic_constraints", "linear_leaf_features", "loss", "backend"):
            assert getattr(model, key) == value


@pytest.mark.parametrize(
    "kwargs, exc, fragment",
    [
        ({"n_threads": -1}, OverflowError, ""),
        ({"n_threads": -1, "n_estimators": 0}, OverflowError, ""),
        ({"monotonic_constraints": [300]}, OverflowError, ""),
        ({"splitters": "axis"}, TypeError, "argument 'splitters'"),
        ({"loss": None}, TypeError, "argument 'loss'"),
        ({"fuzzy": None}, TypeError, "argument 'fuzzy'"),
        ({"n_estimators": None}, TypeError, "argument 'n_estimators'"),
        ({"learning_rate": "fast"}, TypeError, "argument 'learning_rate'"),
        ({"graph_indptr": "01"}, TypeError, "argument 'graph_indptr'"),
        ({"unknown_option": 1}, TypeError, "unknown_option"),
    ],
)
def test_conversion_errors(kwargs, exc, fragment):
    with pytest.raises(exc) as info:
        VantrelRegressor(**kwargs)
    assert fragment in str(info.value)


def test_numpy_bool_is_taken_for_fuzzy():
    np = pytest.importorskip("numpy")
    assert VantrelRegressor(fuzzy=np.bool_(True)).fuzzy is True


GRAPH = {"graph_indptr": [0, 1, 2], "graph_indices": [1, 0], "graph_weights": [1.0, 1.0]}


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"graph_smoothing": -1.0}, "graph_smoothing must be finite and non-negative"),
        ({"graph_indptr": [0, 1], "graph_indices": [0]},
         "graph_indptr, graph_indices, and graph_weights must be provided together"),
        (dict(GRAPH, graph_smoothing_iterations=0),
         "graph_smoothing_iterations must be positive when a graph is provided"),
        ({"graph_indptr": [], "graph_indices": [0], "graph_weights": [1.0]},
         "graph_indptr must contain at least two offsets"),
        ({"graph_indptr": [], "graph_indices": [], "graph_weights": []},
         "graph_indptr must contain at least two offsets"),
        ({"graph_indptr": [0], "graph_indices": [], "graph_weights": []},
         "invalid input: graph must contain at least one node"),
        ({"graph_indptr": [0, 2, 1], "graph_indices": [0, 1], "graph_weights": [1.0, 1.0]},
         "invalid input: CSR indptr must start at 0 and end at edge count"),
        ({"graph_indptr": [0, 2, 1], "graph_indices": [1], "graph_weights": [1.0]},
         "invalid input: CSR indptr must be non-decreasing"),
        ({"graph_indptr": [0, 1, 2], "graph_indices": [0, 5], "graph_weights": [1.0, 1.0]},
         "invalid input: CSR edge index out of node range"),
        ({"graph_indptr": [0, 1, 2], "graph_indices": [1, 0], "graph_weights": [1.0, -1e-300]},
         "invalid input: CSR weights must be finite and non-negative"),
    ],
)
def test_graph_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        VantrelRegressor(**kwargs)
    assert str(info.value) == message


def test_graph_accepted_forms():
    assert VantrelRegressor(graph_smoothing_iterations=0).graph_indptr is None
    model = VantrelRegressor(**dict(GRAPH, graph_weights=[1.0, -0.0], graph_smoothing=0.0))
    assert model.graph_indptr == [0, 1, 2]
    assert model.graph_indices == [1, 0]
    assert model.graph_weights == [1.0, -0.0]


@pytest.mark.parametrize("cls", ["VantrelRegressor", "VantrelClassifier", "VantrelRanker", "QuantileRegressorSet"])
def test_max_depth_is_capped_so_every_fitted_model_can_be_reloaded(cls):
    import vantrel

    klass = getattr(vantrel, cls)
    extra = {"quantiles": [0.5]} if cls == "QuantileRegressorSet" else {}
    klass(max_depth=50, **extra)
    with pytest.raises(ValueError) as info:
        klass(max_depth=51, **extra)
    assert str(info.value) == "max_depth must be at most 50 so that a fitted model can be saved and loaded again"
