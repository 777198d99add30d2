// The lag-plus forecaster: a global lag forecaster plus step, seasonal-bucket and series corrections
// learned, shrunk and vetted on a holdout.
#include "vantrel/forecasting/lag_plus.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>

#include "forecasting/boosted_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr std::string_view kLagPlusModel = "lag_plus";
// Day number of 1970-01-01 when 0001-01-01 is day 1 (proleptic Gregorian).
constexpr std::int64_t kEpochDayNumber = 719163;

template <class Key, class Compare>
std::map<Key, double, Compare> shrunk_means(double lambda, const std::map<Key, std::vector<double>, Compare>& residuals) {
  std::map<Key, double, Compare> out;
  for (const auto& [key, values] : residuals) {
    double sum = -0.0;
    for (double v : values) sum = sum + v;
    const double n = static_cast<double>(values.size());
    const double mean = (sum / n) * (n / (n + lambda));
    if (std::isfinite(mean)) out.emplace(key, mean);
  }
  return out;
}

template <class Map, class Key>
double correction_or_zero(const Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? 0.0 : found->second;
}

struct HoldoutRecord {
  std::string_view series_id;
  std::uint64_t step = 0;
  ForecastTimestamp timestamp;
  double actual = 0.0;
  double forecast = 0.0;
};

struct HoldoutScores {
  double rmse = 0.0;
  double wape = 0.0;
  double objective = 0.0;
};

HoldoutScores score(double squares, double absolutes, double absolute_actuals, double count,
                    LagPlusObjective objective) {
  HoldoutScores out;
  const double mse = squares / count;
  out.rmse = std::sqrt(mse);
  const double mean_absolute_actual = absolute_actuals / count;
  const double nrmse = mean_absolute_actual > 0.0 ? out.rmse / mean_absolute_actual
                       : mse != 0.0               ? out.rmse / 1e-12
                                                  : 0.0;
  out.wape = absolute_actuals > 0.0 ? absolutes / absolute_actuals : 0.0;
  switch (objective) {
    case LagPlusObjective::Rmse: out.objective = out.rmse; break;
    case LagPlusObjective::Wape: out.objective = out.wape; break;
    case LagPlusObjective::RmseWape: out.objective = (nrmse + out.wape) / 2.0; break;
  }
  return out;
}

json::Value map_value(const auto& map) {
  json::Object out;
  for (const auto& [key, value] : map) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(key)>>) {
      out.emplace(std::to_string(key), json::Value(value));
    } else {
      out.emplace(key, json::Value(value));
    }
  }
  return json::Value(std::move(out));
}

}  // namespace

std::string_view lag_plus_objective_text(LagPlusObjective objective) {
  switch (objective) {
    case LagPlusObjective::Rmse: return "rmse";
    case LagPlusObjective::Wape: return "wape";
    case LagPlusObjective::RmseWape: return "rmse_wape";
  }
  return "rmse";
}

std::map<std::uint64_t, double> shrunk_mean_corrections(double lambda,
                                                        const std::map<std::uint64_t, std::vector<double>>& residuals) {
  return shrunk_means(lambda, residuals);
}

std::uint64_t lag_plus_seasonal_bucket(ForecastTimestamp timestamp, std::uint64_t period) {
  const std::int64_t seconds = timestamp.seconds;
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86400 - 1) / 86400);
  const std::int64_t day = days + kEpochDayNumber;
  // The non-negative remainder, in 64-bit arithmetic for every period (periods beyond the signed
  // range included).
  if (day >= 0) return static_cast<std::uint64_t>(day) % period;
  const std::uint64_t below = static_cast<std::uint64_t>(-day) % period;
  return below == 0 ? 0 : period - below;
}

std::vector<ForecastPrediction> apply_lag_plus_corrections(const LagPlusFit& fit,
                                                           std::optional<std::uint64_t> seasonal_bucket_period,
                                                           std::vector<ForecastPrediction> predictions) {
  for (ForecastPrediction& p : predictions) {
    double mean = p.mean + correction_or_zero(fit.corrections, p.horizon);
    if (seasonal_bucket_period) {
      mean = mean + correction_or_zero(fit.seasonal_corrections, lag_plus_seasonal_bucket(p.timestamp, *seasonal_bucket_period));
    }
    mean = mean + correction_or_zero(fit.series_corrections, p.series_id);
    p.mean = mean;
    p.model = std::string(kLagPlusModel);
  }
  return predictions;
}

LagPlus::LagPlus(LagPlusConfig config)
    : config_([&] {
        if (config.validation_window && *config.validation_window == 0) {
          throw_invalid_input("LagPlus validation_window must be positive");
        }
        if (!std::isfinite(config.shrinkage_strength) || config.shrinkage_strength < 0.0) {
          throw_invalid_input("LagPlus shrinkage_strength must be finite and non-negative");
        }
        if (config.seasonal_bucket_period && *config.seasonal_bucket_period == 0) {
          throw_invalid_input("LagPlus seasonal_bucket_period must be positive");
        }
        return std::move(config);
      }()),
      inner_(make_inner()) {}

VantrelLagForecaster LagPlus::make_inner() const {
  return VantrelLagForecaster(config_.lag_config, config_.booster_config, config_.target_mode, std::nullopt,
                              config_.backend);
}

void LagPlus::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, kLagPlusModel);
  require_regular_frame(frame, kLagPlusModel);
  const std::span<const SeriesRange> series = frame.series();
  if (series.empty()) throw_invalid_input("LagPlus requires at least one series for validation");
  const std::uint64_t shortest = detail::shortest_series(frame);
  if (shortest < 2) throw_invalid_input("LagPlus requires at least two rows per series for a real holdout");
  std::uint64_t window = 0;
  if (config_.validation_window) {
    window = *config_.validation_window;
    if (shortest <= window) {
      throw_invalid_input("LagPlus validation_window must be smaller than every series history; minimum history is " +
                          std::to_string(shortest) + ", got " + std::to_string(window));
    }
  } else {
    window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
  }

  std::vector<ForecastRow> training_rows;
  training_rows.reserve(frame.rows().size() - series.size() * static_cast<std::size_t>(window));
  for (const SeriesRange& range : series) {
    const auto rows = frame.series_rows(range);
    training_rows.insert(training_rows.end(), rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(window));
  }
  const ForecastFrame training = forecast_frame_new(std::move(training_rows), frame.frequency(), frame.metadata());
  VantrelLagForecaster validation = make_inner();
  validation.fit(training);
  const ForecastResult forecasts = validation.predict(window);
  std::map<std::tuple<std::string_view, ForecastTimestamp, std::uint64_t>, double> by_key;
  for (const ForecastPrediction& p : forecasts.predictions()) by_key.emplace(std::tuple{std::string_view(p.series_id), p.timestamp, p.horizon}, p.mean);

  std::vector<HoldoutRecord> records;
  records.reserve(series.size() * static_cast<std::size_t>(window));
  for (const SeriesRange& range : series) {
    const auto rows = frame.series_rows(range);
    for (std::uint64_t k = 1; k <= window; ++k) {
      const ForecastRow& row = rows[rows.size() - static_cast<std::size_t>(window) + static_cast<std::size_t>(k) - 1];
      const auto found = by_key.find(std::tuple{std::string_view(row.series_id), row.timestamp, k});
      // A regular frame puts the k-th holdout row exactly k steps after the last training row.
      if (found == by_key.end()) throw std::logic_error("holdout row without its validation forecast");
      records.push_back(HoldoutRecord{row.series_id, k, row.timestamp, row.target, found->second});
    }
  }

  const double lambda = config_.shrinkage_strength;
  const auto bucket_of = [&](const HoldoutRecord& r) {
    return lag_plus_seasonal_bucket(r.timestamp, *config_.seasonal_bucket_period);
  };
  LagPlusFit state;
  std::map<std::uint64_t, std::vector<double>> by_step;
  for (const HoldoutRecord& r : records) by_step[r.step].push_back(r.actual - r.forecast);
  state.corrections = shrunk_mean_corrections(lambda, by_step);
  if (config_.seasonal_bucket_period) {
    std::map<std::uint64_t, std::vector<double>> by_bucket;
    for (const HoldoutRecord& r : records) {
      by_bucket[bucket_of(r)].push_back((r.actual - r.forecast) - correction_or_zero(state.corrections, r.step));
    }
    state.seasonal_corrections = shrunk_mean_corrections(lambda, by_bucket);
  }
  std::map<std::string, std::vector<double>, std::less<>> by_series;
  for (const HoldoutRecord& r : records) {
    double rest = (r.actual - r.forecast) - correction_or_zero(state.corrections, r.step);
    if (config_.seasonal_bucket_period) rest = rest - correction_or_zero(state.seasonal_corrections, bucket_of(r));
    by_series[std::string(r.series_id)].push_back(rest);
  }
  state.series_corrections = shrunk_means(lambda, by_series);

  double absolute_actuals = 0.0, base_absolutes = 0.0, base_squares = 0.0, corrected_absolutes = 0.0,
         corrected_squares = 0.0;
  for (const HoldoutRecord& r : records) {
    const double seasonal =
        config_.seasonal_bucket_period ? correction_or_zero(state.seasonal_corrections, bucket_of(r)) : 0.0;
    const double base_error = r.forecast - r.actual;
    const double corrected_error = r.forecast + correction_or_zero(state.corrections, r.step) + seasonal +
                                   correction_or_zero(state.series_corrections, r.series_id) - r.actual;
    absolute_actuals += std::fabs(r.actual);
    base_absolutes += std::fabs(base_error);
    base_squares += base_error * base_error;
    corrected_absolutes += std::fabs(corrected_error);
    corrected_squares += corrected_error * corrected_error;
  }
  const double count = static_cast<double>(records.size());
  const HoldoutScores base = score(base_squares, base_absolutes, absolute_actuals, count, config_.objective);
  const HoldoutScores corrected =
      score(corrected_squares, corrected_absolutes, absolute_actuals, count, config_.objective);
  state.validation_window = window;
  state.base_rmse = base.rmse;
  state.corrected_rmse = corrected.rmse;
  state.base_wape = base.wape;
  state.corrected_wape = corrected.wape;
  state.base_objective = base.objective;
  state.corrected_objective = corrected.objective;
  state.objective = config_.objective;
  state.enabled = corrected.objective <= base.objective;
  if (!state.enabled) {
    state.corrections.clear();
    state.seasonal_corrections.clear();
    state.series_corrections.clear();
  }

  // The working inner forecaster stays in place until its successor is fitted.
  core::interruption_point();
  VantrelLagForecaster refitted = make_inner();
  refitted.fit(frame);
  inner_ = std::move(refitted);
  fit_state_ = std::move(state);
}

ForecastResult LagPlus::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fit_state_) throw_invalid_input("LagPlus must be fitted");
  std::vector<ForecastPrediction> base = inner_.predict(horizon).take_predictions();
  return forecast_result_from_predictions(
      apply_lag_plus_corrections(*fit_state_, config_.seasonal_bucket_period, std::move(base)));
}

json::Value LagPlus::metadata_json() const {
  json::Object out;
  const auto fitted = [&](auto&& value) { return fit_state_ ? json::Value(value(*fit_state_)) : json::Value(nullptr); };
  out.emplace("model", json::Value(kLagPlusModel));
  out.emplace("base_model", json::Value("vantrel_lag"));
  out.emplace("validation_window", fitted([](const LagPlusFit& f) { return f.validation_window; }));
  out.emplace("enabled", fitted([](const LagPlusFit& f) { return f.enabled; }));
  out.emplace("objective", fitted([](const LagPlusFit& f) { return lag_plus_objective_text(f.objective); }));
  out.emplace("base_objective", fitted([](const LagPlusFit& f) { return f.base_objective; }));
  out.emplace("corrected_objective", fitted([](const LagPlusFit& f) { return f.corrected_objective; }));
  out.emplace("base_rmse", fitted([](const LagPlusFit& f) { return f.base_rmse; }));
  out.emplace("corrected_rmse", fitted([](const LagPlusFit& f) { return f.corrected_rmse; }));
  out.emplace("base_wape", fitted([](const LagPlusFit& f) { return f.base_wape; }));
  out.emplace("corrected_wape", fitted([](const LagPlusFit& f) { return f.corrected_wape; }));
  out.emplace("corrections", fit_state_ ? map_value(fit_state_->corrections) : json::Value(nullptr));
  out.emplace("seasonal_corrections", fit_state_ ? map_value(fit_state_->seasonal_corrections) : json::Value(nullptr));
  out.emplace("series_corrections", fit_state_ ? map_value(fit_state_->series_corrections) : json::Value(nullptr));
  out.emplace("seasonal_bucket_period",
              config_.seasonal_bucket_period ? json::Value(*config_.seasonal_bucket_period) : json::Value(nullptr));
  out.emplace("shrinkage_strength", json::Value(config_.shrinkage_strength));
  out.emplace("base_metadata", inner_.metadata_json());
  out.emplace("backend", json::Value(config_.backend));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
