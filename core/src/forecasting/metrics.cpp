#include "vantrel/forecasting/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "forecasting/numeric_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

// (series id, timestamp, horizon), the series id viewed in the caller's rows.
struct MatchKey {
  std::string_view series_id;
  ForecastTimestamp timestamp;
  std::uint64_t horizon;
  friend bool operator==(const MatchKey&, const MatchKey&) = default;
};

struct MatchKeyHash {
  std::size_t operator()(const MatchKey& key) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(key.series_id);
    auto mix = [&](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::uint64_t>(key.timestamp.seconds));
    mix(key.timestamp.nanos);
    mix(key.horizon);
    return h;
  }
};

template <class Row>
MatchKey key_of(const Row& row) {
  return MatchKey{row.series_id, row.timestamp, row.horizon};
}

std::string key_text(const MatchKey& key) {
  return "series " + std::string(key.series_id) + ", timestamp " + forecast_timestamp_message_text(key.timestamp) +
         ", horizon " + std::to_string(key.horizon);
}

// An open-addressing set of row positions keyed by the rows' match keys: one allocation for the
// whole table, none per entry.
template <class Row>
class KeyIndex {
 public:
  explicit KeyIndex(std::span<const Row> rows) : rows_(rows) {
    std::size_t capacity = 16;
    while (capacity < rows.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
  }
  // Adds row i; false when a row with the same key is already present.
  bool insert(std::size_t i) {
    const MatchKey key = key_of(rows_[i]);
    for (std::size_t at = MatchKeyHash{}(key) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == 0) {
        slots_[at] = i + 1;
        return true;
      }
      if (key_of(rows_[slots_[at] - 1]) == key) return false;
    }
  }
  // The position of the row with this key, or nothing.
  std::optional<std::size_t> find(const MatchKey& key) const {
    for (std::size_t at = MatchKeyHash{}(key) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == 0) return std::nullopt;
      if (key_of(rows_[slots_[at] - 1]) == key) return slots_[at] - 1;
    }
  }

 private:
  std::span<const Row> rows_;
  std::vector<std::size_t> slots_;  // row position + 1; 0 is empty
};

// Pooled mean absolute m-step difference over the series of the training actuals.
double mase_scale(std::span<const ForecastActual> training, std::uint64_t m) {
  for (const ForecastActual& actual : training) {
    if (!std::isfinite(actual.value)) core::throw_invalid_input("training actual values must be finite");
  }
  // Groups in first-seen order; consecutive actuals of one series (the usual layout) share a lookup.
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::vector<const ForecastActual*>> groups;
  std::size_t current = 0;
  for (std::size_t i = 0; i < training.size(); ++i) {
    const ForecastActual& actual = training[i];
    if (i == 0 || actual.series_id != training[i - 1].series_id) {
      const auto [it, inserted] = group_of.try_emplace(actual.series_id, groups.size());
      if (inserted) groups.emplace_back();
      current = it->second;
    }
    groups[current].push_back(&actual);
  }
  auto earlier = [](const ForecastActual* a, const ForecastActual* b) { return a->timestamp < b->timestamp; };
  double sum = 0.0;
  std::uint64_t count = 0;
  for (auto& group : groups) {
    if (group.size() <= m) continue;
    if (!std::is_sorted(group.begin(), group.end(), earlier)) std::stable_sort(group.begin(), group.end(), earlier);
    for (std::size_t i = 0; i + m < group.size(); ++i) sum += std::abs(group[i + m]->value - group[i]->value);
    count += group.size() - m;
  }
  if (count == 0) core::throw_invalid_input("MASE requires more training rows than the seasonality");
  const double scale = sum / static_cast<double>(count);
  if (scale == 0.0) core::throw_invalid_input("MASE scale must be non-zero");
  return scale;
}

using detail::finite_nonnegative;

}  // namespace

ForecastMetricSet evaluate_forecast_metrics(std::span<const ForecastPrediction> predictions,
                                            std::span<const ForecastActual> actuals,
                                            std::span<const ForecastActual> training_actuals,
                                            std::optional<std::uint64_t> mase_seasonality) {
  if (actuals.empty()) core::throw_invalid_input("forecast metrics require at least one actual value");
  KeyIndex<ForecastPrediction> forecasts(predictions);
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    if (!forecasts.insert(i)) core::throw_invalid_input("duplicate forecast for " + key_text(key_of(predictions[i])));
  }
  KeyIndex<ForecastActual> seen(actuals);
  double absolute_error_sum = 0.0, error_sum = 0.0, squared_error_sum = 0.0, absolute_actual_sum = 0.0;
  double smape_sum = 0.0;
  std::uint64_t smape_count = 0;
  for (std::size_t i = 0; i < actuals.size(); ++i) {
    const ForecastActual& actual = actuals[i];
    if (!std::isfinite(actual.value)) core::throw_invalid_input("actual forecast values must be finite");
    const MatchKey key = key_of(actual);
    if (!seen.insert(i)) core::throw_invalid_input("duplicate actual for " + key_text(key));
    const std::optional<std::size_t> found = forecasts.find(key);
    if (!found) core::throw_invalid_input("missing forecast for " + key_text(key));
    const double f = predictions[*found].mean;
    const double a = actual.value;
    const double e = f - a;
    absolute_error_sum += std::abs(e);
    error_sum += e;
    squared_error_sum += e * e;
    absolute_actual_sum += std::abs(a);
    const double d = std::abs(f) + std::abs(a);
    if (d > 0.0) {
      smape_sum += 2.0 * std::abs(e) / d;
      ++smape_count;
    }
  }
  // Keys are unique on both sides and every actual matched, so every prediction matched exactly when
  // the counts agree.
  if (predictions.size() != actuals.size()) {
    for (const ForecastPrediction& p : predictions) {
      if (!seen.find(key_of(p))) core::throw_invalid_input("forecast has no matching actual for " + key_text(key_of(p)));
    }
  }
  const double n = static_cast<double>(actuals.size());
  ForecastMetricSet metrics;
  metrics.mae = absolute_error_sum / n;
  metrics.rmse = std::sqrt(squared_error_sum / n);
  metrics.bias = error_sum / n;
  metrics.smape = smape_count == 0 ? 0.0 : smape_sum / static_cast<double>(smape_count);
  metrics.wape = absolute_actual_sum > 0.0 ? absolute_error_sum / absolute_actual_sum : 0.0;
  const double mean_absolute_actual = absolute_actual_sum / n;
  if (mean_absolute_actual > 0.0) {
    metrics.normalized_rmse = metrics.rmse / mean_absolute_actual;
  } else {
    metrics.normalized_rmse = squared_error_sum != 0.0 ? metrics.rmse / 1e-12 : 0.0;
  }
  if (mase_seasonality) {
    if (*mase_seasonality == 0) core::throw_invalid_input("MASE seasonality must be positive");
    if (training_actuals.empty()) core::throw_invalid_input("MASE requires training actuals");
    metrics.mase = metrics.mae / mase_scale(training_actuals, *mase_seasonality);
  }
  return metrics;
}

double m_competition_mase_scale(std::span<const std::vector<double>> training_series, std::uint64_t seasonality) {
  if (seasonality == 0) core::throw_invalid_input("competition seasonality must be positive");
  if (training_series.empty()) core::throw_invalid_input("competition MASE requires training series");
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const std::vector<double>& series : training_series) {
    for (const double v : series) {
      if (!std::isfinite(v)) core::throw_invalid_input("M-competition training values must be finite");
    }
    if (series.size() <= seasonality) continue;
    for (std::size_t i = 0; i + seasonality < series.size(); ++i) sum += std::abs(series[i + seasonality] - series[i]);
    count += series.size() - seasonality;
  }
  if (count == 0) core::throw_invalid_input("M-competition MASE requires more training rows than the seasonality");
  const double scale = sum / static_cast<double>(count);
  if (!(scale > 0.0)) core::throw_invalid_input("M-competition MASE scale is zero");
  return scale;
}

CompetitionForecastMetrics competition_forecast_metrics(std::span<const std::vector<double>> training_series,
                                                        std::span<const double> actual,
                                                        std::span<const double> forecast, std::uint64_t seasonality,
                                                        std::optional<std::pair<double, double>> baseline) {
  if (seasonality == 0) core::throw_invalid_input("competition seasonality must be positive");
  if (actual.empty()) core::throw_invalid_input("competition metrics require at least one actual value");
  if (actual.size() != forecast.size()) core::throw_invalid_input("competition actual and forecast lengths must match");
  for (const double v : actual) {
    if (!std::isfinite(v)) core::throw_invalid_input("competition actual and forecast values must be finite");
  }
  for (const double v : forecast) {
    if (!std::isfinite(v)) core::throw_invalid_input("competition actual and forecast values must be finite");
  }
  double smape_sum = 0.0;
  std::uint64_t smape_count = 0;
  double absolute_error_sum = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double e = std::abs(forecast[i] - actual[i]);
    absolute_error_sum += e;
    const double d = std::abs(forecast[i]) + std::abs(actual[i]);
    if (d > 0.0) {
      smape_sum += 2.0 * e / d;
      ++smape_count;
    }
  }
  CompetitionForecastMetrics metrics;
  metrics.smape = smape_count == 0 ? 0.0 : smape_sum / static_cast<double>(smape_count);
  const double scale = m_competition_mase_scale(training_series, seasonality);
  metrics.mase = (absolute_error_sum / static_cast<double>(actual.size())) / scale;
  if (baseline) {
    const auto [baseline_smape, baseline_mase] = *baseline;
    if (!finite_nonnegative(baseline_smape) || !finite_nonnegative(baseline_mase)) {
      core::throw_invalid_input("competition baseline metrics must be finite and non-negative");
    }
    metrics.smape_ratio_to_baseline = metrics.smape / std::max(baseline_smape, 1e-12);
    metrics.mase_ratio_to_baseline = metrics.mase / std::max(baseline_mase, 1e-12);
    metrics.owa = 0.5 * (*metrics.smape_ratio_to_baseline + *metrics.mase_ratio_to_baseline);
  }
  return metrics;
}

double rmsse_scale(std::span<const double> train, std::uint64_t seasonal_period) {
  if (seasonal_period == 0) core::throw_invalid_input("RMSSE seasonal_period must be positive");
  if (seasonal_period >= train.size()) core::throw_invalid_input("RMSSE training history must be longer than seasonal_period");
  for (const double v : train) {
    if (!std::isfinite(v)) core::throw_invalid_input("RMSSE training values must be finite");
  }
  double sum = 0.0;
  for (std::size_t i = 0; i + seasonal_period < train.size(); ++i) {
    const double d = train[i + seasonal_period] - train[i];
    sum += d * d;
  }
  const double scale = sum / static_cast<double>(train.size() - seasonal_period);
  if (!(scale > 0.0)) core::throw_invalid_input("RMSSE scale is zero");
  return scale;
}

WrmsseResult wrmsse(std::span<const WrmsseSeries> series, std::uint64_t seasonal_period) {
  if (series.empty()) core::throw_invalid_input("WRMSSE requires at least one series");
  if (seasonal_period == 0) core::throw_invalid_input("WRMSSE seasonal_period must be positive");
  double weight_total = 0.0;
  for (const WrmsseSeries& s : series) {
    if (core::is_blank_text(s.series_id)) core::throw_invalid_input("WRMSSE series ids must be non-empty");
    if (s.actual.empty()) core::throw_invalid_input("WRMSSE actual values must contain at least one horizon");
    if (s.actual.size() != s.forecast.size()) {
      core::throw_invalid_input("WRMSSE actual and forecast lengths differ for series '" + s.series_id + "'");
    }
    for (const double v : s.actual) {
      if (!std::isfinite(v)) core::throw_invalid_input("WRMSSE actual and forecast values must be finite");
    }
    for (const double v : s.forecast) {
      if (!std::isfinite(v)) core::throw_invalid_input("WRMSSE actual and forecast values must be finite");
    }
    if (!finite_nonnegative(s.weight)) core::throw_invalid_input("WRMSSE weights must be finite and non-negative");
    rmsse_scale(s.train, seasonal_period);
    weight_total += s.weight;
  }
  if (!(weight_total > 0.0)) core::throw_invalid_input("WRMSSE weights must sum to a positive value");
  WrmsseResult result;
  result.series.reserve(series.size());
  for (const WrmsseSeries& s : series) {
    const double scale = rmsse_scale(s.train, seasonal_period);
    double squared = 0.0;
    for (std::size_t k = 0; k < s.actual.size(); ++k) {
      const double d = s.actual[k] - s.forecast[k];
      squared += d * d;
    }
    const double mse = squared / static_cast<double>(s.actual.size());
    const double rmsse = std::sqrt(mse / scale);
    const double normalized = s.weight / weight_total;
    const double weighted = normalized * rmsse;
    result.series.push_back(WrmsseSeriesScore{s.series_id, s.weight, normalized, scale, rmsse, weighted});
    result.total += weighted;
  }
  return result;
}

AggregateWrmsse aggregate_equal_level_wrmsse(std::span<const std::pair<std::string, double>> level_scores) {
  if (level_scores.empty()) core::throw_invalid_input("aggregate WRMSSE requires at least one hierarchy level");
  for (const auto& [name, value] : level_scores) {
    if (name.empty()) core::throw_invalid_input("hierarchy level names must be non-empty");
    if (!finite_nonnegative(value)) core::throw_invalid_input("hierarchy level WRMSSE values must be finite and non-negative");
  }
  const double count = static_cast<double>(level_scores.size());
  AggregateWrmsse result;
  result.levels.reserve(level_scores.size());
  for (const auto& [name, value] : level_scores) {
    const double weight = 1.0 / count;
    const double weighted = value / count;
    result.levels.push_back(WrmsseLevelScore{name, value, weight, weighted});
    result.aggregate += weighted;
  }
  return result;
}

std::vector<std::pair<std::string, double>> ordered_nonnegative_weights(
    std::span<const std::string> ids, std::span<const std::pair<std::string, double>> raw_weights) {
  if (ids.empty()) core::throw_invalid_input("ordered weights require at least one id");
  std::unordered_map<std::string_view, double> raw;
  for (const auto& [id, weight] : raw_weights) {
    if (core::is_blank_text(id)) core::throw_invalid_input("ordered weight ids must be non-empty");
    if (!std::isfinite(weight)) core::throw_invalid_input("ordered weights must be finite");
    raw.insert_or_assign(id, weight);
  }
  auto clipped = [&](const std::string& id) {
    const auto it = raw.find(id);
    return it == raw.end() ? 0.0 : std::max(it->second, 0.0);
  };
  double total = 0.0;
  for (const std::string& id : ids) total += clipped(id);
  const bool uniform = raw.empty() || !(total > 0.0);
  std::vector<std::pair<std::string, double>> weights;
  weights.reserve(ids.size());
  for (const std::string& id : ids) weights.emplace_back(id, uniform ? 1.0 : clipped(id));
  return weights;
}

}  // namespace vantrel::forecasting
