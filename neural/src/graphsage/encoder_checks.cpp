#include "graphsage/encoder_checks.hpp"

#include <stdexcept>
#include <string>

#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

void check_graph_rows(std::uint64_t node_count, FloatMatrixView rows) {
  if (rows.rows != node_count) {
    throw_invalid_argument("expected " + std::to_string(node_count) + " rows of features, got " +
                           std::to_string(rows.rows));
  }
}

void check_row_width(FloatMatrixView rows, std::size_t input_dim) {
  if (rows.values.size() != rows.rows * rows.cols) throw std::logic_error("feature view of inconsistent shape");
  if (rows.rows > 0 && rows.cols != input_dim) {
    throw_invalid_argument("row 0 has width " + std::to_string(rows.cols) + ", expected " + std::to_string(input_dim));
  }
}

}  // namespace vantrel::neural::detail
