// The lag-feature recipe: validation, column layout, history requirement and JSON form.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

bool has_zero(const std::vector<std::uint64_t>& values) {
  for (std::uint64_t v : values) {
    if (v == 0) return true;
  }
  return false;
}

void validate(const LagFeatureConfig& c) {
  if (c.lags.empty() && c.rolling_mean_windows.empty() && c.partial_rolling_mean_windows.empty() &&
      c.rolling_std_windows.empty() && c.rolling_min_windows.empty() && c.rolling_max_windows.empty() &&
      c.ewm_alpha_percents.empty() && c.calendar_features.empty() && c.difference_lags.empty() &&
      c.rolling_trend_windows.empty() && c.covariate_features.empty() && c.covariate_indicator_values.empty()) {
    throw_invalid_input("lag feature config must contain at least one feature");
  }
  if (has_zero(c.lags)) throw_invalid_input("target lags must be positive");
  if (has_zero(c.rolling_mean_windows)) throw_invalid_input("rolling mean windows must be positive");
  if (has_zero(c.partial_rolling_mean_windows)) throw_invalid_input("partial rolling mean windows must be positive");
  if (has_zero(c.rolling_std_windows)) throw_invalid_input("rolling standard deviation windows must be positive");
  if (has_zero(c.rolling_min_windows)) throw_invalid_input("rolling minimum windows must be positive");
  if (has_zero(c.rolling_max_windows)) throw_invalid_input("rolling maximum windows must be positive");
  for (std::uint8_t percent : c.ewm_alpha_percents) {
    if (percent < 1 || percent > 100) throw_invalid_input("EWM alpha percents must be in 1..=100");
  }
  if (has_zero(c.difference_lags)) throw_invalid_input("difference lags must be positive");
  for (std::uint64_t w : c.rolling_trend_windows) {
    if (w < 2) throw_invalid_input("rolling trend windows must be at least 2");
  }
  std::size_t phases = 0;
  for (const CalendarFeature& feature : c.calendar_features) {
    if (feature.kind != CalendarFeatureKind::ElapsedPhase) continue;
    if (feature.period < 2) throw_invalid_input("elapsed calendar phase periods must be at least 2");
    ++phases;
  }
  if (phases > 1) throw_invalid_input("at most one elapsed calendar phase period is supported");
  for (std::size_t i = 0; i < c.covariate_features.size(); ++i) {
    if (c.covariate_features[i].empty()) throw_invalid_input("covariate feature names must not be empty");
    for (std::size_t j = 0; j < i; ++j) {
      if (c.covariate_features[j] == c.covariate_features[i]) throw_invalid_input("covariate feature names must be unique");
    }
  }
  for (const auto& [name, values] : c.covariate_indicator_values) {
    if (name.empty()) throw_invalid_input("covariate indicator names must not be empty");
    if (values.empty()) throw_invalid_input("covariate indicator " + name + " must include at least one value");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i])) throw_invalid_input("covariate indicator " + name + " values must be finite");
      for (std::size_t j = 0; j < i; ++j) {
        if (std::fabs(values[i] - values[j]) <= 1e-12) {
          throw_invalid_input("covariate indicator " + name + " values must be unique");
        }
      }
    }
  }
}

std::string format_fixed(double value, int decimals) {
  char buffer[400];
  const int written = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::string(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
}

std::vector<std::string> layout_names(const LagFeatureConfig& c) {
  std::vector<std::string> names;
  const auto add = [&](const char* prefix, const std::vector<std::uint64_t>& values) {
    for (std::uint64_t v : values) names.push_back(prefix + std::to_string(v));
  };
  add("target_lag_", c.lags);
  add("target_roll_mean_", c.rolling_mean_windows);
  add("target_partial_roll_mean_", c.partial_rolling_mean_windows);
  add("target_roll_std_", c.rolling_std_windows);
  add("target_roll_min_", c.rolling_min_windows);
  add("target_roll_max_", c.rolling_max_windows);
  for (std::uint8_t percent : c.ewm_alpha_percents) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "target_ewm_alpha_%03u", static_cast<unsigned>(percent));
    names.emplace_back(buffer);
  }
  add("target_delta_lag_", c.difference_lags);
  add("target_roll_trend_", c.rolling_trend_windows);
  for (const CalendarFeature& feature : c.calendar_features) names.emplace_back(calendar_feature_name(feature));
  for (const std::string& name : c.covariate_features) names.push_back("covariate_" + name);
  std::vector<std::string> indicators;
  for (const auto& [name, values] : c.covariate_indicator_values) {
    for (double v : values) indicators.push_back("covariate_" + name + "_is_" + indicator_value_label(v));
  }
  names.insert(names.end(), indicators.begin(), indicators.end());
  if (c.covariate_calendar_interactions) {
    for (const std::string& name : c.covariate_features) {
      for (const CalendarFeature& feature : c.calendar_features) {
        names.push_back("covariate_" + name + "_x_" + std::string(calendar_feature_name(feature)));
      }
    }
    for (const std::string& indicator : indicators) {
      for (const CalendarFeature& feature : c.calendar_features) {
        names.push_back(indicator + "_x_" + std::string(calendar_feature_name(feature)));
      }
    }
  }
  return names;
}

json::Value unsigned_array(const auto& values) {
  json::Array out;
  out.reserve(values.size());
  for (auto v : values) out.emplace_back(static_cast<std::uint64_t>(v));
  return json::Value(std::move(out));
}

}  // namespace

LagFeatureConfig default_lag_feature_config() { return LagFeatureConfig{}; }

LagFeatureBuilder build_lag_feature_layout(LagFeatureConfig config) {
  validate(config);
  LagFeatureBuilder builder;
  builder.feature_names_ = layout_names(config);
  builder.config_ = std::move(config);
  return builder;
}

std::uint64_t required_prior_observations(const LagFeatureConfig& c) {
  std::uint64_t required = 0;
  const auto raise = [&](const std::vector<std::uint64_t>& values) {
    for (std::uint64_t v : values) required = std::max(required, v);
  };
  raise(c.lags);
  raise(c.rolling_mean_windows);
  raise(c.rolling_std_windows);
  raise(c.rolling_min_windows);
  raise(c.rolling_max_windows);
  raise(c.rolling_trend_windows);
  for (std::uint64_t d : c.difference_lags) {
    const std::uint64_t needed = d == std::numeric_limits<std::uint64_t>::max() ? d : d + 1;
    required = std::max(required, needed);
  }
  if (required == 0 && (!c.partial_rolling_mean_windows.empty() || !c.ewm_alpha_percents.empty())) required = 1;
  return required;
}

json::Value lag_feature_config_to_json(const LagFeatureConfig& c) {
  json::Array calendar;
  for (const CalendarFeature& feature : c.calendar_features) {
    if (feature.kind == CalendarFeatureKind::ElapsedPhase) {
      calendar.emplace_back(json::Object{{"ElapsedPhase", json::Value(feature.period)}});
    } else {
      calendar.emplace_back(calendar_feature_variant_name(feature.kind));
    }
  }
  json::Array covariates;
  for (const std::string& name : c.covariate_features) covariates.emplace_back(name);
  json::Object indicators;
  for (const auto& [name, values] : c.covariate_indicator_values) {
    json::Array listed;
    for (double v : values) listed.emplace_back(v);
    indicators.emplace(name, json::Value(std::move(listed)));
  }
  json::Object out;
  out.emplace("calendar_features", json::Value(std::move(calendar)));
  out.emplace("covariate_calendar_interactions", json::Value(c.covariate_calendar_interactions));
  out.emplace("covariate_features", json::Value(std::move(covariates)));
  out.emplace("covariate_indicator_values", json::Value(std::move(indicators)));
  out.emplace("difference_lags", unsigned_array(c.difference_lags));
  out.emplace("ewm_alpha_percents", unsigned_array(c.ewm_alpha_percents));
  out.emplace("lags", unsigned_array(c.lags));
  out.emplace("partial_rolling_mean_windows", unsigned_array(c.partial_rolling_mean_windows));
  out.emplace("rolling_max_windows", unsigned_array(c.rolling_max_windows));
  out.emplace("rolling_mean_windows", unsigned_array(c.rolling_mean_windows));
  out.emplace("rolling_min_windows", unsigned_array(c.rolling_min_windows));
  out.emplace("rolling_std_windows", unsigned_array(c.rolling_std_windows));
  out.emplace("rolling_trend_windows", unsigned_array(c.rolling_trend_windows));
  return json::Value(std::move(out));
}

std::string_view calendar_feature_name(CalendarFeature feature) {
  switch (feature.kind) {
    case CalendarFeatureKind::DayOfWeek: return "calendar_day_of_week";
    case CalendarFeatureKind::DayOfWeekSin: return "calendar_day_of_week_sin";
    case CalendarFeatureKind::DayOfWeekCos: return "calendar_day_of_week_cos";
    case CalendarFeatureKind::Month: return "calendar_month";
    case CalendarFeatureKind::MonthSin: return "calendar_month_sin";
    case CalendarFeatureKind::MonthCos: return "calendar_month_cos";
    case CalendarFeatureKind::Day: return "calendar_day";
    case CalendarFeatureKind::DaySin: return "calendar_day_sin";
    case CalendarFeatureKind::DayCos: return "calendar_day_cos";
    case CalendarFeatureKind::MonthStart: return "calendar_month_start";
    case CalendarFeatureKind::MonthMiddle: return "calendar_month_middle";
    case CalendarFeatureKind::MonthEnd: return "calendar_month_end";
    case CalendarFeatureKind::DayOfYear: return "calendar_day_of_year";
    case CalendarFeatureKind::ElapsedIndex: return "calendar_elapsed_index";
    case CalendarFeatureKind::ElapsedPhase: return "calendar_elapsed_phase";
  }
  return "";
}

std::string_view calendar_feature_variant_name(CalendarFeatureKind kind) {
  switch (kind) {
    case CalendarFeatureKind::DayOfWeek: return "DayOfWeek";
    case CalendarFeatureKind::DayOfWeekSin: return "DayOfWeekSin";
    case CalendarFeatureKind::DayOfWeekCos: return "DayOfWeekCos";
    case CalendarFeatureKind::Month: return "Month";
    case CalendarFeatureKind::MonthSin: return "MonthSin";
    case CalendarFeatureKind::MonthCos: return "MonthCos";
    case CalendarFeatureKind::Day: return "Day";
    case CalendarFeatureKind::DaySin: return "DaySin";
    case CalendarFeatureKind::DayCos: return "DayCos";
    case CalendarFeatureKind::MonthStart: return "MonthStart";
    case CalendarFeatureKind::MonthMiddle: return "MonthMiddle";
    case CalendarFeatureKind::MonthEnd: return "MonthEnd";
    case CalendarFeatureKind::DayOfYear: return "DayOfYear";
    case CalendarFeatureKind::ElapsedIndex: return "ElapsedIndex";
    case CalendarFeatureKind::ElapsedPhase: return "ElapsedPhase";
  }
  return "";
}

std::string indicator_value_label(double value) {
  const bool whole = std::fabs(value - std::trunc(value)) <= 1e-12;
  const std::string text = format_fixed(value, whole ? 0 : 6);
  std::string out;
  out.reserve(text.size() + 4);
  for (char ch : text) {
    if (ch == '-') {
      out += "neg";
    } else if (ch == '.') {
      out += 'p';
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vantrel::forecasting
