#include "baseline/windowed.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "baseline/accelerated_graph.hpp"
#include "baseline/checks.hpp"
#include "baseline/normal_equations.hpp"
#include "baseline/scoring.hpp"
#include "engine_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

// Window features kept for one block of windows, in doubles.
constexpr std::size_t window_block_budget = std::size_t{1} << 22;

// A recursive forecast feeds on its own steps: once one overflows, every later window would.
void require_finite_step(std::span<const double> values, std::uint64_t step) {
  if (!all_finite(values)) {
    throw GeoStError::invalid_frame("the forecast became non-finite at step " + std::to_string(step));
  }
}

// The neighbour rows of one window on the accelerator: the diffused rows node-major as channels.
std::vector<std::vector<double>> accelerated_neighbours(const WindowFeatures& features,
                                                        std::span<const double* const> rows, std::size_t nodes,
                                                        const AcceleratedCsr& graph,
                                                        const ComputeBackendSelection& selection) {
  const std::vector<std::size_t>& positions = features.diffused_positions();
  const std::size_t channels = positions.size();
  std::vector<float> values(checked_product(nodes, channels));
  for (std::size_t n = 0; n < nodes; ++n) {
    for (std::size_t c = 0; c < channels; ++c) values[n * channels + c] = static_cast<float>(rows[positions[c]][n]);
  }
  const std::vector<float> out = accelerated_diffusion(selection, graph, channels, values);
  std::vector<std::vector<double>> neighbours(channels, std::vector<double>(nodes));
  for (std::size_t n = 0; n < nodes; ++n) {
    for (std::size_t c = 0; c < channels; ++c) neighbours[c][n] = out[n * channels + c];
  }
  return neighbours;
}

// Neighbour rows for the window `rows` (L row pointers): from the accelerator, or through the
// row product on this thread.
std::vector<std::vector<double>> window_neighbours(const WindowFeatures& features, std::span<const double* const> rows,
                                                   std::size_t nodes, const CsrAdjacency& adjacency,
                                                   const AcceleratedCsr* narrow,
                                                   const ComputeBackendSelection& selection) {
  if (narrow != nullptr) return accelerated_neighbours(features, rows, nodes, *narrow, selection);
  const std::vector<std::size_t>& positions = features.diffused_positions();
  std::vector<std::vector<double>> neighbours(positions.size(), std::vector<double>(nodes));
  for (std::size_t c = 0; c < positions.size(); ++c) {
    csr_row_product(adjacency, std::span<const double>(rows[positions[c]], nodes), neighbours[c]);
  }
  return neighbours;
}

void build_from(const WindowFeatures& features, std::span<const double* const> rows,
                const std::vector<std::vector<double>>& neighbours, std::size_t nodes, std::span<double> out) {
  std::vector<const double*> nb(neighbours.size());
  for (std::size_t c = 0; c < neighbours.size(); ++c) nb[c] = neighbours[c].data();
  features.build(rows, nb, nodes, out);
}

}  // namespace

WindowFitStart start_window_fit(const GraphTemporalFrame& frame, std::size_t lookback) {
  validate_graph_temporal_frame(frame);
  if (frame.target.size() <= saturating_sum(lookback, frame.horizon)) {
    throw GeoStError::invalid_frame("target length must exceed lookback plus horizon");
  }
  require_finite_target(frame);
  WindowFitStart start;
  start.standard = target_standardization(frame.target);
  start.history = standardize_rows(frame.target, start.standard.mean, start.standard.scale);
  start.adjacency = row_normalize_adjacency(frame.adjacency);
  return start;
}

Rows fit_window_readouts(const WindowFeatures& features, const Rows& history, const CsrAdjacency& adjacency,
                         std::size_t horizon, double ridge, const ComputeBackendSelection& selection) {
  const std::size_t lookback = features.lookback();
  const std::size_t width = features.width();
  const std::size_t nodes = history.front().size();
  const std::size_t windows = history.size() - lookback - horizon + 1;
  const bool accelerate = features.accelerate(nodes);
  std::optional<AcceleratedCsr> narrow;
  if (accelerate) narrow = to_accelerated_csr(adjacency);

  // On the CPU each history row's neighbour row is the same in every window that holds it.
  Rows neighbour_rows;
  if (!accelerate) {
    neighbour_rows.assign(history.size(), std::vector<double>(nodes));
    run_indexed_tasks(history.size(), [&](std::size_t t) { csr_row_product(adjacency, history[t], neighbour_rows[t]); },
                      16);
  }

  NormalEquations system(width, horizon);
  const std::size_t per_window = checked_product(nodes, checked_sum(width, horizon));
  const std::size_t block = std::clamp<std::size_t>(window_block_budget / per_window, 1, windows);
  std::vector<double> block_features = sized_vector<double>(checked_product(block, checked_product(nodes, width)));
  std::vector<double> block_targets = sized_vector<double>(checked_product(block, checked_product(nodes, horizon)));
  const std::vector<std::size_t>& positions = features.diffused_positions();
  for (std::size_t first = 0; first < windows; first += block) {
    const std::size_t count = std::min(block, windows - first);
    run_indexed_tasks(count, [&](std::size_t i) {
      const std::size_t e = first + i;
      std::vector<const double*> rows(lookback);
      for (std::size_t p = 0; p < lookback; ++p) rows[p] = history[e + p].data();
      std::span<double> out = std::span<double>(block_features).subspan(i * nodes * width, nodes * width);
      if (accelerate) {
        build_from(features, rows, window_neighbours(features, rows, nodes, adjacency, &*narrow, selection), nodes, out);
      } else {
        std::vector<const double*> nb(positions.size());
        for (std::size_t c = 0; c < positions.size(); ++c) nb[c] = neighbour_rows[e + positions[c]].data();
        features.build(rows, nb, nodes, out);
      }
      double* targets = block_targets.data() + i * nodes * horizon;
      for (std::size_t n = 0; n < nodes; ++n) {
        for (std::size_t q = 0; q < horizon; ++q) targets[n * horizon + q] = history[e + lookback + q][n];
      }
    });
    system.accumulate(block_features, block_targets, count * nodes);
  }
  system.finish(ridge, 1e-8);
  return system.solve();
}

void require_lookback_window(const Rows& window, std::size_t lookback) {
  if (window.empty() || window.size() != lookback) throw GeoStError::invalid_frame("window must hold lookback rows");
}

void require_window_prediction(bool has_readouts, bool has_graph, std::uint64_t steps) {
  if (steps == 0) throw GeoStError::invalid_frame("prediction horizon must be positive");
  if (!has_readouts || !has_graph) throw GeoStError::not_fit();
}

double window_rmse(const Rows& forecast, const Rows& actual) {
  const SquaredError error = squared_error(forecast, actual, "prediction and actual rows must have the same width");
  return std::sqrt(error.sum / static_cast<double>(std::max<std::size_t>(error.count, 1)));
}

std::vector<double> window_feature_block(const WindowFeatures& features, std::span<const std::vector<double>> window,
                                         const CsrAdjacency& adjacency, const ComputeBackendSelection& selection) {
  const std::size_t nodes = window.front().size();
  std::vector<const double*> rows(window.size());
  for (std::size_t p = 0; p < window.size(); ++p) rows[p] = window[p].data();
  std::optional<AcceleratedCsr> narrow;
  if (features.accelerate(nodes)) narrow = to_accelerated_csr(adjacency);
  std::vector<double> out(checked_product(nodes, features.width()));
  build_from(features, rows, window_neighbours(features, rows, nodes, adjacency, narrow ? &*narrow : nullptr, selection),
             nodes, out);
  return out;
}

Rows predict_windowed(const WindowFeatures& features, const Rows& history, const CsrAdjacency& adjacency,
                      const Rows& weights, std::span<const double> intercepts, double mean, double scale,
                      const ComputeBackendSelection& selection, std::uint64_t steps) {
  const std::size_t lookback = features.lookback();
  const std::size_t width = features.width();
  const std::size_t nodes = history.front().size();
  require_forecast_rows(steps, nodes, "nodes");
  std::optional<AcceleratedCsr> narrow;
  if (features.accelerate(nodes)) narrow = to_accelerated_csr(adjacency);
  // Readout j was fitted on windows ending j + 1 rows before its target, so step s reads the
  // window ending s - j rows after the fitted history: the fitted history's own last window for
  // the steps the readouts cover, then windows that take in the model's earlier forecasts.
  // Forecasts made but not yet inside a window wait in `pending` (never more than horizon - 1).
  Rows window(history.end() - static_cast<std::ptrdiff_t>(lookback), history.end());
  std::deque<std::vector<double>> pending;
  std::uint64_t shifted = 0;  // forecasts moved into the window so far
  Rows out = sized_vector<std::vector<double>>(steps);
  std::vector<double> block(checked_product(nodes, width));
  std::vector<const double*> rows(lookback);
  for (std::uint64_t s = 0; s < steps; ++s) {
    accel::check_interrupt_every(s, 16);
    const std::size_t j = std::min<std::uint64_t>(s, weights.size() - 1);
    for (; shifted < s - j; ++shifted) {
      std::rotate(window.begin(), window.begin() + 1, window.end());
      window.back() = std::move(pending.front());
      pending.pop_front();
    }
    for (std::size_t p = 0; p < lookback; ++p) rows[p] = window[p].data();
    build_from(features, rows, window_neighbours(features, rows, nodes, adjacency, narrow ? &*narrow : nullptr, selection),
               nodes, block);
    require_finite_step(block, s + 1);
    std::vector<double> scores = affine_scores(selection, block, nodes, width, weights[j], intercepts[j]);
    out[s].resize(nodes);
    for (std::size_t n = 0; n < nodes; ++n) out[s][n] = scores[n] * scale + mean;
    require_finite_step(out[s], s + 1);
    pending.push_back(std::move(scores));
  }
  return out;
}

}  // namespace vantrel::geo_st
