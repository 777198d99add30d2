#include "vantrel/core/booster/classifier_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {
constexpr std::size_t kClassifierRowGrain = 4096;
}

std::uint64_t class_index(double target) noexcept {
  if (!(target > 0.0)) return 0;
  if (target >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(target);
}

std::vector<double> class_weighted_sample_weights(std::span<const double> sample_weights,
                                                  std::span<const double> targets,
                                                  std::span<const double> class_weights) {
  std::vector<double> out(sample_weights.size());
  for (std::size_t i = 0; i < sample_weights.size(); ++i) {
    const std::uint64_t k = class_index(targets[i]);
    if (k >= class_weights.size()) throw std::logic_error("class weight index out of range");
    out[i] = sample_weights[i] * class_weights[k];
  }
  return out;
}

std::vector<double> class_index_values(std::uint64_t a, std::uint64_t b) {
  std::vector<double> out;
  if (b <= a) return out;
  out.reserve(b - a);
  for (std::uint64_t v = a; v < b; ++v) out.push_back(static_cast<double>(v));
  return out;
}

std::vector<GradientPair> multiclass_gradients_from_probabilities(std::span<const float> probabilities,
                                                                  std::span<const double> targets,
                                                                  std::span<const double> weights, std::size_t k) {
  const std::size_t rows = k == 0 ? 0 : std::min({probabilities.size() / k, targets.size(), weights.size()});
  std::vector<GradientPair> out(rows * k);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t label = class_index(targets[i]);
    const double w = weights[i];
    for (std::size_t c = 0; c < k; ++c) {
      const double p = probabilities[i * k + c];
      const double d = c == label ? 1.0 : 0.0;
      out[i * k + c] = {w * (p - d), w * p * (1.0 - p)};
    }
  }
  return out;
}

std::vector<double> matrix_column(std::span<const double> matrix, std::size_t width, std::size_t k) {
  if (width == 0 || k >= width || matrix.size() % width != 0) throw std::logic_error("matrix column out of range");
  std::vector<double> out(matrix.size() / width);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = matrix[i * width + k];
  return out;
}

void fill_rows_with(std::span<double> matrix, std::span<const double> values) {
  const std::size_t width = values.size();
  if (width == 0) return;
  const std::size_t rows = matrix.size() / width;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kClassifierRowGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      for (std::size_t k = 0; k < width; ++k) matrix[i * width + k] = values[k];
    }
  });
}

bool builder_row_values_match_routing(LeafPredictorKind leaf_predictor, bool fuzzy, bool graph_leaf_smoothing) {
  return leaf_predictor == LeafPredictorKind::Constant && !fuzzy && !graph_leaf_smoothing;
}

std::vector<double> tree_row_values(const Node& root, const Dataset& dataset) {
  std::vector<double> out(dataset.rows());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), kClassifierRowGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) out[i] = evaluate_node_dataset(root, dataset, i);
                    });
  return out;
}

void add_tree_to_predictions(std::span<double> predictions, const Tree& tree, const Dataset& dataset,
                             double learning_rate) {
  const std::size_t n = std::min(predictions.size(), dataset.rows());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kClassifierRowGrain), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      predictions[i] = learning_rate * evaluate_node_dataset(tree.root, dataset, i) + predictions[i];
    }
  });
}

std::vector<double> predict_classes_from_probabilities(const std::vector<std::vector<double>>& probabilities,
                                                       std::span<const double> class_values) {
  std::vector<double> out(probabilities.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const auto& row = probabilities[i];
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
      if (total_order_key(row[k]) >= total_order_key(row[best])) best = k;
    }
    if (best >= class_values.size()) throw std::logic_error("class decision outside class values");
    out[i] = class_values[best];
  }
  return out;
}

}  // namespace vantrel::core
