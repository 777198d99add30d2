#pragma once

// Probability integral transform histogram of quantile forecasts: each observation sits at the
// level of the highest predicted quantile it reaches, counted in equal-width bins over [0, 1].

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

struct PitHistogram {
  std::vector<double> edges;          // bins + 1 values e / bins, from 0 to 1
  std::vector<std::uint64_t> counts;  // observations per bin; they add up to the row count

  friend bool operator==(const PitHistogram&, const PitHistogram&) = default;
};

// The level of an observation is 0 below the first predicted quantile, else the level of the last
// quantile of the leading run the observation reaches (a row is scanned as given, not sorted).
// Failures are ProbError; an absent backend means "cpu".
PitHistogram pit_histogram(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions,
                           std::uint64_t bins, std::optional<std::string_view> backend = std::nullopt);

// Compact JSON {"edges": [...], "counts": [...]}, keys in that order.
std::string pit_histogram_json(const PitHistogram& histogram);

}  // namespace vantrel::prob
