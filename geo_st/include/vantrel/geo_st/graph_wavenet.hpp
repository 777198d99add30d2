#pragma once

// The Graph WaveNet baseline in closed form: gated, dilated temporal taps and one hop of graph
// diffusion as features, one ridge readout per forecast step shared by all nodes. The model
// record is also the artifact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

struct GraphWaveNetConfig {
  std::uint64_t lookback = 8;        // L
  std::uint64_t dilation_depth = 3;  // D taps, at lags 1, 2, 4, ... (row 0 once 2^k reaches L)
  std::uint64_t hidden_size = 8;     // validated and stored only
  std::uint64_t epochs = 120;        // validated and stored only
  double learning_rate = 0.02;       // validated and stored only
  double ridge = 0.0001;             // applied as max(ridge, 1e-8)
  ComputeBackendSelection backend = default_compute_backend_selection();

  friend bool operator==(const GraphWaveNetConfig&, const GraphWaveNetConfig&) = default;
};

struct GraphWaveNetForecaster {
  GraphWaveNetConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;     // row-normalised
  std::vector<std::vector<double>> weights;  // one readout of 4D + 3 per forecast step
  std::vector<double> intercepts;
  std::vector<std::vector<double>> history;  // standardised target rows
  double target_mean = 0.0;
  double target_scale = 1.0;

  friend bool operator==(const GraphWaveNetForecaster&, const GraphWaveNetForecaster&) = default;
};

GraphWaveNetForecaster new_graph_wavenet_forecaster(GraphWaveNetConfig config);

// Fits in place; a failure leaves the model exactly as it was.
void fit_graph_wavenet(GraphWaveNetForecaster& model, const GraphTemporalFrame& frame);

std::vector<std::vector<double>> predict_graph_wavenet(const GraphWaveNetForecaster& model, std::uint64_t steps);

double score_graph_wavenet(const GraphWaveNetForecaster& model, const std::vector<std::vector<double>>& actual);

std::string graph_wavenet_backend_name(const GraphWaveNetForecaster& model);

// The N x (4D + 3) feature block of one window of L rows against a row-normalised graph.
std::vector<double> graph_wavenet_window_features(const GraphWaveNetForecaster& model,
                                                  const std::vector<std::vector<double>>& window,
                                                  const CsrAdjacency& adjacency);

}  // namespace vantrel::geo_st
