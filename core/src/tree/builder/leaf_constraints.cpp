#include "vantrel/core/tree/builder/leaf_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/predictors/linear.hpp"
#include "vantrel/core/tree/builder/gains.hpp"

namespace vantrel::core {

namespace {

double row_loss(const LossConfig& loss, double d, double w) {
  switch (loss.kind()) {
    case LossKind::L1:
      return std::fabs(d) * w;
    case LossKind::Huber: {
      const double delta = loss.huber_delta();
      return (std::fabs(d) <= delta ? 0.5 * (d * d) : (std::fabs(d) - 0.5 * delta) * delta) * w;
    }
    case LossKind::Quantile: {
      const double alpha = loss.quantile_alpha();
      return d >= 0.0 ? alpha * d * w : (alpha - 1.0) * d * w;
    }
    default:
      return (d * d) * w;
  }
}

}  // namespace

Node build_leaf_node(const TreeBuilderSettings& settings, const Dataset& dataset, std::span<const double> residuals,
                     std::span<const double> weights, std::span<const RowIndex> rows, double lower, double upper,
                     const std::optional<NodeSums>& given_sums, std::span<double> row_values,
                     std::span<const double> row_value_base, double row_value_scale) {
  const NodeSums sums = given_sums ? *given_sums : node_sums(residuals, weights, rows);
  const double raw = constant_leaf_value(settings, residuals, weights, rows, sums);
  if (std::isnan(lower) || std::isnan(upper) || lower > upper) {
    throw std::logic_error("leaf bounds must be ordered numbers");
  }
  double v = raw;
  if (v < lower) v = lower;
  if (v > upper) v = upper;
  if (!row_values.empty()) {
    if (row_value_base.empty()) {
      for (const RowIndex r : rows) row_values[r] = v;
    } else {
      for (const RowIndex r : rows) row_values[r] = v * row_value_scale + row_value_base[r];
    }
  }
  double loss = 0.0;
  if (settings.loss.is_squared_error() && v == raw) {
    loss = sums_sse(sums);
  } else {
    for (const RowIndex r : rows) loss += row_loss(settings.loss, residuals[r] - v, weights[r]);
  }
  if (settings.leaf_predictor == LeafPredictorKind::Linear) {
    std::vector<std::size_t> features = settings.linear_leaf_features;
    if (features.empty()) {
      features.resize(dataset.cols());
      for (std::size_t f = 0; f < features.size(); ++f) features[f] = f;
    }
    LinearLeafFit fit = fit_linear_leaf_rows<RowIndex>(dataset, rows, residuals, weights,
                                                       settings.linear_lambda_l2, std::move(features));
    if (auto* model = std::get_if<LinearLeafModel>(&fit)) {
      return Node::LinearLeaf{std::move(*model), sums.weight_sum, loss};
    }
  }
  return Node::Leaf{v, sums.weight_sum, loss};
}

ChildBounds child_bounds(const TreeBuilderSettings& settings, const SplitCandidate& candidate,
                         std::span<const double> residuals, std::span<const double> node_weights,
                         std::span<const RowIndex> left_rows, std::span<const RowIndex> right_rows, double lower,
                         double upper) {
  ChildBounds b{lower, upper, lower, upper};
  const auto* axis = candidate.split.as<Split::Axis>();
  if (axis == nullptr) return b;
  const std::int8_t c =
      axis->feature < settings.monotonic_constraints.size() ? settings.monotonic_constraints[axis->feature] : 0;
  if (c == 0) return b;
  const std::span<const double> lw = candidate.left_weights ? std::span<const double>(*candidate.left_weights) : node_weights;
  const std::span<const double> rw =
      candidate.right_weights ? std::span<const double>(*candidate.right_weights) : node_weights;
  const double vl = constant_leaf_value(settings, residuals, lw, left_rows, candidate.left_sums);
  const double vr = constant_leaf_value(settings, residuals, rw, right_rows, candidate.right_sums);
  double mid = (vl + vr) / 2.0;
  if (mid < lower) mid = lower;
  if (mid > upper) mid = upper;
  if (c > 0) return {lower, mid, mid, upper};
  return {mid, upper, lower, mid};
}

std::vector<std::size_t> split_features(const Split& split, std::size_t dense_count) {
  const Split* s = &split;
  while (const auto* fz = s->as<Split::Fuzzy>()) s = fz->base.get();
  if (const auto* a = s->as<Split::Axis>()) return {a->feature};
  if (const auto* d = s->as<Split::Diagonal2D>()) return {d->x_feature, d->y_feature};
  if (const auto* g = s->as<Split::Gaussian2D>()) return {g->x_feature, g->y_feature};
  if (const auto* p = s->as<Split::PeriodicInterval>()) return {p->feature};
  if (const auto* ss = s->as<Split::SparseSetContainsAny>()) return {ss->feature};
  if (const auto* sl = s->as<Split::SparseListContainsAny>()) return {sl->sparse_feature + dense_count};
  return {};
}

std::vector<std::size_t> child_path(std::span<const std::size_t> path, const Split& split, std::size_t dense_count) {
  std::vector<std::size_t> out(path.begin(), path.end());
  for (const std::size_t f : split_features(split, dense_count)) out.push_back(f);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vantrel::core
