#pragma once

// The operation entry points. Each validates every input in a fixed order (throwing
// AcceleratorError with the operation's message), then runs the kernel of the backend named by
// `selection.selected` ("cpu", "metal", "webgpu"; any other text is refused). Nothing falls back
// to the CPU here: whether to accelerate at all is the caller's decision (see workload.hpp).
// Arrays passed as std::span<float> are updated in place and stay untouched on failure.
// Matrices are row-major views (matrix.hpp); a view whose values length is not rows*cols is
// refused before any other check. Callers holding lists of rows convert them with
// matrix_from_rows, which keeps the messages and their order for ragged rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/layout.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/accel/scalar_graph.hpp"

namespace vantrel::accel {

// Operation 1: score[r] = sum_k (rows[r][k] - means[k]) * weights[k] + intercepts[r].
std::vector<double> accelerator_affine_scores(const BackendSelection& selection,
                                              MatrixView<double> rows,
                                              std::span<const double> means,
                                              std::span<const double> weights,
                                              std::span<const double> intercepts);

// Operation 2: out[r][o] = biases[o] + sum_k rows[r][k] * weights[k*Out + o]; rows x Out.
Matrix<float> accelerator_dense_layer(const BackendSelection& selection, MatrixView<float> rows,
                                      std::span<const float> weights,
                                      std::span<const float> biases);

// Operation 3: sigmoid of the dot product of the two embeddings of each pair.
std::vector<double> accelerator_pair_scores(const BackendSelection& selection,
                                            MatrixView<float> embeddings,
                                            std::span<const NodePair> pairs);

// Operation 4: squared Euclidean distances between every left and every right row, computed
// through the dense layer; left.rows x right.rows.
Matrix<float> accelerator_pairwise_squared_distances(const BackendSelection& selection,
                                                     MatrixView<float> left,
                                                     MatrixView<float> right);

// Operation 5: each output row is the weighted sum of its edges' source rows.
std::vector<float> accelerator_csr_diffusion(const BackendSelection& selection,
                                             std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights, std::size_t channels,
                                             std::span<const float> values);

// Operation 6.
CsrDiffusionGradients accelerator_csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr,
    std::span<const std::uint32_t> indices, std::span<const float> weights, std::size_t channels,
    std::span<const float> values, std::span<const float> output_gradient);

// Operation 7: softmax over each row's edges.
std::vector<float> accelerator_csr_row_softmax(const BackendSelection& selection,
                                               std::span<const std::uint32_t> indptr,
                                               std::span<const float> logits);

// Operation 8.
std::vector<float> accelerator_csr_row_softmax_backward(const BackendSelection& selection,
                                                        std::span<const std::uint32_t> indptr,
                                                        std::span<const float> probabilities,
                                                        std::span<const float> output_gradient);

// Operation 9: one AdamW step, decay added to the gradient.
void accelerator_adamw(const BackendSelection& selection, std::span<float> parameters,
                       std::span<float> first_moments, std::span<float> second_moments,
                       std::span<const float> gradients, float learning_rate, float weight_decay,
                       std::uint64_t step);

// Operation 10: row-wise normalisation with population variance and epsilon 1e-5.
std::vector<float> accelerator_layer_norm(const BackendSelection& selection,
                                          std::span<const float> input, std::size_t rows,
                                          std::size_t width, std::span<const float> gamma,
                                          std::span<const float> beta);

// Operation 11: the value of every node.
std::vector<float> accelerator_scalar_graph(const BackendSelection& selection,
                                            const ScalarGraphNodes& graph);

// Operation 12: forward, backward from the loss node and one optimizer step; returns the loss
// before the update.
float accelerator_scalar_graph_train_step(const BackendSelection& selection,
                                          const ScalarGraphNodes& graph,
                                          std::span<const std::uint32_t> parameter_slots,
                                          std::size_t loss_index, std::span<float> parameters,
                                          std::span<float> first_moments,
                                          std::span<float> second_moments, float learning_rate,
                                          float weight_decay, std::uint64_t step);

// Operation 13: stochastic gradient descent of a one-hidden-layer tanh network on squared error.
void accelerator_train_tanh_mlp(const BackendSelection& selection, MatrixView<float> inputs,
                                std::span<const float> targets, std::size_t hidden_size,
                                std::size_t epochs, float learning_rate,
                                std::span<float> parameters);

}  // namespace vantrel::accel
