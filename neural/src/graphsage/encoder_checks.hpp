#pragma once

// Input checks shared by the GraphSAGE-family encoders, in the order the operations run them.

#include <cstddef>
#include <cstdint>

#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::detail {

// "expected {} rows of features, got {}"
void check_graph_rows(std::uint64_t node_count, FloatMatrixView rows);
// "row {} has width {}, expected {}" for the first row of the wrong width.
void check_row_width(FloatMatrixView rows, std::size_t input_dim);

}  // namespace vantrel::neural::detail
