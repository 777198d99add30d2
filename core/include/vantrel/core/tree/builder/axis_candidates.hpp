#pragma once
// Axis split searches: the exact search over the per-fit sorted rows, the histogram search, and the
// helpers the two-coordinate searches share.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

// One feature's exact scan.
struct AxisScanResult {
  Split split;
  double gain = 0.0;
  std::size_t feature = 0;
  std::size_t left_count = 0;
  std::size_t right_count = 0;
};

// The exact search of an Auto or Axis splitter.
void axis_split_search(SplitSearchState& state);

// The histogram search of an AxisHistogram {bins} splitter.
void histogram_split_search(SplitSearchState& state, std::size_t bins);

// The node's rows with a finite value of `feature`, ascending by value (total order) then row: the
// carried order read in place, else built in `buffer`.
FeatureColumn sorted_node_column(const SplitSearchInputs& in, std::size_t feature, FeatureColumnBuffer& buffer);
// The same column by sorting the node's own rows, built in `buffer` (nothing carried or kept).
FeatureColumn sort_node_column(const SplitSearchInputs& in, std::size_t feature, FeatureColumnBuffer& buffer);

// Coordinate features of the two-coordinate splitters.
std::vector<std::size_t> coordinate_features(const Dataset& dataset);

struct DiagonalDirection {
  std::size_t x_feature;
  std::size_t y_feature;
  std::size_t direction_index;
  double normal_x;
  double normal_y;
};
// For each coordinate feature fy > fx in list order: one record per direction.
std::vector<DiagonalDirection> expand_diagonal_directions(std::span<const std::size_t> coordinates,
                                                          std::span<const std::pair<double, double>> directions,
                                                          std::size_t fx);

// A two-coordinate scan result: `projected` is the node's rows as (projection, row) ascending; the
// entries up to `last_left_position` go left.
SplitCandidate materialize_projection_split(Split split, double gain, const NodeSums& left_sums,
                                            const NodeSums& right_sums,
                                            std::span<const std::pair<double, RowIndex>> projected,
                                            std::size_t last_left_position, FitProfile& profile);

}  // namespace vantrel::core
