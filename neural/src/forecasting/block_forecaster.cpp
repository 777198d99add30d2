#include "forecasting/block_forecaster.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/pooling.hpp"
#include "numeric.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/dataloader.hpp"

namespace vantrel::neural::detail {

namespace {

using forecasting::ForecastPrediction;
using forecasting::ForecastTimestamp;

// The standardised windows as training samples, pooled when asked. Training walks the samples in
// order, so the series of the previous sample is tried first.
class WindowSamples final : public BlockSamples {
 public:
  WindowSamples(const ForecastWindows& windows, std::size_t pooling) : windows_(windows), pooling_(pooling) {}

  std::size_t size() const override { return windows_.size(); }
  std::span<const double> inputs(std::size_t index, std::vector<double>& scratch) const override {
    const std::span<const double> raw = windows_.targets().subspan(start(index), windows_.input_size());
    if (pooling_ == 1) return raw;
    pool_average_into(raw, pooling_, scratch);
    return scratch;
  }
  double target(std::size_t index) const override { return windows_.targets()[start(index) + windows_.input_size()]; }

 private:
  std::size_t start(std::size_t index) const {
    const std::span<const ForecastWindows::Series> series = windows_.series();
    const auto holds = [&](std::size_t s) {
      const ForecastWindows::Series& one = series[s];
      return index >= one.first_window && index - one.first_window < one.end - one.begin - windows_.input_size();
    };
    if (!holds(hint_)) {
      if (hint_ + 1 < series.size() && holds(hint_ + 1)) {
        ++hint_;
      } else {
        hint_ = 0;
        while (!holds(hint_)) ++hint_;
      }
    }
    const ForecastWindows::Series& s = series[hint_];
    return s.begin + (index - s.first_window);
  }

  const ForecastWindows& windows_;
  std::size_t pooling_;
  mutable std::size_t hint_ = 0;
};

[[noreturn]] void fail_with(const NeuralError& error) { core::throw_invalid_input(error.what()); }

std::size_t network_width(const BlockSettings& settings) {
  return pooled_length(settings.input_size, settings.pooling_size);
}

}  // namespace

void check_block_settings(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                          double learning_rate) {
  if (input_size == 0) throw_invalid_argument("input_size must be positive");
  if (hidden_size == 0) throw_invalid_argument("hidden_size must be positive");
  if (epochs == 0) throw_invalid_argument("epochs must be positive");
  if (!std::isfinite(learning_rate) || !(learning_rate > 0.0)) {
    throw_invalid_argument("learning_rate must be finite and positive");
  }
}

BlockNetwork initial_block_network(const BlockSettings& settings) {
  // The network's weights in double precision beside the single-precision copy training works on:
  // hidden_size x (width + 2) + 1 of each.
  const std::size_t width = network_width(settings);
  accel::require_capacity("input_size " + std::to_string(settings.input_size) + " x hidden_size " +
                              std::to_string(settings.hidden_size),
                          {settings.hidden_size, detail::saturating_add(width, 3)}, sizeof(double) + sizeof(float));
  return init_block_network(width, settings.hidden_size, settings.backend, settings.init_constant);
}

BlockFit fit_block_forecaster(const BlockSettings& settings, const forecasting::ForecastFrame& frame) {
  try {
    ForecastWindows windows = build_forecast_windows(frame, settings.input_size);
    // The windows hold every target of the frame in row order, so the scaler sees exactly those.
    const StandardScaler scaler = fit_standard_scaler(windows.targets());
    windows.standardize(scaler);
    BlockFit fit{initial_block_network(settings), {}};
    train_block_mlp(fit.network, WindowSamples(windows, settings.pooling_size), settings.epochs,
                    settings.learning_rate);
    fit.state.scaler = scaler;
    fit.state.frequency = windows.frequency();
    fit.state.tails = windows.tails();
    for (const forecasting::SeriesRange& range : frame.series()) {
      fit.state.last_rows.insert_or_assign(frame.series_id(range), frame.rows()[range.end - 1]);
    }
    return fit;
  } catch (const NeuralError& error) {
    fail_with(error);
  }
}

forecasting::ForecastResult predict_block_forecaster(const BlockSettings& settings, const BlockNetwork& network,
                                                     const BlockForecastState* state, std::uint64_t horizon,
                                                     std::string_view model, std::string_view unfitted) {
  if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
  if (state == nullptr) core::throw_invalid_input(std::string(unfitted));

  // Every series' origin, and the last step's timestamp, before any step is computed: a horizon
  // the timestamps cannot reach fails at once.
  std::vector<const std::string*> ids;
  std::vector<ForecastTimestamp> origins;
  std::vector<std::vector<double>> windows;
  ids.reserve(state->tails.size());
  origins.reserve(state->tails.size());
  windows.reserve(state->tails.size());
  for (const auto& [id, tail] : state->tails) {
    const auto row = state->last_rows.find(id);
    if (row == state->last_rows.end()) {
      core::throw_invalid_input("missing fitted timestamp tail for series '" + id + "'");
    }
    forecasting::advance_timestamp_by_frequency(row->second.timestamp, state->frequency, horizon);
    ids.push_back(&id);
    origins.push_back(row->second.timestamp);
    windows.push_back(tail);
  }
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(forecasting::forecast_row_count(ids.size(), horizon));

  std::vector<std::vector<double>> batch(windows.size());
  std::vector<double> standardized;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    for (std::size_t s = 0; s < windows.size(); ++s) {
      standardized.assign(windows[s].begin(), windows[s].end());
      for (double& v : standardized) v = state->scaler.standardize(v);
      if (settings.pooling_size == 1) {
        batch[s] = standardized;
      } else {
        pool_average_into(standardized, settings.pooling_size, batch[s]);
      }
    }
    std::vector<double> outputs;
    try {
      outputs = block_network_forward(network, batch);
    } catch (const NeuralError& error) {
      fail_with(error);
    }
    for (std::size_t s = 0; s < windows.size(); ++s) {
      const double value = state->scaler.restore(outputs[s]);
      predictions.push_back(ForecastPrediction{
          *ids[s], forecasting::advance_timestamp_by_frequency(origins[s], state->frequency, h), h,
          std::string(model), value});
      std::vector<double>& window = windows[s];
      if (!window.empty()) {
        window.erase(window.begin());
        window.push_back(value);
      }
    }
  }
  return forecasting::forecast_result_from_predictions(std::move(predictions));
}

json::Object block_metadata(const BlockSettings& settings, std::string_view model) {
  json::Object out;
  out.emplace("backend", json::to_value(settings.backend));
  out.emplace("epochs", json::Value(settings.epochs));
  out.emplace("hidden_size", json::Value(settings.hidden_size));
  out.emplace("input_size", json::Value(settings.input_size));
  out.emplace("learning_rate", json::Value(settings.learning_rate));
  out.emplace("model", json::Value(model));
  return out;
}

}  // namespace vantrel::neural::detail
