// The neural family: the graph encoder classes, the accelerator functions and the directional graph
// functions, referenced by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::neural {

extern const ClassDef& graphsage_encoder;
extern const ClassDef& hetero_graphsage_encoder;
extern const ClassDef& hinsage_encoder;
extern const ClassDef& node2vec_encoder;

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

}  // namespace vantrel::py::neural
