#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/graphsage/layers.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::matrix;

TEST(SplitMix64Test, PublishedSequenceAndUnitFloats) {
  // The first outputs of the published generator from state 0.
  SplitMix64 stream(0);
  EXPECT_EQ(stream.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(stream.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(SplitMix64::unit_f32(~std::uint64_t{0}), 1.0f);  // rounds up to 2^64
  EXPECT_EQ(SplitMix64::unit_f32(0), 0.0f);
}

TEST(GraphSageLayersTest, InitialisationAlternatesSelfAndNeighbourDraws) {
  const std::vector<std::size_t> hidden{3, 2};
  const auto layers = init_graphsage_layers(4, hidden, 99);
  ASSERT_EQ(layers.size(), 2u);
  SplitMix64 stream(99);
  const float scale = 1.0f / std::sqrt(4.0f);
  const float u1 = stream.next_unit_f32();
  const float u2 = stream.next_unit_f32();
  EXPECT_EQ(layers[0].self_weight[0], ((u1 + u1) - 1.0f) * scale * 0.1f);
  EXPECT_EQ(layers[0].neigh_weight[0], ((u2 + u2) - 1.0f) * scale * 0.1f);
  EXPECT_EQ(layers[1].in_dim, 3u);
  EXPECT_EQ(layers[1].self_weight.size(), 6u);
  EXPECT_EQ(layers[1].bias, std::vector<float>(2, 0.0f));
  // The second layer continues the stream after 2 * 4 * 3 draws.
  SplitMix64 later(99);
  for (int i = 0; i < 24; ++i) later.next();
  const float u = later.next_unit_f32();
  EXPECT_EQ(layers[1].self_weight[0], ((u + u) - 1.0f) * (1.0f / std::sqrt(3.0f)) * 0.1f);
  EXPECT_EQ(init_graphsage_layers(4, hidden, 99), layers);
}

// Four nodes, edges 0->1, 0->2, 1->2, self loops added; one layer of known weights.
struct FourNodeCase {
  HomogeneousGraph graph = build_homogeneous_graph(4, std::vector<NodeEdge>{{0, 1}, {0, 2}, {1, 2}});
  FloatMatrix rows = matrix(4, 2, {1, 2, 3, -1, 0, 4, -2, -2});
  GraphSageLayer layer{2, 2, {1, 0, 0, 1}, {0.5f, -1, 1, 0}, {0.25f, -0.5f}};
};

TEST(GraphSageForwardTest, FourNodeGraphAgainstHandComputation) {
  const FourNodeCase c;
  const NeighborLists adjacency = add_self_loops(c.graph.adjacency);
  const auto cache = graphsage_forward(view_of(c.rows), std::vector<GraphSageLayer>{c.layer}, adjacency, testing::cpu());
  ASSERT_EQ(cache.activations.size(), 2u);
  ASSERT_EQ(cache.layer_caches.size(), 1u);
  // Node 0 averages itself, 1 and 2: mean (4/3, 5/3); pre-activation 0.25 + 1 + 2/3 + 5/3 and
  // -0.5 + 2 - 4/3.
  const auto& out = cache.activations[1].values;
  EXPECT_NEAR(out[0], 0.25 + 1 + 7.0 / 3.0, 1e-6);
  EXPECT_NEAR(out[1], 1.5 - 4.0 / 3.0, 1e-6);
  // Node 1 averages itself and 2: mean (1.5, 1.5).
  EXPECT_EQ(out[2], 5.5f);
  EXPECT_EQ(out[3], 0.0f);  // -3 before the ReLU
  EXPECT_EQ(cache.layer_caches[0].pre_activation.values[3], -3.0f);
  // Node 2 has only itself.
  EXPECT_EQ(out[4], 4.25f);
  EXPECT_EQ(out[5], 3.5f);
  // Node 3 alone: both outputs negative.
  EXPECT_EQ(out[6], 0.0f);
  EXPECT_EQ(out[7], 0.0f);
  EXPECT_EQ(cache.layer_caches[0].neighbor_mean.values[2], 1.5f);
}

TEST(GraphSageForwardTest, IsolatedNodesAndEmptyInputs) {
  const FourNodeCase c;
  const auto isolated = graphsage_forward(view_of(c.rows), std::vector<GraphSageLayer>{c.layer},
                                          empty_neighbor_lists(4), testing::cpu());
  // ReLU(bias + x W_self) only.
  EXPECT_EQ(isolated.activations[1].values[0], 1.25f);
  EXPECT_EQ(isolated.activations[1].values[1], 1.5f);

  const FloatMatrix none = zero_matrix(0, 2);
  const auto empty = graphsage_forward(view_of(none), std::vector<GraphSageLayer>{c.layer}, NeighborLists{},
                                       testing::cpu());
  EXPECT_EQ(empty.activations.size(), 1u);
  EXPECT_TRUE(empty.layer_caches.empty());
  const auto no_layers = graphsage_forward(view_of(c.rows), {}, empty_neighbor_lists(4), testing::cpu());
  EXPECT_EQ(no_layers.activations.size(), 1u);
  EXPECT_EQ(no_layers.activations[0], c.rows);
}

TEST(GraphSageForwardTest, NonFiniteInputIsTheDenseLayersRefusal) {
  FourNodeCase c;
  c.rows.values[3] = std::nanf("");
  EXPECT_EQ(error_of([&] {
              graphsage_forward(view_of(c.rows), std::vector<GraphSageLayer>{c.layer}, empty_neighbor_lists(4),
                                testing::cpu());
            }),
            "invalid argument: dense layer inputs must be finite and rectangular");
}

// A backend this build cannot run ("dml") shows which operations were sent to the accelerator.
TEST(GraphSageForwardTest, AcceleratorThresholds) {
  const auto layers = init_graphsage_layers(4, std::vector<std::size_t>{1}, 5);
  const auto run = [&](std::size_t n) {
    const FloatMatrix rows = testing::random_matrix(n, 4, 1);
    return error_of([&] { graphsage_forward(view_of(rows), layers, empty_neighbor_lists(n), testing::selection_of("dml")); });
  };
  const std::string dense_refusal =
      "invalid argument: backend \"dml\" is selectable but does not have a verified dense layer kernel yet";
  EXPECT_EQ(run(3), "<no error>");                  // 12 mean values, 24 multiply-adds
  EXPECT_EQ(run(2047), "<no error>");               // 16376 multiply-adds
  EXPECT_EQ(run(2048), dense_refusal);              // 16384 multiply-adds
  EXPECT_EQ(run(4095), dense_refusal);              // the mean still on the CPU
  EXPECT_EQ(run(4096), "invalid argument: backend \"dml\" does not provide the CUDA LSTTN CSR diffusion kernel");
}

}  // namespace
}  // namespace vantrel::neural
