#pragma once

// Back-propagation through the GraphSAGE-family layers, with the accumulation orders of the
// sequential definition (node by node, output by output) computed in parallel: every gradient
// entry still receives its terms in that order.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "accel_bridge.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/graphsage/layers.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::detail {

// The upstream gradient of the outputs that pass back through the ReLU, zero elsewhere. Adding
// the zero terms of skipped outputs to a sum that starts at +0 changes nothing (finite factors),
// so the masked matrix stands in for the skipped entries. The homogeneous layer skips outputs
// whose pre-activation is 0 or below, the relation-typed one keeps those above 0; they differ
// only for a NaN pre-activation.
enum class ReluPass { UnlessNotPositive, IfPositive };
FloatMatrix masked_gradient(FloatMatrixView upstream, FloatMatrixView pre_activation, ReluPass rule);

// g[k * out + o] += x[i][column + k] * d[i][o] for k < width, over the rows i in order (rows
// with keep[i] == 0 skipped when `keep` is given).
void accumulate_outer(FloatMatrixView x, std::size_t column, std::size_t width, FloatMatrixView d,
                      std::span<float> g, const std::vector<char>* keep = nullptr);
inline void accumulate_outer(FloatMatrixView x, FloatMatrixView d, std::span<float> g) {
  accumulate_outer(x, 0, x.cols, d, g);
}

// g[o] += d[i][o] over the rows in order.
void accumulate_columns(FloatMatrixView d, std::span<float> g);

// The training adjacency seen from the other side, for the neighbour terms of the input gradient.
struct HomogeneousBackwardGraph {
  const NeighborLists* adjacency = nullptr;
  NeighborLists reverse;              // for node j, the nodes i (ascending) whose list holds j
  std::vector<float> inverse_degree;  // 1 / length of list i (0 for an empty list)
  std::optional<DiffusionCsr> csr;    // built on first accelerated use
  bool csr_tried = false;
};

HomogeneousBackwardGraph make_backward_graph(const NeighborLists& adjacency);

// One layer: gradients from the cached forward values, the input gradient (when asked for, or
// when the accelerated path must run its backward operation), then the update
// w = w - (l2 * w + g) * lr for both weight matrices and b = b - g_b * lr.
std::optional<FloatMatrix> graphsage_layer_backward(GraphSageLayer& layer, const GraphSageLayerCache& cache,
                                                    FloatMatrixView input, FloatMatrixView upstream,
                                                    HomogeneousBackwardGraph& graph,
                                                    const accel::BackendSelection& selection, float learning_rate,
                                                    float l2_regularization, bool want_input_gradient);

}  // namespace vantrel::neural::detail
