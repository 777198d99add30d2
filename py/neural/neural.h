// The neural family: the graph encoder classes, the id-embedding classes, the standalone
// regressors and link predictors, the neural forecasters, the accelerator functions, the
// directional graph functions and the deep decision model functions, referenced by the
// registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::neural {

extern const ClassDef& graphsage_encoder;
extern const ClassDef& hetero_graphsage_encoder;
extern const ClassDef& hinsage_encoder;
extern const ClassDef& node2vec_encoder;

// Id embeddings, standalone regressors and link predictors.
extern const ClassDef& neural_embedding_features;
extern const ClassDef& standalone_neural_embedding_regressor;
extern const ClassDef& standalone_node2vec_regressor;
extern const ClassDef& standalone_graphsage_regressor;
extern const ClassDef& standalone_hetero_graphsage_regressor;
extern const ClassDef& standalone_hinsage_regressor;
extern const ClassDef& standalone_node2vec_link_predictor;
extern const ClassDef& standalone_graphsage_link_predictor;
extern const ClassDef& standalone_hetero_graphsage_link_predictor;
extern const ClassDef& standalone_hinsage_link_predictor;

// Forecasters on ForecastFrame panels.
extern const ClassDef& nbeats_forecaster;
extern const ClassDef& nhits_forecaster;
extern const ClassDef& neural_panel_forecaster;
extern const ClassDef& lane_neural_panel_forecaster;

// Backend listing, reports and workload decisions.
extern const FunctionDef& deep_available_backends_value;
extern const FunctionDef& accelerator_capabilities_value;
extern const FunctionDef& accelerator_dispatch_report_value;
extern const FunctionDef& deep_backend_dispatch_report_value;
extern const FunctionDef& accelerator_workload_decision_value;

// Dense and pair kernels.
extern const FunctionDef& accelerator_dense_layer_value;
extern const FunctionDef& accelerator_pairwise_squared_distances_value;
extern const FunctionDef& accelerator_affine_scores_value;
extern const FunctionDef& accelerator_pair_sigmoid_scores_value;

// CSR graph kernels and graph smoothing.
extern const FunctionDef& accelerator_csr_diffusion_value;
extern const FunctionDef& accelerator_csr_diffusion_backward_value;
extern const FunctionDef& accelerator_csr_row_softmax_value;
extern const FunctionDef& accelerator_csr_row_softmax_backward_value;
extern const FunctionDef& accelerator_graph_smooth_value;

// Optimiser, normalisation, scalar-graph and tanh-MLP kernels.
extern const FunctionDef& accelerator_adamw_step_value;
extern const FunctionDef& accelerator_layer_norm_value;
extern const FunctionDef& accelerator_scalar_graph_value;
extern const FunctionDef& accelerator_scalar_graph_train_step_value;
extern const FunctionDef& accelerator_train_tanh_mlp_value;

// Directional graph features, metapaths and pair nodes.
extern const FunctionDef& graph_compute_directional_features;
extern const FunctionDef& graph_validate_directed_metapath;
extern const FunctionDef& graph_materialize_source_target_pair_nodes;

// Deep decision models: fits to artifact text and predictions from it.
extern const FunctionDef& deep_response_curve_fit_value;
extern const FunctionDef& deep_response_curve_predict_value;
extern const FunctionDef& deep_event_outcome_fit_value;
extern const FunctionDef& deep_event_outcome_predict_value;
extern const FunctionDef& deep_directional_pair_predict_value;
extern const FunctionDef& deep_directional_pair_fit_value;
extern const FunctionDef& deep_directional_pair_predict_artifact_value;
extern const FunctionDef& deep_service_residual_fit_value;
extern const FunctionDef& deep_service_residual_predict_value;
extern const FunctionDef& deep_temporal_entity_fit_value;
extern const FunctionDef& deep_temporal_entity_predict_value;

// Decision selection, the choice-set report and the graph neural operator.
extern const FunctionDef& deep_constrained_decision_select_value;
extern const FunctionDef& deep_choice_set_transformer_report_value;
extern const FunctionDef& deep_graph_neural_operator_predict_value;
extern const FunctionDef& deep_neural_operator_synthetic_benchmark_value;

}  // namespace vantrel::py::neural
