#include "kernel_sources.hpp"

// The kernel texts live in msl/*.msl.inc, wrapped so that the same text can also be compiled
// as C++ by the test device. Here the wrapper turns them into string literals.
#define VANTREL_MSL(...) #__VA_ARGS__
#define VANTREL_MSL_PRELUDE "#include <metal_stdlib>\nusing namespace metal;\n"

namespace vantrel::accel::metal::sources {
namespace {

constexpr std::string_view dense_layer_text = VANTREL_MSL_PRELUDE
#include "msl/dense_layer.msl.inc"
    ;
constexpr std::string_view affine_scores_text = VANTREL_MSL_PRELUDE
#include "msl/affine_scores.msl.inc"
    ;
constexpr std::string_view pair_scores_text = VANTREL_MSL_PRELUDE
#include "msl/pair_scores.msl.inc"
    ;
constexpr std::string_view csr_diffusion_text = VANTREL_MSL_PRELUDE
#include "msl/csr_diffusion.msl.inc"
    ;
constexpr std::string_view csr_edge_gradients_text = VANTREL_MSL_PRELUDE
#include "msl/csr_edge_grad.msl.inc"
    ;
constexpr std::string_view csr_softmax_text = VANTREL_MSL_PRELUDE
#include "msl/csr_softmax.msl.inc"
    ;
constexpr std::string_view csr_softmax_backward_text = VANTREL_MSL_PRELUDE
#include "msl/csr_softmax_backward.msl.inc"
    ;
constexpr std::string_view layer_norm_text = VANTREL_MSL_PRELUDE
#include "msl/layer_norm.msl.inc"
    ;
constexpr std::string_view adamw_text = VANTREL_MSL_PRELUDE
#include "msl/adamw.msl.inc"
    ;
constexpr std::string_view tanh_mlp_text = VANTREL_MSL_PRELUDE
#include "msl/tanh_mlp.msl.inc"
    ;
constexpr std::string_view vector_add_text = VANTREL_MSL_PRELUDE
#include "msl/vector_add.msl.inc"
    ;
constexpr std::string_view scalar_graph_text = VANTREL_MSL_PRELUDE
#include "msl/scalar_graph_evaluate.msl.inc"
    ;
// The training library starts with the evaluation kernel and its helpers.
constexpr std::string_view scalar_graph_training_text = VANTREL_MSL_PRELUDE
#include "msl/scalar_graph_evaluate.msl.inc"
    "\n"
#include "msl/scalar_graph_training.msl.inc"
    ;

}  // namespace

std::string_view dense_layer() { return dense_layer_text; }
std::string_view affine_scores() { return affine_scores_text; }
std::string_view pair_scores() { return pair_scores_text; }
std::string_view csr_diffusion() { return csr_diffusion_text; }
std::string_view csr_edge_gradients() { return csr_edge_gradients_text; }
std::string_view csr_softmax() { return csr_softmax_text; }
std::string_view csr_softmax_backward() { return csr_softmax_backward_text; }
std::string_view layer_norm() { return layer_norm_text; }
std::string_view adamw() { return adamw_text; }
std::string_view tanh_mlp_training() { return tanh_mlp_text; }
std::string_view vector_add() { return vector_add_text; }
std::string_view scalar_graph() { return scalar_graph_text; }
std::string_view scalar_graph_training() { return scalar_graph_training_text; }

}  // namespace vantrel::accel::metal::sources
