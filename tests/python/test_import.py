import importlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import vantrel
import vantrel._native as native

# The module's registration order; __all__ holds the live names of this list, in this order.
REGISTRATION_ORDER = """
model_manifest_json VantrelRegressor QuantileRegressorSet NearestNeighborGPRegressor
VantrelClassifier VantrelRanker CoordinateMatrix TimeIndex PanelIndex GeoSpatialWeights
SplitManifest SpatialWeights SpatialLagRegressor SpatialErrorRegressor SpatialDurbinRegressor
SpatialTwoStageLeastSquares categorical_fit_transform categorical_transform
validate_feature_schema_json geo_spatial_block_cv geo_buffered_spatial_cv geo_group_spatial_cv
geo_rolling_origin_panel_split geo_spatial_temporal_blocked_split ForecastFrame ForecastResult
ForecastFold RollingOriginSplitter ForecastMetricSet BacktestFoldResult BacktestResult
RollingOriginBacktester NaiveForecaster SeasonalNaiveForecaster ThetaForecaster
OptimizedThetaForecaster PiecewiseLinearSeasonalForecaster ETSForecaster ArimaForecaster
AutoARIMAForecaster AutoStatsBank CrostonForecaster SbaForecaster TsbForecaster
KalmanForecaster LocalLevelKalmanForecaster AutoKalmanForecaster
AutoLocalLevelKalmanForecaster KrigingForecaster SpatialPiecewiseKrigingForecaster
GraphTemporalFrame MarketPanelFrame MarketStructureForecaster DCRNNForecaster
STAEformerForecaster GraphWaveNetForecaster PropagationDelayGraphForecaster
PaperGraphTransformerForecaster NBeatsForecaster NHiTSForecaster NeuralPanelForecaster
LaneNeuralPanelForecaster AutoForecastModel VantrelLagForecaster VantrelDirectForecaster
RectifiedRecursiveForecaster WeightedEnsembleForecaster NeuralEmbeddingFeatures
GraphSageEncoder Node2VecEncoder StandaloneNeuralEmbeddingRegressor StandaloneNode2VecRegressor
StandaloneGraphSageRegressor StandaloneHeteroGraphSageRegressor StandaloneHinSageRegressor
StandaloneNode2VecLinkPredictor StandaloneGraphSageLinkPredictor
StandaloneHeteroGraphSageLinkPredictor StandaloneHinSageLinkPredictor HeteroGraphSageEncoder
HinSageEncoder utility_kalman_filter utility_local_level_kalman_filter
utility_intermittent_demand_forecast utility_ordinary_kriging_predict
utility_ordinary_kriging_predict_detailed utility_ordinary_kriging_leave_one_out
utility_empirical_variogram utility_fit_ordinary_kriging_variogram
utility_ordinary_kriging_leave_one_out_diagnostics utility_series_forecast
graph_compute_directional_features graph_validate_directed_metapath
graph_materialize_source_target_pair_nodes rmsse_scale_value wrmsse_value
aggregate_equal_level_wrmsse_value ordered_nonnegative_weights_value
competition_forecast_metrics_value forecast_candidate_choice_value
forecast_validation_unavailable_candidate_choice_value
forecast_candidate_validation_cutoff_indices_value forecast_magnitude_guard_allows_value
forecast_requires_lag_spine_value forecast_seasonal_naive_candidate_value
forecast_trend_candidate_value forecast_calendar_profile_candidate_value
forecast_validation_ensemble_weights_value forecast_shared_candidate_names_value
forecast_selectable_candidate_names_value forecast_include_autostats_candidate_value
forecast_candidate_complexity_rank_value forecast_native_auto_raw_candidate_is_confident_value
forecast_lag_origin_consistency_guard_value forecast_relative_loss_displacement_allowed_value
forecast_stable_magnitude_candidate_choice_value forecast_proportional_total_reconciliation_value
forecast_hierarchy_reconcile_value forecast_weighted_blend_candidate_value
prob_pinball_loss_value prob_interval_coverage_value prob_mean_interval_width_value
prob_brier_score_value prob_crps_approximation_value prob_weighted_interval_score_value
prob_pit_bins_value prob_conditional_flow_fit_value prob_conditional_flow_predict_value
prob_diffusion_scenario_generate_value prob_split_conformal_residual_quantile_value
prob_weighted_conformal_residual_quantile_value prob_group_conformal_residual_quantiles_value
prob_rolling_origin_conformal_residual_quantiles_value
prob_nearest_conformal_residual_quantiles_value prob_benchmark_calibration_report_fields_value
portfolio_summary_value extreme_portfolio_decisions_value rank_hit_rates_value
rank_buckets_value rank_scored_assets_value rank_portfolio_summary_value
rank_portfolio_decision_loss_value rank_probability_calibration_value
calibrated_rank_bucket_probabilities_value sequence_validate_value sequence_state_space_value
sequence_reference_path_viterbi_value sequence_reference_path_posterior_mean_value
sequence_blend_value sequence_validate_oof_meta_training_value
sequence_generate_group_oof_candidate_rows_value sequence_group_error_summary_value
h3_normalize_id_text s2_normalize_id_text h3_normalize_resolution_value
s2_normalize_level_value geo_normalize_coordinate_value geo_clockwise_bearing_unit_vector_value
geo_initial_bearing_unit_vector_latlng_value geo_route_feature_vector_value
geo_radial_anchor_distances_value geo_route_feature_rows_value
geo_clockwise_bearing_unit_vector_rows_value geo_initial_bearing_unit_vector_rows_latlng_value
geo_rbf_anchor_features_value geo_radial_anchor_distance_rows_value
geo_rbf_anchor_feature_rows_value geo_local_frame_features_value
geo_local_frame_feature_rows_value h3_validate_parent_resolutions_value
s2_validate_parent_levels_value h3_scaffold_parent_id_value h3_expand_sparse_set_value
geo_assemble_sparse_row_value geo_assemble_sparse_column_value
geo_assemble_route_sparse_rows_value geo_validate_equal_row_count_value
geo_causal_synthetic_did_summary geo_causal_design_summary geo_causal_spatial_placebos
geo_causal_spillover_diagnostics geo_causal_representation_report_value weighted_overlay
forecast_parse_frequency forecast_evaluate_metrics graph_st_available_backends_value
geostats_empirical_semivariogram_value geostats_directional_lane_distance_matrix_value
geostats_deterministic_neighbors_value geostats_fit_variogram_wls_value
deep_response_curve_fit_value deep_response_curve_predict_value deep_event_outcome_fit_value
deep_event_outcome_predict_value deep_directional_pair_predict_value
deep_directional_pair_fit_value deep_directional_pair_predict_artifact_value
deep_service_residual_fit_value deep_service_residual_predict_value
deep_available_backends_value accelerator_capabilities_value accelerator_dispatch_report_value
accelerator_dense_layer_value accelerator_affine_scores_value accelerator_csr_diffusion_value
accelerator_graph_smooth_value accelerator_csr_diffusion_backward_value
accelerator_csr_row_softmax_value accelerator_csr_row_softmax_backward_value
accelerator_layer_norm_value accelerator_pair_sigmoid_scores_value accelerator_adamw_step_value
accelerator_scalar_graph_value accelerator_scalar_graph_train_step_value
accelerator_train_tanh_mlp_value accelerator_pairwise_squared_distances_value
accelerator_workload_decision_value deep_backend_dispatch_report_value
deep_constrained_decision_select_value deep_choice_set_transformer_report_value
deep_temporal_entity_fit_value deep_temporal_entity_predict_value
deep_graph_neural_operator_predict_value deep_neural_operator_synthetic_benchmark_value
""".split()

MANIFEST_ROWS = [
    ("models.vantrel_regressor", "stable", "native_engine", "regression", [], "real_data"),
    ("models.vantrel_classifier", "stable", "native_engine", "classification", [], "real_data"),
    ("models.vantrel_ranker", "stable", "native_engine", "ranking", [], "real_data"),
    ("forecasting.auto_forecaster", "stable", "native_engine", "forecasting", [], "real_data"),
    ("forecasting.vantrel_lag", "stable", "native_engine", "forecasting", [], "real_data"),
    ("graph.dcrnn", "experimental", "python_orchestration", "forecasting", ["torch"],
     "experimental_only"),
    ("geo.nngp", "supported", "python_orchestration", "regression", [], "synthetic"),
    ("geo.residual_nngp", "supported", "python_orchestration", "regression", [], "synthetic"),
    ("geo.spatial_lag", "supported", "python_orchestration", "regression",
     ["libpysal", "spreg"], "synthetic"),
    ("geo.spatial_error", "supported", "python_orchestration", "regression",
     ["libpysal", "spreg"], "synthetic"),
    ("geo.spatial_durbin", "supported", "python_orchestration", "regression",
     ["libpysal", "spreg"], "synthetic"),
    ("causal.synthetic_did", "supported", "python_orchestration", "causal_panel", [],
     "synthetic"),
    ("causal.geo_lift_design", "supported", "python_orchestration", "causal_panel", [],
     "synthetic"),
    ("causal.spatial_placebo", "supported", "python_orchestration", "causal_panel", [],
     "synthetic"),
    ("prob.conformal_interval", "supported", "python_orchestration", "regression", [],
     "synthetic"),
    ("prob.spatial_conformal", "supported", "python_orchestration", "regression", [],
     "synthetic"),
]


def test_registration_order_lists_every_name_once():
    assert len(REGISTRATION_ORDER) == 224
    assert len(set(REGISTRATION_ORDER)) == 224


def test_module_basics():
    assert native.__doc__ == ""
    assert native.__name__ == "vantrel._native"
    assert vantrel.__all__ == native.__all__


def test_all_holds_live_names_in_registration_order():
    names = native.__all__
    assert names[0] == "model_manifest_json"
    assert len(names) == len(set(names))
    positions = [REGISTRATION_ORDER.index(name) for name in names]
    assert positions == sorted(positions)
    for name in names:
        assert getattr(native, name) is not None
    if len(names) == len(REGISTRATION_ORDER):
        assert names == REGISTRATION_ORDER


def test_reimport_returns_identical_module():
    before = list(native.__all__)
    del sys.modules["vantrel._native"]
    try:
        again = importlib.import_module("vantrel._native")
    finally:
        sys.modules["vantrel._native"] = native
    assert again is native
    assert native.__all__ == before


def test_module_function_object():
    function = native.model_manifest_json
    assert function.__module__ == native.__name__
    assert function.__self__ is native
    assert function.__name__ == "model_manifest_json"
    assert function.__text_signature__ == "()"
    for call in (lambda: function(1), lambda: function(x=1)):
        with pytest.raises(TypeError, match=r"takes no arguments|takes no keyword arguments"):
            call()


def test_model_manifest_text_is_exact():
    lines = []
    for key, tier, backend, task, dependencies, evidence in MANIFEST_ROWS:
        deps = ",".join(f'"{d}"' for d in dependencies)
        lines.append(
            f'  {{"key":"{key}","tier":"{tier}","backend":"{backend}","task":"{task}",'
            f'"artifact_version":2,"dependencies":[{deps}],"evidence_level":"{evidence}"}}'
        )
    expected = "[\n" + ",\n".join(lines) + "\n]"
    text = native.model_manifest_json()
    assert text == expected
    assert text == native.model_manifest_json()
    assert text.isascii()
    entries = json.loads(text)
    assert len(entries) == 16
    assert all(list(entry) == ["key", "tier", "backend", "task", "artifact_version",
                               "dependencies", "evidence_level"] for entry in entries)


SUBINTERPRETER_CODE = """
import sys
try:
    import vantrel._native
except ImportError as error:
    sys.stdout.write("ImportError: " + str(error) + "\\n")
else:
    sys.stdout.write("imported\\n")
sys.stdout.flush()
"""

SUBINTERPRETER_SCRIPT = textwrap.dedent(
    """
    import sys
    import vantrel._native as native
    code = sys.argv[1]
    try:
        import _testcapi
    except ImportError:
        _testcapi = None
    if _testcapi is not None:
        # A legacy sub-interpreter lets the module's own entry decide.
        _testcapi.run_in_subinterp(code)
    else:
        import _xxsubinterpreters as interpreters
        interpreters.run_string(interpreters.create(), code)
    assert native.model_manifest_json().startswith("[")
    print("main still works")
    """
)


def test_sub_interpreter_is_refused():
    result = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT, SUBINTERPRETER_CODE], capture_output=True,
                            text=True, env=dict(os.environ), timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == "main still works"
    refusal = lines[0]
    assert refusal.startswith("ImportError: ")
    assert "sub-interpreters" in refusal or "subinterpreters" in refusal


MANIFEST_WITHOUT_MEMORY = textwrap.dedent(
    """
    import _testcapi
    import vantrel._native as native
    outcomes = set()
    # Fail one allocation at a time, at increasing distances from the call, until the call
    # succeeds: the failure that hits the result string must surface as the panic exception.
    for start in range(8):
        _testcapi.set_nomemory(start, start + 1)
        try:
            native.model_manifest_json()
            outcome = "ok"
        except BaseException as error:  # noqa: BLE001
            outcome = type(error).__name__ + ": " + str(error)
        finally:
            _testcapi.remove_mem_hooks()
        outcomes.add(outcome)
        if outcome == "ok":
            break
    print(sorted(outcomes))
    """
)


def test_manifest_string_failure_prints_the_error_and_panics():
    pytest.importorskip("_testcapi")
    result = subprocess.run([sys.executable, "-c", MANIFEST_WITHOUT_MEMORY], capture_output=True,
                            text=True, env=dict(os.environ), timeout=60)
    assert result.returncode == 0, result.stderr
    outcomes = eval(result.stdout)  # noqa: S307 - a list of strings printed by the script above
    assert "ok" in outcomes
    panics = [o for o in outcomes if o.startswith("PanicException: ")]
    assert panics, outcomes
    # The interpreter's own error is shown on standard error before the panic.
    assert "MemoryError" in result.stderr


def test_import_creates_only_the_module():
    # NumPy, worker threads and the like are created by the first call that needs them.
    script = (
        "import os, sys, threading\n"
        "def threads():\n"
        "    if os.path.isdir('/proc/self/task'):\n"
        "        return len(os.listdir('/proc/self/task'))\n"
        "    return threading.active_count()\n"
        "before = threads()\n"
        "import vantrel._native\n"
        "print('numpy' in sys.modules, threads() - before)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env=dict(os.environ), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "0"]
