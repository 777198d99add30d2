#pragma once

// N-BEATS: a global one-step model over a panel. One block network maps the last input_size
// standardised targets of any series to its standardised next target; forecasts are recursive,
// each step's value sliding into the next step's window.
//
// Construction fails with NeuralError (invalid argument), in this order: "input_size must be
// positive", "hidden_size must be positive", "epochs must be positive", "learning_rate must be
// finite and positive". Fit and predict fail with core::ModelError (invalid input): a failed fit
// carries the neural error's display text ("invalid argument: scaler values must be finite") and
// leaves the forecaster as it was (the network is trained apart and committed with the rest).

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/neural/forecasting/block_forecast_state.hpp"
#include "vantrel/neural/forecasting/block_network.hpp"

namespace vantrel::neural {

struct NBeatsConfig {
  // Serves tanh_mlp_training and dense (block_network_backend); "cpu" trains in double precision.
  accel::BackendSelection backend = block_network_backend(std::nullopt);
  std::uint64_t input_size = 8;
  std::uint64_t hidden_size = 16;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;

  friend bool operator==(const NBeatsConfig&, const NBeatsConfig&) = default;
};

class NBeatsForecaster final : public forecasting::CopyableForecastingModel<NBeatsForecaster> {
 public:
  explicit NBeatsForecaster(NBeatsConfig config);

  // Windows of every series ("series '{}' needs more than {} rows"), the scaler over every target
  // of the frame, a fresh network trained on the standardised windows.
  void fit(const forecasting::ForecastFrame& frame) override;
  // "forecast horizon must be positive", "NBeatsForecaster must be fit before predict", then the
  // timestamp messages of the last step, checked before any step is computed.
  forecasting::ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "nbeats"; }
  // {"backend", "epochs", "hidden_size", "input_size", "learning_rate", "model"}.
  json::Value metadata_json() const override;

  const NBeatsConfig& config() const noexcept { return config_; }
  const BlockNetwork& network() const noexcept { return network_; }
  const std::optional<BlockForecastState>& state() const noexcept { return state_; }
  bool is_fitted() const noexcept { return state_.has_value(); }

 private:
  NBeatsConfig config_;
  BlockNetwork network_;
  std::optional<BlockForecastState> state_;
};

}  // namespace vantrel::neural
