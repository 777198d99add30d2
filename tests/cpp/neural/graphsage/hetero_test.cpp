#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "graphsage/reference_training.hpp"
#include "test_support.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::same_bits;
using Edges = std::vector<HeteroTypedEdge>;

std::vector<std::uint64_t> list_of(const RelationNeighborLists& lists, std::size_t node, std::size_t relation) {
  const auto l = lists.list(node, relation);
  return {l.begin(), l.end()};
}

TEST(HeteroGraphTest, BuildersCheckInOrder) {
  struct Case {
    std::uint64_t nodes, relations;
    Edges edges;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 1, {}, "node_count must be positive for a heterogeneous graph"},
      {1, 0, {}, "relation_count must be positive for a heterogeneous graph"},
      {3, 2, {{0, 3, 5}}, "node id 3 exceeds graph size 3"},
      {3, 2, {{0, 1, 2}}, "relation id 2 exceeds relation count 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { build_hetero_graph(c.nodes, c.relations, c.edges); }), "invalid argument: " + c.message);
  }
  const HeteroGraph graph = build_hetero_graph(6, 2, Edges{{3, 5, 0}, {3, 5, 0}, {3, 1, 0}, {3, 2, 1}});
  EXPECT_EQ(list_of(graph.adjacency, 3, 0), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(list_of(graph.adjacency, 3, 1), std::vector<std::uint64_t>{2});
  EXPECT_TRUE(list_of(graph.adjacency, 5, 1).empty());
  EXPECT_EQ(graph.edges.size(), 4u);
}

TEST(HeteroGraphTest, HinSageGraphChecksInOrder) {
  using Triples = std::vector<RelationTypeTriple>;
  struct Case {
    std::vector<std::uint64_t> types;
    std::uint64_t type_count, relations;
    Triples triples;
    Edges edges;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, 1, 1, {{0, 0, 0}}, {}, "node_types must be non-empty for a HinSAGE graph"},
      {{0}, 0, 1, {{0, 0, 0}}, {}, "node_type_count must be positive for a HinSAGE graph"},
      {{0}, 1, 0, {}, {}, "relation_count must be positive for a hetero model"},
      {{0}, 1, 2, {{0, 0, 0}}, {}, "edge_type_triples length must match relation_count"},
      {{0, 2}, 2, 1, {{0, 0, 0}}, {}, "node type id 2 exceeds node_type_count 2"},
      {{0}, 1, 1, {{0, 0, 1}}, {}, "edge_type_triples contain out-of-range node type ids"},
      {{0}, 1, 1, {{0, 1, 0}}, {}, "relation id 1 exceeds relation count 1"},
      {{0, 1}, 2, 1, {{0, 0, 1}}, {{0, 2, 0}}, "node id 2 exceeds graph size 2"},
      {{0, 1, 0, 1, 0, 1}, 2, 2, {{0, 1, 1}, {1, 0, 0}}, {{3, 5, 1}},
       "edge HeteroTypedEdge { source: 3, target: 5, relation: 1 } does not match relation type triple (1, 0, 0)"},
      {{0, 1}, 2, 2, {{0, 1, 1}, {1, 0, 0}}, {{0, 1, 0}},
       "edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match relation type triple (0, 1, 1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { build_hinsage_graph(c.types, c.type_count, c.relations, c.triples, c.edges); }),
              "invalid argument: " + c.message);
  }
  EXPECT_EQ(error_of([] { build_hinsage_graph({0}, 1, 1, {{0, 0, 0}}, {}); }), "<no error>");
}

TEST(HeteroGraphTest, NeighbourLimitsKeepTheSmallestTargets) {
  const HinSageGraph graph =
      build_hinsage_graph({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 2, {{0, 0, 0}, {0, 1, 0}},
                          Edges{{0, 9, 0}, {0, 4, 0}, {0, 7, 0}, {0, 4, 0}, {2, 1, 1}, {2, 3, 1}, {2, 8, 1}, {2, 5, 1}});
  const std::vector<std::uint64_t> limits{2, 3};
  const HeteroGraph cut = hinsage_to_hetero_graph(graph, limits);
  EXPECT_EQ(cut.edges, (Edges{{0, 4, 0}, {0, 7, 0}, {2, 1, 1}, {2, 3, 1}, {2, 5, 1}}));
  const std::vector<std::uint64_t> unlimited{0, 0};
  EXPECT_EQ(hinsage_to_hetero_graph(graph, unlimited).edges.size(), 7u);
  EXPECT_EQ(hinsage_to_hetero_graph(graph, {}).edges, graph.edges);
  const std::vector<std::uint64_t> wrong{1};
  EXPECT_EQ(error_of([&] { hinsage_to_hetero_graph(graph, wrong); }),
            "invalid argument: neighbor_samples must be empty or have one entry per relation");
}

HeteroGraphSageConfig hetero_config(std::vector<std::size_t> hidden, std::size_t epochs) {
  HeteroGraphSageConfig config;
  config.hidden_dims = std::move(hidden);
  config.epochs = epochs;
  config.learning_rate = 0.5f;
  config.negative_samples = 3;
  config.l2_regularization = 1e-3f;
  config.seed = 77;
  config.backend = testing::cpu();
  return config;
}

TEST(HeteroLayersTest, InitialisationDrawsRelationsThenSelf) {
  const std::vector<std::size_t> hidden{4, 2};
  const auto layers = init_hetero_graphsage_layers(3, 2, hidden, 5);
  SplitMix64 stream(5);
  std::vector<float> draws;
  for (int i = 0; i < 36 + 24; ++i) draws.push_back(((stream.next_unit_f32() * 2.0f) - 1.0f));
  const float s0 = 1.0f / std::sqrt(3.0f);
  const float s1 = 1.0f / std::sqrt(4.0f);
  EXPECT_EQ(layers[0].relation_weights[0][0], draws[0] * s0 * 0.1f);
  EXPECT_EQ(layers[0].relation_weights[1][0], draws[12] * s0 * 0.1f);
  EXPECT_EQ(layers[0].self_weight[0], draws[24] * s0 * 0.1f);
  EXPECT_EQ(layers[1].relation_weights[0][0], draws[36] * s1 * 0.1f);
  EXPECT_EQ(layers[1].relation_weights[1][0], draws[44] * s1 * 0.1f);
  EXPECT_EQ(layers[1].self_weight[7], draws[59] * s1 * 0.1f);
}

TEST(HeteroLayersTest, ForwardAgainstHandComputation) {
  // Node 0 follows 1 and 2 under relation 0 and 3 under relation 1; one input and one output.
  const HeteroGraph graph = build_hetero_graph(4, 2, Edges{{0, 1, 0}, {0, 2, 0}, {0, 3, 1}});
  const FloatMatrix rows = testing::matrix(4, 1, {1, 2, 4, -8});
  const HeteroGraphSageLayer layer{1, 1, {1}, {{0.5f}, {0.25f}}, {-0.5f}};
  const auto cache = hetero_graphsage_forward(view_of(rows), std::vector<HeteroGraphSageLayer>{layer},
                                              graph.adjacency, testing::cpu());
  // 0: -0.5 + 1 + 0.5 * 3 + 0.25 * -8 = 0; 1: -0.5 + 2; 2: -0.5 + 4; 3: -8.5.
  EXPECT_EQ(cache.activations[1].values, (std::vector<float>{0, 1.5f, 3.5f, 0}));
  EXPECT_EQ(cache.layer_caches[0].neighbor_means.values, (std::vector<float>{3, -8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cache.layer_caches[0].pre_activation.values, (std::vector<float>{0, 1.5f, 3.5f, -8.5f}));

  const RelationNeighborLists three = edgeless_relation_lists(4, 3);
  EXPECT_EQ(error_of([&] {
              hetero_graphsage_forward(view_of(rows), std::vector<HeteroGraphSageLayer>{layer}, three, testing::cpu());
            }),
            "invalid argument: relation count must match hetero neighbor tensor");
}

std::vector<HeteroTypedEdge> random_typed_edges(std::size_t n, std::size_t relations, std::size_t count,
                                                std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::uint64_t> node(0, n - 1), relation(0, relations - 1);
  Edges edges;
  for (std::size_t e = 0; e < count; ++e) edges.push_back({node(engine), node(engine), relation(engine)});
  edges.push_back(edges[0]);
  edges.push_back({2, 2, 0});
  return edges;
}

TEST(HeteroTrainingTest, EpochsMatchTheSequentialDefinitionBitForBit) {
  struct Case {
    std::size_t nodes, relations, edges, input;
    std::vector<std::size_t> hidden;
    std::size_t epochs;
  };
  const Case cases[] = {{9, 2, 25, 3, {4, 2}, 3}, {2000, 3, 6000, 6, {5}, 1}};
  for (const Case& c : cases) {
    const HeteroGraph graph = build_hetero_graph(c.nodes, c.relations, random_typed_edges(c.nodes, c.relations, c.edges, 8));
    const FloatMatrix rows = testing::random_matrix(c.nodes, c.input, 12);
    HeteroGraphSageEncoder encoder = new_hetero_graphsage_encoder(hetero_config(c.hidden, c.epochs), c.input, c.relations);
    auto expected = encoder.layers;
    const auto curve = reference::hetero_train(expected, graph, reference::rows_from(rows), encoder.config);
    const FloatMatrix z = train_hetero_graphsage_encoder(encoder, graph, view_of(rows));
    EXPECT_TRUE(same_bits(encoder.loss_curve, curve)) << c.nodes;
    ASSERT_EQ(encoder.layers.size(), expected.size());
    for (std::size_t l = 0; l < expected.size(); ++l) {
      EXPECT_TRUE(same_bits(encoder.layers[l].self_weight, expected[l].self_weight)) << c.nodes << " layer " << l;
      for (std::size_t r = 0; r < c.relations; ++r) {
        EXPECT_TRUE(same_bits(encoder.layers[l].relation_weights[r], expected[l].relation_weights[r]));
      }
      EXPECT_TRUE(same_bits(encoder.layers[l].bias, expected[l].bias));
    }
    // The result is the forward pass of the trained layers; encoding the same rows reuses the graph.
    EXPECT_EQ(hetero_graphsage_encoder_encode(encoder, view_of(rows)), z);
  }
}

TEST(HeteroTrainingTest, EdgeCases) {
  const FloatMatrix rows = testing::random_matrix(5, 3, 4);
  HeteroGraphSageEncoder encoder = new_hetero_graphsage_encoder(hetero_config({2}, 2), 3, 2);
  const auto initial = encoder.layers;
  const HeteroGraph empty = build_hetero_graph(5, 2, {});
  train_hetero_graphsage_encoder(encoder, empty, view_of(rows));
  EXPECT_EQ(encoder.loss_curve, std::vector<float>(2, 0.0f));
  EXPECT_EQ(encoder.layers, initial);

  // Trained on 5 nodes: 5 rows use the training neighbours, 4 rows none.
  const HeteroGraph graph = build_hetero_graph(5, 2, Edges{{0, 1, 0}, {1, 2, 1}, {2, 0, 0}, {3, 4, 1}});
  train_hetero_graphsage_encoder(encoder, graph, view_of(rows));
  EXPECT_EQ(hetero_graphsage_encoder_encode(encoder, view_of(rows)),
            hetero_graphsage_encoder_encode_graph(encoder, graph, view_of(rows)));
  const FloatMatrix four = testing::random_matrix(4, 3, 5);
  EXPECT_EQ(hetero_graphsage_encoder_encode(encoder, view_of(four)),
            hetero_graphsage_forward(view_of(four), encoder.layers, edgeless_relation_lists(4, 2), testing::cpu())
                .activations.back());

  // A graph of another relation count fails in the first forward pass, after the adjacency was taken.
  HeteroGraphSageEncoder other = new_hetero_graphsage_encoder(hetero_config({2}, 2), 3, 3);
  EXPECT_EQ(error_of([&] { train_hetero_graphsage_encoder(other, graph, view_of(rows)); }),
            "invalid argument: relation count must match hetero neighbor tensor");
  EXPECT_TRUE(other.training_adjacency.has_value());
  EXPECT_TRUE(other.loss_curve.empty());

  HeteroGraphSageEncoder plain = new_hetero_graphsage_encoder(hetero_config({}, 3), 3, 2);
  EXPECT_EQ(train_hetero_graphsage_encoder(plain, graph, view_of(rows)), rows);
  EXPECT_EQ(plain.loss_curve, std::vector<float>(3, 0.0f));
}

TEST(HeteroTrainingTest, InterruptionStopsAtAnEpochAndLeavesTheEncoderAsItWas) {
  const HeteroGraph first = build_hetero_graph(20, 2, random_typed_edges(20, 2, 50, 1));
  const HeteroGraph second = build_hetero_graph(20, 2, random_typed_edges(20, 2, 70, 2));
  const FloatMatrix rows = testing::random_matrix(20, 3, 4);
  HeteroGraphSageEncoder encoder = new_hetero_graphsage_encoder(hetero_config({4, 2}, 3), 3, 2);
  train_hetero_graphsage_encoder(encoder, first, view_of(rows));
  const HeteroGraphSageEncoder before = encoder;
  for (const int stop_at : {1, 3}) {
    testing::InterruptFromPoll interrupt(stop_at);
    EXPECT_THROW(train_hetero_graphsage_encoder(encoder, second, view_of(rows)), accel::Interrupted);
    EXPECT_EQ(interrupt.polls(), stop_at);
    EXPECT_EQ(encoder.layers, before.layers);
    EXPECT_EQ(encoder.loss_curve, before.loss_curve);
    EXPECT_EQ(encoder.training_adjacency, before.training_adjacency);
  }
  HeteroGraphSageEncoder uninterrupted = before;
  const FloatMatrix z = train_hetero_graphsage_encoder(uninterrupted, second, view_of(rows));
  EXPECT_EQ(train_hetero_graphsage_encoder(encoder, second, view_of(rows)), z);
}

TEST(HeteroTrainingTest, WebGpuTrainingFollowsTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const HeteroGraph graph = build_hetero_graph(1024, 2, random_typed_edges(1024, 2, 4000, 3));
  const FloatMatrix rows = testing::random_matrix(1024, 8, 6);
  HeteroGraphSageConfig config = hetero_config({8, 4}, 2);
  config.learning_rate = 0.05f;
  HeteroGraphSageEncoder on_cpu = new_hetero_graphsage_encoder(config, 8, 2);
  config.backend = testing::webgpu();
  HeteroGraphSageEncoder on_gpu = new_hetero_graphsage_encoder(config, 8, 2);
  const FloatMatrix z_cpu = train_hetero_graphsage_encoder(on_cpu, graph, view_of(rows));
  const FloatMatrix z_gpu = train_hetero_graphsage_encoder(on_gpu, graph, view_of(rows));
  testing::expect_close(on_gpu.loss_curve, on_cpu.loss_curve, 1e-4, 1e-4);
  testing::expect_close(z_gpu.values, z_cpu.values, 1e-3, 1e-4);
}

TEST(HinSageEncoderTest, ConstructionChecksInOrder) {
  using Triples = std::vector<RelationTypeTriple>;
  HinSageConfig config;
  config.backend = testing::cpu();
  HinSageConfig limited = config;
  limited.neighbor_samples = {5};
  HinSageConfig zero_width = config;
  zero_width.hidden_dims = {0};
  struct Case {
    HinSageConfig config;
    std::size_t input;
    std::uint64_t types;
    Triples triples;
    std::string message;
  };
  const std::vector<Case> cases = {
      {config, 3, 0, {{0, 0, 0}}, "node_type_count must be positive for a HinSAGE encoder"},
      {config, 3, 1, {}, "edge_type_triples must be non-empty for a HinSAGE encoder"},
      {config, 3, 1, {{0, 1, 0}}, "edge_type_triples relation ids must be zero-based and ordered"},
      {config, 3, 2, {{0, 0, 2}}, "edge_type_triples contain out-of-range node type ids"},
      {zero_width, 3, 2, {{0, 0, 1}}, "hidden_dims must contain only positive values"},
      {limited, 3, 2, {{0, 0, 1}, {1, 1, 0}}, "neighbor_samples must be empty or have one entry per relation"},
      {config, 0, 2, {{0, 0, 1}}, "input feature dimension must be positive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { new_hinsage_encoder(c.config, c.input, c.types, c.triples); }),
              "invalid argument: " + c.message);
  }
}

TEST(HinSageEncoderTest, TrainsTheInnerEncoderOnTheCutGraphAndRoundTrips) {
  HinSageConfig config;
  config.hidden_dims = {4};
  config.epochs = 3;
  config.neighbor_samples = {1, 0};
  config.backend = testing::cpu();
  const std::vector<RelationTypeTriple> triples{{0, 0, 1}, {1, 1, 0}};
  HinSageEncoder encoder = new_hinsage_encoder(config, 3, 2, triples);
  const HinSageGraph graph =
      build_hinsage_graph({0, 1, 0, 1}, 2, 2, triples, Edges{{0, 3, 0}, {0, 1, 0}, {1, 2, 1}, {3, 0, 1}, {2, 1, 0}});
  const FloatMatrix rows = testing::random_matrix(4, 3, 1, 0.0f, 3.0f);
  const FloatMatrix z = train_hinsage_encoder(encoder, graph, view_of(rows));
  EXPECT_EQ(hinsage_encoder_loss_curve(encoder).size(), 3u);
  EXPECT_EQ(encoder.inner.training_adjacency->list(0, 0).size(), 1u);  // node 0 keeps target 1 only
  EXPECT_EQ(hinsage_encoder_encode_graph(encoder, graph, view_of(rows)), z);

  const std::string text = hinsage_encoder_to_artifact_json(encoder);
  EXPECT_NE(text.find("\"kind\": \"hin_sage\""), std::string::npos);
  GraphSageEncoderArtifact artifact = read_graphsage_encoder_artifact_json(text);
  EXPECT_EQ(artifact, hinsage_encoder_to_artifact(encoder));
  // The top-level copies are not used when loading.
  auto& model = std::get<HinSageEncoderArtifact>(artifact.model);
  model.input_dim = 99;
  model.neighbor_samples = {7};
  const HinSageEncoder loaded = hinsage_encoder_from_artifact(artifact);
  EXPECT_EQ(loaded.inner.input_dim, 3u);
  EXPECT_EQ(loaded.config.neighbor_samples, config.neighbor_samples);
  EXPECT_EQ(hinsage_encoder_encode_graph(loaded, graph, view_of(rows)), z);
  EXPECT_EQ(hinsage_encoder_loss_curve(loaded), hinsage_encoder_loss_curve(encoder));

  HinSageGraph other = graph;
  other.edge_type_triples[1].target_type = 1;
  EXPECT_EQ(error_of([&] { hinsage_encoder_encode_graph(loaded, other, view_of(rows)); }),
            "invalid argument: HinSAGE graph edge_type_triples do not match encoder");
}

TEST(HinSageEncoderTest, ArtifactKindsAndShapes) {
  HeteroGraphSageEncoder hetero = new_hetero_graphsage_encoder(hetero_config({3}, 1), 2, 2);
  const GraphSageEncoderArtifact hetero_artifact = hetero_graphsage_encoder_to_artifact(hetero);
  EXPECT_EQ(hetero_graphsage_encoder_from_artifact(read_graphsage_encoder_artifact_json(
                                                       hetero_graphsage_encoder_to_artifact_json(hetero)))
                .layers,
            hetero.layers);
  EXPECT_EQ(error_of([&] { hinsage_encoder_from_artifact(hetero_artifact); }),
            "invalid argument: artifact model kind is not hinsage");
  HinSageConfig config;
  config.backend = testing::cpu();
  const HinSageEncoder hinsage = new_hinsage_encoder(config, 2, 1, {{0, 0, 0}});
  const GraphSageEncoderArtifact hin_artifact = hinsage_encoder_to_artifact(hinsage);
  EXPECT_EQ(error_of([&] { hetero_graphsage_encoder_from_artifact(hin_artifact); }),
            "invalid argument: artifact model kind is not heterogeneous");
  GraphSageEncoderArtifact v2 = hin_artifact;
  v2.artifact_version = 2;
  EXPECT_EQ(error_of([&] { hinsage_encoder_from_artifact(v2); }), "invalid argument: unsupported artifact version 2");

  using Edit = std::function<void(GraphSageEncoderArtifact&)>;
  const std::vector<std::pair<Edit, std::string>> hetero_cases = {
      {[](auto& a) { std::get<1>(a.model).relation_count = 0; }, "artifact relation_count must be positive"},
      {[](auto& a) { std::get<1>(a.model).layers[0].relation_weights.pop_back(); },
       "artifact layer 0 has 1 relation matrices, expected 2"},
      {[](auto& a) { std::get<1>(a.model).layers[0].relation_weights[1].pop_back(); },
       "artifact layer 0 relation matrix has 5 values, expected 6"},
  };
  for (const auto& [edit, message] : hetero_cases) {
    GraphSageEncoderArtifact artifact = hetero_artifact;
    edit(artifact);
    EXPECT_EQ(error_of([&] { hetero_graphsage_encoder_from_artifact(artifact); }), "invalid argument: " + message);
  }
  const std::vector<std::pair<Edit, std::string>> hinsage_cases = {
      {[](auto& a) { std::get<2>(a.model).relation_count = 2; },
       "artifact relation_count 2 does not match the 1 edge_type_triples"},
      {[](auto& a) { std::get<2>(a.model).edge_type_triples[0].relation = 1; },
       "edge_type_triples relation ids must be zero-based and ordered"},
      {[](auto& a) { std::get<2>(a.model).inner.relation_count = 2; },
       "artifact inner relation_count 2 does not match relation_count 1"},
      {[](auto& a) { std::get<2>(a.model).config.neighbor_samples = {1, 2}; },
       "neighbor_samples must be empty or have one entry per relation"},
      {[](auto& a) { std::get<2>(a.model).inner.layers[0].bias.push_back(0); },
       "artifact layer 0 bias has 17 values, expected 16"},
  };
  for (const auto& [edit, message] : hinsage_cases) {
    GraphSageEncoderArtifact artifact = hin_artifact;
    edit(artifact);
    EXPECT_EQ(error_of([&] { hinsage_encoder_from_artifact(artifact); }), "invalid argument: " + message);
  }
}

TEST(HinSageLinkEmbeddingsTest, PairRows) {
  const FloatMatrix z = testing::matrix(2, 3, {1, -2, 3, 0.5f, 0.5f, 0});
  const std::vector<NodeEdge> pairs{{0, 0}, {0, 1}};
  const FloatMatrix rows = hinsage_link_embeddings(view_of(z), pairs);
  EXPECT_EQ(rows.cols, 12u);
  EXPECT_EQ(std::vector<float>(rows.values.begin(), rows.values.begin() + 12),
            (std::vector<float>{1, -2, 3, 1, -2, 3, 0, 0, 0, 1, 4, 9}));
  EXPECT_EQ(std::vector<float>(rows.values.begin() + 12, rows.values.end()),
            (std::vector<float>{1, -2, 3, 0.5f, 0.5f, 0, 0.5f, 2.5f, 3, 0.5f, -1, 0}));
  const std::vector<NodeEdge> bad{{0, 1}, {0, 7}};
  EXPECT_EQ(error_of([&] { hinsage_link_embeddings(view_of(z), bad); }), "invalid argument: node id 7 exceeds graph size 2");
  const std::vector<std::vector<float>> ragged{{1, 2}, {3}};
  EXPECT_EQ(error_of([&] { hinsage_link_embeddings(ragged, pairs); }),
            "invalid argument: embedding rows must have consistent width");
  EXPECT_EQ(error_of([&] { hinsage_link_embeddings(std::vector<std::vector<float>>{{}}, pairs); }),
            "invalid argument: embeddings must be non-empty with positive width");
}

}  // namespace
}  // namespace vantrel::neural
