#pragma once

// The diffusion-convolutional recurrent baseline, in closed form: a recurrent encoder with fixed
// pseudo-random weights reads each time row diffused K steps along the graph and K steps against
// it; one ridge readout per forecast step, shared by all nodes, maps a node's diffusion features
// and hidden state to its next value. The model record is also the artifact.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

struct DcrnnConfig {
  std::uint64_t diffusion_steps = 2;  // K
  std::uint64_t hidden_size = 8;      // Hd
  std::uint64_t epochs = 160;         // length of the teacher-forcing schedule
  double learning_rate = 0.03;        // validated and stored only
  double teacher_forcing_start = 1.0;
  double teacher_forcing_end = 0.2;
  double ridge = 0.0001;  // applied as max(ridge, 1e-8)
  // Without a caller's option: the reading machine's default (what a stored configuration
  // without a backend receives). Python constructors resolve theirs with resolve_compute_backend.
  ComputeBackendSelection backend = default_compute_backend_selection();

  friend bool operator==(const DcrnnConfig&, const DcrnnConfig&) = default;
};

struct DcrnnForecaster {
  DcrnnConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;          // forward graph, row-normalised
  std::optional<CsrAdjacency> reverse_adjacency;  // its transpose, row-normalised
  std::vector<std::vector<double>> weights;       // one readout per forecast step
  std::vector<double> intercepts;
  std::vector<std::vector<double>> encoder_weights;    // Hd rows of 2K + 2
  std::vector<std::vector<double>> recurrent_weights;  // Hd rows of Hd
  std::vector<std::vector<double>> history;            // standardised target rows
  double target_mean = 0.0;
  double target_scale = 1.0;

  friend bool operator==(const DcrnnForecaster&, const DcrnnForecaster&) = default;
};

// An unfitted model, or InvalidFrame for a zero count, a learning rate that is not a finite
// positive number, or a non-finite teacher-forcing value.
DcrnnForecaster new_dcrnn_forecaster(DcrnnConfig config);

// Fits in place; a failure leaves the model exactly as it was.
void fit_dcrnn(DcrnnForecaster& model, const GraphTemporalFrame& frame);

// `steps` rows of N forecasts in target units, continuing the fitted frame.
std::vector<std::vector<double>> predict_dcrnn(const DcrnnForecaster& model, std::uint64_t steps);

struct HorizonErrorRow {
  std::uint64_t horizon = 0;
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;
  friend bool operator==(const HorizonErrorRow&, const HorizonErrorRow&) = default;
};

struct NodeErrorRow {
  std::string node_id;
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;
  friend bool operator==(const NodeErrorRow&, const NodeErrorRow&) = default;
};

struct DistanceResidualRow {
  std::uint64_t distance = 0;
  double mean_abs_residual = 0.0;
  std::uint64_t count = 0;
  friend bool operator==(const DistanceResidualRow&, const DistanceResidualRow&) = default;
};

struct DcrnnBacktestReport {
  std::vector<HorizonErrorRow> by_horizon;
  std::vector<NodeErrorRow> by_node;
  std::vector<DistanceResidualRow> graph_distance_residuals;
  friend bool operator==(const DcrnnBacktestReport&, const DcrnnBacktestReport&) = default;
};

// Fits a fresh model with this model's configuration on the first `train_size` rows of the frame
// and compares its forecast of the frame's horizon with the rows that follow. The model is only read.
DcrnnBacktestReport backtest_dcrnn(const DcrnnForecaster& model, const GraphTemporalFrame& frame,
                                   std::uint64_t train_size);

// Errors of forecast rows against actual rows by step, by node and by hop distance in `graph`
// (as stored in the frame). Cannot fail.
DcrnnBacktestReport dcrnn_backtest_report(const std::vector<std::vector<double>>& forecast,
                                          const std::vector<std::vector<double>>& actual,
                                          const std::vector<std::string>& node_ids, const CsrAdjacency& graph);

// Compact JSON text of the report, keys in declaration order.
std::string dcrnn_backtest_report_json(const DcrnnBacktestReport& report);

}  // namespace vantrel::geo_st
