#pragma once

// The environments of the spatial-shift graphon profile: the phases of one period split into
// contiguous runs inside which the nodes' ranking by their phase means agrees best (Kendall's
// rank correlation), found by dynamic programming.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::geo_st {

// One environment index per phase (`periodicity` entries): max(1, min(periodicity, experts))
// runs, numbered in phase order. Of splits scoring alike the one with the smallest boundaries
// wins. InvalidFrame when fewer rows than one period exist. Rows hold at least as many values as
// the first row.
std::vector<std::uint64_t> divide_graphon_environments(std::span<const std::vector<double>> rows,
                                                       std::uint64_t row_count, std::uint64_t periodicity,
                                                       std::uint64_t experts);

// Kendall's tau of two rankings of the same nodes (each a permutation of 0 .. n - 1): discordant
// pairs counted as the inversions of one ranking read in the other's order, by merge sort. Zero
// for fewer than two nodes.
double kendall_agreement(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second);

}  // namespace vantrel::geo_st
