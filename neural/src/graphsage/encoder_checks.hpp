#pragma once

// Input checks shared by the GraphSAGE-family encoders, in the order the operations run them, and
// the copy an encoder without layers returns.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::detail {

// "expected {} rows of features, got {}"
void check_graph_rows(std::uint64_t node_count, FloatMatrixView rows);
// "row {} has width {}, expected {}" for the first row of the wrong width.
void check_row_width(FloatMatrixView rows, std::size_t input_dim);

inline FloatMatrix copy_of(FloatMatrixView rows) {
  return FloatMatrix{std::vector<float>(rows.values.begin(), rows.values.end()), rows.rows, rows.cols};
}

}  // namespace vantrel::neural::detail
