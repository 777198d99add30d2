#pragma once

// The STAEformer baseline in closed form: temporal attention pools with fixed pseudo-random
// queries and keys over each node's own and neighbour series, a fixed ramp of head weights, and
// one ridge readout per forecast step shared by all nodes. The model record is also the artifact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

struct STAEformerConfig {
  std::uint64_t lookback = 8;         // L
  std::uint64_t attention_heads = 4;  // H
  std::uint64_t hidden_size = 8;      // validated and stored only
  std::uint64_t epochs = 120;         // validated and stored only
  double learning_rate = 0.02;        // validated and stored only
  double ridge = 0.0001;              // applied as max(ridge, 1e-8)
  ComputeBackendSelection backend = default_compute_backend_selection();

  friend bool operator==(const STAEformerConfig&, const STAEformerConfig&) = default;
};

struct STAEformerForecaster {
  STAEformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;               // row-normalised
  std::vector<std::vector<double>> weights;            // one readout of 2H + 3 per forecast step
  std::vector<double> intercepts;
  std::vector<std::vector<double>> temporal_queries;   // H rows of L
  std::vector<std::vector<double>> temporal_keys;      // H rows of L
  std::vector<double> spatial_weights;                 // i / H + 0.5
  std::vector<std::vector<double>> history;            // standardised target rows
  double target_mean = 0.0;
  double target_scale = 1.0;

  friend bool operator==(const STAEformerForecaster&, const STAEformerForecaster&) = default;
};

STAEformerForecaster new_staeformer_forecaster(STAEformerConfig config);

// Fits in place; a failure leaves the model exactly as it was.
void fit_staeformer(STAEformerForecaster& model, const GraphTemporalFrame& frame);

std::vector<std::vector<double>> predict_staeformer(const STAEformerForecaster& model, std::uint64_t steps);

// RMSE of a forecast of as many steps as there are actual rows.
double score_staeformer(const STAEformerForecaster& model, const std::vector<std::vector<double>>& actual);

std::string staeformer_backend_name(const STAEformerForecaster& model);

// The N x (2H + 3) feature block of one window of L rows against a row-normalised graph.
std::vector<double> staeformer_window_features(const STAEformerForecaster& model,
                                               const std::vector<std::vector<double>>& window,
                                               const CsrAdjacency& adjacency);

// Softmax-weighted mean of a series under scores tanh(query[t] * series[t] + key[t]).
double temporal_attention_pool(const std::vector<double>& series, const std::vector<double>& query,
                               const std::vector<double>& key);

}  // namespace vantrel::geo_st
