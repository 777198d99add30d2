#pragma once

// Metal Shading Language sources of every kernel, compiled at run time with default options.

#include <string_view>

namespace vantrel::accel::metal::sources {

std::string_view dense_layer();            // dense_layer_f32
std::string_view affine_scores();          // affine_scores_f32
std::string_view pair_scores();            // pair_sigmoid_scores_f32
std::string_view csr_diffusion();          // csr_diffusion_f32
std::string_view csr_edge_gradients();     // csr_edge_grad_f32
std::string_view csr_softmax();            // csr_softmax
std::string_view csr_softmax_backward();   // csr_softmax_backward
std::string_view layer_norm();             // layer_norm
std::string_view adamw();                  // adamw
std::string_view tanh_mlp_training();      // train_tanh_mlp_f32
std::string_view vector_add();             // vector_add_f32
std::string_view scalar_graph();           // evaluate_scalar_graph_f32
// evaluate_scalar_graph_f32, backward_scalar_graph_f32, gather_parameter_gradients_f32 and
// adamw_scalar_graph_f32 in one library.
std::string_view scalar_graph_training();

}  // namespace vantrel::accel::metal::sources
