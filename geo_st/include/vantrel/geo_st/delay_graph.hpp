#pragma once

// The propagation-delay baseline: every stored adjacency entry is a directed edge carrying its
// source node's value to its target node after a whole number of time steps. A node's next value
// is predicted from an intercept, its own latest value and its delayed graph signal (the weighted
// mean of the delayed values arriving over its incoming edges). The record is also the artifact.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

struct DelayAwareGraphConfig {
  std::uint64_t horizon = 1;                   // used only by the fit's length check
  std::vector<std::uint64_t> edge_delay_prior;  // one delay per edge in edge order; empty: all 1
  double ridge = 0.000001;                     // on the two slopes, applied as max(ridge, 1e-12)
  ComputeBackendSelection backend = default_compute_backend_selection();

  friend bool operator==(const DelayAwareGraphConfig&, const DelayAwareGraphConfig&) = default;
};

using GraphEdge = std::pair<std::uint64_t, std::uint64_t>;  // (source row, target column)

struct DelayAwareGraphTransformer {
  DelayAwareGraphConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::vector<GraphEdge> edges;             // CSR order
  std::vector<double> edge_weights;         // as stored in the frame, not normalised
  std::vector<double> coefficients;         // intercept, own value, graph signal
  std::vector<std::vector<double>> history;  // standardised target rows
  double target_mean = 0.0;
  double target_scale = 1.0;

  friend bool operator==(const DelayAwareGraphTransformer&, const DelayAwareGraphTransformer&) = default;
};

struct EdgeDelaySensitivity {
  double graph_signal_coefficient = 0.0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> delay_counts;  // (delay, edges), ascending

  friend bool operator==(const EdgeDelaySensitivity&, const EdgeDelaySensitivity&) = default;
};

DelayAwareGraphTransformer new_delay_aware_graph_transformer(DelayAwareGraphConfig config);

// Fits in place; a failure leaves the model exactly as it was.
void fit_delay_aware_graph(DelayAwareGraphTransformer& model, const GraphTemporalFrame& frame);

// Forecast rows in target units, rounded to 12 decimal places where that stays finite.
std::vector<std::vector<double>> predict_delay_aware_graph(const DelayAwareGraphTransformer& model,
                                                           std::uint64_t steps);

double score_delay_aware_graph(const DelayAwareGraphTransformer& model, const std::vector<std::vector<double>>& actual);

// Never fails: a prior that does not match the edges counts no delays.
EdgeDelaySensitivity compute_edge_delay_sensitivity(const DelayAwareGraphTransformer& model);

// {"graph_signal_coefficient": c, "delay_counts": [[delay, edges], ...]}, compact.
std::string edge_delay_sensitivity_json(const EdgeDelaySensitivity& report);

std::string delay_aware_backend_name(const DelayAwareGraphTransformer& model);

// The prior itself when it has one delay per edge, all 1 when empty, else InvalidFrame
// "edge_delay_prior must match edge count".
std::vector<std::uint64_t> edge_delays(const std::vector<std::uint64_t>& prior, std::size_t edge_count);

// The N signal values at time t over rows[0 .. R-1]: edge e = (i, j) reads rows[max(t + 1 - d_e, 0)][i].
std::vector<double> delayed_graph_signal(const std::vector<std::vector<double>>& rows, const std::vector<GraphEdge>& edges,
                                         const std::vector<double>& weights, const std::vector<std::uint64_t>& delays,
                                         std::size_t t, const ComputeBackendSelection& backend);

}  // namespace vantrel::geo_st
