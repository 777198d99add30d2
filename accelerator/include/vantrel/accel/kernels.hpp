#pragma once

// The kernel contract every backend implements. The operation entry points validate all inputs
// first and then call the kernel of the selected backend with exactly these arguments; a kernel
// never sees unvalidated input. Kernels return their result or throw AcceleratorError. Arrays
// passed as std::span<float> are updated in place; a kernel that fails must leave them as they
// were.
//
// Shapes (all flat arrays row-major):
//   affine_scores     features rows*cols (cols >= 1, rows >= 1); means, weights: cols;
//                     intercepts: rows. Returns rows scores.
//   dense_layer       features rows*cols (rows, cols >= 1); weights cols*out, weight from input
//                     k to output o at k*out + o; biases: out (>= 1). Returns rows*out values.
//   pair_scores       embeddings nodes*dim; pairs with ids below `nodes`. With no pairs, dim may
//                     be 0 and embeddings empty. Returns one score per pair.
//   csr_diffusion     indptr Nn+1 (starts at 0, non-decreasing, ends at E); indices, weights: E
//                     (indices < Nn); channels >= 1; values B*Nn*channels laid out
//                     [batch][node][channel], B >= 0 (values may be empty; Nn*channels may
//                     then exceed any size). Returns values.size() values.
//   csr_diffusion_backward  as above plus output_gradient of values.size(). Returns the value
//                     gradient (values.size()) and the weight gradient (E).
//   csr_row_softmax   indptr as above; logits E. Returns E probabilities.
//   csr_row_softmax_backward  indptr; probabilities, output_gradient: E. Returns E gradients.
//   adamw             parameters, first/second moments, gradients of one length >= 1;
//                     step in 1..2147483647; learning rate finite and > 0.
//   layer_norm        input rows*width (both >= 1); gamma, beta: width. Returns rows*width.
//   scalar_graph      validated graph. Returns the n node values.
//   scalar_graph_train_step  validated graph and state. Returns the loss before the update.
//   train_tanh_mlp    inputs rows*input_size (both >= 1); targets: rows; hidden_size >= 1;
//                     epochs >= 1; parameters hidden*input + 2*hidden + 1, laid out W1 (row h
//                     at h*input_size), b1, w2, b2.
//   dispatch_report   the resolved selection and len >= 1.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/layout.hpp"
#include "vantrel/accel/scalar_graph.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::accel {

struct CsrDiffusionGradients {
  std::vector<float> value_gradient;   // same length as the values
  std::vector<float> weight_gradient;  // one per edge
};

}  // namespace vantrel::accel

#define VANTREL_ACCEL_DECLARE_KERNELS                                                           \
  std::vector<double> affine_scores(std::span<const double> features, std::size_t rows,          \
                                    std::size_t cols, std::span<const double> means,             \
                                    std::span<const double> weights,                             \
                                    std::span<const double> intercepts);                         \
  std::vector<float> dense_layer(std::span<const float> features, std::size_t rows,              \
                                 std::size_t cols, std::span<const float> weights,               \
                                 std::span<const float> biases);                                 \
  std::vector<double> pair_scores(std::span<const float> embeddings, std::size_t nodes,          \
                                  std::size_t dim, std::span<const ::vantrel::accel::NodePair> pairs); \
  std::vector<float> csr_diffusion(std::span<const std::uint32_t> indptr,                        \
                                   std::span<const std::uint32_t> indices,                       \
                                   std::span<const float> weights, std::size_t channels,         \
                                   std::span<const float> values);                               \
  ::vantrel::accel::CsrDiffusionGradients csr_diffusion_backward(                                \
      std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,             \
      std::span<const float> weights, std::size_t channels, std::span<const float> values,       \
      std::span<const float> output_gradient);                                                   \
  std::vector<float> csr_row_softmax(std::span<const std::uint32_t> indptr,                      \
                                     std::span<const float> logits);                             \
  std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t> indptr,             \
                                              std::span<const float> probabilities,              \
                                              std::span<const float> output_gradient);           \
  void adamw(std::span<float> parameters, std::span<float> first_moments,                        \
             std::span<float> second_moments, std::span<const float> gradients,                  \
             float learning_rate, float weight_decay, std::uint32_t step);                       \
  std::vector<float> layer_norm(std::span<const float> input, std::size_t rows,                  \
                                std::size_t width, std::span<const float> gamma,                 \
                                std::span<const float> beta);                                    \
  std::vector<float> scalar_graph(const ::vantrel::accel::ScalarGraphNodes& graph);              \
  float scalar_graph_train_step(const ::vantrel::accel::ScalarGraphNodes& graph,                 \
                                const ::vantrel::accel::ScalarGraphTrainingState& state);        \
  void train_tanh_mlp(std::span<const float> inputs, std::size_t rows, std::size_t input_size,   \
                      std::span<const float> targets, std::size_t hidden_size,                   \
                      float learning_rate, std::size_t epochs, std::span<float> parameters);     \
  ::vantrel::accel::AcceleratorDispatchReport dispatch_report(                                   \
      const ::vantrel::accel::BackendSelection& selection, std::size_t len);

// Reference kernels: the formulas and summation orders the GPU kernels reproduce.
namespace vantrel::accel::cpu {
VANTREL_ACCEL_DECLARE_KERNELS
}  // namespace vantrel::accel::cpu

namespace vantrel::accel::webgpu {
VANTREL_ACCEL_DECLARE_KERNELS
// Whether the process-wide WebGPU device exists; the first call creates it (once per process).
bool device_available();
// The type of the adapter behind that device, as the WebGPU implementation reports it; Unknown
// when there is no device.
DeviceKind device_kind();
}  // namespace vantrel::accel::webgpu

namespace vantrel::accel::metal {
VANTREL_ACCEL_DECLARE_KERNELS
// Whether this build can obtain a Metal device (false on every non-Apple build).
bool device_available();
}  // namespace vantrel::accel::metal

#undef VANTREL_ACCEL_DECLARE_KERNELS
