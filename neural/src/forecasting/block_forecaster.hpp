#pragma once

// The fit, forecast and description shared by N-BEATS and N-HiTS; N-BEATS is the pooling size 1.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/neural/forecasting/block_forecast_state.hpp"
#include "vantrel/neural/forecasting/block_network.hpp"

namespace vantrel::neural::detail {

struct BlockSettings {
  const accel::BackendSelection& backend;
  std::uint64_t input_size;
  std::uint64_t hidden_size;
  std::uint64_t epochs;
  double learning_rate;
  std::uint64_t pooling_size;  // 1: no pooling
  double init_constant;        // of init_block_network
};

// The four checks both forecasters start with (NeuralError).
void check_block_settings(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                          double learning_rate);

// The network a forecaster holds from construction and starts every fit from.
BlockNetwork initial_block_network(const BlockSettings& settings);

struct BlockFit {
  BlockNetwork network;
  BlockForecastState state;
};

// A fresh network trained on the frame, with the state that goes with it; nothing is shared with
// the caller's forecaster, so a failure (core::ModelError carrying the neural error's display
// text) leaves it untouched.
BlockFit fit_block_forecaster(const BlockSettings& settings, const forecasting::ForecastFrame& frame);

// The recursive forecast; `unfitted` is the message when `state` is null.
forecasting::ForecastResult predict_block_forecaster(const BlockSettings& settings, const BlockNetwork& network,
                                                     const BlockForecastState* state, std::uint64_t horizon,
                                                     std::string_view model, std::string_view unfitted);

// The configuration keys shared by both metadata objects.
json::Object block_metadata(const BlockSettings& settings, std::string_view model);

}  // namespace vantrel::neural::detail
