#include "vantrel/neural/forecasting/nbeats.hpp"

#include <utility>

#include "forecasting/block_forecaster.hpp"

namespace vantrel::neural {

namespace {

constexpr double kNBeatsInitConstant = 0.017;

detail::BlockSettings settings_of(const NBeatsConfig& config) {
  return detail::BlockSettings{config.backend,       config.input_size, config.hidden_size, config.epochs,
                               config.learning_rate, 1,                 kNBeatsInitConstant};
}

}  // namespace

NBeatsForecaster::NBeatsForecaster(NBeatsConfig config) : config_(std::move(config)) {
  detail::check_block_settings(config_.input_size, config_.hidden_size, config_.epochs, config_.learning_rate);
  network_ = detail::initial_block_network(settings_of(config_));
}

void NBeatsForecaster::fit(const forecasting::ForecastFrame& frame) {
  detail::BlockFit fit = detail::fit_block_forecaster(settings_of(config_), frame);
  network_ = std::move(fit.network);
  state_ = std::move(fit.state);
}

forecasting::ForecastResult NBeatsForecaster::predict(std::uint64_t horizon) const {
  return detail::predict_block_forecaster(settings_of(config_), network_, state_ ? &*state_ : nullptr, horizon,
                                          name(), "NBeatsForecaster must be fit before predict");
}

json::Value NBeatsForecaster::metadata_json() const { return detail::block_metadata(settings_of(config_), name()); }

}  // namespace vantrel::neural
