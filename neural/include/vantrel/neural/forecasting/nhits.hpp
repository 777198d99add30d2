#pragma once

// N-HiTS: N-BEATS with every standardised input window average-pooled in consecutive chunks of
// pooling_size values before it enters the network, which so sees ceil(input_size / pooling_size)
// inputs. The window still slides by one raw value per forecast step.
//
// Construction: the four checks of N-BEATS (same order and texts), then "pooling_size must be
// between 1 and input_size". Everything else as NBeatsForecaster, with "NHiTSForecaster must be
// fit before predict" and the model name "nhits".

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

struct NHiTSConfig {
  accel::BackendSelection backend = block_network_backend(std::nullopt);
  std::uint64_t input_size = 12;
  std::uint64_t hidden_size = 16;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  std::uint64_t pooling_size = 2;

  friend bool operator==(const NHiTSConfig&, const NHiTSConfig&) = default;
};

class NHiTSForecaster final : public forecasting::CopyableForecastingModel<NHiTSForecaster> {
 public:
  explicit NHiTSForecaster(NHiTSConfig config);

  void fit(const forecasting::ForecastFrame& frame) override;
  forecasting::ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "nhits"; }
  // The N-BEATS keys plus "pooling_size", "model" being "nhits".
  json::Value metadata_json() const override;

  const NHiTSConfig& config() const noexcept { return config_; }
  const BlockNetwork& network() const noexcept { return network_; }
  const std::optional<BlockForecastState>& state() const noexcept { return state_; }
  bool is_fitted() const noexcept { return state_.has_value(); }

 private:
  NHiTSConfig config_;
  BlockNetwork network_;
  std::optional<BlockForecastState> state_;
};

}  // namespace vantrel::neural
