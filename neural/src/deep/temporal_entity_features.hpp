#pragma once

// Feature rows of the temporal entity model over series already cut out of the panel, so that a
// fit builds the cross-entity mean series and its readouts once for all entities.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::neural::detail {

struct AttentionParameters {
  std::vector<std::vector<double>> queries;
  std::vector<std::vector<double>> keys;
};

// min(max(lookback, 2), 6) heads of `lookback` seeded draws each.
AttentionParameters draw_attention_parameters(std::uint64_t lookback);

// Feature width for a number of heads: 3 + 2 per head.
inline std::size_t feature_width(std::size_t heads) { return 3 + 2 * heads; }

// Readouts of one window of the row-mean series, one per head (query row).
std::vector<double> mean_readouts(std::span<const double> means, const std::vector<std::vector<double>>& queries,
                                  const std::vector<std::vector<double>>& keys);

// The feature row of an entity's window `series`, with the row-mean window `means` and its
// readouts, into `out` (feature_width(heads) values).
void fill_entity_features(std::span<const double> series, std::span<const double> means,
                          std::span<const double> readouts_of_means, const std::vector<std::vector<double>>& queries,
                          const std::vector<std::vector<double>>& keys, double* out);

// Mean of a row: its sum over `width` (the width of its window's first row).
double row_mean(std::span<const double> row, std::size_t width);

}  // namespace vantrel::neural::detail
