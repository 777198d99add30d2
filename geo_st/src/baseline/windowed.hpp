#pragma once

// The skeleton STAEformer and Graph WaveNet share: standardised history cut into windows of L
// rows, one feature row per node and window, one ridge readout per forecast step, recursive
// forecasts and the RMSE score. The models differ only in their window features.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "baseline/numeric.hpp"
#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

class WindowFeatures {
 public:
  virtual ~WindowFeatures() = default;

  virtual std::size_t lookback() const = 0;  // L
  virtual std::size_t width() const = 0;     // F

  // Window positions whose neighbour rows the features read, in the channel order of an
  // accelerated diffusion.
  virtual const std::vector<std::size_t>& diffused_positions() const = 0;

  // Whether the neighbour rows of a window of `nodes` nodes go to the accelerator (never for a
  // "cpu" selection).
  virtual bool accelerate(std::size_t nodes) const = 0;

  // The nodes x F block of one window: x[p] is window row p, nb[c] the neighbour row of
  // diffused_positions()[c].
  virtual void build(std::span<const double* const> x, std::span<const double* const> nb, std::size_t nodes,
                     std::span<double> out) const = 0;
};

// What a windowed fit starts from: the checked frame's standardised history and row-normalised
// graph. Refuses a frame not longer than lookback plus horizon (an overflowing sum counts as
// longer than any frame) and a non-finite target value.
struct WindowFitStart {
  TargetStandardization standard;
  Rows history;
  CsrAdjacency adjacency;
};
WindowFitStart start_window_fit(const GraphTemporalFrame& frame, std::size_t lookback);

// One readout per forecast step over windows e = 0 .. T - L - horizon (targets: row e + L + step),
// every system summed over windows in order and nodes in order.
Rows fit_window_readouts(const WindowFeatures& features, const Rows& history, const CsrAdjacency& adjacency,
                         std::size_t horizon, double ridge, const ComputeBackendSelection& selection);

// `steps` forecast rows in target units. Step s is scored with readout j = min(s, count - 1) on the
// window of L rows ending s - j rows after the fitted history: direct readouts of the fitted
// history's last window while they last, then the last readout fed with the model's own forecasts.
Rows predict_windowed(const WindowFeatures& features, const Rows& history, const CsrAdjacency& adjacency,
                      const Rows& weights, std::span<const double> intercepts, double mean, double scale,
                      const ComputeBackendSelection& selection, std::uint64_t steps);

// Refuses a window that does not hold exactly `lookback` rows.
void require_lookback_window(const Rows& window, std::size_t lookback);

// Refuses a zero step count, then a model with no readouts or no graph (not fit).
void require_window_prediction(bool has_readouts, bool has_graph, std::uint64_t steps);

// The RMSE of a forecast against actual rows of the same widths.
double window_rmse(const Rows& forecast, const Rows& actual);

// The fields every windowed model takes from a successful fit, moved in whole.
template <class Model>
void store_window_fit(Model& fitted, const GraphTemporalFrame& frame, const TargetStandardization& standard,
                      CsrAdjacency adjacency, Rows readouts, Rows history) {
  fitted.node_ids = frame.node_ids;
  fitted.frequency = frame.frequency;
  fitted.horizon = frame.horizon;
  fitted.adjacency = std::move(adjacency);
  fitted.weights = std::move(readouts);
  fitted.intercepts.assign(frame.horizon, 0.0);
  fitted.history = std::move(history);
  fitted.target_mean = standard.mean;
  fitted.target_scale = standard.scale;
}

// The features of one window of the given rows (for tests and the Python-free callers).
std::vector<double> window_feature_block(const WindowFeatures& features, std::span<const std::vector<double>> window,
                                         const CsrAdjacency& adjacency, const ComputeBackendSelection& selection);

}  // namespace vantrel::geo_st
