#pragma once

// The lag-feature recipe of the boosted forecasters: which numbers describe one time step of a
// series (target lags, rolling statistics, exponentially weighted means, lag deltas, trends,
// calendar columns, covariates and covariate indicators), its validation and the ordered column
// names a validated recipe lays out. Failures throw core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

enum class CalendarFeatureKind : std::uint8_t {
  DayOfWeek,
  DayOfWeekSin,
  DayOfWeekCos,
  Month,
  MonthSin,
  MonthCos,
  Day,
  DaySin,
  DayCos,
  MonthStart,
  MonthMiddle,
  MonthEnd,
  DayOfYear,
  ElapsedIndex,
  ElapsedPhase,
};

// One calendar column. Only ElapsedPhase carries data: the period of the elapsed index.
struct CalendarFeature {
  CalendarFeatureKind kind = CalendarFeatureKind::DayOfWeek;
  std::uint64_t period = 0;  // ElapsedPhase only

  CalendarFeature() = default;
  CalendarFeature(CalendarFeatureKind k) : kind(k) {}  // NOLINT: reads naturally in recipe lists
  static CalendarFeature elapsed_phase(std::uint64_t period) {
    CalendarFeature feature(CalendarFeatureKind::ElapsedPhase);
    feature.period = period;
    return feature;
  }

  friend bool operator==(const CalendarFeature& a, const CalendarFeature& b) {
    return a.kind == b.kind && (a.kind != CalendarFeatureKind::ElapsedPhase || a.period == b.period);
  }
};

// The recipe. Every list keeps the caller's order and repeats; defaults are one lag of 1 and
// nothing else.
struct LagFeatureConfig {
  std::vector<std::uint64_t> lags{1};
  std::vector<std::uint64_t> rolling_mean_windows;
  std::vector<std::uint64_t> partial_rolling_mean_windows;
  std::vector<std::uint64_t> rolling_std_windows;
  std::vector<std::uint64_t> rolling_min_windows;
  std::vector<std::uint64_t> rolling_max_windows;
  std::vector<std::uint8_t> ewm_alpha_percents;
  std::vector<CalendarFeature> calendar_features;
  std::vector<std::uint64_t> difference_lags;
  std::vector<std::uint64_t> rolling_trend_windows;
  std::vector<std::string> covariate_features;
  // Covariate name -> the values that each get a 0/1 column (names ascending, values as listed).
  std::map<std::string, std::vector<double>> covariate_indicator_values;
  bool covariate_calendar_interactions = false;

  friend bool operator==(const LagFeatureConfig&, const LagFeatureConfig&) = default;
};

LagFeatureConfig default_lag_feature_config();

// A validated recipe and its feature-column names in column order. Made only by
// build_lag_feature_layout and never changed afterwards; every feature row built from it has one
// value per name, in this order.
class LagFeatureBuilder {
 public:
  const LagFeatureConfig& config() const noexcept { return config_; }
  const std::vector<std::string>& feature_names() const noexcept { return feature_names_; }
  std::size_t width() const noexcept { return feature_names_.size(); }

  friend bool operator==(const LagFeatureBuilder&, const LagFeatureBuilder&) = default;

 private:
  friend LagFeatureBuilder build_lag_feature_layout(LagFeatureConfig config);
  LagFeatureConfig config_;
  std::vector<std::string> feature_names_;
};

// Validates the recipe (first failure wins): "lag feature config must contain at least one feature",
// "target lags must be positive", "rolling mean windows must be positive", "partial rolling mean
// windows must be positive", "rolling standard deviation windows must be positive", "rolling minimum
// windows must be positive", "rolling maximum windows must be positive", "EWM alpha percents must be
// in 1..=100", "difference lags must be positive", "rolling trend windows must be at least 2",
// "elapsed calendar phase periods must be at least 2", "at most one elapsed calendar phase period is
// supported", "covariate feature names must not be empty", "covariate feature names must be unique",
// "covariate indicator names must not be empty", "covariate indicator {} must include at least one
// value", "covariate indicator {} values must be finite", "covariate indicator {} values must be
// unique". Repeated lags or windows are accepted here (they repeat a column name, which the
// boosting engine's feature schema refuses when a forecaster fits).
LagFeatureBuilder build_lag_feature_layout(LagFeatureConfig config);

// The fewest earlier rows of its series a training row can have: the largest lag, window (mean,
// standard deviation, minimum, maximum, trend) and difference lag + 1 (saturating), 0 without them,
// then at least 1 with partial means or weighted means.
std::uint64_t required_prior_observations(const LagFeatureConfig& config);

// The recipe as a generic JSON object (13 keys, written sorted); calendar entries are their variant
// names, the phase {"ElapsedPhase": period}.
json::Value lag_feature_config_to_json(const LagFeatureConfig& config);

// "calendar_day_of_week" ... "calendar_elapsed_phase".
std::string_view calendar_feature_name(CalendarFeature feature);
// "DayOfWeek" ... "ElapsedPhase".
std::string_view calendar_feature_variant_name(CalendarFeatureKind kind);

// The text standing for an indicator value in a column name: no decimals when the value is within
// 1e-12 of its truncation, else six; "-" becomes "neg" and "." becomes "p" (2, neg1p500000, 0p100000).
std::string indicator_value_label(double value);

}  // namespace vantrel::forecasting
