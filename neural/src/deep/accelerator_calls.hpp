#pragma once

// The deep models' calls into the compute accelerator. Every accelerator failure leaves here as a
// NeuralError (InvalidArgument) carrying the accelerator's message unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"

namespace vantrel::neural::detail {

accel::BackendSelection select_backend_for(std::optional<std::string_view> name,
                                           std::span<const accel::AcceleratorOperation> operations);

// The selection a call of `workload` elements runs on: the given one when it is "cpu" or the
// workload reaches 16384, else the CPU backend for `operation`.
accel::BackendSelection workload_selection(const accel::BackendSelection& selection, std::uint64_t workload,
                                           accel::AcceleratorOperation operation);

// True when a non-"cpu" selection meets a workload of at least 16384.
bool accelerates(const accel::BackendSelection& selection, std::uint64_t workload);

accel::Matrix<float> dense(const accel::BackendSelection& selection, accel::MatrixView<float> rows,
                           std::span<const float> weights, std::span<const float> biases);

std::vector<double> affine_scores(const accel::BackendSelection& selection, accel::MatrixView<double> rows,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts);

void train_tanh_mlp(const accel::BackendSelection& selection, accel::MatrixView<float> inputs,
                    std::span<const float> targets, std::size_t hidden, std::size_t epochs, float learning_rate,
                    std::span<float> parameters);

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices, std::span<const float> weights,
                                 std::size_t channels, std::span<const float> values);

std::vector<float> csr_row_softmax(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                   std::span<const float> logits);

}  // namespace vantrel::neural::detail
