#include "vantrel/forecasting/auto/options.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "forecasting/auto/saturating.hpp"
#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::array<std::string_view, auto_forecast_candidate_count> candidate_table = {
    "vantrel_lag",        "recency_weighted_lag",        "scaled_lag", "delta_lag",
    "scaled_delta_lag",   "seasonal_delta_lag",          "scaled_seasonal_delta_lag",
    "ewm_lag",            "vantrel_direct",              "vantrel_rectified_recursive",
    "log1p_scaled_lag",   "lag_plus",                    "intermittent_demand",
};

bool finite_unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

using detail::saturating_sub;

std::size_t active_count(std::optional<std::uint64_t> max_candidate_count) {
  return max_candidate_count ? static_cast<std::size_t>(std::min<std::uint64_t>(*max_candidate_count, auto_forecast_candidate_count))
                             : auto_forecast_candidate_count;
}

template <class T>
void keep_between(std::vector<T>& values, std::uint64_t low, std::uint64_t high) {
  std::erase_if(values, [&](T v) { return static_cast<std::uint64_t>(v) < low || static_cast<std::uint64_t>(v) > high; });
}

template <class T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

void add_missing(std::vector<std::uint64_t>& values, std::uint64_t v) {
  if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
}

std::map<std::string_view, std::uint64_t> rows_per_series(std::span<const ForecastRow> rows) {
  std::map<std::string_view, std::uint64_t> counts;
  for (const ForecastRow& row : rows) ++counts[row.series_id];
  return counts;
}

// 1 below 5, else min(x / 5, 28): the rectified candidates' holdout length for x rows.
std::uint64_t clamp5(std::uint64_t x) { return x < 5 ? 1 : std::min<std::uint64_t>(x / 5, 28); }

}  // namespace

std::string_view forecast_objective_text(ForecastObjective objective) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return "rmse";
    case ForecastObjective::Wape:
      return "wape";
    case ForecastObjective::RmseWape:
      return "rmse_wape";
  }
  return "rmse";
}

ForecastObjective parse_forecast_objective(std::string_view text) {
  if (text == "rmse") return ForecastObjective::Rmse;
  if (text == "wape") return ForecastObjective::Wape;
  if (text == "rmse_wape" || text == "rmse+wape" || text == "rmse-wape") return ForecastObjective::RmseWape;
  core::throw_invalid_input("unknown forecast objective " + detail::debug_quoted(text) +
                            "; expected 'rmse', 'wape', or 'rmse_wape'");
}

void validate_auto_forecast_options(const AutoForecastOptions& o) {
  if (o.season_length == 0) core::throw_invalid_input("auto forecast season_length must be positive");
  if (o.validation_window && *o.validation_window == 0) {
    core::throw_invalid_input("auto forecast validation_window must be positive");
  }
  if (o.validation_origin_count == 0) core::throw_invalid_input("auto forecast validation_origin_count must be positive");
  if (o.max_direct_horizon == 0) core::throw_invalid_input("auto forecast max_direct_horizon must be positive");
  if (!finite_unit(o.baseline_displacement_gain)) {
    core::throw_invalid_input("auto forecast baseline_displacement_gain must be between 0 and 1");
  }
  if (!finite_unit(o.hard_winner_relative_gain)) {
    core::throw_invalid_input("auto forecast hard_winner_relative_gain must be between 0 and 1");
  }
  if (!(std::isfinite(o.min_blend_weight) && o.min_blend_weight >= 0.0 && o.min_blend_weight <= o.max_blend_weight &&
        o.max_blend_weight <= 1.0 && std::isfinite(o.max_blend_weight))) {
    core::throw_invalid_input("auto forecast blend weights must satisfy 0 <= min <= max <= 1");
  }
  // Every blend the gating forms holds exactly two experts (top 2): bounds that two weights summing
  // to one cannot meet would fail every fit that reaches a blend.
  if (o.min_blend_weight * 2.0 > 1.000000000001 || o.max_blend_weight * 2.0 < 0.999999999999) {
    core::throw_invalid_input(
        "auto forecast blend weights must admit a blend of two experts: min_blend_weight at most 0.5 and "
        "max_blend_weight at least 0.5");
  }
  if (o.max_candidate_count && *o.max_candidate_count == 0) {
    core::throw_invalid_input("auto forecast max_candidate_count must be positive");
  }
}

std::span<const std::string_view> auto_forecast_candidate_table() { return candidate_table; }

std::vector<std::string> auto_forecast_candidate_names(std::optional<std::uint64_t> max_candidate_count) {
  const std::size_t n = active_count(max_candidate_count);
  return std::vector<std::string>(candidate_table.begin(), candidate_table.begin() + static_cast<std::ptrdiff_t>(n));
}

std::uint64_t min_series_length(std::span<const ForecastRow> rows) {
  std::uint64_t shortest = 0;
  bool first = true;
  for (const auto& [id, count] : rows_per_series(rows)) {
    shortest = first ? count : std::min(shortest, count);
    first = false;
  }
  return shortest;
}

std::uint64_t max_series_length(std::span<const ForecastRow> rows) {
  std::uint64_t longest = 1;
  bool first = true;
  for (const auto& [id, count] : rows_per_series(rows)) {
    longest = first ? count : std::max(longest, count);
    first = false;
  }
  return longest;
}

ValidationOrigins build_validation_origins(const AutoForecastOptions& options, const ForecastFrame& frame) {
  const std::span<const SeriesRange> series = frame.series();
  if (series.empty()) core::throw_invalid_input("auto forecast requires at least one series for validation");
  const std::uint64_t keep = auto_forecast_min_training_rows;
  std::uint64_t d = series.front().size();
  for (const SeriesRange& range : series) d = std::min<std::uint64_t>(d, range.size());
  if (d <= keep) {
    core::throw_invalid_input("auto forecast requires more than " + std::to_string(keep) +
                              " rows per series for a real holdout; minimum history is " + std::to_string(d));
  }
  std::uint64_t w = 0;
  if (options.validation_window) {
    w = *options.validation_window;
    if (w > d - keep) {
      core::throw_invalid_input("auto forecast validation_window must be <= " + std::to_string(d - keep) + " to retain " +
                                std::to_string(keep) + " training rows per series; got " + std::to_string(w));
    }
  } else {
    w = std::min({d / 5, d - keep, auto_forecast_max_derived_window});
  }
  const std::uint64_t c = options.validation_origin_count;
  const std::uint64_t largest = (d - keep) / w;
  if (c > largest) {
    core::throw_invalid_input("auto forecast validation_origin_count must be <= " + std::to_string(largest) +
                              " for validation_window=" + std::to_string(w) + " while retaining " + std::to_string(keep) +
                              " training rows per series; got " + std::to_string(c));
  }
  ValidationOrigins result;
  result.window = w;
  result.origins.reserve(static_cast<std::size_t>(c));
  for (std::uint64_t k = 0; k < c; ++k) {
    const std::uint64_t tail = w * (c - k);  // at most d - 4 by the checks above
    const std::uint64_t after = w * (c - k - 1);
    std::vector<ForecastRow> training;
    std::vector<ForecastRow> validation;
    training.reserve(frame.rows().size());
    for (const SeriesRange& range : series) {
      const std::span<const ForecastRow> rows = frame.series_rows(range);
      const std::size_t n = rows.size();
      const std::size_t cut = n - static_cast<std::size_t>(tail);
      const std::size_t end = n - static_cast<std::size_t>(after);
      training.insert(training.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut));
      validation.insert(validation.end(), rows.begin() + static_cast<std::ptrdiff_t>(cut),
                        rows.begin() + static_cast<std::ptrdiff_t>(end));
    }
    result.origins.push_back(ValidationOrigin{
        forecast_frame_new(std::move(training), frame.frequency(), frame.metadata()), std::move(validation)});
  }
  return result;
}

LagFeatureConfig restrict_lag_config_to_history(const LagFeatureConfig& config, std::uint64_t limit) {
  LagFeatureConfig out = config;
  keep_between(out.lags, 1, limit);
  keep_between(out.rolling_mean_windows, 1, limit);
  keep_between(out.rolling_min_windows, 1, limit);
  keep_between(out.rolling_max_windows, 1, limit);
  keep_between(out.rolling_std_windows, 2, limit);
  keep_between(out.rolling_trend_windows, 2, limit);
  if (limit == 0) {
    out.difference_lags.clear();
    out.partial_rolling_mean_windows.clear();
  } else {
    keep_between(out.difference_lags, 1, limit - 1);
    std::erase_if(out.partial_rolling_mean_windows, [](std::uint64_t v) { return v == 0; });
  }
  if (limit >= 1 && out.lags.empty() && out.rolling_mean_windows.empty() && out.partial_rolling_mean_windows.empty() &&
      out.rolling_std_windows.empty() && out.rolling_min_windows.empty() && out.rolling_max_windows.empty() &&
      out.ewm_alpha_percents.empty() && out.difference_lags.empty() && out.rolling_trend_windows.empty() &&
      out.calendar_features.empty() && out.covariate_features.empty() && out.covariate_indicator_values.empty()) {
    out.lags = {1};
  }
  sort_unique(out.lags);
  sort_unique(out.rolling_mean_windows);
  sort_unique(out.partial_rolling_mean_windows);
  sort_unique(out.rolling_std_windows);
  sort_unique(out.rolling_min_windows);
  sort_unique(out.rolling_max_windows);
  sort_unique(out.ewm_alpha_percents);
  sort_unique(out.difference_lags);
  sort_unique(out.rolling_trend_windows);
  return out;
}

AutoForecastOptions plan_auto_forecast_candidates(const AutoForecastOptions& options,
                                                  std::span<const ForecastRow> first_origin_rows, std::uint64_t window) {
  AutoForecastOptions plan = options;
  plan.validation_window = window;
  const std::uint64_t u = min_series_length(first_origin_rows);
  std::uint64_t v = saturating_sub(u, 1);
  const std::vector<std::string> active = auto_forecast_candidate_names(options.max_candidate_count);
  if (std::find(active.begin(), active.end(), "lag_plus") != active.end()) {
    v = std::min(v, u > window ? u - window - 1 : 0);
  }
  plan.lag_config = restrict_lag_config_to_history(options.lag_config, v);
  LagFeatureConfig& recipe = plan.lag_config;
  const std::uint64_t s0 = options.season_length;
  if (s0 >= 2 && v >= s0) {
    for (std::uint64_t m = 1; m <= 4; ++m) {
      if (s0 > v / m) break;  // m * s0 > v, without overflow
      const std::uint64_t s = m * s0;
      add_missing(recipe.lags, s);
      add_missing(recipe.rolling_mean_windows, s);
      add_missing(recipe.rolling_std_windows, s);
      add_missing(recipe.rolling_min_windows, s);
      add_missing(recipe.rolling_max_windows, s);
      add_missing(recipe.rolling_trend_windows, s);
      add_missing(recipe.difference_lags, s);
    }
  }
  sort_unique(recipe.lags);
  sort_unique(recipe.rolling_mean_windows);
  sort_unique(recipe.rolling_std_windows);
  sort_unique(recipe.rolling_min_windows);
  sort_unique(recipe.rolling_max_windows);
  sort_unique(recipe.rolling_trend_windows);
  sort_unique(recipe.difference_lags);
  return plan;
}

AutoForecastOptions auto_candidate_options(const AutoForecastOptions& plan, std::string_view candidate,
                                           std::span<const ForecastRow> rows) {
  const bool direct = candidate == "vantrel_direct";
  const bool rectified = candidate == "vantrel_rectified_recursive";
  if (!direct && !rectified) return plan;
  const std::uint64_t b = min_series_length(rows);
  const std::uint64_t w = plan.validation_window.value_or(1);
  const std::uint64_t c = plan.validation_origin_count;
  std::uint64_t spent = 0;
  const std::uint64_t f = __builtin_mul_overflow(w, c, &spent) ? 0 : saturating_sub(b, spent);
  const std::uint64_t h = plan.max_direct_horizon;
  std::uint64_t limit = 0;
  if (direct) {
    limit = std::min(saturating_sub(b, h), saturating_sub(f, w));
  } else {
    limit = std::min(saturating_sub(saturating_sub(b, std::max(h, clamp5(b))), 1),
                     saturating_sub(saturating_sub(f, std::max(clamp5(f), w)), 1));
  }
  AutoForecastOptions options = plan;
  options.lag_config = restrict_lag_config_to_history(plan.lag_config, limit);
  return options;
}

}  // namespace vantrel::forecasting
