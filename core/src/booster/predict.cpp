// Regressor prediction over datasets: the CPU path, the accelerated path, additive outputs, the
// array checks, flat compilation and the kernels the fits share.
#include "vantrel/core/booster/predict.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <algorithm>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "booster/accelerator_bridge.hpp"
#include "booster/packed_trees.hpp"
#include "booster/predict_internal.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

using detail::kBlockRows;
using detail::kPredictRowGrain;

namespace {

constexpr const char* kSparseRequired = "prediction requires sparse_sets for a model with list-valued sparse splits";

void check_width(const Model& model, std::size_t cols) {
  if (cols != model.feature_count) {
    throw_invalid_input("X has " + std::to_string(cols) + " features, but model expects " +
                        std::to_string(model.feature_count));
  }
}

void check_sparse_requirement(const Model& model, const Dataset& dataset) {
  if (!dataset.has_sparse_sets() && model_requires_sparse_sets(model)) throw_invalid_input(kSparseRequired);
}

inline double finish(double raw, PredictionTransform transform) {
  return transform == PredictionTransform::Expm1 ? std::expm1(raw) : raw;
}

template <class Body>
void for_rows(std::size_t rows, Body&& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kPredictRowGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

}  // namespace

double predict_model_row(const Model& model, const Dataset& dataset, std::size_t row) {
  check_sparse_requirement(model, dataset);
  double s = -0.0;
  for (const Tree& tree : model.trees) s = s + evaluate_node_dataset(tree.root, dataset, row) * model.learning_rate;
  return finish(model.init_prediction + s, model.prediction_transform);
}

std::vector<double> predict_regressor_cpu(const Model& model, const Dataset& dataset) {
  check_width(model, dataset.cols());
  check_sparse_requirement(model, dataset);
  const std::size_t n = dataset.rows();
  std::vector<double> out(n, -0.0);
  const double lr = model.learning_rate;

  // A model of plain axis trees walks its compiled form; a dataset holds only finite values, where
  // both forms choose the same leaf, and every row still sums its trees in order.
  std::optional<std::vector<detail::PackedTree>> packed;
  if (!model_requires_sparse_sets(model)) {
    if (auto compiled = compile_flat_trees(model)) packed = detail::pack_flat_trees(compiled->trees, dataset.cols());
  }
  for_rows(n, [&](std::size_t begin, std::size_t end) {
    if (packed) {
      detail::add_tree_leaves(*packed, dataset.values().data(), dataset.cols(), begin, end, lr, out.data(), 1);
    } else {
      for (std::size_t group = begin; group < end; group += detail::kGroupRows) {
        const std::size_t group_end = std::min(end, group + detail::kGroupRows);
        for (const Tree& tree : model.trees) {
          for (std::size_t r = group; r < group_end; ++r) {
            out[r] = out[r] + evaluate_node_dataset(tree.root, dataset, r) * lr;
          }
        }
      }
    }
    for (std::size_t r = begin; r < end; ++r) out[r] = finish(model.init_prediction + out[r], model.prediction_transform);
  });
  return out;
}

std::vector<double> predict_regressor(const Model& model, const Dataset& dataset) {
  if (model.training_config && model.training_config->backend) {
    return predict_regressor_accelerated(model, dataset, *model.training_config->backend);
  }
  return predict_regressor_cpu(model, dataset);
}

std::vector<double> predict_regressor_accelerated(const Model& model, const Dataset& dataset,
                                                  const BackendSelection& selection) {
  check_width(model, dataset.cols());
  const std::size_t n = dataset.rows();
  const std::size_t width = model.trees.size() + 1;
  const bool overflows = n > std::numeric_limits<std::size_t>::max() / width;
  if (selection.selected == "cpu" || model.trees.empty() || (!overflows && n * width < 16384)) {
    return predict_regressor_cpu(model, dataset);
  }
  const auto additive = predict_regressor_additive(model, dataset);
  std::vector<float> inputs(n * width);
  for_rows(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      for (std::size_t k = 0; k < width; ++k) inputs[r * width + k] = static_cast<float>(additive[r][k]);
    }
  });
  const auto sums = accelerated_row_sums(selection, std::move(inputs), n, width);
  std::vector<double> out(n);
  accelerated_outputs_to_predictions(sums, model, out);
  return out;
}

std::vector<double> predict_regressor_with_backend(const Model& model, const Dataset& dataset,
                                                   std::string_view backend_name) {
  check_width(model, dataset.cols());
  const auto selection = bridge::select_backend(backend_name, accel::AcceleratorOperation::Dense);
  return predict_regressor_accelerated(model, dataset, selection);
}

std::vector<std::vector<double>> predict_regressor_additive(const Model& model, const Dataset& dataset) {
  check_width(model, dataset.cols());
  check_sparse_requirement(model, dataset);
  std::vector<std::vector<double>> out(dataset.rows());
  for_rows(dataset.rows(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      auto& parts = out[r];
      parts.reserve(model.trees.size() + 1);
      parts.push_back(model.init_prediction);
      for (const Tree& tree : model.trees) parts.push_back(evaluate_node_dataset(tree.root, dataset, r) * model.learning_rate);
    }
  });
  return out;
}

void check_prediction_matrix(const Model& model, std::size_t rows, std::size_t cols, std::span<const double> values) {
  if ((cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) || rows * cols != values.size()) {
    throw_invalid_input("matrix shape " + std::to_string(rows) + "x" + std::to_string(cols) + " does not match " +
                        std::to_string(values.size()) + " values");
  }
  check_width(model, cols);
  if (any_non_finite(values)) throw_invalid_input("dataset values must be finite");
}

void check_prediction_arrays(const Model& model, const PredictionArrays& input) {
  check_prediction_matrix(model, input.rows, input.cols, input.values);
  if (input.sparse_offsets.size() != input.sparse_ids.size()) {
    throw_invalid_input("sparse_offsets and sparse_ids must contain the same number of columns");
  }
  if (input.sparse_offsets.empty()) {
    if (model_requires_sparse_sets(model)) throw_invalid_input(kSparseRequired);
    return;
  }
  for (std::size_t j = 0; j < input.sparse_offsets.size(); ++j) {
    const auto& offsets = input.sparse_offsets[j];
    const std::string column = std::to_string(j);
    if (offsets.size() != input.rows + 1) {
      throw_invalid_input("sparse_offsets column " + column + " must have rows + 1 entries");
    }
    if (offsets.front() != 0 || offsets.back() != input.sparse_ids[j].size()) {
      throw_invalid_input("sparse_offsets column " + column + " must span sparse_ids exactly");
    }
    for (std::size_t r = 1; r < offsets.size(); ++r) {
      if (offsets[r] < offsets[r - 1]) throw_invalid_input("sparse_offsets column " + column + " must be non-decreasing");
    }
  }
}

std::vector<std::vector<double>> predict_regressor_additive_arrays(const Model& model, const PredictionArrays& input) {
  check_prediction_arrays(model, input);
  const ArrayRows rows{input.cols, input.values, input.sparse_offsets, input.sparse_ids};
  std::vector<std::vector<double>> out(input.rows);
  for_rows(input.rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      auto& parts = out[r];
      parts.reserve(model.trees.size() + 1);
      parts.push_back(model.init_prediction);
      for (const Tree& tree : model.trees) parts.push_back(model.learning_rate * predict_row(tree.root, rows, r));
    }
  });
  return out;
}

std::optional<FlatModel> compile_flat_trees(const Model& model) {
  if (model_requires_sparse_sets(model)) return std::nullopt;
  FlatModel flat;
  flat.trees.reserve(model.trees.size());
  for (const Tree& tree : model.trees) {
    auto compiled = flatten_tree(tree.root);
    if (!compiled) return std::nullopt;
    flat.trees.push_back(std::move(*compiled));
  }
  flat.init_prediction = model.init_prediction;
  flat.learning_rate = model.learning_rate;
  flat.prediction_transform = model.prediction_transform;
  return flat;
}

double predict_flat_row(const FlatModel& model, const double* row) {
  double p = model.init_prediction;
  for (const FlatTree& tree : model.trees) p = p + model.learning_rate * evaluate_flat_tree(tree, row);
  return finish(p, model.prediction_transform);
}

void add_flat_trees_block(const FlatModel& model, std::size_t block_index, std::span<double> block, std::size_t cols,
                          std::span<const double> values) {
  const std::size_t first = block_index * kBlockRows;
  const double* data = values.data();
  double* out = block.data();
  // Tree by tree over the block keeps one tree hot in cache; each row still adds its trees in order.
  for (const FlatTree& tree : model.trees) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      out[i] = model.learning_rate * evaluate_flat_tree(tree, data + (first + i) * cols) + out[i];
    }
  }
}

bool any_non_finite(std::span<const double> values) {
  std::atomic<bool> found{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), kBlockRows),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      if (found.load(std::memory_order_relaxed)) return;
                      // The whole block without a branch per value: the answer is the same.
                      bool bad = false;
                      for (std::size_t i = range.begin(); i < range.end(); ++i) bad |= !std::isfinite(values[i]);
                      if (bad) found.store(true, std::memory_order_relaxed);
                    });
  return found.load();
}

void add_scaled_tree_output(std::span<double> predictions, std::span<const double> outputs, double learning_rate) {
  const std::size_t n = std::min(predictions.size(), outputs.size());
  double* p = predictions.data();
  const double* o = outputs.data();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kBlockRows), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i) p[i] = o[i] * learning_rate + p[i];
  });
}

std::pair<double, double> weighted_squared_error_sums(std::span<const double> predictions,
                                                      std::span<const double> targets,
                                                      std::span<const double> weights) {
  const std::size_t n = std::min({predictions.size(), targets.size(), weights.size()});
  const std::size_t chunks = (n + kBlockRows - 1) / kBlockRows;
  std::vector<std::pair<double, double>> partial(chunks, {0.0, 0.0});
  // Fixed chunks summed in chunk order: the metric does not depend on the number of threads.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t c = range.begin(); c < range.end(); ++c) {
      const std::size_t begin = c * kBlockRows;
      const std::size_t end = std::min(n, begin + kBlockRows);
      double se = 0.0;
      double w = 0.0;
      for (std::size_t i = begin; i < end; ++i) {
        const double d = predictions[i] - targets[i];
        se += (d * weights[i]) * d;
        w += weights[i];
      }
      partial[c] = {se, w};
    }
  });
  double se = 0.0;
  double w = 0.0;
  for (const auto& [a, b] : partial) {
    se += a;
    w += b;
  }
  return {se, w};
}

std::vector<float> accelerated_row_sums(const BackendSelection& selection, std::vector<float> inputs, std::size_t rows,
                                        std::size_t width) {
  return bridge::dense_row_sums(selection, inputs, rows, width);
}

void accelerated_outputs_to_predictions(std::span<const float> outputs, const Model& model, std::span<double> predictions) {
  if (outputs.size() < predictions.size()) throw std::logic_error("accelerated output row without a value");
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    predictions[i] = finish(static_cast<double>(outputs[i]), model.prediction_transform);
  }
}

std::vector<float> tree_outputs_row(std::optional<double> leading, std::span<const Tree> trees, double learning_rate,
                                    std::span<const double> row) {
  std::vector<float> out;
  out.reserve(trees.size() + (leading ? 1 : 0));
  if (leading) out.push_back(static_cast<float>(*leading));
  for (const Tree& tree : trees) out.push_back(static_cast<float>(learning_rate * evaluate_node_dense(tree.root, row)));
  return out;
}

std::vector<float> classifier_outputs_row(std::span<const double> init_margins,
                                          std::span<const std::vector<Tree>> rounds, double learning_rate,
                                          std::span<const double> row) {
  std::vector<float> out;
  std::size_t width = init_margins.size();
  for (const auto& round : rounds) width += round.size();
  out.reserve(width);
  for (double margin : init_margins) out.push_back(static_cast<float>(margin));
  for (const auto& round : rounds) {
    for (const Tree& tree : round) out.push_back(static_cast<float>(learning_rate * evaluate_node_dense(tree.root, row)));
  }
  return out;
}

bool classifier_requires_sparse_sets(std::span<const std::vector<Tree>> rounds) {
  for (const auto& round : rounds) {
    for (const Tree& tree : round) {
      if (node_uses_sparse_list(tree.root)) return true;
    }
  }
  return false;
}

}  // namespace vantrel::core
