#pragma once
// The row partition of a node by one feature's bin codes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vantrel/core/tree/builder/context.hpp"

namespace vantrel::core {

// Writes the rows whose code is <= bin to `left` and the others (the missing code included) to
// `right`, each keeping the node's order; `left` and `right` are sized to the two counts. Chunked
// and parallel from kParallelNodeRows rows when `parallel_allowed` and `workers` > 1.
void partition_rows_by_codes(std::span<const RowIndex> rows, std::span<const std::uint16_t> codes,
                             std::size_t bin, std::span<RowIndex> left, std::span<RowIndex> right,
                             bool parallel_allowed, std::size_t workers);

}  // namespace vantrel::core
