#include "vantrel/core/tree/builder/gains.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_invoke.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/graph_regularization.hpp"
#include "vantrel/core/loss/regression_loss.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {
// Sides of at least this many rows have their losses taken in parallel.
constexpr std::size_t kSideBySideRows = 8192;
}  // namespace

std::vector<std::size_t> widen_rows(std::span<const RowIndex> rows) {
  return std::vector<std::size_t>(rows.begin(), rows.end());
}

NodeSums node_sums(std::span<const double> residuals, std::span<const double> weights,
                   std::span<const RowIndex> rows) {
  NodeSums s;
  for (const RowIndex r : rows) s.add_row(weights[r], residuals[r]);
  return s;
}

namespace {

double mean_leaf_value(double lambda, double weighted_sum, double weight_sum) {
  return weighted_sum / (lambda + weight_sum);
}

}  // namespace

double constant_leaf_value(const TreeBuilderSettings& settings, std::span<const double> residuals,
                           std::span<const double> weights, std::span<const RowIndex> rows,
                           const std::optional<NodeSums>& sums) {
  switch (settings.loss.kind()) {
    case LossKind::L1:
      return weighted_quantile_rows(residuals, weights, widen_rows(rows), 0.5);
    case LossKind::Quantile:
      return weighted_quantile_rows(residuals, weights, widen_rows(rows), settings.loss.quantile_alpha());
    default:
      break;
  }
  const double lambda = settings.constant_lambda_l2 > 0.0 ? settings.constant_lambda_l2 : 0.0;
  if (sums) {
    if (!(sums->weight_sum > 0.0)) return 0.0;
    return mean_leaf_value(lambda, sums->weighted_residual_sum, sums->weight_sum);
  }
  if (rows.empty()) return 0.0;
  double sw = 0.0, swr = 0.0;
  for (const RowIndex r : rows) {
    sw += weights[r];
    swr += weights[r] * residuals[r];
  }
  if (!(sw > 0.0)) return 0.0;
  return mean_leaf_value(lambda, swr, sw);
}

double node_loss(const TreeBuilderSettings& settings, std::span<const double> residuals,
                 std::span<const double> weights, std::span<const RowIndex> rows) {
  switch (settings.loss.kind()) {
    case LossKind::L2:
    case LossKind::LogL2: {
      if (rows.empty()) return 0.0;
      double sw = 0.0, swr = 0.0;
      for (const RowIndex r : rows) {
        sw += weights[r];
        swr += weights[r] * residuals[r];
      }
      if (!(sw > 0.0)) return 0.0;
      const double m = swr / sw;
      double loss = 0.0;
      for (const RowIndex r : rows) {
        const double d = residuals[r] - m;
        loss += (d * d) * weights[r];
      }
      return loss;
    }
    case LossKind::L1:
      if (rows.empty()) return 0.0;
      return absolute_node_loss(residuals, weights, widen_rows(rows));
    case LossKind::Quantile:
      if (rows.empty()) return 0.0;
      return pinball_node_loss(residuals, weights, widen_rows(rows), settings.loss.quantile_alpha());
    case LossKind::Huber: {
      const double delta = settings.loss.huber_delta();
      const double b = constant_leaf_value(settings, residuals, weights, rows, std::nullopt);
      double loss = 0.0;
      for (const RowIndex r : rows) {
        const double d = residuals[r] - b;
        const double w = weights[r];
        loss += std::fabs(d) <= delta ? w * (d * d) / 2.0 : w * delta * (std::fabs(d) - delta / 2.0);
      }
      return loss;
    }
  }
  return 0.0;
}

bool interaction_allowed(const TreeBuilderSettings& settings, std::span<const std::size_t> path_features,
                         std::span<const std::size_t> candidate_features) {
  if (settings.interaction_constraints.empty()) return true;
  std::vector<std::size_t> joined(path_features.begin(), path_features.end());
  joined.insert(joined.end(), candidate_features.begin(), candidate_features.end());
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  if (joined.empty()) return true;
  for (const auto& group : settings.interaction_constraints) {
    if (group.empty()) continue;
    bool all = true;
    for (const std::size_t f : joined) {
      if (!std::binary_search(group.begin(), group.end(), f)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

namespace {

// The node loss of one side: with the side's own weight array under soft routing, else the node's.
double side_loss(const TreeBuilderSettings& settings, std::span<const double> residuals,
                 const std::optional<std::vector<double>>& side_weights, std::span<const double> node_weights,
                 std::span<const RowIndex> rows) {
  return node_loss(settings, residuals, side_weights ? std::span<const double>(*side_weights) : node_weights, rows);
}

double side_value(const TreeBuilderSettings& settings, std::span<const double> residuals,
                  const std::optional<std::vector<double>>& side_weights, std::span<const double> node_weights,
                  std::span<const RowIndex> rows) {
  return constant_leaf_value(settings, residuals,
                             side_weights ? std::span<const double>(*side_weights) : node_weights, rows, std::nullopt);
}

}  // namespace

std::optional<SplitCandidate> evaluate_split_candidate(const TreeBuilderSettings& settings, Split raw_split,
                                                       const Dataset& dataset, std::span<const double> residuals,
                                                       std::span<const double> weights,
                                                       std::span<const RowIndex> rows, double parent_loss) {
  SplitCandidate c;
  const bool soft = settings.soft_routing();
  c.split = soft ? make_fuzzy(std::move(raw_split), settings.fuzzy_bandwidth, settings.fuzzy_kernel)
                 : std::move(raw_split);
  if (soft) {
    const std::size_t n = dataset.rows();
    c.left_weights.emplace(n, 0.0);
    c.right_weights.emplace(n, 0.0);
    for (const RowIndex r : rows) {
      const auto [wl, wr] = routing_weights_dataset(c.split, dataset, r);
      if (wl > 0.0) {
        c.left_rows.push_back(r);
        (*c.left_weights)[r] = wl * weights[r];
      }
      if (wr > 0.0) {
        c.right_rows.push_back(r);
        (*c.right_weights)[r] = wr * weights[r];
      }
    }
  } else if (const auto* axis = c.split.as<Split::Axis>()) {
    // Dataset values are finite, so the axis test is the plain comparison.
    for (const RowIndex r : rows) {
      (dataset.value(r, axis->feature) <= axis->threshold ? c.left_rows : c.right_rows).push_back(r);
    }
  } else {
    for (const RowIndex r : rows) (goes_left_dataset(c.split, dataset, r) ? c.left_rows : c.right_rows).push_back(r);
  }
  return score_partitioned_candidate(settings, std::move(c), dataset, residuals, weights, parent_loss);
}

std::optional<SplitCandidate> score_partitioned_candidate(const TreeBuilderSettings& settings, SplitCandidate c,
                                                          const Dataset& dataset, std::span<const double> residuals,
                                                          std::span<const double> weights, double parent_loss) {
  const std::size_t msl = settings.min_samples_leaf;
  if (c.left_rows.size() < msl || c.right_rows.size() < msl) return std::nullopt;

  std::optional<double> vl, vr;
  if (const auto* axis = c.split.as<Split::Axis>()) {
    const std::int8_t constraint =
        axis->feature < settings.monotonic_constraints.size() ? settings.monotonic_constraints[axis->feature] : 0;
    if (constraint != 0) {
      vl = side_value(settings, residuals, c.left_weights, weights, c.left_rows);
      vr = side_value(settings, residuals, c.right_weights, weights, c.right_rows);
      if (constraint > 0 && *vl > *vr + 1e-12) return std::nullopt;
      if (constraint < 0 && *vr > *vl + 1e-12) return std::nullopt;
    }
  }
  // The sides' losses are independent: large ones are taken side by side.
  double left_loss = 0.0, right_loss = 0.0;
  const auto left = [&] { left_loss = side_loss(settings, residuals, c.left_weights, weights, c.left_rows); };
  const auto right = [&] { right_loss = side_loss(settings, residuals, c.right_weights, weights, c.right_rows); };
  if (std::min(c.left_rows.size(), c.right_rows.size()) >= kSideBySideRows) {
    tbb::parallel_invoke(left, right);
  } else {
    left();
    right();
  }
  double gain = parent_loss - left_loss - right_loss;

  const auto& reg = settings.graph_split_regularization;
  if (reg && reg->lambda != 0.0) {
    if (!vl) vl = side_value(settings, residuals, c.left_weights, weights, c.left_rows);
    if (!vr) vr = side_value(settings, residuals, c.right_weights, weights, c.right_rows);
    if (!std::isfinite(gain)) return std::nullopt;
    std::vector<double> v(dataset.rows(), 0.0);
    for (const RowIndex r : c.left_rows) v[r] = *vl;
    for (const RowIndex r : c.right_rows) v[r] = *vr;
    const std::optional<double> penalty = try_graph_split_penalty(*reg, v);
    if (!penalty) return std::nullopt;
    gain -= *penalty;
  }
  c.gain = gain;
  return c;
}

std::vector<double> graph_weight_sums(const CsrGraph& graph) {
  std::vector<double> out;
  out.reserve(graph.node_count);
  for (std::size_t i = 0; i < graph.node_count; ++i) {
    double s = 0.0;
    if (i + 1 < graph.indptr.size()) {
      const std::size_t end = std::min(graph.indptr[i + 1], graph.weights.size());
      for (std::size_t e = graph.indptr[i]; e < end; ++e) s += graph.weights[e];
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace vantrel::core
