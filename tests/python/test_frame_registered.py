"""The shape of every class and function registered on vantrel._native, checked as each one lands:
type flags and names, class docstrings (text signatures and the way their defaults are written),
method docstrings and module functions."""
import re
import types

import pytest

import vantrel._native as native

CLASSES = """
VantrelRegressor QuantileRegressorSet NearestNeighborGPRegressor VantrelClassifier VantrelRanker
CoordinateMatrix TimeIndex PanelIndex GeoSpatialWeights SplitManifest SpatialWeights
SpatialLagRegressor SpatialErrorRegressor SpatialDurbinRegressor SpatialTwoStageLeastSquares
ForecastFrame ForecastResult ForecastFold RollingOriginSplitter ForecastMetricSet
BacktestFoldResult BacktestResult RollingOriginBacktester NaiveForecaster SeasonalNaiveForecaster
ThetaForecaster OptimizedThetaForecaster PiecewiseLinearSeasonalForecaster ETSForecaster
ArimaForecaster AutoARIMAForecaster AutoStatsBank CrostonForecaster SbaForecaster TsbForecaster
KalmanForecaster LocalLevelKalmanForecaster AutoKalmanForecaster AutoLocalLevelKalmanForecaster
KrigingForecaster SpatialPiecewiseKrigingForecaster GraphTemporalFrame MarketPanelFrame
MarketStructureForecaster DCRNNForecaster STAEformerForecaster GraphWaveNetForecaster
PropagationDelayGraphForecaster PaperGraphTransformerForecaster NBeatsForecaster NHiTSForecaster
NeuralPanelForecaster LaneNeuralPanelForecaster AutoForecastModel VantrelLagForecaster
VantrelDirectForecaster RectifiedRecursiveForecaster WeightedEnsembleForecaster
NeuralEmbeddingFeatures GraphSageEncoder Node2VecEncoder StandaloneNeuralEmbeddingRegressor
StandaloneNode2VecRegressor StandaloneGraphSageRegressor StandaloneHeteroGraphSageRegressor
StandaloneHinSageRegressor StandaloneNode2VecLinkPredictor StandaloneGraphSageLinkPredictor
StandaloneHeteroGraphSageLinkPredictor StandaloneHinSageLinkPredictor HeteroGraphSageEncoder
HinSageEncoder
""".split()

WITHOUT_CONSTRUCTOR = {"SplitManifest", "ForecastFold", "BacktestFoldResult", "BacktestResult",
                       "GraphTemporalFrame"}

# Classes Python programs may derive from.
SUBCLASSABLE = {"GraphTemporalFrame", "DCRNNForecaster", "STAEformerForecaster", "GraphWaveNetForecaster",
                "PropagationDelayGraphForecaster", "PaperGraphTransformerForecaster", "NeuralPanelForecaster",
                "LaneNeuralPanelForecaster"}

NO_ARGUMENT_FUNCTIONS = {"model_manifest_json", "forecast_shared_candidate_names_value",
                         "graph_st_available_backends_value", "deep_available_backends_value",
                         "accelerator_capabilities_value",
                         "deep_neural_operator_synthetic_benchmark_value"}

NEURAL_PANEL_OPTIONS = (
    'n_lags=8, n_forecasts=1, quantiles=None, trend="piecewise_linear", n_changepoints=10, '
    'changepoints_range=0.8, daily_fourier_order=0, weekly_fourier_order=0, yearly_fourier_order=0, '
    'custom_seasonalities=None, seasonality_mode="additive", events=None, event_mode="additive", '
    'future_regressors=None, lagged_regressors=None, ar_layers=None, lagged_reg_layers=None, '
    'trend_mode="global", seasonality_global_local="global", event_global_local="global", '
    'regressor_global_local="global", local_l2=0.0, seed=0, loss="smooth_l1", epochs=80, '
    'learning_rate=0.01, weight_decay=0.0, newer_sample_weight=False, backend=None')

# Class signatures whose every character is fixed.
SIGNATURES = {
    "ArimaForecaster": "(p=1, d=0, q=0)",
    "TimeIndex": "(timestamps, frequency=None, timezone=None)",
    "SpatialLagRegressor": "(backend=None)",
    "SpatialErrorRegressor": "(backend=None)",
    "SpatialDurbinRegressor": "(backend=None)",
    "SpatialTwoStageLeastSquares": "(backend=None)",
    "WeightedEnsembleForecaster": '(members, backend="cpu")',
    "VantrelRegressor": (
        '(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, min_gain=1e-8, '
        'loss="l2", quantile_alpha=0.5, huber_delta=1.0, log_offset=1.0, splitters=None, '
        'leaf_predictor="constant", linear_leaf_features=None, l2_regularization=1.0, '
        'constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, '
        'fuzzy_kernel="linear", n_threads=None, monotonic_constraints=None, graph_indptr=None, '
        'graph_indices=None, graph_weights=None, graph_smoothing=0.0, '
        'graph_smoothing_iterations=4, backend="cpu")'),
    "GraphSageEncoder": (
        "(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
        "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, backend=None)"),
    "HeteroGraphSageEncoder": (
        "(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
        "seed=944113506060168831, l2_regularization=1e-5, backend=None)"),
    "Node2VecEncoder": (
        "(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
        "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
        'l2_regularization=0.0, normalize=True, backend="cpu")'),
    "HinSageEncoder": (
        "(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, "
        "learning_rate=0.05, negative_samples=4, seed=11609406442174222900, "
        "l2_regularization=1e-5, neighbor_samples=None, backend=None)"),
    "KrigingForecaster": (
        '(coordinates, range=1.0, nugget=1.0e-9, sill=1.0, variogram_model="exponential", '
        'drift="ordinary", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, '
        'max_neighbors=None, min_neighbors=1, max_distance=None, backend="cpu")'),
    "NearestNeighborGPRegressor": (
        '(kernel="exponential", range=1.0, sill=1.0, nugget=1.0e-6, n_neighbors=16, '
        'anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, brute_force_threshold=2048, '
        'duplicate_tolerance=0.0, backend="cpu")'),
    "MarketPanelFrame": (
        "(lane_ids, timestamps, target_names, primary, secondary, origin_ids, destination_ids, "
        'coordinates, calendar, hierarchy_groups=None, mix=None, expert_priors_json="[]", '
        'expert_labels_json="[]", horizon=1, frequency="daily")'),
    "MarketStructureForecaster": (
        "(top_k=8, neural_hidden_dim=16, neural_epochs=20, head_epochs=80, "
        "head_learning_rate=0.02, huber_delta=1.0, quantile_levels=None, graph_strength=0.55, "
        "local_strength=0.35, correlation_floor=0.10, shift_zscore=2.0, "
        'calibrate_intervals=True, backend="cpu")'),
    "NBeatsForecaster": "(input_size=8, hidden_size=16, epochs=80, learning_rate=0.01, backend=None)",
    "NHiTSForecaster": (
        "(input_size=12, hidden_size=16, epochs=80, learning_rate=0.01, pooling_size=2, backend=None)"),
    "NeuralPanelForecaster": f"({NEURAL_PANEL_OPTIONS})",
    "LaneNeuralPanelForecaster": f"({NEURAL_PANEL_OPTIONS}, embedding_dim=8)",
    "DCRNNForecaster": (
        "(diffusion_steps=2, hidden_size=8, epochs=160, learning_rate=0.03, teacher_forcing_start=1.0, "
        "teacher_forcing_end=0.2, ridge=0.0001, backend=None)"),
    "STAEformerForecaster": (
        "(lookback=8, attention_heads=4, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, "
        "backend=None)"),
    "GraphWaveNetForecaster": (
        "(lookback=8, dilation_depth=3, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, "
        "backend=None)"),
    "PropagationDelayGraphForecaster": (
        "(horizon=1, edge_delay_prior=None, ridge=0.000001, backend=None)"),
    "PaperGraphTransformerForecaster": (
        "(profile, lookback=12, hidden_size=16, attention_heads=4, graph_order=2, experts=4, "
        "periodicity=24, recent_window=12, epochs=80, learning_rate=0.01, "
        "weight_decay=0.00001, batch_size=32, backend=None)"),
}

# Floating-point defaults written as shown instead of in their shortest form.
VERBATIM_FLOATS = {
    "min_gain=1e-8": {"VantrelRegressor", "VantrelClassifier", "VantrelRanker",
                      "QuantileRegressorSet"},
    "l2_regularization=1e-5": {
        "GraphSageEncoder", "HeteroGraphSageEncoder", "HinSageEncoder",
        "StandaloneGraphSageRegressor", "StandaloneHeteroGraphSageRegressor",
        "StandaloneHinSageRegressor", "StandaloneGraphSageLinkPredictor",
        "StandaloneHeteroGraphSageLinkPredictor", "StandaloneHinSageLinkPredictor"},
    "nugget=1.0e-9": {"KrigingForecaster"},
    "nugget=1.0e-6": {"NearestNeighborGPRegressor", "SpatialPiecewiseKrigingForecaster"},
    "correlation_floor=0.10": {"MarketStructureForecaster"},
    "weight_decay=0.00001": {"PaperGraphTransformerForecaster"},
    "ridge=0.000001": {"PropagationDelayGraphForecaster"},
}

BASETYPE = 1 << 10
HAVE_GC = 1 << 14
IMMUTABLETYPE = 1 << 8
DISALLOW_INSTANTIATION = 1 << 7

LIVE = list(native.__all__)
LIVE_CLASSES = [name for name in LIVE if name in CLASSES]
LIVE_FUNCTIONS = [name for name in LIVE if name not in CLASSES]
CONSTRUCTIBLE = [name for name in LIVE_CLASSES if name not in WITHOUT_CONSTRUCTOR]


def _parameters(signature):
    """The parameter texts of "(a, b=1, c="x, y")", split at the commas outside strings."""
    assert signature.startswith("(") and signature.endswith(")"), signature
    parts, current, quoted = [], "", False
    for char in signature[1:-1]:
        if char == '"':
            quoted = not quoted
        if char == "," and not quoted:
            parts.append(current)
            current = ""
        else:
            current += char
    parts.append(current)
    assert parts[0] == parts[0].lstrip() and all(p.startswith(" ") for p in parts[1:]), signature
    return [p.strip() for p in parts]


def _default_problem(cls_name, parameter):
    """Why a written default breaks the docstring rules, or None."""
    if "=" not in parameter:
        return None
    name, value = parameter.split("=", 1)
    if not re.fullmatch(r"[a-z_][a-z0-9_]*", name):
        return f"{parameter}: bad parameter name"
    if value in ("None", "True", "False") or re.fullmatch(r"-?(0|[1-9][0-9]*)", value):
        return None
    if re.fullmatch(r'"[^"\\]*"', value):
        return None
    if cls_name in VERBATIM_FLOATS.get(parameter, ()):
        return None
    try:
        number = float(value)
    except ValueError:
        return f"{parameter}: not None, True, False, an integer, a string or a number"
    if value != repr(number) or "." not in value:
        return f"{parameter}: a float is written in its shortest form with a decimal point"
    return None


@pytest.mark.parametrize("name", LIVE_CLASSES)
def test_class_type_object(name):
    cls = getattr(native, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert cls.__itemsize__ == 0 and cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert not cls.__flags__ & (HAVE_GC | IMMUTABLETYPE)
    assert bool(cls.__flags__ & BASETYPE) is (name in SUBCLASSABLE)
    if name in SUBCLASSABLE:
        assert type("Subclass", (cls,), {}).__bases__ == (cls,)
    else:
        with pytest.raises(TypeError):
            type("Subclass", (cls,), {})
    constructible = name not in WITHOUT_CONSTRUCTOR
    assert bool(cls.__flags__ & DISALLOW_INSTANTIATION) is not constructible
    if constructible:
        assert cls.__doc__ == ""
        assert cls.__text_signature__ is not None
    else:
        assert cls.__doc__ is None
    # Nothing but methods, read-only getters and the constructor.
    for key, item in vars(cls).items():
        if key in ("__module__", "__doc__"):
            continue
        if key == "__new__":
            assert constructible
            continue
        if isinstance(item, types.GetSetDescriptorType):
            assert item.__doc__ is None, key
        elif isinstance(item, types.MethodDescriptorType):
            assert item.__text_signature__.startswith("($self"), key
        elif isinstance(item, types.ClassMethodDescriptorType):
            assert item.__text_signature__.startswith("($cls"), key
        elif isinstance(item, staticmethod):
            signature = item.__func__.__text_signature__
            assert signature is not None and not signature.startswith("($"), key
        else:
            pytest.fail(f"{name}.{key} is a {type(item).__name__}")


@pytest.mark.parametrize("name", CONSTRUCTIBLE)
def test_class_docstring_is_the_constructor_signature(name):
    signature = getattr(native, name).__text_signature__
    if name in SIGNATURES:
        assert signature == SIGNATURES[name]
    parameters = _parameters(signature)
    # Required parameters come first.
    first_default = next((i for i, p in enumerate(parameters) if "=" in p), len(parameters))
    assert all("=" in p for p in parameters[first_default:]), signature
    problems = [_default_problem(name, p) for p in parameters]
    assert [p for p in problems if p] == []


@pytest.mark.parametrize(
    "cls_name, parameter, problem",
    [
        ("VantrelRegressor", "min_gain=1e-8", False),
        ("VantrelRegressor", "learning_rate=0.05", False),
        ("VantrelRegressor", "huber_delta=1.0", False),
        ("VantrelRegressor", 'loss="l2"', False),
        ("HinSageEncoder", "seed=11609406442174222900", False),
        ("VantrelRegressor", "min_gain=1e-08", True),
        # The text cannot tell a float parameter from an integer one.
        ("VantrelRegressor", "huber_delta=1", False),
        ("VantrelRegressor", "huber_delta=1.", True),
        ("VantrelRegressor", "learning_rate=0.050", True),
        ("VantrelRegressor", "nugget=1.0e-6", True),
        ("KrigingForecaster", "nugget=1.0e-6", True),
        ("VantrelRegressor", "loss='l2'", True),
    ],
)
def test_default_rules_themselves(cls_name, parameter, problem):
    assert (_default_problem(cls_name, parameter) is not None) is problem


@pytest.mark.parametrize("name", LIVE_FUNCTIONS)
def test_module_function(name):
    function = getattr(native, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__self__ is native
    assert function.__module__ == native.__name__
    signature = function.__text_signature__
    assert signature is not None and not signature.startswith("($")
    if name in NO_ARGUMENT_FUNCTIONS:
        assert signature == "()"
        # The interpreter itself refuses arguments (its wording varies between versions).
        with pytest.raises(TypeError, match=rf"{name}\(\) takes no arguments \(1 given\)"):
            function(1)
