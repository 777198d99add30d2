// Lag feature rows: the row kernel, the training rows of a frame, the row after a history and the
// per-series target states of the recursive and origin-based paths.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "forecasting/indexed_tasks.hpp"
#include "forecasting/lag_features/row_kernel.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace detail {
namespace {

[[noreturn]] void not_finite(std::string_view group, std::string_view series_id) {
  throw_invalid_input(std::string(group) + " for series " + std::string(series_id) + " is not finite");
}

inline double checked(double value, std::string_view group, std::string_view series_id) {
  if (!std::isfinite(value)) not_finite(group, series_id);
  return value;
}

// y[begin] + ... + y[end - 1], oldest first.
inline double window_sum(const double* y, std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t k = begin; k < end; ++k) sum += y[k];
  return sum;
}

double read_covariate(const CovariateSource& source, const std::string& name, std::string_view series_id) {
  const Covariates* found = nullptr;
  if (source.primary && source.primary->contains(name)) {
    found = source.primary;
  } else if (source.fallback && source.fallback->contains(name)) {
    found = source.fallback;
  }
  if (!found) throw_invalid_input("missing covariate " + name + " for series " + std::string(series_id));
  const double value = found->find(name)->second;
  if (!std::isfinite(value)) {
    throw_invalid_input("covariate " + name + " for series " + std::string(series_id) + " is not finite");
  }
  return value;
}

}  // namespace

bool write_lag_feature_row(const LagFeatureBuilder& builder, std::string_view series_id, const TargetWindow& targets,
                           ForecastTimestamp timestamp, std::uint64_t elapsed_index, const CovariateSource& covariates,
                           double* out) {
  const LagFeatureConfig& c = builder.config();
  const double* y = targets.y;
  const std::size_t n = targets.n;
  const double* sums = targets.prefix_sums;
  double* o = out;

  for (std::uint64_t lag : c.lags) {
    if (n < lag) return false;
    *o++ = y[n - lag];
  }
  for (std::uint64_t w : c.rolling_mean_windows) {
    if (n < w) return false;
    const double total = sums ? sums[n] - sums[n - w] : window_sum(y, n - w, n);
    *o++ = checked(total / static_cast<double>(w), "rolling mean", series_id);
  }
  for (std::uint64_t w : c.partial_rolling_mean_windows) {
    if (n < 1) return false;
    const std::size_t m = std::min<std::uint64_t>(n, w);
    const double total = sums ? sums[n] - sums[n - m] : window_sum(y, n - m, n);
    *o++ = checked(total / static_cast<double>(m), "partial rolling mean", series_id);
  }
  for (std::uint64_t w : c.rolling_std_windows) {
    if (n < w) return false;
    const double mean = window_sum(y, n - w, n) / static_cast<double>(w);
    double squares = 0.0;
    for (std::size_t k = n - w; k < n; ++k) {
      const double d = y[k] - mean;
      squares += d * d;
    }
    *o++ = checked(std::sqrt(squares / static_cast<double>(w)), "rolling standard deviation", series_id);
  }
  for (std::uint64_t w : c.rolling_min_windows) {
    if (n < w) return false;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t k = n - w; k < n; ++k) {
      if (y[k] < least) least = y[k];  // NaN never compares below
    }
    *o++ = checked(least, "rolling minimum", series_id);
  }
  for (std::uint64_t w : c.rolling_max_windows) {
    if (n < w) return false;
    double most = -std::numeric_limits<double>::infinity();
    for (std::size_t k = n - w; k < n; ++k) {
      if (y[k] > most) most = y[k];
    }
    *o++ = checked(most, "rolling maximum", series_id);
  }
  for (std::size_t j = 0; j < c.ewm_alpha_percents.size(); ++j) {
    if (n < 1) return false;
    *o++ = checked(targets.ewm[j * targets.ewm_stride], "exponentially weighted mean", series_id);
  }
  for (std::uint64_t d : c.difference_lags) {
    if (n <= d) return false;  // needs d + 1 earlier rows
    *o++ = checked(y[n - 1] - y[n - 1 - d], "lag delta", series_id);
  }
  for (std::uint64_t w : c.rolling_trend_windows) {
    if (n < w) return false;
    *o++ = checked((y[n - 1] - y[n - w]) / static_cast<double>(w - 1), "rolling trend", series_id);
  }

  const double* calendar = o;
  if (!c.calendar_features.empty()) {
    const CalendarDate date = calendar_date_of(timestamp);
    for (const CalendarFeature& feature : c.calendar_features) *o++ = calendar_value(feature, date, elapsed_index);
  }
  const std::size_t calendar_count = c.calendar_features.size();
  const double* covariate_values = o;
  for (const std::string& name : c.covariate_features) *o++ = read_covariate(covariates, name, series_id);
  const double* indicator_values = o;
  for (const auto& [name, values] : c.covariate_indicator_values) {
    const double x = read_covariate(covariates, name, series_id);
    for (double v : values) *o++ = std::fabs(x - v) <= 1e-12 ? 1.0 : 0.0;
  }
  const double* indicators_end = o;
  if (c.covariate_calendar_interactions && calendar_count != 0) {
    for (const double* v = covariate_values; v != indicators_end; ++v) {
      // Covariate columns then indicator columns, each times every calendar column.
      for (std::size_t k = 0; k < calendar_count; ++k) *o++ = *v * calendar[k];
    }
  }
  (void)indicator_values;
  return true;
}

GrowingTargets::GrowingTargets(const LagFeatureConfig& config) {
  alphas_.reserve(config.ewm_alpha_percents.size());
  for (std::uint8_t percent : config.ewm_alpha_percents) alphas_.push_back(ewm_alpha(percent));
  ewm_.assign(alphas_.size(), std::numeric_limits<double>::quiet_NaN());
}

void GrowingTargets::assign(std::span<const double> targets) {
  y_.clear();
  std::fill(ewm_.begin(), ewm_.end(), std::numeric_limits<double>::quiet_NaN());
  y_.reserve(targets.size());
  for (double v : targets) push(v);
}

void GrowingTargets::assign_prefix(std::span<const double> targets, std::size_t n, const double* ewm,
                                   std::size_t ewm_stride) {
  y_.assign(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t j = 0; j < ewm_.size(); ++j) ewm_[j] = ewm[j * ewm_stride];
}

void GrowingTargets::push(double value) {
  if (y_.empty()) {
    for (double& e : ewm_) e = value;
  } else {
    for (std::size_t j = 0; j < ewm_.size(); ++j) ewm_[j] = ewm_update(ewm_[j], value, alphas_[j]);
  }
  y_.push_back(value);
}

namespace {

// ewm_prefix_means of every percent of the recipe, laid one after another (n + 1 values each).
std::vector<double> ewm_prefix_table(const LagFeatureConfig& config, std::span<const double> y) {
  std::vector<double> table;
  const std::size_t stride = y.size() + 1;
  table.reserve(feature_table_size(stride, config.ewm_alpha_percents.size()));
  for (std::uint8_t percent : config.ewm_alpha_percents) {
    const std::vector<double> prefix = ewm_prefix_means(y, percent);
    table.insert(table.end(), prefix.begin(), prefix.end());
  }
  return table;
}

std::vector<double> targets_of(std::span<const ForecastRow> rows) {
  std::vector<double> y(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) y[k] = rows[k].target;
  return y;
}

}  // namespace

std::size_t write_series_training_rows(const LagFeatureBuilder& builder, std::string_view series_id,
                                       std::span<const ForecastRow> rows, std::size_t first_kept, double* out) {
  const LagFeatureConfig& c = builder.config();
  const std::size_t n = rows.size();
  const std::size_t width = builder.width();
  const std::vector<double> y = targets_of(rows);
  std::vector<double> sums;
  if (!c.rolling_mean_windows.empty() || !c.partial_rolling_mean_windows.empty()) {
    sums.resize(n + 1);
    sums[0] = 0.0;
    for (std::size_t k = 1; k <= n; ++k) sums[k] = sums[k - 1] + y[k - 1];
  }
  const std::vector<double> ewm = ewm_prefix_table(c, y);
  std::vector<double> scratch(width);
  std::size_t written = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const TargetWindow window{y.data(), p, sums.empty() ? nullptr : sums.data(), ewm.data() + p, n + 1};
    const CovariateSource source{&rows[p].covariates, p > 0 ? &rows[p - 1].covariates : nullptr};
    double* target = p >= first_kept ? out + written * width : scratch.data();
    const bool complete = write_lag_feature_row(builder, series_id, window, rows[p].timestamp, p, source, target);
    if (p >= first_kept) {
      if (!complete) throw std::logic_error("lag training row below the recipe's history requirement");
      ++written;
    }
  }
  return written;
}

SeriesOrigins::SeriesOrigins(const LagFeatureBuilder& builder, std::string_view series_id,
                             std::span<const ForecastRow> rows)
    : builder_(&builder), series_id_(series_id), rows_(rows), y_(targets_of(rows)) {
  ewm_ = ewm_prefix_table(builder.config(), y_);
}

bool SeriesOrigins::write(std::size_t n, ForecastTimestamp timestamp, double* out) const {
  const TargetWindow window{y_.data(), n, nullptr, ewm_.data() + n, y_.size() + 1};
  const CovariateSource source{n > 0 ? &rows_[n - 1].covariates : nullptr, nullptr};
  return write_lag_feature_row(*builder_, series_id_, window, timestamp, n, source, out);
}

}  // namespace detail

std::vector<double> ewm_prefix_means(std::span<const double> targets, std::uint8_t percent) {
  const double alpha = detail::ewm_alpha(percent);
  std::vector<double> out(targets.size() + 1);
  out[0] = std::numeric_limits<double>::quiet_NaN();
  if (!targets.empty()) out[1] = targets[0];
  for (std::size_t k = 2; k <= targets.size(); ++k) out[k] = detail::ewm_update(out[k - 1], targets[k - 1], alpha);
  return out;
}

std::vector<LagTrainingRow> build_lag_training_rows(const LagFeatureBuilder& builder, const ForecastFrame& frame) {
  const std::span<const SeriesRange> series = frame.series();
  const std::uint64_t required = required_prior_observations(builder.config());
  const std::size_t width = builder.width();
  std::vector<std::vector<double>> values(series.size());
  std::vector<std::size_t> counts(series.size(), 0);
  detail::run_indexed_tasks(series.size(), [&](std::size_t s) {
    const auto rows = frame.series_rows(series[s]);
    const std::size_t kept = rows.size() > required ? rows.size() - static_cast<std::size_t>(required) : 0;
    values[s].resize(detail::feature_table_size(kept, width));
    counts[s] = detail::write_series_training_rows(builder, frame.series_id(series[s]), rows,
                                                   rows.size() - kept, values[s].data());
  });
  std::vector<LagTrainingRow> out;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const auto rows = frame.series_rows(series[s]);
    const std::size_t first = rows.size() - counts[s];
    for (std::size_t r = 0; r < counts[s]; ++r) {
      const double* begin = values[s].data() + r * width;
      out.push_back(LagTrainingRow{rows[first + r].series_id, rows[first + r].timestamp,
                                   std::vector<double>(begin, begin + width), rows[first + r].target});
    }
  }
  return out;
}

std::optional<std::vector<double>> build_next_lag_features(const LagFeatureBuilder& builder,
                                                           std::string_view series_id,
                                                           std::span<const ForecastRow> history,
                                                           ForecastTimestamp timestamp,
                                                           const ForecastRow* known_future_row) {
  detail::GrowingTargets targets(builder.config());
  std::vector<double> y(history.size());
  for (std::size_t k = 0; k < history.size(); ++k) y[k] = history[k].target;
  targets.assign(y);
  const Covariates* source = known_future_row ? &known_future_row->covariates
                             : history.empty() ? nullptr
                                               : &history.back().covariates;
  std::vector<double> row(builder.width());
  if (!detail::write_lag_feature_row(builder, series_id, targets.window(), timestamp, history.size(),
                                     detail::CovariateSource{source, nullptr}, row.data())) {
    return std::nullopt;
  }
  return row;
}

std::vector<double> lag_feature_row_at(const LagFeatureBuilder& builder, std::string_view series_id,
                                       std::span<const ForecastRow> history, ForecastTimestamp timestamp,
                                       const Covariates* known_future_covariates) {
  const std::string id(series_id);
  if (history.empty()) throw_invalid_input("series " + id + " has no history for lag features");
  for (const ForecastRow& row : history) {
    if (row.series_id != series_id) throw_invalid_input("history for series " + id + " contains another series");
  }
  for (std::size_t k = 1; k < history.size(); ++k) {
    if (!(history[k - 1].timestamp < history[k].timestamp)) {
      throw_invalid_input("history for series " + id + " must be strictly sorted by timestamp");
    }
  }
  const auto cut = std::lower_bound(history.begin(), history.end(), timestamp,
                                    [](const ForecastRow& row, ForecastTimestamp t) { return row.timestamp < t; });
  const std::span<const ForecastRow> before = history.first(static_cast<std::size_t>(cut - history.begin()));
  std::optional<ForecastRow> known;
  if (known_future_covariates) known = ForecastRow{id, timestamp, 0.0, *known_future_covariates};
  auto row = build_next_lag_features(builder, series_id, before, timestamp, known ? &*known : nullptr);
  if (!row) throw_invalid_input("series " + id + " does not have enough prior history for lag features");
  return std::move(*row);
}

}  // namespace vantrel::forecasting
