// The constructor arguments the boosted lag forecasting classes share: the lag-feature recipe, the
// booster settings and the target handling, each a group of options embedded in the class's table.
// The groups convert and store what was given; a class's own late check turns them into the
// engine's records with its own defaults (lag_feature_config).
//
// Stages: the splitter names are read at `ranges`, the booster settings checked at `limits` and the
// target mode parsed at `selections`, so a class's `early` checks come first and its `late` check,
// which builds the engine's forecaster, last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/config/training_config.hpp>
#include <vantrel/forecasting/global.hpp>
#include <vantrel/forecasting/lag_features/config.hpp>

#include "boosting/tree_options.h"
#include "forecasting/conversions.h"
#include "frame/options.h"

namespace vantrel::py::forecasting {

using Periods = std::optional<std::vector<std::uint64_t>>;

// lags, rolling_windows, partial_rolling_mean_windows, rolling_std_windows, rolling_min_windows,
// rolling_max_windows, ewm_alpha_percents, difference_lags, rolling_trend_windows,
// covariate_features, covariate_indicator_values, covariate_calendar_interactions,
// calendar_features, rich_calendar_features, elapsed_calendar_features, elapsed_calendar_periods;
// None for a list takes the class default.
struct LagFeatureArguments {
  Periods lags;
  Periods rolling_windows;
  Periods partial_rolling_mean_windows;
  Periods rolling_std_windows;
  Periods rolling_min_windows;
  Periods rolling_max_windows;
  std::optional<std::vector<std::uint8_t>> ewm_alpha_percents;
  Periods difference_lags;
  Periods rolling_trend_windows;
  std::optional<std::vector<std::string>> covariate_features;
  std::optional<TextKeyed<std::vector<double>>> covariate_indicator_values;
  bool covariate_calendar_interactions = false;
  bool calendar_features = true;
  bool rich_calendar_features = false;
  bool elapsed_calendar_features = false;
  Periods elapsed_calendar_periods;
};
const Options<LagFeatureArguments>& lag_feature_options();

// A class's lists for arguments left out (the other lists default to empty).
struct LagFeatureDefaults {
  std::vector<std::uint64_t> lags;
  std::vector<std::uint64_t> rolling_windows;
  std::vector<std::uint64_t> rolling_std_windows;
  std::vector<std::uint64_t> rolling_min_windows;
  std::vector<std::uint64_t> rolling_max_windows;
};

// The recipe: the class defaults, then the trend rule (difference lags and rolling trend windows
// left out copy the effective lags and rolling windows when `trend_features`, else are empty), then
// the calendar list rule. Cannot fail; the engine checks the recipe where it uses it.
vantrel::forecasting::LagFeatureConfig lag_feature_config(const LagFeatureArguments& arguments,
                                                          const LagFeatureDefaults& defaults, bool trend_features);

// The calendar columns: none without `calendar`; with `elapsed`, the elapsed index and one phase per
// period (0, 1 and repeats skipped); with `rich`, the fourteen rich columns and the phases;
// otherwise day of week, month and day.
std::vector<vantrel::forecasting::CalendarFeature> calendar_feature_list(bool calendar, bool rich, bool elapsed,
                                                                         const std::vector<std::uint64_t>& periods);

// n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, splitters: None keeps the
// engine's default (100, 0.05, 4, 20, 1e-8, auto). The splitter names are parsed as the boosters
// parse them; the settings are then checked as the boosters check them ("n_estimators must be
// positive", "learning_rate must be positive and finite", "min_samples_leaf must be positive",
// "min_gain must be finite and non-negative"); the depth is not checked.
const Options<boosting::TreeOptionState>& booster_options();

// The checks of booster_options on settings read elsewhere (a ValueError with the boosters' text).
void check_booster_settings(const core::TreeOptions& values);

// The booster settings as the engine trains with them.
core::TrainingConfig training_config(const boosting::TreeOptionState& booster);

// trend_features=True, target_mode="level", backend="cpu".
struct TargetArguments {
  bool trend_features = true;
  std::string target_mode = "level";
  vantrel::forecasting::TargetMode mode;
  std::string backend = "cpu";
};
const Options<TargetArguments>& target_options();

// "level"; "delta" or "delta_from_last"; "seasonal_delta_N" or "seasonal_delta:N" (N a positive
// decimal integer, one '+' allowed). ValueError otherwise.
vantrel::forecasting::TargetMode parse_target_mode(const std::string& text);

}  // namespace vantrel::py::forecasting
