#pragma once

// The unsupervised objective both GraphSAGE trainers share: for every edge (u, v) in order, the
// logistic loss of z_u . z_v as a positive pair and of z_u . z_n for drawn negatives n, with the
// gradient accumulated into g in that order.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphsage/aggregation.hpp"
#include "numeric.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural::detail {

// The targets of every source (sorted, distinct) and the smallest id each lacks.
struct KnownTargets {
  const NeighborLists* targets = nullptr;
  std::vector<std::uint64_t> first_missing;
};

inline KnownTargets known_targets_of(const NeighborLists& targets) {
  KnownTargets known;
  known.targets = &targets;
  known.first_missing.resize(targets.list_count());
  for (std::size_t u = 0; u < targets.list_count(); ++u) known.first_missing[u] = first_missing_id(targets.list(u));
  return known;
}

// `edge_at(e)` gives the (source, target) of edge e. Returns the epoch's loss: the plain sum of the
// terms.
template <class EdgeAt>
float link_loss_and_gradient(std::size_t edge_count, EdgeAt&& edge_at, const KnownTargets& known,
                             std::uint64_t node_count, std::size_t negatives, float scale, SplitMix64& stream,
                             FloatMatrixView z, FloatMatrix& g) {
  const std::size_t width = z.cols;
  float loss = 0.0f;
  for (std::size_t e = 0; e < edge_count; ++e) {
    const auto [u, v] = edge_at(e);
    const float* zu = z.values.data() + u * width;
    const float* zv = z.values.data() + v * width;
    float* gu = g.values.data() + u * width;
    float* gv = g.values.data() + v * width;
    const float q = stable_sigmoid(dot_f32(zu, zv, width));
    loss = loss - ::logf(std::min(std::max(q, loss_floor), positive_ceiling));
    const float c = (q - 1.0f) * scale;
    for (std::size_t k = 0; k < width; ++k) {
      gu[k] = gu[k] + zv[k] * c;
      gv[k] = gv[k] + zu[k] * c;
    }
    const auto targets = known.targets->list(u);
    if (negatives == 0 || targets.size() >= node_count) continue;
    for (std::size_t j = 0; j < negatives; ++j) {
      const std::uint64_t neg = draw_negative(stream, targets, node_count, known.first_missing[u]);
      const float* zn = z.values.data() + neg * width;
      float* gn = g.values.data() + neg * width;
      const float qn = stable_sigmoid(dot_f32(zu, zn, width));
      loss = loss - ::logf(std::max(1.0f - qn, loss_floor));
      const float cn = qn * scale;
      for (std::size_t k = 0; k < width; ++k) {
        gu[k] = gu[k] + zn[k] * cn;
        gn[k] = gn[k] + zu[k] * cn;
      }
    }
  }
  return loss;
}

// 1 / f32(E * (K + 1)), the product saturating.
inline float link_gradient_scale(std::size_t edge_count, std::size_t negatives) {
  return 1.0f / static_cast<float>(saturating_mul(edge_count, saturating_add(negatives, 1)));
}

}  // namespace vantrel::neural::detail
