#pragma once

// Scores of distributional forecasts: CRPS from a grid of predicted quantiles and the weighted
// interval score of a median with central intervals. An absent backend means "cpu". Failures are
// ProbError.

#include <optional>
#include <span>
#include <string_view>

#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

// Twice the mean pinball loss over every observation and level: predictions[i][j] is the
// forecast of actual[i] at level quantiles[j]. No levels (and empty rows) give NaN.
double crps_from_quantiles(std::span<const double> actual, std::span<const double> quantiles, RowsView predictions,
                           std::optional<std::string_view> backend = std::nullopt);

// One central prediction interval at miscoverage level `alpha`, one bound pair per row.
struct CentralInterval {
  double alpha = 0.0;
  std::span<const double> lower;
  std::span<const double> upper;
};

// The median's absolute error weighted 1/2 and each interval score weighted alpha/2, divided by
// the sum of those weights times the row count.
double weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                               std::span<const CentralInterval> intervals,
                               std::optional<std::string_view> backend = std::nullopt);

}  // namespace vantrel::prob
