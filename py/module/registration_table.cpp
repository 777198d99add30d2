// The module's registration order. Every name the module registers has its fixed position here,
// and nowhere else. A row refers to its descriptor once the family that implements the name
// exists; rows without a descriptor are skipped, so __all__ lists the live names in this order.
//
// Adding a name: define its FunctionDef or ClassDef in the family's binding file, declare it in
// the family's header, include that header below and give the row its address, e.g.
//   C("VantrelRegressor", &boosting::vantrel_regressor),
#include "module/registration_table.h"

#include "boosting/boosting.h"
#include "forecasting/ensemble.h"
#include "forecasting/forecasting.h"
#include "forecasting/kriging.h"
#include "forecasting/local_classes.h"
#include "forecasting/piecewise.h"
#include "forecasting/utilities.h"
#include "geo/geo.h"
#include "geo_st/geo_st.h"
#include "module/manifest.h"
#include "neural/neural.h"
#include "prob/prob.h"
#include "sequence/sequence.h"
#include "spatial/spatial.h"

namespace vantrel::py::module {
namespace {

constexpr RegistrationStep F(const char* name, const FunctionDef* function = nullptr) {
  return RegistrationStep{name, StepKind::Function, function, nullptr};
}

constexpr RegistrationStep C(const char* name, const ClassDef* cls = nullptr) {
  return RegistrationStep{name, StepKind::Class, nullptr, cls};
}

}  // namespace

const std::array<RegistrationStep, kRegistrationSteps> registration_table = {{
    // step 1: model manifest
    F("model_manifest_json", &model_manifest_json),
    // steps 2-3: boosting
    C("VantrelRegressor", &boosting::vantrel_regressor),
    C("QuantileRegressorSet", &boosting::quantile_regressor_set),
    // step 4: geo and spatial
    C("NearestNeighborGPRegressor", &geo::nearest_neighbor_gp_regressor),
    // steps 5-6: boosting
    C("VantrelClassifier", &boosting::vantrel_classifier),
    C("VantrelRanker", &boosting::vantrel_ranker),
    // step 7: geo and spatial
    C("CoordinateMatrix", &geo::coordinate_matrix),
    // steps 8-9: forecast data, evaluation and automatic models
    C("TimeIndex", &forecasting::time_index),
    C("PanelIndex", &forecasting::panel_index),
    // steps 10-11: geo and spatial
    C("GeoSpatialWeights", &geo::geo_spatial_weights),
    C("SplitManifest", &geo::split_manifest),
    // steps 12-16: probabilistic scoring, ranking and spatial regression
    C("SpatialWeights", &spatial::spatial_weights),
    C("SpatialLagRegressor", &spatial::spatial_lag_regressor),
    C("SpatialErrorRegressor", &spatial::spatial_error_regressor),
    C("SpatialDurbinRegressor", &spatial::spatial_durbin_regressor),
    C("SpatialTwoStageLeastSquares", &spatial::spatial_two_stage_least_squares),
    // steps 17-19: boosting
    F("categorical_fit_transform", &boosting::categorical_fit_transform_function),
    F("categorical_transform", &boosting::categorical_transform_function),
    F("validate_feature_schema_json", &boosting::validate_feature_schema_json_function),
    // steps 20-24: geo and spatial
    F("geo_spatial_block_cv", &geo::geo_spatial_block_cv),
    F("geo_buffered_spatial_cv", &geo::geo_buffered_spatial_cv),
    F("geo_group_spatial_cv", &geo::geo_group_spatial_cv),
    F("geo_rolling_origin_panel_split", &geo::geo_rolling_origin_panel_split),
    F("geo_spatial_temporal_blocked_split", &geo::geo_spatial_temporal_blocked_split),
    // steps 25-32: forecast data, evaluation and automatic models
    C("ForecastFrame", &forecasting::forecast_frame),
    C("ForecastResult", &forecasting::forecast_result),
    C("ForecastFold", &forecasting::forecast_fold),
    C("RollingOriginSplitter", &forecasting::rolling_origin_splitter),
    C("ForecastMetricSet", &forecasting::forecast_metric_set),
    C("BacktestFoldResult", &forecasting::backtest_fold_result),
    C("BacktestResult", &forecasting::backtest_result),
    C("RollingOriginBacktester", &forecasting::rolling_origin_backtester),
    // steps 33-50: local forecasters and forecasting utilities
    C("NaiveForecaster", &forecasting::naive_forecaster),
    C("SeasonalNaiveForecaster", &forecasting::seasonal_naive_forecaster),
    C("ThetaForecaster", &forecasting::theta_forecaster),
    C("OptimizedThetaForecaster", &forecasting::optimized_theta_forecaster),
    C("PiecewiseLinearSeasonalForecaster", &forecasting::piecewise_linear_seasonal_forecaster),
    C("ETSForecaster", &forecasting::ets_forecaster),
    C("ArimaForecaster", &forecasting::arima_forecaster),
    C("AutoARIMAForecaster", &forecasting::auto_arima_forecaster),
    C("AutoStatsBank", &forecasting::autostats_bank),
    C("CrostonForecaster", &forecasting::croston_forecaster),
    C("SbaForecaster", &forecasting::sba_forecaster),
    C("TsbForecaster", &forecasting::tsb_forecaster),
    C("KalmanForecaster", &forecasting::kalman_forecaster),
    C("LocalLevelKalmanForecaster", &forecasting::local_level_kalman_forecaster),
    C("AutoKalmanForecaster", &forecasting::auto_kalman_forecaster),
    C("AutoLocalLevelKalmanForecaster", &forecasting::auto_local_level_kalman_forecaster),
    C("KrigingForecaster", &forecasting::kriging_forecaster),
    C("SpatialPiecewiseKrigingForecaster", &forecasting::spatial_piecewise_kriging_forecaster),
    // step 51: spatio-temporal graph models
    C("GraphTemporalFrame", &geo_st::graph_temporal_frame),
    // steps 52-53: neural and market forecasters
    C("MarketPanelFrame", &geo_st::market_panel_frame),
    C("MarketStructureForecaster", &geo_st::market_structure_forecaster),
    // steps 54-58: spatio-temporal graph models
    C("DCRNNForecaster", &geo_st::dcrnn_forecaster),
    C("STAEformerForecaster", &geo_st::staeformer_forecaster),
    C("GraphWaveNetForecaster", &geo_st::graph_wavenet_forecaster),
    C("PropagationDelayGraphForecaster", &geo_st::propagation_delay_graph_forecaster),
    C("PaperGraphTransformerForecaster", &geo_st::paper_graph_transformer_forecaster),
    // steps 59-62: neural and market forecasters
    C("NBeatsForecaster", &neural::nbeats_forecaster),
    C("NHiTSForecaster", &neural::nhits_forecaster),
    C("NeuralPanelForecaster", &neural::neural_panel_forecaster),
    C("LaneNeuralPanelForecaster", &neural::lane_neural_panel_forecaster),
    // steps 63-66: forecast data, evaluation and automatic models
    C("AutoForecastModel", &forecasting::auto_forecast_model),
    C("VantrelLagForecaster", &forecasting::vantrel_lag_forecaster),
    C("VantrelDirectForecaster", &forecasting::vantrel_direct_forecaster),
    C("RectifiedRecursiveForecaster", &forecasting::rectified_recursive_forecaster),
    // step 67: local forecasters and forecasting utilities
    C("WeightedEnsembleForecaster", &forecasting::weighted_ensemble_forecaster),
    // steps 68-81: neural
    C("NeuralEmbeddingFeatures", &neural::neural_embedding_features),
    C("GraphSageEncoder", &neural::graphsage_encoder),
    C("Node2VecEncoder", &neural::node2vec_encoder),
    C("StandaloneNeuralEmbeddingRegressor", &neural::standalone_neural_embedding_regressor),
    C("StandaloneNode2VecRegressor", &neural::standalone_node2vec_regressor),
    C("StandaloneGraphSageRegressor", &neural::standalone_graphsage_regressor),
    C("StandaloneHeteroGraphSageRegressor", &neural::standalone_hetero_graphsage_regressor),
    C("StandaloneHinSageRegressor", &neural::standalone_hinsage_regressor),
    C("StandaloneNode2VecLinkPredictor", &neural::standalone_node2vec_link_predictor),
    C("StandaloneGraphSageLinkPredictor", &neural::standalone_graphsage_link_predictor),
    C("StandaloneHeteroGraphSageLinkPredictor", &neural::standalone_hetero_graphsage_link_predictor),
    C("StandaloneHinSageLinkPredictor", &neural::standalone_hinsage_link_predictor),
    C("HeteroGraphSageEncoder", &neural::hetero_graphsage_encoder),
    C("HinSageEncoder", &neural::hinsage_encoder),
    // steps 82-84: local forecasters and forecasting utilities
    F("utility_kalman_filter", &forecasting::utility_kalman_filter),
    F("utility_local_level_kalman_filter", &forecasting::utility_local_level_kalman_filter),
    F("utility_intermittent_demand_forecast", &forecasting::utility_intermittent_demand_forecast),
    // steps 85-90: geo and spatial
    F("utility_ordinary_kriging_predict", &geo::utility_ordinary_kriging_predict),
    F("utility_ordinary_kriging_predict_detailed", &geo::utility_ordinary_kriging_predict_detailed),
    F("utility_ordinary_kriging_leave_one_out", &geo::utility_ordinary_kriging_leave_one_out),
    F("utility_empirical_variogram", &geo::utility_empirical_variogram),
    F("utility_fit_ordinary_kriging_variogram", &geo::utility_fit_ordinary_kriging_variogram),
    F("utility_ordinary_kriging_leave_one_out_diagnostics", &geo::utility_ordinary_kriging_leave_one_out_diagnostics),
    // step 91: local forecasters and forecasting utilities
    F("utility_series_forecast", &forecasting::utility_series_forecast),
    // steps 92-94: neural
    F("graph_compute_directional_features", &neural::graph_compute_directional_features),
    F("graph_validate_directed_metapath", &neural::graph_validate_directed_metapath),
    F("graph_materialize_source_target_pair_nodes", &neural::graph_materialize_source_target_pair_nodes),
    // steps 95-119: forecast data, evaluation and automatic models
    F("rmsse_scale_value", &forecasting::rmsse_scale_value_function),
    F("wrmsse_value", &forecasting::wrmsse_value_function),
    F("aggregate_equal_level_wrmsse_value", &forecasting::aggregate_equal_level_wrmsse_value_function),
    F("ordered_nonnegative_weights_value", &forecasting::ordered_nonnegative_weights_value_function),
    F("competition_forecast_metrics_value", &forecasting::competition_forecast_metrics_value_function),
    F("forecast_candidate_choice_value", &forecasting::forecast_candidate_choice_value),
    F("forecast_validation_unavailable_candidate_choice_value", &forecasting::forecast_validation_unavailable_candidate_choice_value),
    F("forecast_candidate_validation_cutoff_indices_value", &forecasting::forecast_candidate_validation_cutoff_indices_value),
    F("forecast_magnitude_guard_allows_value", &forecasting::forecast_magnitude_guard_allows_value),
    F("forecast_requires_lag_spine_value", &forecasting::forecast_requires_lag_spine_value),
    F("forecast_seasonal_naive_candidate_value", &forecasting::forecast_seasonal_naive_candidate_value),
    F("forecast_trend_candidate_value", &forecasting::forecast_trend_candidate_value),
    F("forecast_calendar_profile_candidate_value", &forecasting::forecast_calendar_profile_candidate_value),
    F("forecast_validation_ensemble_weights_value", &forecasting::forecast_validation_ensemble_weights_value),
    F("forecast_shared_candidate_names_value", &forecasting::forecast_shared_candidate_names_value),
    F("forecast_selectable_candidate_names_value", &forecasting::forecast_selectable_candidate_names_value),
    F("forecast_include_autostats_candidate_value", &forecasting::forecast_include_autostats_candidate_value),
    F("forecast_candidate_complexity_rank_value", &forecasting::forecast_candidate_complexity_rank_value),
    F("forecast_native_auto_raw_candidate_is_confident_value", &forecasting::forecast_native_auto_raw_candidate_is_confident_value),
    F("forecast_lag_origin_consistency_guard_value", &forecasting::forecast_lag_origin_consistency_guard_value),
    F("forecast_relative_loss_displacement_allowed_value", &forecasting::forecast_relative_loss_displacement_allowed_value),
    F("forecast_stable_magnitude_candidate_choice_value", &forecasting::forecast_stable_magnitude_candidate_choice_value),
    F("forecast_proportional_total_reconciliation_value", &forecasting::forecast_proportional_total_reconciliation_value),
    F("forecast_hierarchy_reconcile_value", &forecasting::forecast_hierarchy_reconcile_value),
    F("forecast_weighted_blend_candidate_value", &forecasting::forecast_weighted_blend_candidate_value),
    // steps 120-152: probabilistic scoring, ranking and spatial regression
    F("prob_pinball_loss_value", &prob::prob_pinball_loss_value),
    F("prob_interval_coverage_value", &prob::prob_interval_coverage_value),
    F("prob_mean_interval_width_value", &prob::prob_mean_interval_width_value),
    F("prob_brier_score_value", &prob::prob_brier_score_value),
    F("prob_crps_approximation_value", &prob::prob_crps_approximation_value),
    F("prob_weighted_interval_score_value", &prob::prob_weighted_interval_score_value),
    F("prob_pit_bins_value", &prob::prob_pit_bins_value),
    F("prob_conditional_flow_fit_value", &sequence::prob_conditional_flow_fit_value),
    F("prob_conditional_flow_predict_value", &sequence::prob_conditional_flow_predict_value),
    F("prob_diffusion_scenario_generate_value", &sequence::prob_diffusion_scenario_generate_value),
    F("prob_split_conformal_residual_quantile_value", &prob::prob_split_conformal_residual_quantile_value),
    F("prob_weighted_conformal_residual_quantile_value", &prob::prob_weighted_conformal_residual_quantile_value),
    F("prob_group_conformal_residual_quantiles_value", &prob::prob_group_conformal_residual_quantiles_value),
    F("prob_rolling_origin_conformal_residual_quantiles_value", &prob::prob_rolling_origin_conformal_residual_quantiles_value),
    F("prob_nearest_conformal_residual_quantiles_value", &prob::prob_nearest_conformal_residual_quantiles_value),
    F("prob_benchmark_calibration_report_fields_value", &prob::prob_benchmark_calibration_report_fields_value),
    F("portfolio_summary_value", &prob::portfolio_summary_value),
    F("extreme_portfolio_decisions_value", &prob::extreme_portfolio_decisions_value),
    F("rank_hit_rates_value", &prob::rank_hit_rates_value),
    F("rank_buckets_value", &prob::rank_buckets_value),
    F("rank_scored_assets_value", &prob::rank_scored_assets_value),
    F("rank_portfolio_summary_value", &prob::rank_portfolio_summary_value),
    F("rank_portfolio_decision_loss_value", &prob::rank_portfolio_decision_loss_value),
    F("rank_probability_calibration_value", &prob::rank_probability_calibration_value),
    F("calibrated_rank_bucket_probabilities_value", &prob::calibrated_rank_bucket_probabilities_value),
    F("sequence_validate_value", &sequence::sequence_validate_value),
    F("sequence_state_space_value", &sequence::sequence_state_space_value),
    F("sequence_reference_path_viterbi_value", &sequence::sequence_reference_path_viterbi_value),
    F("sequence_reference_path_posterior_mean_value", &sequence::sequence_reference_path_posterior_mean_value),
    F("sequence_blend_value", &sequence::sequence_blend_value),
    F("sequence_validate_oof_meta_training_value", &sequence::sequence_validate_oof_meta_training_value),
    F("sequence_generate_group_oof_candidate_rows_value", &sequence::sequence_generate_group_oof_candidate_rows_value),
    F("sequence_group_error_summary_value", &sequence::sequence_group_error_summary_value),
    // steps 153-183: geo and spatial
    F("h3_normalize_id_text", &geo::h3_normalize_id_text),
    F("s2_normalize_id_text", &geo::s2_normalize_id_text),
    F("h3_normalize_resolution_value", &geo::h3_normalize_resolution_value),
    F("s2_normalize_level_value", &geo::s2_normalize_level_value),
    F("geo_normalize_coordinate_value", &geo::geo_normalize_coordinate_value),
    F("geo_clockwise_bearing_unit_vector_value", &geo::geo_clockwise_bearing_unit_vector_value),
    F("geo_initial_bearing_unit_vector_latlng_value", &geo::geo_initial_bearing_unit_vector_latlng_value),
    F("geo_route_feature_vector_value", &geo::geo_route_feature_vector_value),
    F("geo_radial_anchor_distances_value", &geo::geo_radial_anchor_distances_value),
    F("geo_route_feature_rows_value", &geo::geo_route_feature_rows_value),
    F("geo_clockwise_bearing_unit_vector_rows_value", &geo::geo_clockwise_bearing_unit_vector_rows_value),
    F("geo_initial_bearing_unit_vector_rows_latlng_value", &geo::geo_initial_bearing_unit_vector_rows_latlng_value),
    F("geo_rbf_anchor_features_value", &geo::geo_rbf_anchor_features_value),
    F("geo_radial_anchor_distance_rows_value", &geo::geo_radial_anchor_distance_rows_value),
    F("geo_rbf_anchor_feature_rows_value", &geo::geo_rbf_anchor_feature_rows_value),
    F("geo_local_frame_features_value", &geo::geo_local_frame_features_value),
    F("geo_local_frame_feature_rows_value", &geo::geo_local_frame_feature_rows_value),
    F("h3_validate_parent_resolutions_value", &geo::h3_validate_parent_resolutions_value),
    F("s2_validate_parent_levels_value", &geo::s2_validate_parent_levels_value),
    F("h3_scaffold_parent_id_value", &geo::h3_scaffold_parent_id_value),
    F("h3_expand_sparse_set_value", &geo::h3_expand_sparse_set_value),
    F("geo_assemble_sparse_row_value", &geo::geo_assemble_sparse_row_value),
    F("geo_assemble_sparse_column_value", &geo::geo_assemble_sparse_column_value),
    F("geo_assemble_route_sparse_rows_value", &geo::geo_assemble_route_sparse_rows_value),
    F("geo_validate_equal_row_count_value", &geo::geo_validate_equal_row_count_value),
    F("geo_causal_synthetic_did_summary", &geo::geo_causal_synthetic_did_summary),
    F("geo_causal_design_summary", &geo::geo_causal_design_summary),
    F("geo_causal_spatial_placebos", &geo::geo_causal_spatial_placebos),
    F("geo_causal_spillover_diagnostics", &geo::geo_causal_spillover_diagnostics),
    F("geo_causal_representation_report_value", &geo::geo_causal_representation_report_value),
    F("weighted_overlay", &geo::weighted_overlay),
    // steps 184-185: forecast data, evaluation and automatic models
    F("forecast_parse_frequency", &forecasting::forecast_parse_frequency),
    F("forecast_evaluate_metrics", &forecasting::forecast_evaluate_metrics),
    // step 186: spatio-temporal graph models
    F("graph_st_available_backends_value", &geo_st::graph_st_available_backends_value),
    // steps 187-190: geo and spatial
    F("geostats_empirical_semivariogram_value", &geo::geostats_empirical_semivariogram_value),
    F("geostats_directional_lane_distance_matrix_value", &geo::geostats_directional_lane_distance_matrix_value),
    F("geostats_deterministic_neighbors_value", &geo::geostats_deterministic_neighbors_value),
    F("geostats_fit_variogram_wls_value", &geo::geostats_fit_variogram_wls_value),
    // steps 191-224: neural
    F("deep_response_curve_fit_value", &neural::deep_response_curve_fit_value),
    F("deep_response_curve_predict_value", &neural::deep_response_curve_predict_value),
    F("deep_event_outcome_fit_value", &neural::deep_event_outcome_fit_value),
    F("deep_event_outcome_predict_value", &neural::deep_event_outcome_predict_value),
    F("deep_directional_pair_predict_value", &neural::deep_directional_pair_predict_value),
    F("deep_directional_pair_fit_value", &neural::deep_directional_pair_fit_value),
    F("deep_directional_pair_predict_artifact_value", &neural::deep_directional_pair_predict_artifact_value),
    F("deep_service_residual_fit_value", &neural::deep_service_residual_fit_value),
    F("deep_service_residual_predict_value", &neural::deep_service_residual_predict_value),
    F("deep_available_backends_value", &neural::deep_available_backends_value),
    F("accelerator_capabilities_value", &neural::accelerator_capabilities_value),
    F("accelerator_dispatch_report_value", &neural::accelerator_dispatch_report_value),
    F("accelerator_dense_layer_value", &neural::accelerator_dense_layer_value),
    F("accelerator_affine_scores_value", &neural::accelerator_affine_scores_value),
    F("accelerator_csr_diffusion_value", &neural::accelerator_csr_diffusion_value),
    F("accelerator_graph_smooth_value", &neural::accelerator_graph_smooth_value),
    F("accelerator_csr_diffusion_backward_value", &neural::accelerator_csr_diffusion_backward_value),
    F("accelerator_csr_row_softmax_value", &neural::accelerator_csr_row_softmax_value),
    F("accelerator_csr_row_softmax_backward_value", &neural::accelerator_csr_row_softmax_backward_value),
    F("accelerator_layer_norm_value", &neural::accelerator_layer_norm_value),
    F("accelerator_pair_sigmoid_scores_value", &neural::accelerator_pair_sigmoid_scores_value),
    F("accelerator_adamw_step_value", &neural::accelerator_adamw_step_value),
    F("accelerator_scalar_graph_value", &neural::accelerator_scalar_graph_value),
    F("accelerator_scalar_graph_train_step_value", &neural::accelerator_scalar_graph_train_step_value),
    F("accelerator_train_tanh_mlp_value", &neural::accelerator_train_tanh_mlp_value),
    F("accelerator_pairwise_squared_distances_value", &neural::accelerator_pairwise_squared_distances_value),
    F("accelerator_workload_decision_value", &neural::accelerator_workload_decision_value),
    F("deep_backend_dispatch_report_value", &neural::deep_backend_dispatch_report_value),
    F("deep_constrained_decision_select_value", &neural::deep_constrained_decision_select_value),
    F("deep_choice_set_transformer_report_value", &neural::deep_choice_set_transformer_report_value),
    F("deep_temporal_entity_fit_value", &neural::deep_temporal_entity_fit_value),
    F("deep_temporal_entity_predict_value", &neural::deep_temporal_entity_predict_value),
    F("deep_graph_neural_operator_predict_value", &neural::deep_graph_neural_operator_predict_value),
    F("deep_neural_operator_synthetic_benchmark_value", &neural::deep_neural_operator_synthetic_benchmark_value),
}};

}  // namespace vantrel::py::module
