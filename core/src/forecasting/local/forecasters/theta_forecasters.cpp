#include "vantrel/forecasting/local/forecasters/theta_forecasters.hpp"

#include "forecasting/json_values.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/local/per_series.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

namespace {

using detail::kUnfitted;

void write_seasonality(json::Object& out, const std::optional<ThetaSeasonality>& seasonality) {
  out["seasonality"] = seasonality ? json::Value(theta_seasonal_mode_text(seasonality->mode)) : json::Value();
  out["season_length"] = seasonality ? json::Value(seasonality->season_length) : json::Value();
}

using detail::optional_number;

}  // namespace

ThetaForecaster::ThetaForecaster(std::optional<ThetaSeasonality> seasonality, double theta, double alpha)
    : seasonality_(seasonality), theta_(theta), alpha_(alpha) {
  validate_theta_parameters(theta, alpha);
}

void ThetaForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  fit_panel(frame.frequency(), local_panel(frame));
}

void ThetaForecaster::fit_panel(ForecastFrequency frequency, const LocalPanel& panel) {
  fitted_ = detail::fit_each_series<FittedThetaSeries>(
      frequency, panel, [&](const std::string& id, std::span<const double> values) {
        return fit_theta_series(id, values, seasonality_, theta_, alpha_);
      });
}

ForecastResult ThetaForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

ForecastResult ThetaForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  require_positive_horizon(horizon);
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return detail::predict_each_series(*fitted_, horizon, model, [&](const FittedThetaSeries& record, std::span<double> means) {
    for (std::size_t k = 0; k < means.size(); ++k) means[k] = theta_forecast_mean(record, seasonality_, k + 1);
  });
}

json::Value ThetaForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["theta"] = json::Value(theta_);
  out["alpha"] = json::Value(alpha_);
  write_seasonality(out, seasonality_);
  return json::Value(std::move(out));
}

OptimizedThetaForecaster::OptimizedThetaForecaster(std::vector<double> theta_grid, std::vector<double> alpha_grid,
                                                   std::optional<ThetaSeasonality> seasonality)
    : theta_grid_(std::move(theta_grid)), alpha_grid_(std::move(alpha_grid)), seasonality_(seasonality) {
  if (theta_grid_.empty()) core::throw_invalid_input("theta_grid must not be empty");
  if (alpha_grid_.empty()) core::throw_invalid_input("alpha_grid must not be empty");
  for (double theta : theta_grid_) validate_theta_parameters(theta, 1.0);
  for (double alpha : alpha_grid_) validate_theta_parameters(1.0, alpha);
}

void OptimizedThetaForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  const LocalPanel panel = local_panel(frame);
  ThetaSelection selection = select_theta_parameters(panel.series, theta_grid_, alpha_grid_, seasonality_);
  ThetaForecaster inner(seasonality_, selection.selected_theta, selection.selected_alpha);
  inner.fit_panel(frame.frequency(), panel);
  selected_theta_ = selection.selected_theta;
  selected_alpha_ = selection.selected_alpha;
  validation_window_ = selection.validation_window;
  validation_scores_ = std::move(selection.validation_scores);
  fitted_ = std::move(inner);
}

ForecastResult OptimizedThetaForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return fitted_->predict_as(horizon, name());
}

json::Value OptimizedThetaForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["selected_theta"] = optional_number(selected_theta_);
  out["selected_alpha"] = optional_number(selected_alpha_);
  out["validation_window"] = validation_window_ ? json::Value(*validation_window_) : json::Value();
  json::Array scores;
  scores.reserve(validation_scores_.size());
  for (const ThetaGridScore& score : validation_scores_) {
    json::Object entry;
    entry["theta"] = json::Value(score.theta);
    entry["alpha"] = json::Value(score.alpha);
    entry["mse"] = json::Value(score.mse);
    scores.push_back(json::Value(std::move(entry)));
  }
  out["validation_scores"] = json::Value(std::move(scores));
  write_seasonality(out, seasonality_);
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
