#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/node2vec/graph.hpp"
#include "vantrel/neural/node2vec/sampling.hpp"
#include "vantrel/neural/node2vec/walks.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

// Pearson's statistic of observed counts against expected probabilities (columns of zero
// probability must not be drawn at all).
double chi_square(const std::vector<std::size_t>& counts, const std::vector<double>& probabilities, std::size_t draws) {
  double statistic = 0;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    if (probabilities[j] == 0) {
      EXPECT_EQ(counts[j], 0u) << "column " << j;
      continue;
    }
    const double expected = probabilities[j] * static_cast<double>(draws);
    statistic += (counts[j] - expected) * (counts[j] - expected) / expected;
  }
  return statistic;
}

TEST(AliasTableTest, DrawFrequenciesFollowTheWeights) {
  const std::vector<std::vector<float>> weight_sets{{1, 2, 3, 0, 4}, {5}, {0.001f, 1000, 0.5f, 0.5f}, {1, 1, 1, 1, 1, 1, 1}};
  for (const auto& weights : weight_sets) {
    const AliasTable table = build_alias_table(weights);
    double total = 0;
    for (const float w : weights) total += w;
    std::vector<double> probabilities;
    for (const float w : weights) probabilities.push_back(w / total);
    SplitMix64 stream(2024);
    constexpr std::size_t draws = 400000;
    std::vector<std::size_t> counts(weights.size(), 0);
    for (std::size_t i = 0; i < draws; ++i) ++counts[alias_draw(table, stream)];
    // 30 is beyond the 0.999 quantile of chi-square with up to 6 degrees of freedom (22.5).
    EXPECT_LT(chi_square(counts, probabilities, draws), 30.0) << weights.size() << " columns";
  }
}

TEST(AliasTableTest, Refusals) {
  const std::vector<std::pair<std::vector<float>, std::string>> cases{
      {{}, "alias sampler requires at least one weight"},
      {{1, -1}, "alias sampler weights must be finite and non-negative"},
      {{1, std::nanf("")}, "alias sampler weights must be finite and non-negative"},
      {{0, -0.0f}, "alias sampler weights must have positive total mass"},
      {{3e38f, 3e38f}, "alias sampler weights must have a finite total mass"},
  };
  for (const auto& [weights, message] : cases) {
    EXPECT_EQ(error_of([&] { build_alias_table(weights); }), "invalid argument: " + message);
  }
}

TEST(WeightedDirectedGraphTest, ZeroWeightsDropEdgesAndNeighboursGoBothWays) {
  const std::vector<NodeEdge> edges{{0, 1}, {1, 0}, {3, 3}, {1, 2}, {1, 2}, {2, 1}};
  const std::vector<float> weights{0.0f, 2.0f, 1.0f, -0.0f, 0.5f, 0.25f};
  EXPECT_EQ(resolve_edge_weights(edges.size(), weights), weights);
  const WeightedDirectedGraph graph = build_weighted_directed_graph(4, edges, weights);
  EXPECT_EQ(graph.out_degree(0), 0u);
  EXPECT_EQ(graph.out_degree(1), 2u);
  EXPECT_EQ(graph.targets[graph.out_offsets[1]], 0u);
  EXPECT_EQ(graph.weights[graph.out_offsets[1]], 2.0f);
  const auto list = [&](std::size_t u) {
    const auto l = graph.neighbors.list(u);
    return std::vector<std::uint64_t>(l.begin(), l.end());
  };
  EXPECT_EQ(list(0), std::vector<std::uint64_t>{1});
  EXPECT_EQ(list(1), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(list(3), std::vector<std::uint64_t>{3});

  EXPECT_EQ(resolve_edge_weights(2, std::nullopt), (std::vector<float>{1, 1}));
  const std::vector<float> short_list{1};
  const std::vector<float> negative{1, -1};
  EXPECT_EQ(error_of([&] { resolve_edge_weights(2, short_list); }),
            "invalid argument: edge_weights length must match edge count");
  EXPECT_EQ(error_of([&] { resolve_edge_weights(2, negative); }),
            "invalid argument: edge_weights must be finite and non-negative");
  const std::vector<NodeEdge> outside{{0, 4}};
  EXPECT_EQ(error_of([&] { build_weighted_directed_graph(4, outside, std::vector<float>{1}); }),
            "invalid argument: edge endpoint must be in [0, node_count)");
}

TEST(Node2VecWalkTest, TransitionWeightsAndTheirFrequencies) {
  // From 0 to 1, then on: back to 0 (1/p), to 2 (a neighbour of 0, factor 1) or to 3 (1/q).
  const std::vector<NodeEdge> edges{{0, 1}, {1, 0}, {1, 2}, {1, 3}, {0, 2}};
  const std::vector<float> weights{1, 1, 2, 3, 1};
  const WeightedDirectedGraph graph = build_weighted_directed_graph(4, edges, weights);
  Node2VecConfig config;
  config.p = 0.5f;
  config.q = 4.0f;
  config.walk_length = 3;
  const WalkContext context{4, &config, &graph};
  EXPECT_EQ(transition_weights(context, 1, std::nullopt), (std::vector<float>{1, 2, 3}));
  const std::vector<float> biased = transition_weights(context, 1, std::uint64_t{0});
  EXPECT_EQ(biased, (std::vector<float>{2, 2, 0.75f}));

  // Walks starting at node 0 go to 1 half of the time (weights 1 and 1) and then follow the
  // biased weights.
  std::vector<std::size_t> counts(4, 0);
  std::size_t through_one = 0;
  for (std::uint64_t walk = 0; walk < 4 * 60000; walk += 4) {
    const auto path = node2vec_random_walk(context, walk);
    ASSERT_EQ(path.front(), 0u);
    if (path.size() == 3 && path[1] == 1) {
      ++through_one;
      ++counts[path[2]];
    }
  }
  EXPECT_LT(chi_square(counts, {2 / 4.75, 0, 2 / 4.75, 0.75 / 4.75}, through_one), 25.0);
  EXPECT_NEAR(static_cast<double>(through_one) / 60000, 0.5, 0.02);
}

TEST(Node2VecWalkTest, WalkShapesAndWindowPairs) {
  const std::vector<NodeEdge> edges{{0, 1}, {1, 2}, {3, 0}};
  const std::vector<float> weights{1, 1, 0};
  const WeightedDirectedGraph graph = build_weighted_directed_graph(5, edges, weights);
  Node2VecConfig config;
  config.walk_length = 4;
  const WalkContext context{5, &config, &graph};
  EXPECT_EQ(node2vec_random_walk(context, 0), (std::vector<std::uint64_t>{0, 1, 2}));  // 2 has no out-edge
  EXPECT_EQ(node2vec_random_walk(context, 5 + 3), std::vector<std::uint64_t>{3});      // its only edge weighs 0
  config.walk_length = 1;
  EXPECT_EQ(node2vec_random_walk(context, 1), std::vector<std::uint64_t>{1});

  const std::vector<std::vector<std::uint64_t>> walks{{4, 5, 6, 5}, {7}};
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(window_pairs(walks, 1), (std::vector<P>{{4, 5}, {5, 4}, {5, 6}, {6, 5}, {6, 5}, {5, 6}}));
  EXPECT_EQ(window_pairs(walks, 2).size(), 10u);
  // A window reaching past the end of the 64-bit range covers the whole walk, as a window of its
  // length does.
  const std::size_t widest = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(window_pairs(walks, widest), window_pairs(walks, 4));
  EXPECT_EQ(window_pairs(walks, widest - 1), window_pairs(walks, 4));
}

TEST(Node2VecWalkTest, NoiseWeights) {
  const std::vector<NodeEdge> edges{{0, 1}, {0, 2}, {1, 0}};
  const std::vector<float> weights{8, 8, 0.5f};
  const WeightedDirectedGraph graph = build_weighted_directed_graph(3, edges, weights);
  EXPECT_EQ(negative_sampling_weights(graph), (std::vector<float>{std::pow(16.0f, 0.75f), 1.0f, 1.0f}));
}

}  // namespace
}  // namespace vantrel::neural
