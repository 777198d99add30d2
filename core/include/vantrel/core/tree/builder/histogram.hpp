#pragma once
// Node histograms over the per-fit bin codes: accumulation (sequential, or in row chunks) and child
// histograms by subtraction. The per-feature scan and the row partition by codes that work on them
// are declared beside (histogram_scan.hpp, row_partition.hpp) and come with this header.

#include <cstddef>
#include <span>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/histogram_cell.hpp"
#include "vantrel/core/tree/builder/histogram_scan.hpp"
#include "vantrel/core/tree/builder/row_chunks.hpp"
#include "vantrel/core/tree/builder/row_partition.hpp"

namespace vantrel::core {

// Adds every row of `rows` into the histogram `out` (which the caller zeroed).
void accumulate_histogram_chunk(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                                std::span<const double> residuals, std::span<const double> weights,
                                std::span<HistogramCell> out);

// Writes the histogram of the node's rows into `out`, whatever it held: in chunks of
// histogram_chunk_rows when `parallel_allowed` and the node has at least kParallelNodeRows rows (chunk
// histograms added in chunk order), else one pass in row order (its features shared out among the
// workers when `parallel_allowed`). `workers` is the worker count of the fit's pool.
void accumulate_histograms(const TreeBuilderContext& context, std::span<const RowIndex> rows,
                           std::span<const double> residuals, std::span<const double> weights,
                           std::span<HistogramCell> out, bool parallel_allowed, std::size_t workers);

// Writes the smaller child's histogram (the left one when its row count is <= the right's) into
// `smaller`, as accumulate_histograms does, and turns `parent` into the larger child's histogram
// (parent - smaller, cell by cell).
void subtract_child_histogram(const TreeBuilderContext& context, std::span<HistogramCell> parent,
                              std::span<HistogramCell> smaller, std::span<const RowIndex> smaller_rows,
                              std::span<const double> residuals, std::span<const double> weights,
                              std::size_t workers);

}  // namespace vantrel::core
