#include "vantrel/neural/forecasting/nhits.hpp"

#include <utility>

#include "forecasting/block_forecaster.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr double kNHiTSInitConstant = 0.031;

detail::BlockSettings settings_of(const NHiTSConfig& config) {
  return detail::BlockSettings{config.backend,       config.input_size,   config.hidden_size, config.epochs,
                               config.learning_rate, config.pooling_size, kNHiTSInitConstant};
}

}  // namespace

NHiTSForecaster::NHiTSForecaster(NHiTSConfig config) : config_(std::move(config)) {
  detail::check_block_settings(config_.input_size, config_.hidden_size, config_.epochs, config_.learning_rate);
  if (config_.pooling_size == 0 || config_.pooling_size > config_.input_size) {
    throw_invalid_argument("pooling_size must be between 1 and input_size");
  }
  network_ = detail::initial_block_network(settings_of(config_));
}

void NHiTSForecaster::fit(const forecasting::ForecastFrame& frame) {
  detail::BlockFit fit = detail::fit_block_forecaster(settings_of(config_), frame);
  network_ = std::move(fit.network);
  state_ = std::move(fit.state);
}

forecasting::ForecastResult NHiTSForecaster::predict(std::uint64_t horizon) const {
  return detail::predict_block_forecaster(settings_of(config_), network_, state_ ? &*state_ : nullptr, horizon,
                                          name(), "NHiTSForecaster must be fit before predict");
}

json::Value NHiTSForecaster::metadata_json() const {
  json::Object out = detail::block_metadata(settings_of(config_), name());
  out.emplace("pooling_size", json::Value(config_.pooling_size));
  return out;
}

}  // namespace vantrel::neural
