#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/graph_features/directional.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

struct Fixture {
  std::vector<NodeEdge> edges{{0, 1}, {0, 2}, {2, 0}};
  std::vector<float> weights{2, 1, 4};
  std::vector<float> stamps{1, 3, 2};
  FloatMatrix embeddings = testing::matrix(3, 2, {1, 0, 0, 1, 1, 1});

  DirectionalFeatureRequest request() const {
    DirectionalFeatureRequest r;
    r.node_count = 3;
    r.edges = edges;
    r.embeddings = view_of(embeddings);
    r.edge_weights = std::span<const float>(weights);
    r.edge_timestamps = std::span<const float>(stamps);
    r.backend = "cpu";
    return r;
  }
};

TEST(DirectionalFeaturesTest, ThreeNodeGraphAgainstHandComputation) {
  const Fixture f;
  const DirectionalFeatureTable table = compute_directional_features(f.request());
  ASSERT_EQ(table.feature_names.size(), 23u);
  EXPECT_EQ(table.feature_names.front(), "graph_source_target_embedding");
  EXPECT_EQ(table.feature_names.back(), "graph_directional_price_pressure");
  const double r2 = 1 / std::sqrt(2.0);
  // out 3, in 4; forward mean (0.5, 1), reverse mean (1, 1); drift 5/3 - 8/4.
  const std::vector<double> node0{0.5 / std::sqrt(1.25), r2, 0.5 / std::sqrt(1.25) - r2, 3, 4, -1.0 / 7, 5.0 / 3 - 2,
                                  3.0 / 7, 4.0 / 7, 3, 4, 1.0 / 7, 3, 4, 0.5 / std::sqrt(1.25), r2, 3, 4, 3, 4,
                                  5.0 / 3 - 2, 3.0 / 7, -1.0 / 7};
  // Only incoming edges: no drift, every flow to the inside.
  const std::vector<double> node1{0, 0, 0, 0, 2, -1, 0, 0, 1, 0, 2, 1, 0, 2, 0, 0, 0, 2, 0, 2, 0, 0, -1};
  const std::vector<double> node2{r2, r2, 0, 4, 1, 0.6, 2 - 3, 0.8, 0.2, 4, 1, 0.6, 4, 1, r2, r2, 4, 1, 4, 1, -1, 0.8, 0.6};
  const std::vector<std::vector<double>> expected{node0, node1, node2};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t c = 0; c < 23; ++c) {
      EXPECT_NEAR(table.rows.values[i * 23 + c], expected[i][c], 1e-6) << "node " << i << " " << table.feature_names[c];
    }
  }
}

TEST(DirectionalFeaturesTest, SelectionByFullName) {
  const Fixture f;
  DirectionalFeatureRequest request = f.request();
  request.prefix = "od";
  const std::vector<std::string> wanted{"od_flow_asymmetry", "unknown", "od_flow_asymmetry", "od_forward_flow_weight"};
  request.requested_features = wanted;
  const DirectionalFeatureTable table = compute_directional_features(request);
  EXPECT_EQ(table.feature_names,
            (std::vector<std::string>{"od_flow_asymmetry", "od_flow_asymmetry", "od_forward_flow_weight"}));
  EXPECT_EQ(table.rows.cols, 3u);
  EXPECT_EQ(table.rows.values[0], table.rows.values[1]);
  EXPECT_EQ(table.rows.values[2], 3.0f);
  const std::vector<std::string> bare{"flow_asymmetry"};
  request.requested_features = bare;
  EXPECT_EQ(error_of([&] { compute_directional_features(request); }),
            "invalid argument: directional_features contains no recognized feature names");
}

TEST(DirectionalFeaturesTest, RefusalsInOrder) {
  const Fixture f;
  const FloatMatrix nan_rows = testing::matrix(3, 2, {1, 0, 0, std::nanf(""), 1, 1});
  const std::vector<float> nan_weight{2, std::nanf(""), 4};
  const std::vector<float> two{1, 2};
  const std::vector<NodeEdge> outside{{0, 3}, {0, 1}, {1, 2}};
  using Edit = std::function<void(DirectionalFeatureRequest&)>;
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](auto& r) { r.prefix = ""; r.node_count = 4; }, "invalid argument: directional feature prefix must be non-empty"},
      {[](auto& r) { r.node_count = 4; }, "row count mismatch: expected 4, got 3"},
      {[&](auto& r) { r.embeddings = view_of(nan_rows); },
       "invalid argument: embedding rows must be finite with a consistent positive width"},
      {[&](auto& r) { r.edge_timestamps = std::span<const float>(two); },
       "invalid argument: edge_timestamps length must match edge count"},
      {[&](auto& r) { r.edge_weights = std::span<const float>(nan_weight); }, "invalid argument: edge_weights must be finite"},
      {[&](auto& r) { r.edges = outside; }, "invalid argument: edge endpoint must be in [0, node_count)"},
      {[](auto& r) { r.backend = "tpu"; },
       "invalid argument: unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or "
       "webgpu"},
  };
  for (const auto& [edit, message] : cases) {
    DirectionalFeatureRequest request = f.request();
    edit(request);
    EXPECT_EQ(error_of([&] { compute_directional_features(request); }), message);
  }
  const std::vector<std::vector<float>> ragged{{1, 0}, {0}, {1, 1}};
  EXPECT_EQ(error_of([&] { compute_directional_features(f.request(), ragged); }),
            "invalid argument: embedding rows must be finite with a consistent positive width");
  const std::vector<std::vector<float>> rows{{1, 0}, {0, 1}, {1, 1}};
  EXPECT_EQ(compute_directional_features(f.request(), rows).rows, compute_directional_features(f.request()).rows);
}

TEST(DirectionalFeaturesTest, SelfLoopsAndIsolatedNodes) {
  const std::vector<NodeEdge> edges{{1, 1}};
  const FloatMatrix z = testing::matrix(2, 1, {2, 3});
  DirectionalFeatureRequest request;
  request.node_count = 2;
  request.edges = edges;
  request.embeddings = view_of(z);
  request.backend = "cpu";
  const DirectionalFeatureTable table = compute_directional_features(request);
  const auto row = [&](std::size_t i) { return std::vector<float>(table.rows.values.begin() + i * 23, table.rows.values.begin() + (i + 1) * 23); };
  EXPECT_EQ(row(0), std::vector<float>(23, 0.0f));
  EXPECT_EQ(row(1)[0], 1.0f);  // its own out- and in-neighbour
  EXPECT_EQ(row(1)[3], 1.0f);
  EXPECT_EQ(row(1)[4], 1.0f);
  EXPECT_EQ(row(1)[5], 0.0f);
}

TEST(DirectionalFeaturesTest, AStopRequestEndsTheComputationPartWay) {
  // Graphs of tens of millions of edges take seconds: the edge and node loops answer a stop, here
  // asked at the third poll, part way through.
  constexpr std::size_t nodes = 100000;
  std::vector<NodeEdge> edges;
  for (std::size_t i = 0; i < 3 * nodes; ++i) edges.emplace_back(i % nodes, (7 * i + 1) % nodes);
  const FloatMatrix z = testing::matrix(nodes, 2, std::vector<float>(2 * nodes, 0.5f));
  DirectionalFeatureRequest request;
  request.node_count = nodes;
  request.edges = edges;
  request.embeddings = view_of(z);
  request.backend = "cpu";
  const testing::InterruptFromPoll interrupt(3);
  EXPECT_THROW(compute_directional_features(request), accel::Interrupted);
}

TEST(DirectionalFeaturesTest, WebGpuDiffusionAgreesWithTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  std::mt19937 engine(5);
  std::uniform_int_distribution<std::uint64_t> node(0, 299);
  std::vector<NodeEdge> edges;
  for (int e = 0; e < 1100; ++e) edges.emplace_back(node(engine), node(engine));  // 16 x 1100 >= 16384
  const FloatMatrix z = testing::random_matrix(300, 16, 3);
  DirectionalFeatureRequest request;
  request.node_count = 300;
  request.edges = edges;
  request.embeddings = view_of(z);
  request.backend = "cpu";
  const DirectionalFeatureTable cpu = compute_directional_features(request);
  request.backend = "webgpu";
  const DirectionalFeatureTable gpu = compute_directional_features(request);
  testing::expect_close(gpu.rows.values, cpu.rows.values, 1e-4, 1e-5);
}

}  // namespace
}  // namespace vantrel::neural
