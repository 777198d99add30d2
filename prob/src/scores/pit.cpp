#include "vantrel/prob/scores/pit.hpp"

#include <algorithm>
#include <cmath>

#include "backend.hpp"
#include "failure.hpp"
#include "parallel.hpp"
#include "sizes.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

inline const auto& json_description(json::type_tag<PitHistogram>) {
  static const auto description = json::record<PitHistogram>(
      "PitHistogram", json::required("edges", &PitHistogram::edges), json::required("counts", &PitHistogram::counts));
  return description;
}

namespace {

using accel::AcceleratorOperation;

// floor(level·bins) as an unsigned count (NaN and negatives give 0, huge values saturate),
// clamped to the last bin.
std::uint64_t bin_of(double level, std::uint64_t bins) {
  const double scaled = std::floor(level * static_cast<double>(bins));
  std::uint64_t bin = 0;
  if (scaled >= 18446744073709551616.0) {
    bin = UINT64_MAX;
  } else if (scaled > 0.0) {
    bin = static_cast<std::uint64_t>(scaled);
  }
  return std::min(bin, bins - 1);
}

// Scans the row as given and stops at the first value above y.
double pit_level(double y, std::span<const double> row, std::span<const double> quantiles) {
  if (row.empty() || y < row[0]) return 0.0;
  std::size_t j = 0;
  while (j + 1 < row.size() && y >= row[j + 1]) ++j;
  return quantiles[j];
}

// The same scan over differences y − p: the leading run of non-negative differences.
double pit_level_from_differences(const double* differences, std::span<const double> quantiles) {
  const std::size_t m = quantiles.size();
  if (differences[0] < 0.0) return 0.0;
  std::size_t j = 0;
  while (j + 1 < m && differences[j + 1] >= 0.0) ++j;
  return quantiles[j];
}

}  // namespace

PitHistogram pit_histogram(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions,
                           std::uint64_t bins, std::optional<std::string_view> backend) {
  check_quantile_rows(actual, quantiles, predictions);
  if (bins == 0) detail::fail("bins must be positive");
  // The edges hold one value more than there are bins.
  if (bins == UINT64_MAX || !detail::allocatable_count({static_cast<std::size_t>(bins) + 1}, sizeof(double))) {
    detail::fail("bins is too large to allocate");
  }
  // The counts and the edges.
  accel::require_capacity("bins " + std::to_string(bins), {2, static_cast<std::size_t>(bins) + 1}, sizeof(double));
  const std::size_t n = actual.size();
  const std::size_t m = quantiles.size();
  const auto selection = detail::select_for_operation(backend, AcceleratorOperation::Affine);
  const bool accelerated =
      detail::accelerates(selection, AcceleratorOperation::Affine, detail::saturating_product({2, n, m}));

  PitHistogram histogram;
  histogram.counts.assign(bins, 0);
  histogram.edges.resize(bins + 1);
  if (!accelerated) {
    for (std::size_t i = 0; i < n; ++i) ++histogram.counts[bin_of(pit_level(actual[i], predictions[i], quantiles), bins)];
  } else {
    std::vector<double> pairs;
    pairs.reserve(2 * n * m);
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> row = predictions[i];
      for (std::size_t j = 0; j < m; ++j) {
        pairs.push_back(actual[i]);
        pairs.push_back(row[j]);
      }
    }
    const std::vector<double> differences = detail::accelerated_differences(selection, pairs);
    std::vector<std::uint64_t> row_bins(n);
    detail::parallel_for_each(n, 1024, [&](std::size_t i) {
      row_bins[i] = bin_of(pit_level_from_differences(differences.data() + i * m, quantiles), bins);
    });
    for (const std::uint64_t bin : row_bins) ++histogram.counts[bin];
  }
  const double divisor = static_cast<double>(bins);
  for (std::uint64_t e = 0; e <= bins; ++e) histogram.edges[e] = static_cast<double>(e) / divisor;
  return histogram;
}

std::string pit_histogram_json(const PitHistogram& histogram) { return json::to_string(histogram); }

}  // namespace vantrel::prob
