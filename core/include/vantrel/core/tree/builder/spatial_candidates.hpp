#pragma once
// Two-coordinate splits of a node over a pair of coordinate features: a line of fixed direction
// (Diagonal2D) or a disc around a centre (Gaussian2D). Exact searches score every threshold by routing
// the node's rows; the L2 scans score them from running sums over the sorted rows.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/node_sums.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

class Dataset;

// The winner of an L2 scan: the sorted pairs of its direction or centre, the split, its gain, the last
// position that goes left, the two sides' sums and the parent loss the gain was measured from.
struct ScanCandidate {
  std::vector<ValueRow> pairs;
  Split split;
  double gain = 0.0;
  std::size_t position = 0;
  NodeSums left_sums;
  NodeSums right_sums;
  double parent = 0.0;
};

// (sum w x / W, sum w y / W) over the rows, nothing when W <= 0.
std::optional<std::pair<double, double>> weighted_centroid(const Dataset& dataset, std::size_t x_feature,
                                                           std::size_t y_feature, std::span<const double> weights,
                                                           std::span<const RowIndex> rows);

// Up to three centres: all rows, then the rows at or above / below the weighted mean residual.
std::vector<std::pair<double, double>> gaussian_candidate_centres(const Dataset& dataset, std::size_t x_feature,
                                                                  std::size_t y_feature,
                                                                  std::span<const double> residuals,
                                                                  std::span<const double> weights,
                                                                  std::span<const RowIndex> rows,
                                                                  std::size_t minimum_group_size);

std::optional<SplitCandidate> search_diagonal_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                    std::size_t y_feature, std::size_t direction_index,
                                                    double normal_x, double normal_y);
std::optional<SplitCandidate> search_gaussian_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                    std::size_t y_feature);
std::optional<ScanCandidate> scan_diagonal_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                 std::size_t y_feature, std::size_t direction_index, double normal_x,
                                                 double normal_y);
std::optional<ScanCandidate> scan_gaussian_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                 std::size_t y_feature);

// Candidate drivers: every (pair, direction) or pair as a parallel task, folded in ascending order
// into state.best with keep_better_candidate.
void spatial_diagonal_candidates(SplitSearchState& state);
void spatial_gaussian_candidates(SplitSearchState& state);

}  // namespace vantrel::core
