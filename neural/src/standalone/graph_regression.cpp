#include "standalone/graph_regression.hpp"

#include <string>
#include <utility>

#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

namespace {
void check_count(const char* what, std::size_t count, std::size_t targets) {
  if (count != targets) {
    throw_invalid_argument(std::string(what) + " length " + std::to_string(count) + " does not match target length " +
                           std::to_string(targets));
  }
}
}  // namespace

void check_graph_fit_inputs(const StandaloneBoosterConfig& config, std::span<const double> target,
                            std::span<const std::uint64_t> row_nodes, OptionalIds row_targets) {
  validate_standalone_booster_config(config);
  validate_standalone_target(target);
  check_count("row_nodes", row_nodes.size(), target.size());
  if (row_targets) check_count("row_targets", row_targets->size(), target.size());
}

GraphRegressionFit fit_on_embeddings(FloatMatrixView embeddings, std::span<const std::uint64_t> row_nodes,
                                     std::span<const double> target, OptionalIds row_targets,
                                     const std::optional<DenseRows>& dense, const StandaloneBoosterConfig& config) {
  GraphRegressionFit fit;
  fit.model = fit_standalone_booster(graph_feature_rows(embeddings, row_nodes, row_targets, dense), target, config);
  fit.mode = row_targets ? StandaloneRegressionMode::PairRegression : StandaloneRegressionMode::NodeRegression;
  fit.dense_width = dense_row_width(dense);
  return fit;
}

const core::Model& check_graph_predict_inputs(const std::optional<core::Model>& model, StandaloneRegressionMode mode,
                                              std::size_t dense_width, OptionalIds row_targets,
                                              const std::optional<DenseRows>& dense) {
  if (!model) throw_invalid_argument("model is not fitted");
  if (mode == StandaloneRegressionMode::PairRegression && !row_targets) {
    throw_invalid_argument("model was fitted for pair regression but row_targets were not provided");
  }
  if (mode == StandaloneRegressionMode::NodeRegression && row_targets) {
    throw_invalid_argument("model was fitted for node regression but pair targets were provided");
  }
  if (dense_row_width(dense) != dense_width) throw_invalid_argument("dense feature width does not match fitted model");
  return *model;
}

std::vector<double> predict_on_embeddings(const core::Model& model, FloatMatrixView embeddings,
                                          std::span<const std::uint64_t> row_nodes, OptionalIds row_targets,
                                          const std::optional<DenseRows>& dense) {
  return predict_standalone_booster(model, graph_feature_rows(embeddings, row_nodes, row_targets, dense));
}

}  // namespace vantrel::neural::detail
