#include "backend.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "failure.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::prob::detail {

accel::BackendSelection select_for_operation(std::optional<std::string_view> name,
                                             accel::AcceleratorOperation operation) {
  return from_accelerator([&] { return accel::select_backend_for_operation(name.value_or("cpu"), operation); });
}

accel::BackendSelection select_for_operations(std::optional<std::string_view> name,
                                              std::span<const accel::AcceleratorOperation> operations) {
  return from_accelerator([&] { return accel::select_backend_for_operations(name, operations); });
}

accel::BackendSelection cpu_selection() {
  try {
    return accel::resolve_backend_selection("cpu");
  } catch (const accel::AcceleratorError&) {
    throw std::logic_error("CPU backend is always available");
  }
}

bool accelerates(const accel::BackendSelection& selection, accel::AcceleratorOperation operation,
                 std::size_t workload) {
  return accel::accelerator_workload_decision(selection, operation, workload, accelerated_workload).executed != "cpu";
}

std::vector<double> accelerated_differences(const accel::BackendSelection& selection, std::span<const double> pairs) {
  const accel::MatrixView<double> rows{pairs, pairs.size() / 2, 2};
  const std::vector<double> means{0.0, 0.0};
  const std::vector<double> weights{1.0, -1.0};
  const std::vector<double> intercepts(rows.rows, 0.0);
  return from_accelerator([&] { return accel::accelerator_affine_scores(selection, rows, means, weights, intercepts); });
}

std::vector<double> affine_scores(const accel::BackendSelection& selection, RowsView rows,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts) {
  // Callers check that every row has the parameters' width first.
  const std::size_t width = means.size();
  if (rows.is_block()) {
    return from_accelerator([&] {
      return accel::accelerator_affine_scores(selection, {rows.block(), rows.size(), width}, means, weights, intercepts);
    });
  }
  accel::Matrix<double> copied = accel::Matrix<double>::filled(rows.size(), width);
  for (std::size_t r = 0; r < rows.size(); ++r) std::copy(rows[r].begin(), rows[r].end(), copied.row(r).begin());
  return from_accelerator(
      [&] { return accel::accelerator_affine_scores(selection, copied.view(), means, weights, intercepts); });
}

std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> inputs,
                               std::size_t rows, std::size_t width, std::span<const float> weights,
                               std::span<const float> biases) {
  return from_accelerator(
             [&] { return accel::accelerator_dense_layer(selection, {inputs, rows, width}, weights, biases); })
      .values;
}

std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection,
                                              std::span<const float> left, std::span<const float> right) {
  return from_accelerator([&] {
           return accel::accelerator_pairwise_squared_distances(selection, {left, left.size() / 2, 2},
                                                                {right, right.size() / 2, 2});
         })
      .values;
}

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices, std::span<const float> weights,
                                 std::span<const float> values) {
  return from_accelerator(
      [&] { return accel::accelerator_csr_diffusion(selection, indptr, indices, weights, 1, values); });
}

}  // namespace vantrel::prob::detail
