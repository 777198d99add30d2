#pragma once

// The relation-typed GraphSAGE layer: ReLU(bias + h_i W_self + sum_r mean_{j in N_r(i)} h_j W_r).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/hetero_graph.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

struct HeteroGraphSageConfig {
  std::vector<std::size_t> hidden_dims{16};
  std::size_t epochs = 20;
  float learning_rate = 0.05f;
  std::size_t negative_samples = 4;
  std::uint64_t seed = 944113506060168831ULL;
  float l2_regularization = 1e-5f;
  accel::BackendSelection backend = accel::default_backend_selection();

  friend bool operator==(const HeteroGraphSageConfig&, const HeteroGraphSageConfig&) = default;
};

struct HeteroGraphSageLayer {
  std::size_t in_dim = 0;
  std::size_t out_dim = 0;
  std::vector<float> self_weight;                    // in_dim x out_dim, row-major
  std::vector<std::vector<float>> relation_weights;  // one in_dim x out_dim matrix per relation
  std::vector<float> bias;                           // out_dim

  friend bool operator==(const HeteroGraphSageLayer&, const HeteroGraphSageLayer&) = default;
};

// One layer per hidden width from one SplitMix64 stream started at `seed`: per layer the relation
// matrices (relation 0 first), then the self weights, each in storage order; zero biases.
std::vector<HeteroGraphSageLayer> init_hetero_graphsage_layers(std::size_t input_dim, std::size_t relation_count,
                                                               std::span<const std::size_t> hidden_dims,
                                                               std::uint64_t seed);

struct HeteroLayerCache {
  FloatMatrix pre_activation;  // n x out_dim
  // n x (R * in_dim): the mean of relation r of node i at columns [r * in_dim, (r + 1) * in_dim).
  FloatMatrix neighbor_means;
};

struct HeteroForwardCache {
  std::vector<FloatMatrix> activations;  // [0] the input copy; the input of layer l is [l]
  std::vector<HeteroLayerCache> layer_caches;
};

// Fails with "relation count must match hetero neighbor tensor" when the lists' relation count
// differs from the first layer's, and with the accelerator's messages.
HeteroForwardCache hetero_graphsage_forward(FloatMatrixView rows, std::span<const HeteroGraphSageLayer> layers,
                                            const RelationNeighborLists& adjacency,
                                            const accel::BackendSelection& selection);

}  // namespace vantrel::neural
