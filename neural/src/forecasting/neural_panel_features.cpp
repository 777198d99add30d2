#include "vantrel/neural/forecasting/neural_panel_features.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

using forecasting::Covariates;
using forecasting::ForecastRow;
using forecasting::ForecastTimestamp;

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int64_t kSecondsPerDay = 86400;

std::string missing_covariate(std::string_view name, const ForecastRow& row) {
  return "missing required covariate '" + std::string(name) + "' for series " + row.series_id + " at " +
         forecasting::forecast_timestamp_message_text(row.timestamp);
}

double seasonal_value(const SeasonalityFeature& spec, ForecastTimestamp timestamp) {
  const auto [position, period] = seasonal_position(spec.basis, timestamp);
  const double angle = static_cast<double>(spec.harmonic) * kTwoPi * position / period;
  return spec.is_cosine ? std::cos(angle) : std::sin(angle);
}

void add_seasonality(std::vector<FutureFeatureSpec>& specs, const std::string& seasonality, SeasonalityBasis basis,
                     std::uint64_t order, const NeuralPanelConfig& config, const std::optional<std::string>& condition) {
  for (std::uint64_t k = 1; k <= order; ++k) {
    for (const bool cosine : {false, true}) {
      specs.push_back(SeasonalityFeature{"seasonality:" + seasonality + (cosine ? ":cos:" : ":sin:") + std::to_string(k),
                                         basis, k, cosine, config.seasonality_mode, config.seasonality_global_local,
                                         condition});
    }
  }
}

}  // namespace

const std::string& feature_name(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) -> const std::string& { return s.name; }, spec);
}
NeuralPanelComponentMode feature_component_mode(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) { return s.component_mode; }, spec);
}
NeuralPanelSharing feature_sharing(const FutureFeatureSpec& spec) {
  return std::visit([](const auto& s) { return s.global_local_mode; }, spec);
}

std::vector<FutureFeatureSpec> neural_panel_feature_specs(const NeuralPanelConfig& config) {
  std::vector<FutureFeatureSpec> specs;
  add_seasonality(specs, "daily", DailyBasis{}, config.daily_fourier_order, config, std::nullopt);
  add_seasonality(specs, "weekly", WeeklyBasis{}, config.weekly_fourier_order, config, std::nullopt);
  add_seasonality(specs, "yearly", YearlyBasis{}, config.yearly_fourier_order, config, std::nullopt);
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    std::optional<std::string> condition;
    const auto found = config.custom_seasonality_conditions.find(name);
    if (found != config.custom_seasonality_conditions.end() && found->second) condition = found->second;
    add_seasonality(specs, name, CustomBasis{seasonality.first}, seasonality.second, config, condition);
  }
  for (const auto& [name, offsets] : config.events) {
    for (const std::int32_t offset : offsets) {
      specs.push_back(EventFeature{"event:" + name + ":" + std::to_string(offset), config.event_mode,
                                   config.event_global_local});
    }
  }
  for (const auto& [name, mode] : config.future_regressors) {
    specs.push_back(RegressorFeature{name, mode, config.regressor_global_local});
  }
  return specs;
}

std::pair<double, double> seasonal_position(const SeasonalityBasis& basis, ForecastTimestamp timestamp) {
  const std::int64_t days = timestamp.seconds / kSecondsPerDay - (timestamp.seconds % kSecondsPerDay < 0 ? 1 : 0);
  const std::int64_t second_of_day = timestamp.seconds - days * kSecondsPerDay;
  const double hour = static_cast<double>(second_of_day / 3600);
  const double minute = static_cast<double>(second_of_day % 3600 / 60);
  const double second = static_cast<double>(second_of_day % 60);
  const double time_of_day = hour + minute / 60.0 + second / 3600.0;
  const date::sys_days day{date::days{days}};
  struct Position {
    double time_of_day;
    std::int64_t seconds;
    const date::sys_days& day;
    std::pair<double, double> operator()(const DailyBasis&) const { return {time_of_day, 24.0}; }
    std::pair<double, double> operator()(const WeeklyBasis&) const {
      const unsigned since_monday = date::weekday(day).iso_encoding() - 1;
      return {24.0 * static_cast<double>(since_monday) + time_of_day, 168.0};
    }
    std::pair<double, double> operator()(const YearlyBasis&) const {
      const date::year_month_day civil(day);
      const auto into_year = (day - date::sys_days(civil.year() / date::January / 1)).count();
      return {24.0 * static_cast<double>(into_year) + time_of_day, 8766.0};
    }
    std::pair<double, double> operator()(const CustomBasis& custom) const {
      return {static_cast<double>(seconds) / 3600.0, custom.period};
    }
  };
  return std::visit(Position{time_of_day, days * kSecondsPerDay + second_of_day, day}, basis);
}

std::optional<double> covariate_value(const Covariates& covariates, std::string_view name) {
  const auto found = covariates.find(name);
  if (found == covariates.end() || std::isnan(found->second)) return std::nullopt;
  return found->second;
}

std::optional<std::string> apply_seasonality_condition(
    const SeasonalityFeature& spec, const Covariates* known, const std::map<std::string, double>* statics,
    const std::map<std::string, std::optional<std::string>>& conditions, double& value) {
  std::optional<std::string> condition = spec.condition_name;
  if (!condition) {
    // The seasonality's name is the second ':'-separated field of the feature's name, so a condition keyed by
    // daily, weekly or yearly gates that built-in seasonality.
    const std::size_t first = spec.name.find(':');
    if (first != std::string::npos) {
      const std::size_t second = spec.name.find(':', first + 1);
      const std::string seasonality = spec.name.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                              : second - first - 1);
      const auto found = conditions.find(seasonality);
      if (found != conditions.end()) condition = found->second;
    }
  }
  if (!condition) return std::nullopt;
  std::optional<double> factor = known ? covariate_value(*known, *condition) : std::nullopt;
  if (!factor && statics) {
    const auto found = statics->find(*condition);
    if (found != statics->end() && !std::isnan(found->second)) factor = found->second;
  }
  if (!factor) return "conditional seasonality '" + spec.name + "' requires known covariate '" + *condition + "'";
  value = value * *factor;
  return std::nullopt;
}

double feature_value_for_row(const FutureFeatureSpec& spec, const ForecastRow& row, const NeuralPanelConfig& config) {
  if (const auto* seasonality = std::get_if<SeasonalityFeature>(&spec)) {
    double value = seasonal_value(*seasonality, row.timestamp);
    if (auto error = apply_seasonality_condition(*seasonality, &row.covariates, nullptr,
                                                 config.custom_seasonality_conditions, value)) {
      throw_invalid_argument(std::move(*error));
    }
    return value;
  }
  if (const auto* event = std::get_if<EventFeature>(&spec)) {
    return covariate_value(row.covariates, event->name).value_or(0.0);
  }
  const std::string& name = std::get<RegressorFeature>(spec).name;
  const std::optional<double> value = covariate_value(row.covariates, name);
  if (!value) throw_invalid_argument(missing_covariate(name, row));
  return *value;
}

FeatureValue feature_value_for_step(const FutureFeatureSpec& spec, ForecastTimestamp timestamp, const Covariates* known,
                                    const std::map<std::string, double>* statics,
                                    const std::map<std::string, std::optional<std::string>>& conditions) {
  if (const auto* seasonality = std::get_if<SeasonalityFeature>(&spec)) {
    FeatureValue out{seasonal_value(*seasonality, timestamp), std::nullopt};
    out.error = apply_seasonality_condition(*seasonality, known, statics, conditions, out.value);
    return out;
  }
  const std::string& name = feature_name(spec);
  std::optional<double> value = known ? covariate_value(*known, name) : std::nullopt;
  if (!value && statics) {
    const auto found = statics->find(name);
    if (found != statics->end() && !std::isnan(found->second)) value = found->second;
  }
  if (value) return {*value, std::nullopt};
  if (std::holds_alternative<EventFeature>(spec)) return {0.0, std::nullopt};
  return {0.0, "future regressor '" + name + "' requires known future covariates for prediction"};
}

std::vector<double> covariate_column(std::span<const ForecastRow> rows, std::string_view name) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const ForecastRow& row : rows) {
    const std::optional<double> value = covariate_value(row.covariates, name);
    if (!value) throw_invalid_argument(missing_covariate(name, row));
    out.push_back(*value);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> split_lane_id(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon != std::string_view::npos) return std::make_pair(std::string(id.substr(0, colon)), std::string(id.substr(colon + 1)));
  const std::size_t arrow = id.find("->");
  if (arrow != std::string_view::npos) return std::make_pair(std::string(id.substr(0, arrow)), std::string(id.substr(arrow + 2)));
  return std::nullopt;
}

std::vector<double> fit_row_to_width(std::span<const double> values, std::size_t width) {
  std::vector<double> out(detail::allocatable<double>(width), 0.0);
  std::copy_n(values.begin(), std::min(width, values.size()), out.begin());
  return out;
}

NeuralPanelDesign build_panel_features(const forecasting::ForecastFrame& frame, const NeuralPanelConfig& config) {
  NeuralPanelConfig checked = config;
  validate_neural_panel_config(checked);
  NeuralPanelDesign design;
  design.specs = neural_panel_feature_specs(checked);
  design.feature_names.reserve(design.specs.size());
  for (const FutureFeatureSpec& spec : design.specs) design.feature_names.push_back(feature_name(spec));

  const std::uint64_t n_lags = checked.n_lags;
  for (const auto& [name, lags] : checked.lagged_regressors) {
    // Every window reads a regressor's lags before its forecast start, which holds n_lags rows.
    if (lags > n_lags) {
      throw_invalid_argument("lagged regressor '" + name + "' has " + std::to_string(lags) + " lags, more than n_lags=" +
                             std::to_string(n_lags));
    }
  }
  std::uint64_t window = 0;
  if (__builtin_add_overflow(n_lags, checked.n_forecasts, &window)) {
    throw_invalid_argument("n_lags + n_forecasts is too large");
  }
  design.window = window;

  const std::vector<ForecastRow>& rows = frame.rows();
  const std::size_t spec_count = design.specs.size();
  const std::size_t regressor_count = checked.lagged_regressors.size();
  design.features.assign(detail::allocatable<double>(detail::checked_mul(rows.size(), spec_count).value_or(SIZE_MAX)), 0.0);
  design.lagged_values.assign(
      detail::allocatable<double>(detail::checked_mul(rows.size(), regressor_count).value_or(SIZE_MAX)), 0.0);

  for (const forecasting::SeriesRange& range : frame.series()) {
    const std::string& id = frame.series_id(range);
    const std::size_t n = range.size();
    if (n < window) {
      throw_invalid_argument("series '" + id + "' needs at least " + std::to_string(window) + " rows for n_lags=" +
                             std::to_string(n_lags) + " and n_forecasts=" + std::to_string(checked.n_forecasts));
    }
    const std::size_t tail = std::max<std::uint64_t>(n_lags, 1);
    std::vector<double>& tails = design.target_tails[id];
    tails.clear();
    for (std::size_t r = range.end - std::min(tail, n); r < range.end; ++r) tails.push_back(rows[r].target);

    NeuralPanelDesign::Series series{id, range.begin, range.end, design.samples.size(), n - window + 1};
    std::size_t evaluated = range.begin;  // rows before this one hold their feature values
    for (std::size_t g = 0; g + window <= n; ++g) {
      const std::size_t first = range.begin + g;
      std::size_t j = 0;
      for (const auto& [name, lags] : checked.lagged_regressors) {
        for (std::size_t r = first + n_lags - lags; r < first + n_lags; ++r) {
          const std::optional<double> value = covariate_value(rows[r].covariates, name);
          if (!value) throw_invalid_argument(missing_covariate(name, rows[r]));
          design.lagged_values[r * regressor_count + j] = *value;
        }
        ++j;
      }
      for (; evaluated < first + window; ++evaluated) {
        for (std::size_t h = 0; h < spec_count; ++h) {
          design.features[evaluated * spec_count + h] = feature_value_for_row(design.specs[h], rows[evaluated], checked);
        }
      }
      design.samples.push_back(NeuralPanelSample{design.series.size(), g});
    }
    design.series.push_back(std::move(series));
  }
  return design;
}

}  // namespace vantrel::neural
