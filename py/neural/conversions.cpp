#include "neural/conversions.h"

#include <utility>

namespace vantrel::py::neural {

engine::FloatMatrix feature_table(Rows<float> rows, std::size_t input_dim, std::optional<std::uint64_t> node_count) {
  if (rows.rectangular()) return engine::FloatMatrix{std::move(rows.values), rows.count, rows.width};
  // A table of that many rows and no values: the engine reports the count first.
  if (node_count && rows.count != *node_count) return engine::FloatMatrix{{}, rows.count, 0};
  return engine::matrix_from_rows(separate_rows(rows), input_dim);  // fails at the first row of another width
}

accel::BackendSelection select_for(const std::optional<std::string>& name, accel::AcceleratorOperation operation) {
  try {
    return accel::select_backend_for_operation(name, operation);
  } catch (const accel::AcceleratorError& error) {
    throw engine::NeuralError::invalid_argument(error.message());
  }
}

accel::BackendSelection select_for(const std::optional<std::string>& name,
                                   std::span<const accel::AcceleratorOperation> operations) {
  try {
    return accel::select_backend_for_operations(name, operations);
  } catch (const accel::AcceleratorError& error) {
    throw engine::NeuralError::invalid_argument(error.message());
  }
}

}  // namespace vantrel::py::neural
