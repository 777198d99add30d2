#include "accel_bridge.hpp"

#include <algorithm>
#include <utility>

#include "parallel.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

namespace {

template <class F>
decltype(auto) carrying_accelerator_errors(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw NeuralError::invalid_argument(error.message());
  }
}

FloatMatrix dense_block(const accel::BackendSelection& selection, FloatMatrixView rows, std::size_t begin,
                        std::size_t end, std::span<const float> weights, std::span<const float> biases) {
  const FloatMatrixView block{rows.values.subspan(begin * rows.cols, (end - begin) * rows.cols), end - begin, rows.cols};
  return carrying_accelerator_errors([&] { return accel::accelerator_dense_layer(selection, block, weights, biases); });
}

}  // namespace

bool is_cpu(const accel::BackendSelection& selection) { return selection.selected == "cpu"; }

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation) {
  return carrying_accelerator_errors([&] { return accel::select_backend_for_operation(name, operation); });
}

FloatMatrix dense_layer(const accel::BackendSelection& selection, FloatMatrixView rows,
                        std::span<const float> weights, std::span<const float> biases) {
  if (!is_cpu(selection) || rows.rows == 0) return dense_block(selection, rows, 0, rows.rows, weights, biases);
  const std::size_t out_dim = biases.size();
  const std::size_t grain = grain_for(rows.cols * (out_dim == 0 ? 1 : out_dim), 1 << 18);
  const std::size_t blocks = (rows.rows + grain - 1) / grain;
  std::vector<FloatMatrix> parts(blocks);
  parallel_blocks_first_error(rows.rows, grain, [&](std::size_t begin, std::size_t end) {
    parts[begin / grain] = dense_block(selection, rows, begin, end, weights, biases);
  });
  if (blocks == 1) return std::move(parts.front());
  FloatMatrix out = zero_matrix(rows.rows, out_dim);
  parallel_blocks(blocks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      std::copy(parts[b].values.begin(), parts[b].values.end(),
                out.values.begin() + static_cast<std::ptrdiff_t>(b * grain * out_dim));
    }
  });
  return out;
}

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, const DiffusionCsr& csr,
                                 std::size_t channels, std::span<const float> values) {
  return carrying_accelerator_errors([&] {
    return accel::accelerator_csr_diffusion(selection, csr.indptr, csr.indices, csr.weights, channels, values);
  });
}

std::vector<float> csr_diffusion_value_gradient(const accel::BackendSelection& selection, const DiffusionCsr& csr,
                                                std::size_t channels, std::span<const float> values,
                                                std::span<const float> output_gradient) {
  return carrying_accelerator_errors([&] {
    return accel::accelerator_csr_diffusion_backward(selection, csr.indptr, csr.indices, csr.weights, channels,
                                                     values, output_gradient)
        .value_gradient;
  });
}

float scalar_graph_train_step(const accel::BackendSelection& selection, const ScalarGraphBatch& batch,
                              std::span<float> parameters, std::span<float> first_moments,
                              std::span<float> second_moments, float learning_rate, float weight_decay,
                              std::uint64_t step) {
  const accel::ScalarGraphNodes graph{batch.values, batch.opcodes, batch.left, batch.right};
  return carrying_accelerator_errors([&] {
    return accel::accelerator_scalar_graph_train_step(selection, graph, batch.parameter_slots, batch.loss_index,
                                                      parameters, first_moments, second_moments, learning_rate,
                                                      weight_decay, step);
  });
}

}  // namespace vantrel::neural::detail
