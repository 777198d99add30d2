#pragma once
// How large nodes are cut into row chunks for the parallel histogram accumulation and row partition.
// The chunk length depends on the worker count only, so a fit's sums are fixed by its thread count.

#include <cstddef>

namespace vantrel::core {

// Rows per chunk of the parallel accumulation and partition: max(rows / workers, 16384).
std::size_t histogram_chunk_rows(std::size_t rows, std::size_t workers) noexcept;
// Node row count from which accumulation and partition run in chunks.
inline constexpr std::size_t kParallelNodeRows = 32768;

}  // namespace vantrel::core
