#include "vantrel/geo_st/graph_wavenet.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "baseline/checks.hpp"
#include "baseline/numeric.hpp"
#include "baseline/windowed.hpp"
#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

// Row L - min(L, 2^k) of a window; 2^k of 64 and beyond exceeds any window, giving row 0.
std::size_t tap_row(std::size_t lookback, std::size_t k) {
  if (k >= 64) return 0;
  const std::uint64_t lag = std::uint64_t{1} << k;
  return lookback - std::min<std::uint64_t>(lookback, lag);
}

class WaveNetFeatures final : public WindowFeatures {
 public:
  WaveNetFeatures(std::size_t lookback, std::size_t depth, const ComputeBackendSelection& selection)
      : lookback_(lookback),
        depth_(depth),
        width_(checked_sum(checked_product(depth, 4), 3)),
        selection_(selection) {
    positions_.reserve(checked_sum(depth, 1));
    positions_.push_back(lookback - 1);
    for (std::size_t k = 0; k < depth; ++k) positions_.push_back(tap_row(lookback, k));
  }

  std::size_t lookback() const override { return lookback_; }
  std::size_t width() const override { return width_; }
  const std::vector<std::size_t>& diffused_positions() const override { return positions_; }
  bool accelerate(std::size_t nodes) const override {
    return !is_cpu_selection(selection_) && saturating_product(nodes, depth_ + 1) >= 16384;
  }

  void build(std::span<const double* const> x, std::span<const double* const> nb, std::size_t nodes,
             std::span<double> out) const override {
    for (std::size_t n = 0; n < nodes; ++n) {
      double* f = out.data() + n * width_;
      f[0] = x[lookback_ - 1][n];
      f[1] = nb[0][n];
      f[2] = 1.0;
      for (std::size_t k = 0; k < depth_; ++k) {
        const std::size_t t = positions_[k + 1];
        const std::size_t p = t == 0 ? 0 : t - 1;
        const double value = x[t][n];
        const double neighbour = nb[k + 1][n];
        const double change = value - x[p][n];
        const double gate = 1.0 / (1.0 + std::exp(-change));
        f[3 + 4 * k] = std::tanh(value + neighbour) * gate;
        f[4 + 4 * k] = value;
        f[5 + 4 * k] = neighbour;
        f[6 + 4 * k] = change;
      }
    }
  }

 private:
  std::size_t lookback_;
  std::size_t depth_;
  std::size_t width_;
  const ComputeBackendSelection& selection_;
  std::vector<std::size_t> positions_;
};

void check_config(const GraphWaveNetConfig& config) {
  if (config.lookback == 0 || config.dilation_depth == 0 || config.hidden_size == 0 || config.epochs == 0) {
    throw GeoStError::invalid_frame("lookback, dilation_depth, hidden_size, and epochs must be positive");
  }
  require_positive_learning_rate(config.learning_rate);
}

void check_fitted(const GraphWaveNetForecaster& model) {
  const GraphWaveNetConfig& config = model.config;
  check_config(config);
  check_stored_window_model({model.node_ids, *model.adjacency, model.horizon, model.weights,
                             saturating_sum(saturating_product(config.dilation_depth, 4), 3),
                             "every readout must hold 4 * dilation_depth + 3 values", model.intercepts,
                             model.history, config.lookback});
}

}  // namespace

GraphWaveNetForecaster new_graph_wavenet_forecaster(GraphWaveNetConfig config) {
  check_config(config);
  GraphWaveNetForecaster model;
  model.config = std::move(config);
  return model;
}

void fit_graph_wavenet(GraphWaveNetForecaster& model, const GraphTemporalFrame& frame) {
  const GraphWaveNetConfig& config = model.config;
  check_config(config);
  const std::size_t lookback = config.lookback;
  const std::size_t horizon = frame.horizon;
  WindowFitStart start = start_window_fit(frame, lookback);
  // The readouts' normal equations are square in the feature width.
  const std::size_t width = saturating_sum(saturating_product(config.dilation_depth, 4), 3);
  require_capacity("dilation_depth " + std::to_string(config.dilation_depth), {width, width}, sizeof(double));
  const TargetStandardization standard = start.standard;
  Rows history = std::move(start.history);
  CsrAdjacency adjacency = std::move(start.adjacency);
  const WaveNetFeatures features(lookback, config.dilation_depth, config.backend);
  Rows readouts = fit_window_readouts(features, history, adjacency, horizon, config.ridge, config.backend);
  require_finite_fit(standard.mean, standard.scale, history, readouts);

  GraphWaveNetForecaster fitted;
  fitted.config = config;
  store_window_fit(fitted, frame, standard, std::move(adjacency), std::move(readouts), std::move(history));
  model = std::move(fitted);
}

std::vector<std::vector<double>> predict_graph_wavenet(const GraphWaveNetForecaster& model, std::uint64_t steps) {
  require_window_prediction(!model.weights.empty(), model.adjacency.has_value(), steps);
  check_fitted(model);
  const WaveNetFeatures features(model.config.lookback, model.config.dilation_depth, model.config.backend);
  return predict_windowed(features, model.history, *model.adjacency, model.weights, model.intercepts,
                          model.target_mean, model.target_scale, model.config.backend, steps);
}

double score_graph_wavenet(const GraphWaveNetForecaster& model, const std::vector<std::vector<double>>& actual) {
  return window_rmse(predict_graph_wavenet(model, actual.size()), actual);
}

std::string graph_wavenet_backend_name(const GraphWaveNetForecaster& model) { return model.config.backend.selected; }

std::vector<double> graph_wavenet_window_features(const GraphWaveNetForecaster& model,
                                                  const std::vector<std::vector<double>>& window,
                                                  const CsrAdjacency& adjacency) {
  require_lookback_window(window, model.config.lookback);
  const WaveNetFeatures features(model.config.lookback, model.config.dilation_depth, model.config.backend);
  return window_feature_block(features, window, adjacency, model.config.backend);
}

}  // namespace vantrel::geo_st
