#pragma once

// The graph embeddings' only calls into the compute accelerator. Every accelerator failure leaves
// here as a NeuralError (InvalidArgument) carrying the accelerator's message unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::detail {

// A mean-aggregation (or any weighted) sparse matrix in the accelerator's 32-bit form.
struct DiffusionCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

bool is_cpu(const accel::BackendSelection& selection);

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation);

// out[r][o] = biases[o] + sum_k rows[r][k] * weights[k * out + o], single precision, terms added
// from the bias in input order. A "cpu" selection runs the accelerator's CPU kernel over blocks
// of rows on the worker pool (rows are independent, so the result is that of one call).
FloatMatrix dense_layer(const accel::BackendSelection& selection, FloatMatrixView rows,
                        std::span<const float> weights, std::span<const float> biases);

// Row r of the result: sum over the entries e of row r of weight(e) * values row indices[e].
std::vector<float> csr_diffusion(const accel::BackendSelection& selection, const DiffusionCsr& csr,
                                 std::size_t channels, std::span<const float> values);

// The gradient with respect to `values` of csr_diffusion, given the output gradient.
std::vector<float> csr_diffusion_value_gradient(const accel::BackendSelection& selection, const DiffusionCsr& csr,
                                                std::size_t channels, std::span<const float> values,
                                                std::span<const float> output_gradient);

struct ScalarGraphBatch {
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> parameter_slots;
  std::size_t loss_index = 0;

  void clear() {
    values.clear();
    opcodes.clear();
    left.clear();
    right.clear();
    parameter_slots.clear();
    loss_index = 0;
  }
};

// One AdamW step of the batch's loss; returns the loss before the update.
float scalar_graph_train_step(const accel::BackendSelection& selection, const ScalarGraphBatch& batch,
                              std::span<float> parameters, std::span<float> first_moments,
                              std::span<float> second_moments, float learning_rate, float weight_decay,
                              std::uint64_t step);

}  // namespace vantrel::neural::detail
