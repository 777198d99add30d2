#pragma once

// The steps the four graph-encoder regressors share around their encoders: the fit's input
// checks, the booster fitted on the embeddings' rows, and predict's checks and rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/matrix.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural::detail {

using OptionalIds = std::optional<std::span<const std::uint64_t>>;

// The settings (unchecked when loaded), the targets, then the lengths of `row_nodes` and
// `row_targets` against the targets.
void check_graph_fit_inputs(const StandaloneBoosterConfig& config, std::span<const double> target,
                            std::span<const std::uint64_t> row_nodes, OptionalIds row_targets);

// What a successful fit commits beside the encoder and the graph inputs.
struct GraphRegressionFit {
  core::Model model;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::size_t dense_width = 0;
};

GraphRegressionFit fit_on_embeddings(FloatMatrixView embeddings, std::span<const std::uint64_t> row_nodes,
                                     std::span<const double> target, OptionalIds row_targets,
                                     const std::optional<DenseRows>& dense, const StandaloneBoosterConfig& config);

// Replaces, together, what a successful fit changes: encoder, model, mode and dense width (the
// caller then stores its graph inputs, already copied).
template <class Regressor, class Encoder>
void commit_fit(Regressor& regressor, Encoder encoder, GraphRegressionFit fit) {
  regressor.encoder = std::move(encoder);
  regressor.model = std::move(fit.model);
  regressor.mode = fit.mode;
  regressor.dense_width = fit.dense_width;
}

// "model is not fitted", the mode against `row_targets`, the dense width; returns the model.
const core::Model& check_graph_predict_inputs(const std::optional<core::Model>& model, StandaloneRegressionMode mode,
                                              std::size_t dense_width, OptionalIds row_targets,
                                              const std::optional<DenseRows>& dense);

std::vector<double> predict_on_embeddings(const core::Model& model, FloatMatrixView embeddings,
                                          std::span<const std::uint64_t> row_nodes, OptionalIds row_targets,
                                          const std::optional<DenseRows>& dense);

}  // namespace vantrel::neural::detail
