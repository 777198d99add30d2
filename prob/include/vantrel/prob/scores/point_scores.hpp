#pragma once

// Point scores of probabilistic forecasts: pinball loss at one level, interval coverage and
// width, Brier score, each optionally weighted per row. An absent backend means "cpu"; a named
// one computes the residuals on the accelerator from 16384 elements of work on. Failures are
// ProbError.

#include <optional>
#include <span>
#include <string_view>

namespace vantrel::prob {

using SampleWeights = std::optional<std::span<const double>>;

// Mean (weighted mean) of max(q·e, (q − 1)·e), e = actual − prediction.
double weighted_pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile,
                             std::optional<std::string_view> backend = std::nullopt,
                             SampleWeights sample_weight = std::nullopt);

struct IntervalCoverage {
  double coverage = 0.0;  // share of rows with lower ≤ actual ≤ upper
  double width = 0.0;     // mean of (actual − lower) − (actual − upper)
};

IntervalCoverage prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                        std::span<const double> upper,
                                        std::optional<std::string_view> backend = std::nullopt,
                                        SampleWeights sample_weight = std::nullopt);

double interval_coverage_rate(std::span<const double> actual, std::span<const double> lower,
                              std::span<const double> upper, std::optional<std::string_view> backend = std::nullopt,
                              SampleWeights sample_weight = std::nullopt);

// The coverage operation's width with the lower bounds standing in for the actual values (its
// messages therefore name the lower bounds "actual").
double mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                           std::optional<std::string_view> backend = std::nullopt,
                           SampleWeights sample_weight = std::nullopt);

// Mean (weighted mean) of (probability − target)² over 0/1 targets.
double weighted_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                            std::optional<std::string_view> backend = std::nullopt,
                            SampleWeights sample_weight = std::nullopt);

}  // namespace vantrel::prob
