// Regressor prediction from NumPy arrays: the cheapest path the model allows.
#include "vantrel/core/booster/predict_arrays.hpp"

#include <cmath>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "booster/packed_trees.hpp"
#include "booster/predict_internal.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

using detail::kBlockRows;
using detail::kPredictRowGrain;

namespace {

template <class Body>
void for_rows(std::size_t rows, std::size_t grain, Body&& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

// The fast paths read values[row * cols + feature] without a missing-value test on the index: a
// model whose trees name a column beyond the input (a hand-edited artifact) must not reach them.
void check_flat_features(const std::vector<FlatTree>& trees, std::size_t cols) {
  for (const auto& tree : trees) {
    for (const auto& node : tree.nodes) {
      if (!node.is_leaf && node.feature >= cols) {
        throw_invalid_input("tree split feature " + std::to_string(node.feature) + " exceeds the prediction width");
      }
    }
  }
}

bool stumps_fit(const std::vector<Stump>& stumps, std::size_t cols) {
  for (const auto& s : stumps) {
    if (s.feature >= cols) return false;
  }
  return true;
}

bool flat_fit(const std::vector<FlatTree>& trees, std::size_t cols) {
  for (const auto& tree : trees) {
    for (const auto& node : tree.nodes) {
      if (!node.is_leaf && node.feature >= cols) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<double> constant_model_prediction(const Model& model) {
  double v = model.init_prediction;
  for (const Tree& tree : model.trees) {
    const auto* leaf = tree.root.as<Node::Leaf>();
    if (leaf == nullptr) return std::nullopt;
    v = leaf->value * model.learning_rate + v;
  }
  return model.prediction_transform == PredictionTransform::Expm1 ? std::expm1(v) : v;
}

std::optional<std::vector<Stump>> extract_stumps(std::span<const Tree> trees) {
  std::vector<Stump> stumps;
  stumps.reserve(trees.size());
  for (const Tree& tree : trees) {
    auto stump = stump_of(tree);
    if (!stump) return std::nullopt;
    stumps.push_back(*stump);
  }
  return stumps;
}

std::optional<std::vector<FlatTree>> flatten_model_trees(std::span<const Tree> trees) {
  std::vector<FlatTree> flat;
  flat.reserve(trees.size());
  for (const Tree& tree : trees) {
    auto compiled = flatten_tree(tree.root);
    if (!compiled) return std::nullopt;
    flat.push_back(std::move(*compiled));
  }
  return flat;
}

void finish_array_predictions(std::span<double> values, PredictionTransform transform) {
  if (transform != PredictionTransform::Expm1) return;
  for_rows(values.size(), kBlockRows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) values[i] = std::expm1(values[i]);
  });
}

std::vector<double> predict_stumps_arrays(const Model& model, const PredictionArrays& input,
                                          std::span<const Stump> stumps) {
  std::vector<double> out(input.rows, model.init_prediction);
  for (const Stump& stump : stumps) {
    if (stump.feature >= input.cols) {
      throw_invalid_input("tree split feature " + std::to_string(stump.feature) + " exceeds the prediction width");
    }
  }
  // Stump by stump over contiguous row ranges; every row adds its stumps in tree order.
  for_rows(input.rows, kBlockRows, [&](std::size_t begin, std::size_t end) {
    for (const Stump& stump : stumps) {
      const double lv = stump.left_value * model.learning_rate;
      const double rv = stump.right_value * model.learning_rate;
      add_stump_outputs(stump, lv, rv, begin, end - begin, input.cols, input.values, out);
    }
  });
  finish_array_predictions(out, model.prediction_transform);
  return out;
}

std::vector<double> predict_flat_arrays(const FlatModel& model, const PredictionArrays& input) {
  check_flat_features(model.trees, input.cols);
  const double* data = input.values.data();
  const double lr = model.learning_rate;
  // Every row starts at init_prediction and adds lr * output tree by tree (the sums of
  // predict_flat_row and add_flat_trees_block); the packed walk only changes the loop order.
  const auto packed = detail::pack_flat_trees(model.trees, input.cols);
  std::vector<double> out(input.rows, model.init_prediction);
  const bool row_parallel = input.rows < 10000 || model.trees.size() < 32;
  const std::size_t grain = row_parallel ? kPredictRowGrain : kBlockRows;
  const std::size_t tasks = (input.rows + grain - 1) / grain;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t b = range.begin(); b < range.end(); ++b) {
      const std::size_t first = b * grain;
      const std::size_t last = std::min(input.rows, first + grain);
      if (packed) {
        detail::add_tree_leaves(*packed, data, input.cols, first, last, lr, out.data(), 1);
      } else if (row_parallel) {
        for (std::size_t r = first; r < last; ++r) {
          for (const FlatTree& tree : model.trees) out[r] = out[r] + lr * evaluate_flat_tree(tree, data + r * input.cols);
        }
      } else {
        add_flat_trees_block(model, b, std::span<double>(out).subspan(first, last - first), input.cols, input.values);
      }
    }
  });
  finish_array_predictions(out, model.prediction_transform);
  return out;
}

std::vector<double> predict_trees_arrays(const Model& model, const PredictionArrays& input) {
  const ArrayRows rows{input.cols, input.values, input.sparse_offsets, input.sparse_ids};
  std::vector<double> out(input.rows, model.init_prediction);
  for_rows(input.rows, kPredictRowGrain, [&](std::size_t begin, std::size_t end) {
    // Small row groups stay in cache while every tree passes over them; each row adds its trees in order.
    for (std::size_t group = begin; group < end; group += detail::kGroupRows) {
      const std::size_t group_end = std::min(end, group + detail::kGroupRows);
      for (const Tree& tree : model.trees) {
        for (std::size_t r = group; r < group_end; ++r) {
          out[r] = out[r] + predict_row(tree.root, rows, r) * model.learning_rate;
        }
      }
    }
  });
  finish_array_predictions(out, model.prediction_transform);
  return out;
}

std::vector<double> predict_regressor_arrays(const Model& model, const PredictionArrays& input) {
  check_prediction_arrays(model, input);
  if (auto constant = constant_model_prediction(model)) return std::vector<double>(input.rows, *constant);
  const bool uses_lists = model_requires_sparse_sets(model);
  if (!uses_lists) {
    if (auto stumps = extract_stumps(model.trees); stumps && stumps_fit(*stumps, input.cols)) {
      return predict_stumps_arrays(model, input, *stumps);
    }
    if (auto flat = flatten_model_trees(model.trees); flat && flat_fit(*flat, input.cols)) {
      FlatModel flat_model{std::move(*flat), model.init_prediction, model.learning_rate, model.prediction_transform};
      return predict_flat_arrays(flat_model, input);
    }
  }
  return predict_trees_arrays(model, input);
}

}  // namespace vantrel::core
