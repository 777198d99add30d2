#include "vantrel/core/explain/contributions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::core {

namespace {

constexpr const char* kLinearLeaf = "feature contributions support constant leaves only; linear leaves need background-based SHAP";
constexpr const char* kNotAxis =
    "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy routing need "
    "background-based SHAP";
constexpr const char* kCover = "feature contributions require finite non-negative node cover";

bool valid_cover(double c) { return std::isfinite(c) && c >= 0.0; }

double cover_of(const Node& node) {
  if (const auto* leaf = node.as<Node::Leaf>()) return leaf->sample_weight_sum;
  if (const auto* linear = node.as<Node::LinearLeaf>()) return linear->sample_weight_sum;
  return node.as<Node::Branch>()->sample_weight_sum;
}

const Split::Axis& explainable_axis(const Node::Branch& branch) {
  const auto* axis = branch.split.as<Split::Axis>();
  if (axis == nullptr) throw_invalid_input(kNotAxis);
  return *axis;
}

using Path = std::vector<PathEntry>;

void extend_path(Path& path, std::size_t d, double z, double o, std::int64_t f) {
  path[d] = {f, z, o, d == 0 ? 1.0 : 0.0};
  const auto dd = static_cast<double>(d);
  for (std::size_t i = d; i-- > 0;) {
    const auto di = static_cast<double>(i);
    path[i + 1].weight += o * path[i].weight * (di + 1.0) / (dd + 1.0);
    path[i].weight = z * path[i].weight * (dd - di) / (dd + 1.0);
  }
}

// An entry with both fractions 0 belongs to a subtree no row and no cover reaches; its terms are 0
// rather than the 0/0 of the plain formula.
double zero_branch_term(double weight, double d, double i, double z) {
  const double denominator = z * (d - i);
  return denominator == 0.0 ? 0.0 : weight * (d + 1.0) / denominator;
}

void unwind_path(Path& path, std::size_t d, std::size_t k) {
  const double o = path[k].one_fraction;
  const double z = path[k].zero_fraction;
  double n = path[d].weight;
  const auto dd = static_cast<double>(d);
  for (std::size_t i = d; i-- > 0;) {
    const auto di = static_cast<double>(i);
    if (o != 0.0) {
      const double w = path[i].weight;
      path[i].weight = n * (dd + 1.0) / ((di + 1.0) * o);
      n = w - path[i].weight * z * (dd - di) / (dd + 1.0);
    } else {
      path[i].weight = zero_branch_term(path[i].weight, dd, di, z);
    }
  }
  for (std::size_t i = k; i < d; ++i) {
    path[i].feature = path[i + 1].feature;
    path[i].zero_fraction = path[i + 1].zero_fraction;
    path[i].one_fraction = path[i + 1].one_fraction;
  }
}

double unwound_sum(const Path& path, std::size_t d, std::size_t k) {
  const double o = path[k].one_fraction;
  const double z = path[k].zero_fraction;
  double n = path[d].weight;
  double total = 0.0;
  const auto dd = static_cast<double>(d);
  for (std::size_t i = d; i-- > 0;) {
    const auto di = static_cast<double>(i);
    if (o != 0.0) {
      const double x = n * (dd + 1.0) / ((di + 1.0) * o);
      total += x;
      n = path[i].weight - x * z * (dd - di) / (dd + 1.0);
    } else {
      total += zero_branch_term(path[i].weight, dd, di, z);
    }
  }
  return total;
}

void recurse(const Node& node, std::span<const double> row, std::size_t d, const Path& parent, double z, double o,
             std::int64_t f, std::span<double> t) {
  Path path = parent;
  if (path.size() < d + 1) path.resize(d + 1);
  extend_path(path, d, z, o, f);
  if (const auto* leaf = node.as<Node::Leaf>()) {
    for (std::size_t k = 1; k <= d; ++k) {
      const std::int64_t feature = path[k].feature;
      if (feature < 0 || static_cast<std::size_t>(feature) >= t.size()) {
        throw_invalid_input("feature contributions encountered an invalid path feature");
      }
      t[static_cast<std::size_t>(feature)] +=
          unwound_sum(path, d, k) * (path[k].one_fraction - path[k].zero_fraction) * leaf->value;
    }
    return;
  }
  if (node.is<Node::LinearLeaf>()) throw_invalid_input(kLinearLeaf);
  const auto& branch = *node.as<Node::Branch>();
  const auto& axis = explainable_axis(branch);
  if (axis.feature >= row.size()) {
    throw_invalid_input("tree split feature " + std::to_string(axis.feature) + " exceeds the prediction width");
  }
  const double x = row[axis.feature];
  const bool hot_left = (std::isnan(x) && axis.missing_goes_left) || x <= axis.threshold;
  const Node& hot = hot_left ? *branch.left : *branch.right;
  const Node& cold = hot_left ? *branch.right : *branch.left;
  const double hot_cover = cover_of(hot);
  const double cold_cover = cover_of(cold);
  if (!valid_cover(hot_cover) || !valid_cover(cold_cover)) throw_invalid_input(kCover);
  double incoming_zero = 1.0;
  double incoming_one = 1.0;
  const auto s = static_cast<std::int64_t>(axis.feature);
  for (std::size_t k = 0; k <= d; ++k) {
    if (path[k].feature == s) {
      incoming_zero = path[k].zero_fraction;
      incoming_one = path[k].one_fraction;
      unwind_path(path, d, k);
      d -= 1;
      break;
    }
  }
  const double cover = branch.sample_weight_sum;
  recurse(hot, row, d + 1, path, hot_cover / cover * incoming_zero, incoming_one, s, t);
  // A cold child without cover under this node adds no expectation and no row reaches it: its whole
  // subtree contributes 0, and walking it would only divide 0 by 0.
  const double cold_zero = cold_cover / cover * incoming_zero;
  if (cold_zero != 0.0) recurse(cold, row, d + 1, path, cold_zero, 0.0, s, t);
}

}  // namespace

double tree_expected_value(const Node& node) {
  if (const auto* leaf = node.as<Node::Leaf>()) {
    if (!valid_cover(leaf->sample_weight_sum)) throw_invalid_input(kCover);
    if (!std::isfinite(leaf->value)) throw_invalid_input("feature contributions require finite constant leaf values");
    return leaf->value;
  }
  if (node.is<Node::LinearLeaf>()) throw_invalid_input(kLinearLeaf);
  const auto& branch = *node.as<Node::Branch>();
  explainable_axis(branch);
  const double c = branch.sample_weight_sum;
  const double l = cover_of(*branch.left);
  const double r = cover_of(*branch.right);
  if (!valid_cover(c) || !valid_cover(l) || !valid_cover(r)) throw_invalid_input(kCover);
  if (l + r <= 0.0) throw_invalid_input("feature contributions require positive child node cover");
  if (std::fabs(l + r - c) > 1e-9 * std::max({std::fabs(c), l + r, 1.0})) {
    throw_invalid_input("feature contributions require child node covers to sum to the parent cover");
  }
  const double left = tree_expected_value(*branch.left);
  const double right = tree_expected_value(*branch.right);
  return (r * right + l * left) / (l + r);
}

double feature_contribution_base(const Model& model) {
  if (model.prediction_transform != PredictionTransform::Identity) {
    throw_invalid_input(
        "feature contributions require an identity prediction transform; transformed-output models need "
        "background-based SHAP");
  }
  double base = model.init_prediction;
  for (const Tree& tree : model.trees) base = base + tree_expected_value(tree.root) * model.learning_rate;
  return base;
}

void tree_feature_contributions(const Node& root, std::span<const double> row, std::span<double> contributions) {
  recurse(root, row, 0, Path{}, 1.0, 1.0, -1, contributions);
}

std::vector<double> row_feature_contributions(const Model& model, std::span<const double> row, double base) {
  const std::size_t f = model.feature_count;
  std::vector<double> phi(f + 1, 0.0);
  std::vector<double> t(f);
  for (const Tree& tree : model.trees) {
    std::fill(t.begin(), t.end(), 0.0);
    tree_feature_contributions(tree.root, row, t);
    for (std::size_t j = 0; j < f; ++j) phi[j] += t[j] * model.learning_rate;
  }
  phi[f] = base;
  return phi;
}

std::vector<std::vector<double>> predict_feature_contributions_arrays(const Model& model, std::size_t rows,
                                                                      std::size_t cols, std::span<const double> values) {
  check_prediction_matrix(model, rows, cols, values);
  const double base = feature_contribution_base(model);
  std::vector<std::vector<double>> out(rows);
  std::vector<std::optional<std::string>> failures(rows);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      try {
        out[i] = row_feature_contributions(model, values.subspan(i * cols, cols), base);
      } catch (const ModelError& error) {
        failures[i] = error.message();
      }
    }
  });
  for (auto& failure : failures) {
    if (failure) throw_invalid_input(std::move(*failure));
  }
  return out;
}

}  // namespace vantrel::core
