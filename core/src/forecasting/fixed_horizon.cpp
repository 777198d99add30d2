#include "vantrel/forecasting/fixed_horizon.hpp"

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

FixedHorizonForecaster::FixedHorizonForecaster(Inner model, std::uint64_t fit_horizon, std::string name)
    : model_(std::move(model)), name_(std::move(name)), fit_horizon_(fit_horizon) {
  require_positive_horizon(fit_horizon);
}

void FixedHorizonForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name_);
  require_regular_frame(frame, name_);
  std::visit([&](auto& model) { model.fit_horizons(frame, fit_horizon_); }, model_);
}

ForecastResult FixedHorizonForecaster::predict(std::uint64_t horizon) const {
  return std::visit([&](const auto& model) { return model.predict(horizon); }, model_);
}

json::Value FixedHorizonForecaster::metadata_json() const {
  json::Object out;
  out.emplace("model", json::Value(name_));
  out.emplace("fit_horizon", json::Value(fit_horizon_));
  out.emplace("inner", std::visit([](const auto& model) { return model.metadata_json(); }, model_));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
