#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "forecasting/json_values.hpp"
#include "forecasting/local/algorithms/piecewise_draws.hpp"
#include "forecasting/local/forecasters/piecewise_series_tasks.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_fit.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::kUnfitted;

using Mode = PiecewiseLinearComponentMode;

const char* mode_name(Mode mode) { return mode == Mode::Multiplicative ? "multiplicative" : "additive"; }

const char* growth_name(PiecewiseLinearGrowth growth) {
  switch (growth) {
    case PiecewiseLinearGrowth::Flat:
      return "flat";
    case PiecewiseLinearGrowth::Logistic:
      return "logistic";
    case PiecewiseLinearGrowth::Linear:
      break;
  }
  return "linear";
}

using detail::finite_number;

json::Value optional_finite_number(const std::optional<double>& value) {
  return value ? finite_number(*value) : json::Value();
}

json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value numbers(const std::vector<double>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const double v : values) out.push_back(finite_number(v));
  return json::Value(std::move(out));
}

json::Value names(const std::vector<std::string>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const std::string& v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

json::Value number_map(const std::map<std::string, double>& values) {
  json::Object out;
  for (const auto& [key, value] : values) out[key] = finite_number(value);
  return json::Value(std::move(out));
}

json::Value list_map(const std::map<std::string, std::vector<double>>& values) {
  json::Object out;
  for (const auto& [key, list] : values) out[key] = numbers(list);
  return json::Value(std::move(out));
}

json::Value step_map(const std::map<std::uint64_t, double>& values) {
  json::Object out;
  for (const auto& [step, value] : values) out[std::to_string(step)] = finite_number(value);
  return json::Value(std::move(out));
}

// The frame's series and its effective configuration fitted into a new state.
std::shared_ptr<const FittedPiecewiseLinearSeasonalState> fit_state(const PiecewiseLinearSeasonalConfig& config,
                                                                    const ForecastFrame& frame,
                                                                    ForecastFrame reduced) {
  const std::span<const SeriesRange> runs = reduced.series();
  std::vector<FittedPiecewiseLinearSeasonalSeries> records(runs.size());
  detail::for_each_series_in_batches(runs.size(), [&](std::size_t s) {
    records[s] = fit_piecewise_linear_seasonal_series(config, reduced.series_id(runs[s]), reduced.series_rows(runs[s]));
  });
  auto state = std::make_shared<FittedPiecewiseLinearSeasonalState>();
  for (std::size_t s = 0; s < runs.size(); ++s) {
    state->series.emplace_hint(state->series.end(), reduced.series_id(runs[s]), std::move(records[s]));
  }
  for (const SeriesRange& run : frame.series()) {
    state->anchor_timestamp_by_series.insert_or_assign(frame.series_id(run), frame.rows()[run.end - 1].timestamp);
  }
  state->frame = std::move(reduced);
  state->history_frame = frame;
  return state;
}

}  // namespace

std::vector<ForecastTimestamp> piecewise_forecast_anchors(const FittedPiecewiseLinearSeasonalState& state) {
  std::vector<ForecastTimestamp> anchors;
  anchors.reserve(state.series.size());
  for (const auto& [id, series] : state.series) {
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    anchors.push_back(anchor != state.anchor_timestamp_by_series.end() ? anchor->second : series.last_timestamp);
  }
  return anchors;
}

void apply_auto_seasonality(PiecewiseLinearSeasonalConfig& config, const ForecastFrame& frame) {
  const std::vector<ForecastRow>& rows = frame.rows();
  if (rows.empty()) return;
  ForecastTimestamp earliest = rows.front().timestamp;
  ForecastTimestamp latest = rows.front().timestamp;
  for (const ForecastRow& row : rows) {
    earliest = std::min(earliest, row.timestamp);
    latest = std::max(latest, row.timestamp);
  }
  const double span = piecewise_elapsed_days(earliest, latest);
  const ForecastFrequency frequency = frame.frequency();
  if (span >= 730.0 && config.auto_yearly_seasonality && config.yearly_fourier_order == 0) {
    config.yearly_fourier_order = 10;
  }
  if (span >= 14.0 && config.auto_weekly_seasonality && config.weekly_fourier_order == 0 &&
      frequency != ForecastFrequency::Weekly) {
    config.weekly_fourier_order = 3;
  }
  if (span >= 2.0 && config.auto_daily_seasonality && config.daily_fourier_order == 0 &&
      frequency == ForecastFrequency::Hourly) {
    config.daily_fourier_order = 4;
  }
}

ForecastResult predict_piecewise_at_timestamps(const PiecewiseLinearSeasonalConfig& config,
                                               const FittedPiecewiseLinearSeasonalState& state,
                                               const PiecewiseTimestampsBySeries& timestamps) {
  std::vector<const std::pair<const std::string, FittedPiecewiseLinearSeasonalSeries>*> series;
  series.reserve(state.series.size());
  for (const auto& entry : state.series) series.push_back(&entry);
  std::vector<PiecewiseSeriesPredictions> per_series(series.size());
  detail::for_each_series_in_batches(series.size(), [&](std::size_t s) {
    per_series[s] = predict_piecewise_seasonal_series(series[s]->first, series[s]->second, config, timestamps);
  });
  std::size_t prediction_count = 0;
  std::size_t interval_count = 0;
  for (const PiecewiseSeriesPredictions& p : per_series) {
    prediction_count += p.predictions.size();
    interval_count += p.intervals.size();
  }
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  predictions.reserve(prediction_count);
  intervals.reserve(interval_count);
  for (PiecewiseSeriesPredictions& p : per_series) {
    std::move(p.predictions.begin(), p.predictions.end(), std::back_inserter(predictions));
    std::move(p.intervals.begin(), p.intervals.end(), std::back_inserter(intervals));
  }
  return forecast_result_with_intervals(std::move(predictions), std::move(intervals));
}

PiecewiseLinearSeasonalForecaster::PiecewiseLinearSeasonalForecaster(PiecewiseLinearSeasonalConfig config)
    : config_(std::move(config)) {
  validate_piecewise_linear_seasonal_config(config_);
}

PiecewiseLinearSeasonalForecaster::PiecewiseLinearSeasonalForecaster(PiecewiseLinearSeasonalForecasterRecord record)
    : config_(std::move(record.config)) {
  validate_piecewise_linear_seasonal_config(config_);
  if (record.fitted) fitted_ = std::make_shared<const FittedPiecewiseLinearSeasonalState>(std::move(*record.fitted));
}

std::string PiecewiseLinearSeasonalForecaster::to_json() const {
  return piecewise_linear_seasonal_to_json(config_, fitted_.get());
}

PiecewiseLinearSeasonalForecaster PiecewiseLinearSeasonalForecaster::from_json(std::string_view text) {
  return PiecewiseLinearSeasonalForecaster(piecewise_linear_seasonal_from_json(text));
}

void PiecewiseLinearSeasonalForecaster::fit(const ForecastFrame& frame) {
  ForecastFrame reduced = drop_missing_target_rows(frame, name());
  PiecewiseLinearSeasonalConfig effective = config_;
  apply_auto_seasonality(effective, reduced);
  auto state = fit_state(effective, frame, std::move(reduced));
  fitted_ = std::move(state);
  config_ = std::move(effective);
}

ForecastResult PiecewiseLinearSeasonalForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) throw_invalid_input(kUnfitted);
  require_positive_horizon(horizon);
  const FittedPiecewiseLinearSeasonalState& state = *fitted_;
  const std::vector<ForecastTimestamp> anchors = piecewise_forecast_anchors(state);
  // Per step: its timestamp, its prediction and interval rows, once per series and once gathered.
  check_forecast_request(state.frame.frequency(), anchors, horizon,
                         sizeof(ForecastTimestamp) + 2 * sizeof(ForecastPrediction) +
                             2 * config_.interval_levels.size() * sizeof(ForecastIntervalPrediction));
  detail::check_trend_draw_room(config_);
  PiecewiseTimestampsBySeries timestamps;
  std::size_t s = 0;
  for (const auto& entry : state.series) {
    timestamps.emplace_hint(timestamps.end(), entry.first,
                            series_forecast_timestamps(state.frame.frequency(), anchors[s++], horizon));
  }
  return predict_piecewise_at_timestamps(config_, state, timestamps);
}

ForecastResult PiecewiseLinearSeasonalForecaster::predict_at_timestamps(
    const PiecewiseTimestampsBySeries& timestamps) const {
  if (!fitted_) throw_invalid_input(kUnfitted);
  if (timestamps.empty()) throw_invalid_input("future_timestamps must contain at least one timestamp");
  for (const auto& [id, series] : fitted_->series) {
    const auto found = timestamps.find(id);
    if (found == timestamps.end()) throw_invalid_input("future_timestamps_by_series is missing fitted series " + id);
    if (found->second.empty()) throw_invalid_input("future_timestamps for series " + id + " must not be empty");
    ForecastTimestamp previous = series.last_timestamp;
    for (const ForecastTimestamp t : found->second) {
      if (!(previous < t)) {
        throw_invalid_input("future_timestamps for series " + id +
                            " must be strictly after the last training timestamp and increasing");
      }
      previous = t;
    }
  }
  for (const auto& [id, list] : timestamps) {
    if (fitted_->series.find(id) == fitted_->series.end()) {
      throw_invalid_input("future_timestamps_by_series contains unknown series " + id);
    }
  }
  detail::check_trend_draw_room(config_);
  return predict_piecewise_at_timestamps(config_, *fitted_, timestamps);
}

json::Value PiecewiseLinearSeasonalForecaster::metadata_json() const {
  const PiecewiseLinearSeasonalConfig& c = config_;
  json::Object out;
  out["model"] = json::Value(name());
  out["growth"] = json::Value(growth_name(c.growth));
  out["component_mode"] = json::Value(mode_name(c.component_mode));
  out["changepoints"] = json::Value(c.changepoints);
  out["yearly_fourier_order"] = json::Value(c.yearly_fourier_order);
  out["weekly_fourier_order"] = json::Value(c.weekly_fourier_order);
  out["daily_fourier_order"] = json::Value(c.daily_fourier_order);
  out["uncertainty_samples"] = json::Value(c.uncertainty_samples);
  out["uncertainty_seed"] = json::Value(c.uncertainty_seed);
  out["residual_shock_window"] = json::Value(c.residual_shock_window);
  out["irls_iterations"] = json::Value(c.irls_iterations);
  out["changepoint_range"] = finite_number(c.changepoint_range);
  out["changepoint_l2_regularization"] = finite_number(c.changepoint_l2_regularization);
  out["changepoint_l1_regularization"] = finite_number(c.changepoint_l1_regularization);
  out["seasonality_l2_regularization"] = finite_number(c.seasonality_l2_regularization);
  out["event_l2_regularization"] = finite_number(c.event_l2_regularization);
  out["regressor_l2_regularization"] = finite_number(c.regressor_l2_regularization);
  out["trend_uncertainty_scale"] = finite_number(c.trend_uncertainty_scale);
  out["floor"] = finite_number(c.floor);
  out["residual_shock_scale"] = finite_number(c.residual_shock_scale);
  out["residual_shock_decay"] = finite_number(c.residual_shock_decay);
  out["huber_delta"] = finite_number(c.huber_delta);
  out["coefficient_uncertainty_scale"] = finite_number(c.coefficient_uncertainty_scale);
  out["yearly_l2_regularization"] = optional_finite_number(c.yearly_l2_regularization);
  out["weekly_l2_regularization"] = optional_finite_number(c.weekly_l2_regularization);
  out["daily_l2_regularization"] = optional_finite_number(c.daily_l2_regularization);
  out["cap"] = optional_finite_number(c.cap);
  out["auto_yearly_seasonality"] = json::Value(c.auto_yearly_seasonality);
  out["auto_weekly_seasonality"] = json::Value(c.auto_weekly_seasonality);
  out["auto_daily_seasonality"] = json::Value(c.auto_daily_seasonality);

  json::Array changepoints;
  for (const ForecastTimestamp t : c.changepoint_timestamps) changepoints.emplace_back(format_forecast_timestamp(t));
  out["changepoint_timestamps"] = json::Value(std::move(changepoints));

  json::Array seasonalities;
  for (const PiecewiseLinearSeasonality& s : c.custom_seasonalities) {
    json::Object entry;
    entry["name"] = json::Value(s.name);
    entry["period_days"] = finite_number(s.period_days);
    entry["fourier_order"] = json::Value(s.fourier_order);
    entry["mode"] = s.mode ? json::Value(mode_name(*s.mode)) : json::Value();
    entry["condition_name"] = optional_text(s.condition_name);
    entry["l2_regularization"] = optional_finite_number(s.l2_regularization);
    seasonalities.emplace_back(std::move(entry));
  }
  out["custom_seasonalities"] = json::Value(std::move(seasonalities));
  out["event_l2_regularization_by_name"] = number_map(c.event_l2_regularization_by_name);
  out["regressor_l2_regularization_by_name"] = number_map(c.regressor_l2_regularization_by_name);

  json::Array events;
  for (const PiecewiseLinearEvent& e : c.events) {
    json::Object entry;
    entry["name"] = json::Value(e.name);
    entry["timestamp"] = json::Value(format_forecast_timestamp(e.timestamp));
    entry["lower_window"] = json::Value(e.lower_window);
    entry["upper_window"] = json::Value(e.upper_window);
    events.emplace_back(std::move(entry));
  }
  out["events"] = json::Value(std::move(events));
  out["event_mode"] = c.event_mode ? json::Value(mode_name(*c.event_mode)) : json::Value();
  out["extra_regressors"] = names(c.extra_regressors);
  json::Object modes;
  for (const auto& [regressor, mode] : c.regressor_modes) modes[regressor] = json::Value(mode_name(mode));
  out["regressor_modes"] = json::Value(std::move(modes));
  json::Object constraints;
  for (const auto& [regressor, sign] : c.extra_regressor_monotonic_constraints) {
    constraints[regressor] = json::Value(static_cast<std::int64_t>(sign));
  }
  out["extra_regressor_monotonic_constraints"] = json::Value(std::move(constraints));
  out["regressor_standardization"] =
      json::Value(c.regressor_standardization == PiecewiseLinearRegressorStandardization::None ? "none" : "auto");
  out["future_regressors"] = list_map(c.future_regressors);
  json::Object by_series;
  for (const auto& [series, lists] : c.future_regressors_by_series) by_series[series] = list_map(lists);
  out["future_regressors_by_series"] = json::Value(std::move(by_series));
  out["interval_levels"] = numbers(c.interval_levels);
  out["quantile_levels"] = numbers(c.quantile_levels);
  out["trend_uncertainty_policy"] =
      json::Value(c.trend_uncertainty_policy == PiecewiseLinearTrendUncertaintyPolicy::Normal ? "normal" : "laplace");
  out["cap_regressor"] = optional_text(c.cap_regressor);
  out["floor_regressor"] = optional_text(c.floor_regressor);
  out["trend_adjustments"] = step_map(c.trend_adjustments);
  json::Object adjustments_by_series;
  for (const auto& [series, steps] : c.trend_adjustments_by_series) adjustments_by_series[series] = step_map(steps);
  out["trend_adjustments_by_series"] = json::Value(std::move(adjustments_by_series));
  out["fit_loss"] = json::Value(c.fit_loss == PiecewiseLinearFitLoss::Huber ? "huber" : "squared");

  if (fitted_) {
    double squares = 0.0;
    std::size_t count = 0;
    for (const auto& [id, series] : fitted_->series) {
      for (const double r : series.residuals) squares += r * r;
      count += series.residuals.size();
    }
    out["residual_rmse"] = finite_number(count == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(count)));
  } else {
    out["residual_rmse"] = json::Value();
  }
  return json::Value(std::move(out));
}

PiecewiseLinearSeasonalForecaster PiecewiseLinearSeasonalForecaster::with_config(
    PiecewiseLinearSeasonalConfig config) const {
  PiecewiseLinearSeasonalForecaster copy(std::move(config));
  copy.fitted_ = fitted_;
  return copy;
}

std::vector<std::string> PiecewiseLinearSeasonalForecaster::fitted_series_ids() const {
  if (!fitted_) throw_invalid_input(kUnfitted);
  std::vector<std::string> ids;
  ids.reserve(fitted_->series.size());
  for (const auto& entry : fitted_->series) ids.push_back(entry.first);
  return ids;
}

PiecewiseLinearSeasonalForecasterRecord PiecewiseLinearSeasonalForecaster::record() const {
  PiecewiseLinearSeasonalForecasterRecord out;
  out.config = config_;
  if (fitted_) out.fitted = *fitted_;
  return out;
}

}  // namespace vantrel::forecasting
