#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "forecasting/numeric_support.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::kSecondsPerDay;
using detail::kTwoPi;

using Mode = PiecewiseLinearComponentMode;

std::uint64_t sum_or_bad_alloc(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw std::bad_alloc();
  return out;
}

std::uint64_t checked_twice(std::uint64_t a) { return sum_or_bad_alloc(a, a); }

// The calendar day of a timestamp (days since 1970-01-01, negative before it).
std::int64_t calendar_day(ForecastTimestamp t) {
  const std::int64_t q = t.seconds / kSecondsPerDay;
  return (t.seconds % kSecondsPerDay < 0) ? q - 1 : q;
}

// The windows of every event name, merged: name -> ascending disjoint offset ranges.
std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> event_windows(
    const PiecewiseLinearSeasonalConfig& config) {
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> windows;
  for (const PiecewiseLinearEvent& event : config.events) {
    if (event.lower_window > event.upper_window) continue;  // refused by validation
    windows[event.name].emplace_back(event.lower_window, event.upper_window);
  }
  for (auto& [name, ranges] : windows) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& range : ranges) {
      if (!merged.empty() && range.first <= merged.back().second + 1) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  return windows;
}

std::uint64_t event_key_count(const PiecewiseLinearSeasonalConfig& config) {
  std::uint64_t count = 0;
  for (const auto& [name, ranges] : event_windows(config)) {
    for (const auto& [lower, upper] : ranges) count = sum_or_bad_alloc(count, static_cast<std::uint64_t>(upper - lower + 1));
  }
  return count;
}

std::uint64_t fourier_order_sum(const PiecewiseLinearSeasonalConfig& config) {
  std::uint64_t sum = sum_or_bad_alloc(sum_or_bad_alloc(config.yearly_fourier_order, config.weekly_fourier_order),
                                  config.daily_fourier_order);
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) sum = sum_or_bad_alloc(sum, s.fourier_order);
  return sum;
}

// The Fourier pairs sin, cos of ((j 2 pi) t) / period for j = 1..order, from `column` on.
std::size_t fourier_block(std::span<double> row, std::size_t column, std::uint64_t order, double t, double period) {
  for (std::uint64_t j = 1; j <= order; ++j) {
    const double angle = ((static_cast<double>(j) * kTwoPi) * t) / period;
    row[column++] = std::sin(angle);
    row[column++] = std::cos(angle);
  }
  return column;
}

// The daily block has no division: its period is one day.
std::size_t daily_block(std::span<double> row, std::size_t column, std::uint64_t order, double t) {
  for (std::uint64_t j = 1; j <= order; ++j) {
    const double angle = (static_cast<double>(j) * kTwoPi) * t;
    row[column++] = std::sin(angle);
    row[column++] = std::cos(angle);
  }
  return column;
}

}  // namespace

std::uint64_t piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config, std::uint64_t changepoint_count) {
  std::uint64_t count = sum_or_bad_alloc(2, changepoint_count);
  count = sum_or_bad_alloc(count, checked_twice(fourier_order_sum(config)));
  count = sum_or_bad_alloc(count, event_key_count(config));
  return sum_or_bad_alloc(count, config.extra_regressors.size());
}

std::vector<PiecewiseEventKey> piecewise_event_keys(const PiecewiseLinearSeasonalConfig& config) {
  const std::uint64_t count = event_key_count(config);
  std::vector<PiecewiseEventKey> keys;
  if (count > keys.max_size()) throw std::bad_alloc();
  keys.reserve(static_cast<std::size_t>(count));
  for (const auto& [name, ranges] : event_windows(config)) {
    for (const auto& [lower, upper] : ranges) {
      for (std::int64_t offset = lower; offset <= upper; ++offset) {
        keys.push_back(PiecewiseEventKey{name, static_cast<std::int32_t>(offset)});
      }
    }
  }
  return keys;
}

std::vector<double> place_auto_changepoints(std::span<const double> elapsed_days,
                                            const PiecewiseLinearSeasonalConfig& config) {
  const std::uint64_t n = elapsed_days.size();
  if (n < 3 || config.changepoints == 0) return {};
  const double scaled = std::floor(static_cast<double>(n - 1) * config.changepoint_range);
  std::uint64_t m = static_cast<std::uint64_t>(std::max(scaled, 1.0));
  m = std::min(m, n - 2);
  std::uint64_t k = std::max<std::uint64_t>(m > 0 ? m - 1 : 0, 1);
  k = std::min(k, config.changepoints);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(k));
  for (std::uint64_t i = 1; i <= k; ++i) {
    std::uint64_t index = i * m / (k + 1);
    if (index == 0) index = 1;
    if (index > m) index = m;
    out.push_back(elapsed_days[static_cast<std::size_t>(index)]);
  }
  return out;
}

double explicit_changepoint_elapsed_days(ForecastTimestamp changepoint, ForecastTimestamp first, ForecastTimestamp last,
                                         std::string_view series_id) {
  if (!(first < changepoint && changepoint < last)) {
    throw_invalid_input("changepoint timestamp " + forecast_timestamp_message_text(changepoint) +
                        " must be inside the training range for series " + std::string(series_id));
  }
  return piecewise_elapsed_days(first, changepoint);
}

PiecewiseLinearRegressorStats piecewise_regressor_stats(std::span<const ForecastRow> rows, std::string_view name,
                                                        const PiecewiseLinearSeasonalConfig& config) {
  std::vector<double> values;
  values.reserve(rows.size());
  for (const ForecastRow& row : rows) {
    values.push_back(
        resolve_piecewise_covariate_value(name, "extra regressor", std::nullopt, &row.covariates, std::nullopt, config));
  }
  const PiecewiseLinearRegressorStats unchanged{0.0, 1.0, false};
  if (values.empty() || config.regressor_standardization == PiecewiseLinearRegressorStandardization::None) {
    return unchanged;
  }
  const bool binary = std::all_of(values.begin(), values.end(), [](double v) {
    return std::abs(v) <= 1e-12 || std::abs(v - 1.0) <= 1e-12;
  });
  if (binary) return unchanged;
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (const double v : values) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  const double deviation = std::sqrt(squares / n);
  if (deviation > 1e-12 && std::isfinite(deviation)) return PiecewiseLinearRegressorStats{mean, deviation, true};
  return unchanged;
}

double piecewise_trend_value(std::span<const double> b, std::span<const double> changepoints,
                             PiecewiseLinearGrowth growth, double t) {
  if (b.empty()) return 0.0;
  if (growth == PiecewiseLinearGrowth::Flat) return b[0];
  const double slope = b.size() > 1 ? b[1] : 0.0;
  double value = b[0] + slope * t;
  for (std::size_t k = 0; k < changepoints.size(); ++k) {
    const double delta = k + 2 < b.size() ? b[k + 2] : 0.0;
    value += delta * std::max(t - changepoints[k], 0.0);
  }
  return value;
}

double piecewise_logistic_transform(double x, double cap, double floor) {
  double sigmoid = 0.0;
  if (x >= 0.0) {
    sigmoid = 1.0 / (1.0 + std::exp(-x));
  } else {
    const double e = std::exp(x);
    sigmoid = e / (e + 1.0);
  }
  return floor + (cap - floor) * sigmoid;
}

double piecewise_component_scale(double t, std::span<const double> trend_coefficients,
                                 std::span<const double> changepoints, const PiecewiseLinearSeasonalConfig& config,
                                 const PiecewiseCapFloor& bounds) {
  if (config.component_mode != Mode::Multiplicative) return 1.0;
  double trend = piecewise_trend_value(trend_coefficients, changepoints, config.growth, t);
  if (config.growth == PiecewiseLinearGrowth::Logistic) {
    // A validated logistic configuration always resolves a cap.
    if (!bounds.cap) throw std::logic_error("logistic piecewise component scale without a cap");
    trend = piecewise_logistic_transform(trend, *bounds.cap, bounds.floor);
  }
  const double magnitude = std::abs(trend);
  return magnitude < 1e-9 ? 1e-9 : magnitude;
}

double resolve_piecewise_covariate_value(std::string_view name, std::string_view label,
                                         std::optional<std::string_view> series_id,
                                         const Covariates* training_covariates, std::optional<std::uint64_t> step,
                                         const PiecewiseLinearSeasonalConfig& config) {
  const auto describe = [&] { return std::string(label) + " " + std::string(name); };
  if (training_covariates) {
    const auto it = training_covariates->find(name);
    if (it == training_covariates->end()) {
      throw_invalid_input("piecewise seasonal " + describe() + " missing from training covariates");
    }
    if (!std::isfinite(it->second)) {
      throw_invalid_input("piecewise seasonal " + describe() + " training values must be finite");
    }
    return it->second;
  }
  if (!step) throw_invalid_input("piecewise seasonal prediction requires a future regressor horizon step");
  if (*step == 0) throw std::logic_error("piecewise future regressor step 0");
  const std::vector<double>* values = nullptr;
  const std::string key(name);
  if (series_id) {
    const auto series = config.future_regressors_by_series.find(std::string(*series_id));
    if (series != config.future_regressors_by_series.end()) {
      const auto found = series->second.find(key);
      if (found != series->second.end()) values = &found->second;
    }
  }
  if (!values) {
    const auto found = config.future_regressors.find(key);
    if (found != config.future_regressors.end()) values = &found->second;
  }
  if (!values) throw_invalid_input("piecewise seasonal future " + describe() + " is missing");
  if (values->size() < *step) {
    throw_invalid_input("piecewise seasonal future " + describe() + " has fewer than " + std::to_string(*step) +
                        " values");
  }
  const double value = (*values)[static_cast<std::size_t>(*step - 1)];
  if (!std::isfinite(value)) throw_invalid_input("piecewise seasonal future " + describe() + " values must be finite");
  return value;
}

PiecewiseCapFloor resolve_piecewise_cap_floor(std::optional<std::string_view> series_id,
                                              const Covariates* training_covariates, std::optional<std::uint64_t> step,
                                              const PiecewiseLinearSeasonalConfig& config) {
  const auto lookup = [&](const std::string& name, std::string_view label) {
    return resolve_piecewise_covariate_value(name, label, series_id, training_covariates, step, config);
  };
  PiecewiseCapFloor out;
  out.floor = config.floor_regressor ? lookup(*config.floor_regressor, "floor_regressor") : config.floor;
  if (config.cap_regressor) out.cap = lookup(*config.cap_regressor, "cap_regressor");
  if (!std::isfinite(out.floor)) throw_invalid_input("piecewise seasonal floor must be finite");
  if (!config.cap_regressor) {
    out.cap = config.cap;
    if (!out.cap) return out;
  }
  if (!std::isfinite(*out.cap) || !(*out.cap > out.floor)) {
    throw_invalid_input("piecewise seasonal cap must be finite and greater than floor");
  }
  return out;
}

PiecewiseDesign::PiecewiseDesign(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count)
    : config_(&config), changepoints_(changepoint_count) {
  const std::uint64_t count = piecewise_feature_count(config, changepoint_count);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) throw std::bad_alloc();
  column_count_ = static_cast<std::size_t>(count);
  event_keys_ = piecewise_event_keys(config);
  regressor_begin_ = column_count_ - config.extra_regressors.size();
  event_begin_ = regressor_begin_ - event_keys_.size();

  event_key_ranges_.reserve(config.events.size());
  for (const PiecewiseLinearEvent& event : config.events) {
    const auto first = std::lower_bound(event_keys_.begin(), event_keys_.end(), event.name,
                                        [](const PiecewiseEventKey& key, const std::string& name) { return key.name < name; });
    auto last = first;
    while (last != event_keys_.end() && last->name == event.name) ++last;
    event_key_ranges_.emplace_back(static_cast<std::size_t>(first - event_keys_.begin()),
                                   static_cast<std::size_t>(last - event_keys_.begin()));
  }

  const bool multiplicative = config.component_mode == Mode::Multiplicative;
  scaled_.assign(column_count_, 0);
  std::size_t column = fourier_begin();
  const std::size_t built_in =
      static_cast<std::size_t>(2 * (config.yearly_fourier_order + config.weekly_fourier_order + config.daily_fourier_order));
  std::fill_n(scaled_.begin() + static_cast<std::ptrdiff_t>(column), built_in, multiplicative ? 1 : 0);
  column += built_in;
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) {
    const bool scaled = s.mode.value_or(config.component_mode) == Mode::Multiplicative;
    const std::size_t width = static_cast<std::size_t>(2 * s.fourier_order);
    std::fill_n(scaled_.begin() + static_cast<std::ptrdiff_t>(column), width, scaled ? 1 : 0);
    column += width;
  }
  const bool events_scaled = config.event_mode.value_or(config.component_mode) == Mode::Multiplicative;
  std::fill(scaled_.begin() + static_cast<std::ptrdiff_t>(event_begin_),
            scaled_.begin() + static_cast<std::ptrdiff_t>(regressor_begin_), events_scaled ? 1 : 0);

  signs_.assign(column_count_, 0);
  for (std::size_t j = 0; j < config.extra_regressors.size(); ++j) {
    const std::string& name = config.extra_regressors[j];
    const auto mode = config.regressor_modes.find(name);
    const bool scaled = mode == config.regressor_modes.end() ? multiplicative : mode->second == Mode::Multiplicative;
    scaled_[regressor_begin_ + j] = scaled ? 1 : 0;
    const auto constraint = config.extra_regressor_monotonic_constraints.find(name);
    if (constraint != config.extra_regressor_monotonic_constraints.end()) {
      signs_[regressor_begin_ + j] = constraint->second;
      has_sign_constraint_ = has_sign_constraint_ || constraint->second != 0;
    }
  }
}

void PiecewiseDesign::fill_unscaled(std::span<double> row, const PiecewiseRowContext& context, double t) const {
  const PiecewiseLinearSeasonalConfig& config = *config_;
  if (row.size() != column_count_ || context.changepoints.size() != changepoints_) {
    throw std::logic_error("piecewise design row of the wrong shape");
  }
  std::fill(row.begin(), row.end(), 0.0);
  row[0] = 1.0;
  if (config.growth != PiecewiseLinearGrowth::Flat) {
    row[1] = t;
    for (std::size_t k = 0; k < changepoints_; ++k) row[2 + k] = std::max(t - context.changepoints[k], 0.0);
  }
  std::size_t column = fourier_begin();
  column = fourier_block(row, column, config.yearly_fourier_order, t, 365.25);
  column = fourier_block(row, column, config.weekly_fourier_order, t, 7.0);
  column = daily_block(row, column, config.daily_fourier_order, t);
  for (const PiecewiseLinearSeasonality& s : config.custom_seasonalities) {
    const std::size_t first = column;
    column = fourier_block(row, column, s.fourier_order, t, s.period_days);
    if (s.condition_name) {
      const double condition =
          resolve_piecewise_covariate_value(*s.condition_name, "seasonality condition", context.series_id,
                                            context.training_covariates, context.horizon_step, config);
      if (!(condition > 0.0)) std::fill(row.begin() + static_cast<std::ptrdiff_t>(first), row.begin() + static_cast<std::ptrdiff_t>(column), 0.0);
    }
  }

  const std::int64_t row_day = calendar_day(context.timestamp);
  for (std::size_t e = 0; e < config.events.size(); ++e) {
    const PiecewiseLinearEvent& event = config.events[e];
    const std::int64_t d = row_day - calendar_day(event.timestamp);
    if (d < event.lower_window || d > event.upper_window) continue;
    const auto [first, last] = event_key_ranges_[e];
    const auto key = std::lower_bound(event_keys_.begin() + static_cast<std::ptrdiff_t>(first),
                                      event_keys_.begin() + static_cast<std::ptrdiff_t>(last), d,
                                      [](const PiecewiseEventKey& k, std::int64_t offset) { return k.offset < offset; });
    row[event_begin_ + static_cast<std::size_t>(key - event_keys_.begin())] = 1.0;
  }

  for (std::size_t j = 0; j < config.extra_regressors.size(); ++j) {
    const std::string& name = config.extra_regressors[j];
    double value = resolve_piecewise_covariate_value(name, "extra regressor", context.series_id,
                                                     context.training_covariates, context.horizon_step, config);
    if (context.regressor_stats) {
      const auto stats = context.regressor_stats->find(name);
      if (stats != context.regressor_stats->end() && stats->second.standardized) {
        value = (value - stats->second.mean) / stats->second.scale;
      }
    }
    row[regressor_begin_ + j] = value;
  }
}

void PiecewiseDesign::apply_scale(std::span<double> row, double component_scale) const {
  for (std::size_t j = fourier_begin(); j < column_count_; ++j) {
    if (scaled_[j]) row[j] = row[j] * component_scale;
  }
}

void PiecewiseDesign::fill(std::span<double> row, const PiecewiseRowContext& context, double t) const {
  fill_unscaled(row, context, t);
  apply_scale(row, context.component_scale);
}

std::vector<double> PiecewiseDesign::penalty_vector() const {
  const PiecewiseLinearSeasonalConfig& c = *config_;
  std::vector<double> penalty(column_count_, 0.0);
  std::size_t column = 1;
  for (; column < changepoints_ + 2; ++column) penalty[column] = c.changepoint_l2_regularization;
  const auto block = [&](std::uint64_t order, double value) {
    for (std::uint64_t j = 0; j < 2 * order; ++j) penalty[column++] = value;
  };
  block(c.yearly_fourier_order, c.yearly_l2_regularization.value_or(c.seasonality_l2_regularization));
  block(c.weekly_fourier_order, c.weekly_l2_regularization.value_or(c.seasonality_l2_regularization));
  block(c.daily_fourier_order, c.daily_l2_regularization.value_or(c.seasonality_l2_regularization));
  for (const PiecewiseLinearSeasonality& s : c.custom_seasonalities) {
    block(s.fourier_order, s.l2_regularization.value_or(c.seasonality_l2_regularization));
  }
  for (const PiecewiseEventKey& key : event_keys_) {
    const auto by_name = c.event_l2_regularization_by_name.find(key.name);
    penalty[column++] = by_name != c.event_l2_regularization_by_name.end() ? by_name->second : c.event_l2_regularization;
  }
  for (const std::string& name : c.extra_regressors) {
    const auto by_name = c.regressor_l2_regularization_by_name.find(name);
    penalty[column++] =
        by_name != c.regressor_l2_regularization_by_name.end() ? by_name->second : c.regressor_l2_regularization;
  }
  return penalty;
}

void build_piecewise_design_row(std::span<double> row, const PiecewiseRowContext& context, double t) {
  if (!context.config) throw std::logic_error("piecewise design row without a configuration");
  const PiecewiseDesign design(*context.config, context.changepoints.size());
  design.fill(row, context, t);
}

}  // namespace vantrel::forecasting
