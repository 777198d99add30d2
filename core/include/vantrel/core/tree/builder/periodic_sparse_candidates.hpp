#pragma once
// Periodic-interval splits of one dense column (an interval on a circle, possibly wrapping past 0) and
// one-id membership splits of a sparse-set column or of a dense column of category ids.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/node_sums.hpp"
#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

// v reduced into [0, |period|): the floating-point remainder, plus |period| when negative.
double reduce_periodic(double value, double period) noexcept;

// (reduced value, row) of every row whose value in the column is finite, in row order.
std::vector<ValueRow> reduced_values_with_rows(std::span<const RowIndex> rows, const Dataset& dataset,
                                               std::size_t column, double period);

// The ids of the rows whose value is a whole, non-negative finite number, in row order.
std::vector<std::uint64_t> integer_ids(std::span<const RowIndex> rows, const Dataset& dataset, std::size_t column);
std::optional<std::uint64_t> integer_id(double value) noexcept;

std::optional<SplitCandidate> search_periodic_split(const NodeSearchInputs& in, std::size_t feature, double period);
std::optional<SplitCandidate> scan_periodic_split(const NodeSearchInputs& in, std::size_t feature, double period);
std::optional<SplitCandidate> search_sparse_list_split(const NodeSearchInputs& in, std::size_t column);
std::optional<SplitCandidate> search_dense_set_split(const NodeSearchInputs& in, std::size_t column);
std::optional<SplitCandidate> scan_sparse_list_split(const NodeSearchInputs& in, const NodeSums& node_sums,
                                                     std::size_t column);
std::optional<SplitCandidate> scan_dense_set_split(const NodeSearchInputs& in, const NodeSums& node_sums,
                                                   std::size_t column);

// A one-id split scored from sums: nothing when a side holds fewer than `minimum_leaf_size` rows.
std::optional<SplitCandidate> candidate_from_sums(std::size_t minimum_leaf_size, Split split, const NodeSums& inside,
                                                  const NodeSums& node_sums);

// Candidate drivers: one task per column, folded in column order into state.best (sparse-set columns
// before dense columns).
void periodic_split_candidates(SplitSearchState& state, double period);
void sparse_set_split_candidates(SplitSearchState& state);

}  // namespace vantrel::core
