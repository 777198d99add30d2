#pragma once

// The homogeneous GraphSAGE layer: ReLU(bias + x_i W_self + mean_{j in N(i)} x_j W_neigh).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

struct GraphSageLayer {
  std::size_t in_dim = 0;
  std::size_t out_dim = 0;
  std::vector<float> self_weight;   // in_dim x out_dim, entry (k, o) at k * out_dim + o
  std::vector<float> neigh_weight;  // same layout, applied to the neighbour mean
  std::vector<float> bias;          // out_dim

  friend bool operator==(const GraphSageLayer&, const GraphSageLayer&) = default;
};

// One layer per hidden width, weights uniform in +-0.1/sqrt(in) from one SplitMix64 stream
// started at `seed` (self and neighbour weights from alternating draws), zero biases.
std::vector<GraphSageLayer> init_graphsage_layers(std::size_t input_dim, std::span<const std::size_t> hidden_dims,
                                                  std::uint64_t seed);

// What a layer's backward pass needs besides its input (activations[l]).
struct GraphSageLayerCache {
  FloatMatrix pre_activation;  // n x out_dim, before the ReLU
  FloatMatrix neighbor_mean;   // n x in_dim
};

struct GraphSageForwardCache {
  // activations[0] is a copy of the input rows, activations[l + 1] the output of layer l; the
  // input of layer l is activations[l].
  std::vector<FloatMatrix> activations;
  std::vector<GraphSageLayerCache> layer_caches;
};

// Runs every layer over all nodes; `adjacency` has one list per input row. Accelerator failures
// (for instance "dense layer inputs must be finite and rectangular" for a NaN input) are
// NeuralError InvalidArgument. The layers are only read.
GraphSageForwardCache graphsage_forward(FloatMatrixView rows, std::span<const GraphSageLayer> layers,
                                        const NeighborLists& adjacency, const accel::BackendSelection& selection);

}  // namespace vantrel::neural
