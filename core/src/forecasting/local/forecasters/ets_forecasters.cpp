#include "vantrel/forecasting/local/forecasters/ets_forecasters.hpp"

#include "forecasting/json_values.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/local/per_series.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {

using detail::kUnfitted;
using detail::optional_count;
using detail::optional_number;

template <class Field>
const std::vector<double>* series_list(const std::optional<FittedSeriesSet<FittedEtsSeries>>& fitted,
                                       std::string_view series_id, Field field) {
  if (!fitted) return nullptr;
  const FittedEtsSeries* record = fitted->find(series_id);
  return record ? &(record->*field) : nullptr;
}

}  // namespace

ETSForecaster::ETSForecaster(double alpha, double beta, std::optional<double> gamma,
                             std::optional<std::uint64_t> season_length)
    : ETSForecaster(EtsParameters{alpha, beta, gamma, 1.0, season_length}) {}

ETSForecaster::ETSForecaster(const EtsParameters& parameters) : parameters_(parameters) {
  validate_ets_parameters(parameters_);
}

void ETSForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  fit_panel(frame.frequency(), local_panel(frame));
}

void ETSForecaster::fit_panel(ForecastFrequency frequency, const LocalPanel& panel) {
  fitted_ = detail::fit_each_series<FittedEtsSeries>(
      frequency, panel,
      [&](const std::string& id, std::span<const double> values) { return fit_ets_series(id, values, parameters_); });
}

ForecastResult ETSForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

ForecastResult ETSForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  require_positive_horizon(horizon);
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return detail::predict_each_series(*fitted_, horizon, model, [](const FittedEtsSeries& record, std::span<double> means) {
    for (std::size_t k = 0; k < means.size(); ++k) means[k] = ets_point_forecast(record, k + 1);
  });
}

json::Value ETSForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["alpha"] = json::Value(parameters_.alpha);
  out["beta"] = json::Value(parameters_.beta);
  out["gamma"] = optional_number(parameters_.gamma);
  out["damping_phi"] = json::Value(parameters_.damping_phi);
  out["season_length"] = optional_count(parameters_.season_length);
  return json::Value(std::move(out));
}

const std::vector<double>* ETSForecaster::fitted_values(std::string_view series_id) const {
  return series_list(fitted_, series_id, &FittedEtsSeries::fitted_values);
}
const std::vector<double>* ETSForecaster::residuals(std::string_view series_id) const {
  return series_list(fitted_, series_id, &FittedEtsSeries::residuals);
}
const std::vector<double>* ETSForecaster::level_values(std::string_view series_id) const {
  return series_list(fitted_, series_id, &FittedEtsSeries::level_values);
}
const std::vector<double>* ETSForecaster::trend_values(std::string_view series_id) const {
  return series_list(fitted_, series_id, &FittedEtsSeries::trend_values);
}
const std::vector<double>* ETSForecaster::seasonal_values(std::string_view series_id) const {
  return series_list(fitted_, series_id, &FittedEtsSeries::seasonal_values);
}

AutoEtsForecaster::AutoEtsForecaster(std::optional<std::uint64_t> season_length, AutoEtsGrids grids)
    : season_length_(season_length), grids_(std::move(grids)) {
  if (grids_.alpha.empty()) core::throw_invalid_input("auto_ets alpha_grid must not be empty");
  if (grids_.beta.empty()) core::throw_invalid_input("auto_ets beta_grid must not be empty");
  if (grids_.gamma.empty()) core::throw_invalid_input("auto_ets gamma_grid must not be empty");
  if (grids_.damping_phi.empty()) core::throw_invalid_input("auto_ets damping_phi_grid must not be empty");
  // Each value through the full parameter check with valid stand-ins for the others, so the message
  // is that of the value's own range.
  for (double alpha : grids_.alpha) validate_ets_parameters(false, false, 0, alpha, 0.1, 0.0, 1.0);
  for (double beta : grids_.beta) validate_ets_parameters(false, false, 0, 0.5, beta, 0.0, 1.0);
  for (const std::optional<double>& gamma : grids_.gamma) {
    validate_ets_parameters(gamma.has_value(), season_length_.has_value(), season_length_.value_or(0), 0.5, 0.1,
                            gamma.value_or(0.0), 1.0);
  }
  for (double phi : grids_.damping_phi) validate_ets_parameters(false, false, 0, 0.5, 0.1, 0.0, phi);
}

AutoEtsGrids AutoEtsForecaster::default_grids(bool seasonal) {
  AutoEtsGrids grids;
  grids.alpha = {0.1, 0.2, 0.3, 0.5, 0.8, 0.95};
  grids.beta = {0.0, 0.05, 0.1, 0.2, 0.4};
  if (seasonal) {
    grids.gamma = {0.0, 0.05, 0.1, 0.2, 0.3, 0.5};
  } else {
    grids.gamma = {std::nullopt};
  }
  grids.damping_phi = {0.8, 0.9, 0.95, 0.98, 1.0};
  return grids;
}

AutoEtsForecaster AutoEtsForecaster::with_defaults(std::optional<std::uint64_t> season_length) {
  return AutoEtsForecaster(season_length, default_grids(season_length.has_value()));
}

void AutoEtsForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  const LocalPanel panel = local_panel(frame);
  AutoEtsSelection selection = select_auto_ets(panel.series, season_length_, grids_);
  const AutoEtsCandidate& chosen = selection.selected;
  ETSForecaster inner(EtsParameters{chosen.alpha, chosen.beta, chosen.gamma, chosen.damping_phi, season_length_});
  // The refit is the ETS forecaster's own fit, whose checks (and messages) are those of "ets".
  require_observed_targets(frame, inner.name());
  require_regular_frame(frame, inner.name());
  inner.fit_panel(frame.frequency(), panel);
  validation_window_ = selection.validation_window;
  selected_ = chosen;
  validation_scores_ = std::move(selection.scores);
  fitted_ = std::move(inner);
}

ForecastResult AutoEtsForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return fitted_->predict_as(horizon, name());
}

json::Value AutoEtsForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["season_length"] = optional_count(season_length_);
  if (selected_) {
    json::Object params;
    params["alpha"] = json::Value(selected_->alpha);
    params["beta"] = json::Value(selected_->beta);
    params["damping_phi"] = json::Value(selected_->damping_phi);
    params["gamma"] = optional_number(selected_->gamma);
    out["selected_params"] = json::Value(std::move(params));
  } else {
    out["selected_params"] = json::Value();
  }
  json::Array scores;
  scores.reserve(validation_scores_.size());
  for (const AutoEtsScore& score : validation_scores_) {
    json::Object entry;
    entry["alpha"] = json::Value(score.alpha);
    entry["beta"] = json::Value(score.beta);
    entry["damping_phi"] = json::Value(score.damping_phi);
    entry["gamma"] = optional_number(score.gamma);
    entry["mse"] = json::Value(score.mse);
    scores.push_back(json::Value(std::move(entry)));
  }
  out["validation_scores"] = json::Value(std::move(scores));
  out["validation_window"] = optional_count(validation_window_);
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
