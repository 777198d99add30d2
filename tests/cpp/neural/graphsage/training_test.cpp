#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "graphsage/reference_training.hpp"
#include "test_support.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::same_bits;

// Random edges over n nodes, duplicates and self loops included.
std::vector<NodeEdge> random_edges(std::size_t n, std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::uint64_t> node(0, n - 1);
  std::vector<NodeEdge> edges;
  for (std::size_t e = 0; e < count; ++e) edges.emplace_back(node(engine), node(engine));
  if (count > 2) {
    edges.push_back(edges[0]);
    edges.emplace_back(1, 1);
  }
  return edges;
}

GraphSageConfig cpu_config(std::vector<std::size_t> hidden, std::size_t epochs) {
  GraphSageConfig config;
  config.hidden_dims = std::move(hidden);
  config.epochs = epochs;
  config.learning_rate = 0.5f;
  config.negative_samples = 3;
  config.l2_regularization = 1e-3f;
  config.seed = 1234;
  config.backend = testing::cpu();
  return config;
}

void expect_layers_bitwise(const std::vector<GraphSageLayer>& actual, const std::vector<GraphSageLayer>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t l = 0; l < actual.size(); ++l) {
    EXPECT_TRUE(same_bits(actual[l].self_weight, expected[l].self_weight)) << "layer " << l;
    EXPECT_TRUE(same_bits(actual[l].neigh_weight, expected[l].neigh_weight)) << "layer " << l;
    EXPECT_TRUE(same_bits(actual[l].bias, expected[l].bias)) << "layer " << l;
  }
}

TEST(GraphSageTrainingTest, EpochsMatchTheSequentialDefinitionBitForBit) {
  struct Case {
    std::size_t nodes, edges, input;
    std::vector<std::size_t> hidden;
    std::size_t epochs;
    bool self_loops;
  };
  // The large case spreads every parallel step over many blocks.
  const Case cases[] = {{12, 30, 4, {5, 3}, 3, true}, {40, 160, 5, {6, 4}, 2, false}, {3000, 9000, 12, {8}, 1, true}};
  for (const Case& c : cases) {
    const HomogeneousGraph graph = build_homogeneous_graph(c.nodes, random_edges(c.nodes, c.edges, 7));
    const FloatMatrix rows = testing::random_matrix(c.nodes, c.input, 11);
    GraphSageConfig config = cpu_config(c.hidden, c.epochs);
    config.add_self_loop = c.self_loops;
    GraphSageEncoder encoder = new_graphsage_encoder(config, c.input);
    std::vector<GraphSageLayer> expected_layers = encoder.layers;
    const std::vector<float> expected_curve =
        reference::homogeneous_train(expected_layers, graph, reference::rows_from(rows), config);
    train_graphsage_encoder(encoder, graph, view_of(rows));
    EXPECT_TRUE(same_bits(encoder.loss_curve, expected_curve)) << c.nodes << " nodes";
    expect_layers_bitwise(encoder.layers, expected_layers);
  }
}

TEST(GraphSageTrainingTest, ReproducibleFromTheSeedOnAnyNumberOfThreads) {
  const HomogeneousGraph graph = build_homogeneous_graph(2500, random_edges(2500, 10000, 3));
  const FloatMatrix rows = testing::random_matrix(2500, 16, 5);
  const auto run = [&](int threads) {
    GraphSageEncoder encoder = new_graphsage_encoder(cpu_config({16, 8}, 2), 16);
    tbb::task_arena arena(threads);
    FloatMatrix z;
    arena.execute([&] { z = train_graphsage_encoder(encoder, graph, view_of(rows)); });
    return std::pair{encoder, z};
  };
  const auto [one, z_one] = run(1);
  const auto [four, z_four] = run(4);
  EXPECT_TRUE(same_bits(one.loss_curve, four.loss_curve));
  expect_layers_bitwise(one.layers, four.layers);
  EXPECT_TRUE(same_bits(z_one.values, z_four.values));
  // A second training continues from the trained weights with the stream at the seed again.
  GraphSageEncoder again = one;
  train_graphsage_encoder(again, graph, view_of(rows));
  EXPECT_NE(again.loss_curve, one.loss_curve);
}

// Two communities of 16 nodes, dense inside, one bridge between them.
TEST(GraphSageTrainingTest, LearnsPlantedCommunities) {
  constexpr std::size_t half = 16;
  std::mt19937 engine(42);
  std::vector<NodeEdge> edges;
  for (std::size_t community = 0; community < 2; ++community) {
    for (std::size_t a = 0; a < half; ++a) {
      for (std::size_t b = 0; b < half; ++b) {
        if (a != b && engine() % 3 == 0) edges.emplace_back(community * half + a, community * half + b);
      }
    }
  }
  edges.emplace_back(0, half);
  edges.emplace_back(half, 0);
  const HomogeneousGraph graph = build_homogeneous_graph(2 * half, edges);
  // Features carry no community signal; the small initial weights need inputs of some size to
  // move away from the all-zero embedding, which the final ReLU makes a resting point.
  const FloatMatrix rows = testing::random_matrix(2 * half, 8, 9, 0.0f, 10.0f);
  GraphSageConfig config = cpu_config({16}, 300);
  config.negative_samples = 2;
  config.learning_rate = 0.01f;
  config.l2_regularization = 0.0f;
  GraphSageEncoder encoder = new_graphsage_encoder(config, 8);
  const FloatMatrix z = train_graphsage_encoder(encoder, graph, view_of(rows));
  const auto& curve = encoder.loss_curve;
  const double first = std::accumulate(curve.begin(), curve.begin() + 50, 0.0) / 50;
  const double last = std::accumulate(curve.end() - 50, curve.end(), 0.0) / 50;
  EXPECT_LT(last, 0.9 * first);
  EXPECT_LT(curve.back(), 0.8f * curve.front());

  const auto cosine = [&](std::size_t a, std::size_t b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t k = 0; k < z.cols; ++k) {
      const double x = z.values[a * z.cols + k], y = z.values[b * z.cols + k];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    return aa == 0 || bb == 0 ? 0.0 : ab / std::sqrt(aa * bb);
  };
  double same = 0, other = 0;
  std::size_t same_count = 0, other_count = 0;
  for (std::size_t a = 0; a < 2 * half; ++a) {
    for (std::size_t b = a + 1; b < 2 * half; ++b) {
      if ((a < half) == (b < half)) {
        same += cosine(a, b);
        ++same_count;
      } else {
        other += cosine(a, b);
        ++other_count;
      }
    }
  }
  EXPECT_GT(same / same_count, other / other_count + 0.2);
}

TEST(GraphSageTrainingTest, GraphsWithoutEdgesAndEncodersWithoutLayers) {
  const HomogeneousGraph graph = build_homogeneous_graph(5, {});
  const FloatMatrix rows = testing::random_matrix(5, 3, 2);
  GraphSageEncoder encoder = new_graphsage_encoder(cpu_config({4}, 3), 3);
  const auto before = encoder.layers;
  const FloatMatrix z = train_graphsage_encoder(encoder, graph, view_of(rows));
  EXPECT_EQ(encoder.loss_curve, std::vector<float>(3, 0.0f));
  EXPECT_EQ(encoder.layers, before);
  EXPECT_EQ(z, graphsage_encoder_encode_graph(encoder, graph, view_of(rows)));

  GraphSageEncoder plain = new_graphsage_encoder(cpu_config({}, 4), 3);
  EXPECT_EQ(plain.output_dim, 3u);
  EXPECT_EQ(train_graphsage_encoder(plain, graph, view_of(rows)), rows);
  EXPECT_EQ(plain.loss_curve, std::vector<float>(4, 0.0f));
}

TEST(GraphSageTrainingTest, InputChecksComeFirstAndChangeNothing) {
  const HomogeneousGraph graph = build_homogeneous_graph(3, std::vector<NodeEdge>{{0, 1}});
  GraphSageEncoder encoder = new_graphsage_encoder(cpu_config({2}, 1), 3);
  const FloatMatrix short_rows = testing::random_matrix(2, 4, 1);
  const FloatMatrix narrow = testing::random_matrix(3, 2, 1);
  EXPECT_EQ(error_of([&] { train_graphsage_encoder(encoder, graph, view_of(short_rows)); }),
            "invalid argument: expected 3 rows of features, got 2");
  EXPECT_EQ(error_of([&] { train_graphsage_encoder(encoder, graph, view_of(narrow)); }),
            "invalid argument: row 0 has width 2, expected 3");
  EXPECT_TRUE(encoder.loss_curve.empty());
  EXPECT_FALSE(encoder.training_adjacency);
  const std::vector<std::vector<float>> ragged{{1, 2, 3}, {1, 2}};
  EXPECT_EQ(error_of([&] { matrix_from_rows(ragged, 3); }), "invalid argument: row 1 has width 2, expected 3");
}

TEST(GraphSageTrainingTest, InterruptionStopsAtAnEpochAndLeavesTheEncoderAsItWas) {
  const HomogeneousGraph first = build_homogeneous_graph(30, random_edges(30, 90, 1));
  const HomogeneousGraph second = build_homogeneous_graph(30, random_edges(30, 120, 2));
  const FloatMatrix rows = testing::random_matrix(30, 4, 3);
  GraphSageEncoder encoder = new_graphsage_encoder(cpu_config({5, 3}, 4), 4);
  train_graphsage_encoder(encoder, first, view_of(rows));
  const GraphSageEncoder before = encoder;
  for (const int stop_at : {1, 3}) {
    testing::InterruptFromPoll interrupt(stop_at);
    EXPECT_THROW(train_graphsage_encoder(encoder, second, view_of(rows)), accel::Interrupted);
    EXPECT_EQ(interrupt.polls(), stop_at);  // one poll per epoch, before the epoch runs
    expect_layers_bitwise(encoder.layers, before.layers);
    EXPECT_EQ(encoder.loss_curve, before.loss_curve);
    EXPECT_EQ(encoder.training_adjacency, before.training_adjacency);
  }
  // Without a request to stop, the same training runs through.
  GraphSageEncoder uninterrupted = before;
  const FloatMatrix z = train_graphsage_encoder(uninterrupted, second, view_of(rows));
  EXPECT_EQ(train_graphsage_encoder(encoder, second, view_of(rows)), z);
  EXPECT_EQ(encoder.loss_curve.size(), 4u);
}

TEST(GraphSageTrainingTest, SingleNodeGraphDrawsNoNegatives) {
  const HomogeneousGraph graph = build_homogeneous_graph(1, std::vector<NodeEdge>{{0, 0}, {0, 0}});
  const FloatMatrix rows = testing::matrix(1, 2, {0.5f, 1.0f});
  GraphSageEncoder encoder = new_graphsage_encoder(cpu_config({3}, 2), 2);
  std::vector<GraphSageLayer> expected = encoder.layers;
  const auto curve = reference::homogeneous_train(expected, graph, reference::rows_from(rows), encoder.config);
  train_graphsage_encoder(encoder, graph, view_of(rows));
  EXPECT_TRUE(same_bits(encoder.loss_curve, curve));
}

// E x (K + 1) saturates instead of wrapping to 0 (a scale of 1/0): on the complete graph of two
// nodes no negative is ever drawn, so any K whose product rounds to 2^64 as a float trains alike.
TEST(GraphSageTrainingTest, GradientScaleSaturates) {
  const HomogeneousGraph graph = build_homogeneous_graph(2, std::vector<NodeEdge>{{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  const FloatMatrix rows = testing::matrix(2, 2, {1.0f, 2.0f, 3.0f, 0.5f});
  const auto train = [&](std::size_t negatives) {
    GraphSageConfig config = cpu_config({3}, 2);
    config.negative_samples = negatives;
    GraphSageEncoder encoder = new_graphsage_encoder(config, 2);
    train_graphsage_encoder(encoder, graph, view_of(rows));
    return encoder;
  };
  const GraphSageEncoder widest = train(std::numeric_limits<std::size_t>::max());
  const GraphSageEncoder rounded = train((std::size_t{1} << 62) - 2);  // 4 x (2^62 - 1) = 2^64 - 4
  EXPECT_TRUE(same_bits(widest.loss_curve, rounded.loss_curve));
  expect_layers_bitwise(widest.layers, rounded.layers);
  for (const float w : widest.layers[0].self_weight) EXPECT_TRUE(std::isfinite(w));

  HeteroGraphSageConfig hetero;
  hetero.hidden_dims = {3};
  hetero.epochs = 2;
  hetero.backend = testing::cpu();
  const HeteroGraph typed = build_hetero_graph(2, 1, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}});
  const auto train_hetero = [&](std::size_t negatives) {
    hetero.negative_samples = negatives;
    HeteroGraphSageEncoder encoder = new_hetero_graphsage_encoder(hetero, 2, 1);
    train_hetero_graphsage_encoder(encoder, typed, view_of(rows));
    return encoder;
  };
  const HeteroGraphSageEncoder hetero_widest = train_hetero(std::numeric_limits<std::size_t>::max());
  EXPECT_TRUE(same_bits(hetero_widest.loss_curve, train_hetero((std::size_t{1} << 62) - 2).loss_curve));
  for (const float w : hetero_widest.layers[0].self_weight) EXPECT_TRUE(std::isfinite(w));
}

TEST(GraphSageTrainingTest, WebGpuTrainingFollowsTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  // 2048 rows of width 8: means, backward spread and dense products all above the threshold.
  const HomogeneousGraph graph = build_homogeneous_graph(2048, random_edges(2048, 8000, 4));
  const FloatMatrix rows = testing::random_matrix(2048, 8, 6);
  GraphSageConfig config = cpu_config({8, 4}, 2);
  config.learning_rate = 0.05f;
  GraphSageEncoder on_cpu = new_graphsage_encoder(config, 8);
  config.backend = testing::webgpu();
  GraphSageEncoder on_gpu = new_graphsage_encoder(config, 8);
  const FloatMatrix z_cpu = train_graphsage_encoder(on_cpu, graph, view_of(rows));
  const FloatMatrix z_gpu = train_graphsage_encoder(on_gpu, graph, view_of(rows));
  testing::expect_close(on_gpu.loss_curve, on_cpu.loss_curve, 1e-4, 1e-4);
  testing::expect_close(z_gpu.values, z_cpu.values, 1e-3, 1e-4);
}

}  // namespace
}  // namespace vantrel::neural
