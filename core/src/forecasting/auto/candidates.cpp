#include "vantrel/forecasting/auto/candidates.hpp"

#include <algorithm>
#include <string>

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/fixed_horizon.hpp"
#include "vantrel/forecasting/intermittent/forecasters.hpp"
#include "vantrel/forecasting/lag_plus.hpp"
#include "vantrel/forecasting/target_transform.hpp"

namespace vantrel::forecasting {

namespace {

std::unique_ptr<VantrelLagForecaster> lag_forecaster(const AutoForecastOptions& options, TargetMode mode,
                                                     std::optional<std::uint64_t> half_life,
                                                     LagFeatureConfig recipe) {
  return std::make_unique<VantrelLagForecaster>(std::move(recipe), options.training_config, mode, half_life,
                                                options.backend);
}

std::unique_ptr<VantrelLagForecaster> lag_forecaster(const AutoForecastOptions& options, TargetMode mode) {
  return lag_forecaster(options, mode, std::nullopt, options.lag_config);
}

LagPlusObjective lag_plus_objective(ForecastObjective objective) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return LagPlusObjective::Rmse;
    case ForecastObjective::Wape:
      return LagPlusObjective::Wape;
    case ForecastObjective::RmseWape:
      return LagPlusObjective::RmseWape;
  }
  return LagPlusObjective::Rmse;
}

IntermittentObjective intermittent_objective(ForecastObjective objective) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return IntermittentObjective::Rmse;
    case ForecastObjective::Wape:
      return IntermittentObjective::Wape;
    case ForecastObjective::RmseWape:
      return IntermittentObjective::RmseWape;
  }
  return IntermittentObjective::Rmse;
}

ForecastingModelPtr scaled(ForecastingModelPtr inner, std::string name) {
  return std::make_unique<TargetTransformedForecaster>(
      TargetTransformedForecaster::local_standard_scaler(std::move(inner), std::move(name), 1e-6));
}

}  // namespace

ForecastingModelPtr build_auto_candidate(std::string_view candidate, const AutoForecastOptions& options,
                                         std::uint64_t horizon) {
  const TargetMode configured = options.target_mode;
  const TargetMode seasonal = TargetMode::seasonal_delta(options.season_length);
  if (candidate == "vantrel_lag") return lag_forecaster(options, configured);
  if (candidate == "recency_weighted_lag") {
    const std::uint64_t half_life = std::max({std::uint64_t{2}, options.season_length, options.validation_window.value_or(1)});
    return lag_forecaster(options, configured, half_life, options.lag_config);
  }
  if (candidate == "delta_lag") return lag_forecaster(options, TargetMode::delta_from_last());
  if (candidate == "seasonal_delta_lag") return lag_forecaster(options, seasonal);
  if (candidate == "ewm_lag") {
    LagFeatureConfig recipe = options.lag_config;
    std::vector<std::uint8_t>& alphas = recipe.ewm_alpha_percents;
    if (std::find(alphas.begin(), alphas.end(), std::uint8_t{90}) == alphas.end()) alphas.push_back(90);
    std::sort(alphas.begin(), alphas.end());
    alphas.erase(std::unique(alphas.begin(), alphas.end()), alphas.end());
    return lag_forecaster(options, configured, std::nullopt, std::move(recipe));
  }
  if (candidate == "scaled_lag") return scaled(lag_forecaster(options, configured), "scaled_lag");
  if (candidate == "scaled_delta_lag") return scaled(lag_forecaster(options, TargetMode::delta_from_last()), "scaled_delta_lag");
  if (candidate == "scaled_seasonal_delta_lag") return scaled(lag_forecaster(options, seasonal), "scaled_seasonal_delta_lag");
  if (candidate == "log1p_scaled_lag") {
    return std::make_unique<TargetTransformedForecaster>(TargetTransformedForecaster::log1p(
        scaled(lag_forecaster(options, configured), "log1p_scaled_lag_transformed"), "log1p_scaled_lag"));
  }
  if (candidate == "vantrel_direct") {
    return std::make_unique<FixedHorizonForecaster>(
        VantrelDirectForecaster(options.lag_config, options.training_config, options.backend), horizon,
        "vantrel_direct");
  }
  if (candidate == "vantrel_rectified_recursive") {
    return std::make_unique<FixedHorizonForecaster>(
        RectifiedRecursiveForecaster(options.lag_config, options.training_config, options.backend), horizon,
        "vantrel_rectified_recursive");
  }
  if (candidate == "lag_plus") {
    LagPlusConfig config;
    config.validation_window = options.validation_window;
    config.seasonal_bucket_period = options.season_length;
    config.target_mode = configured;
    config.booster_config = options.training_config;
    config.lag_config = options.lag_config;
    config.backend = options.backend;
    config.shrinkage_strength = 4.0;
    config.objective = lag_plus_objective(options.objective);
    return std::make_unique<LagPlus>(std::move(config));
  }
  if (candidate == "intermittent_demand") {
    IntermittentDemandConfig config;
    config.validation_window = options.validation_window;
    config.alpha = 0.2;
    config.beta = 0.2;
    config.adida_bucket_size = 7;
    config.objective = intermittent_objective(options.objective);
    return std::make_unique<IntermittentDemandForecaster>(config);
  }
  core::throw_invalid_input("unknown auto forecast candidate '" + std::string(candidate) + "'");
}

}  // namespace vantrel::forecasting
