#include "forecasting/lag_arguments.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "frame/names.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;
using engine::CalendarFeature;
using engine::CalendarFeatureKind;

const Options<LagFeatureArguments>& lag_feature_options() {
  using L = LagFeatureArguments;
  static const auto table = options<L>(
      option<&L::lags>("lags", none), option<&L::rolling_windows>("rolling_windows", none),
      option<&L::partial_rolling_mean_windows>("partial_rolling_mean_windows", none),
      option<&L::rolling_std_windows>("rolling_std_windows", none),
      option<&L::rolling_min_windows>("rolling_min_windows", none),
      option<&L::rolling_max_windows>("rolling_max_windows", none),
      option<&L::ewm_alpha_percents>("ewm_alpha_percents", none),
      option<&L::difference_lags>("difference_lags", none),
      option<&L::rolling_trend_windows>("rolling_trend_windows", none),
      option<&L::covariate_features>("covariate_features", none),
      option<&L::covariate_indicator_values>("covariate_indicator_values", none),
      option<&L::covariate_calendar_interactions>("covariate_calendar_interactions", false),
      option<&L::calendar_features>("calendar_features", true),
      option<&L::rich_calendar_features>("rich_calendar_features", false),
      option<&L::elapsed_calendar_features>("elapsed_calendar_features", false),
      option<&L::elapsed_calendar_periods>("elapsed_calendar_periods", none));
  return table;
}

namespace {

std::vector<std::uint64_t> or_default(const Periods& given, const std::vector<std::uint64_t>& fallback) {
  return given ? *given : fallback;
}

// A trend list left out: a copy of its source list with trend features, else empty.
std::vector<std::uint64_t> trend_list(const Periods& given, const std::vector<std::uint64_t>& source,
                                      bool trend_features) {
  if (given) return *given;
  return trend_features ? source : std::vector<std::uint64_t>{};
}

void append_elapsed_phases(std::vector<CalendarFeature>& features, const std::vector<std::uint64_t>& periods) {
  std::vector<std::uint64_t> added;
  for (std::uint64_t period : periods) {
    if (period <= 1 || std::find(added.begin(), added.end(), period) != added.end()) continue;
    added.push_back(period);
    features.push_back(CalendarFeature::elapsed_phase(period));
  }
}

}  // namespace

std::vector<CalendarFeature> calendar_feature_list(bool calendar, bool rich, bool elapsed,
                                                   const std::vector<std::uint64_t>& periods) {
  using K = CalendarFeatureKind;
  std::vector<CalendarFeature> features;
  if (!calendar) return features;
  if (elapsed) {
    features.push_back(K::ElapsedIndex);
  } else if (rich) {
    features = {K::DayOfWeek,    K::Month,     K::Day,         K::DayOfWeekSin, K::DayOfWeekCos,
                K::MonthSin,     K::MonthCos,  K::DaySin,      K::DayCos,       K::MonthStart,
                K::MonthMiddle,  K::MonthEnd,  K::DayOfYear,   K::ElapsedIndex};
  } else {
    return {K::DayOfWeek, K::Month, K::Day};
  }
  append_elapsed_phases(features, periods);
  return features;
}

engine::LagFeatureConfig lag_feature_config(const LagFeatureArguments& a, const LagFeatureDefaults& defaults,
                                            bool trend_features) {
  engine::LagFeatureConfig config;
  config.lags = or_default(a.lags, defaults.lags);
  config.rolling_mean_windows = or_default(a.rolling_windows, defaults.rolling_windows);
  config.partial_rolling_mean_windows = or_default(a.partial_rolling_mean_windows, {});
  config.rolling_std_windows = or_default(a.rolling_std_windows, defaults.rolling_std_windows);
  config.rolling_min_windows = or_default(a.rolling_min_windows, defaults.rolling_min_windows);
  config.rolling_max_windows = or_default(a.rolling_max_windows, defaults.rolling_max_windows);
  config.ewm_alpha_percents = a.ewm_alpha_percents.value_or(std::vector<std::uint8_t>{});
  config.calendar_features =
      calendar_feature_list(a.calendar_features, a.rich_calendar_features, a.elapsed_calendar_features,
                            a.elapsed_calendar_periods.value_or(std::vector<std::uint64_t>{}));
  config.difference_lags = trend_list(a.difference_lags, config.lags, trend_features);
  config.rolling_trend_windows = trend_list(a.rolling_trend_windows, config.rolling_mean_windows, trend_features);
  config.covariate_features = a.covariate_features.value_or(std::vector<std::string>{});
  if (a.covariate_indicator_values) config.covariate_indicator_values = a.covariate_indicator_values->entries;
  config.covariate_calendar_interactions = a.covariate_calendar_interactions;
  return config;
}

using boosting::TreeOptionState;
using core::TreeOptions;

void check_booster_settings(const TreeOptions& v) {
  if (v.n_estimators == 0) throw value_error_from_literal("n_estimators must be positive");
  if (!boosting::positive_finite(v.learning_rate)) {
    throw value_error_from_literal("learning_rate must be positive and finite");
  }
  if (v.min_samples_leaf == 0) throw value_error_from_literal("min_samples_leaf must be positive");
  if (!boosting::finite_non_negative(v.min_gain)) {
    throw value_error_from_literal("min_gain must be finite and non-negative");
  }
}

const Options<TreeOptionState>& booster_options() {
  using O = TreeOptionState;
  static const auto table = options<O>(
      option<&O::values, &TreeOptions::n_estimators>("n_estimators", none)
          .check(Stage::limits, [](TreeOptionState& booster) { check_booster_settings(booster.values); }),
      option<&O::values, &TreeOptions::learning_rate>("learning_rate", none),
      option<&O::values, &TreeOptions::max_depth>("max_depth", none),
      option<&O::values, &TreeOptions::min_samples_leaf>("min_samples_leaf", none),
      option<&O::values, &TreeOptions::min_gain>("min_gain", none),
      option<&O::splitter_names>("splitters", none)
          .parse_into<&O::values, &TreeOptions::splitters>(Stage::ranges, boosting::parse_splitters));
  return table;
}

core::TrainingConfig training_config(const TreeOptionState& booster) {
  core::TrainingConfig config = core::default_training_config();
  config.tree_options() = booster.values;
  return config;
}

namespace {

// One optional '+' and decimal digits, fitting 64 bits.
std::optional<std::uint64_t> parse_season_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

engine::TargetMode parse_target_mode(const std::string& text) {
  if (text == "level") return engine::TargetMode::level();
  if (text == "delta" || text == "delta_from_last") return engine::TargetMode::delta_from_last();
  for (std::string_view prefix : {std::string_view("seasonal_delta_"), std::string_view("seasonal_delta:")}) {
    if (!std::string_view(text).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    const std::optional<std::uint64_t> season_length = parse_season_length(rest);
    if (!season_length) {
      throw value_error_from_string("seasonal_delta target_mode requires a positive integer season length, got " +
                                    quoted_option_text(rest));
    }
    if (*season_length == 0) throw value_error_from_literal("seasonal_delta target_mode requires a positive season length");
    return engine::TargetMode::seasonal_delta(*season_length);
  }
  throw value_error_from_string("unknown VantrelLagForecaster target_mode " + quoted_option_text(text) +
                                "; expected 'level' or 'delta_from_last' or 'seasonal_delta_<positive season length>'");
}

const Options<TargetArguments>& target_options() {
  using T = TargetArguments;
  static const auto table = options<T>(
      option<&T::trend_features>("trend_features", true),
      option<&T::target_mode>("target_mode", "level").parse_into<&T::mode>(Stage::selections, parse_target_mode),
      option<&T::backend>("backend", "cpu"));
  return table;
}

}  // namespace vantrel::py::forecasting
