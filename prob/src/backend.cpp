#include "backend.hpp"

#include <stdexcept>
#include <string>

#include "failure.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::prob::detail {

namespace {

// The accelerator takes its matrices as lists of rows.
template <class T>
std::vector<std::vector<T>> split_rows(std::span<const T> values, std::size_t width) {
  std::vector<std::vector<T>> rows;
  if (width == 0) return rows;
  rows.reserve(values.size() / width);
  for (std::size_t start = 0; start < values.size(); start += width) {
    rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(start),
                      values.begin() + static_cast<std::ptrdiff_t>(start + width));
  }
  return rows;
}

}  // namespace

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
  const std::vector<std::vector<double>> rows = split_rows(pairs, 2);
  const std::vector<double> means{0.0, 0.0};
  const std::vector<double> weights{1.0, -1.0};
  const std::vector<double> intercepts(rows.size(), 0.0);
  return from_accelerator([&] { return accel::accelerator_affine_scores(selection, rows, means, weights, intercepts); });
}

std::vector<double> affine_scores(const accel::BackendSelection& selection, RowsView rows,
                                  std::span<const double> means, std::span<const double> weights,
                                  std::span<const double> intercepts) {
  std::vector<std::vector<double>> copied;
  copied.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) copied.emplace_back(rows[i].begin(), rows[i].end());
  return from_accelerator([&] { return accel::accelerator_affine_scores(selection, copied, means, weights, intercepts); });
}

std::vector<float> dense_layer(const accel::BackendSelection& selection, std::span<const float> inputs,
                               std::size_t rows, std::size_t width, std::span<const float> weights,
                               std::span<const float> biases) {
  if (rows * width != inputs.size()) throw std::logic_error("dense layer input block does not match its shape");
  const std::vector<std::vector<float>> input_rows = split_rows(inputs, width);
  const std::vector<std::vector<float>> out =
      from_accelerator([&] { return accel::accelerator_dense_layer(selection, input_rows, weights, biases); });
  std::vector<float> flat;
  flat.reserve(rows * biases.size());
  for (const auto& row : out) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

std::vector<float> pairwise_squared_distances(const accel::BackendSelection& selection,
                                              std::span<const float> left, std::span<const float> right) {
  const std::vector<std::vector<float>> left_rows = split_rows(left, 2);
  const std::vector<std::vector<float>> right_rows = split_rows(right, 2);
  const std::vector<std::vector<float>> out = from_accelerator(
      [&] { return accel::accelerator_pairwise_squared_distances(selection, left_rows, right_rows); });
  std::vector<float> flat;
  flat.reserve(left_rows.size() * right_rows.size());
  for (const auto& row : out) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices, std::span<const float> weights,
                                 std::span<const float> values) {
  return from_accelerator(
      [&] { return accel::accelerator_csr_diffusion(selection, indptr, indices, weights, 1, values); });
}

}  // namespace vantrel::prob::detail
