// Link predictors: held-out links of a planted-partition graph score above random pairs, scoring
// before a fit, refusals, the pair-scoring workload threshold, and failed fits changing nothing.

#include <string>
#include <vector>

#include "standalone/planted_graph.hpp"
#include "test_support.hpp"
#include "vantrel/neural/artifact/link_predictor_artifacts.hpp"
#include "vantrel/neural/standalone/link_predictors.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

accel::BackendSelection cpu_for(accel::AcceleratorOperation operation) {
  return accel::select_backend_for_operation("cpu", operation);
}

// The three GraphSAGE-family configurations alike: one wide layer, one negative per edge, a rate at
// which full-batch descent moves the weights within a few hundred epochs.
template <class Config>
Config trained_config() {
  Config config;
  config.hidden_dims = {64};
  config.epochs = 300;
  config.learning_rate = 5.0f;
  config.negative_samples = 1;
  config.backend = cpu_for(accel::AcceleratorOperation::Dense);
  return config;
}
GraphSageConfig graphsage_config() { return trained_config<GraphSageConfig>(); }
HeteroGraphSageConfig hetero_config() { return trained_config<HeteroGraphSageConfig>(); }
HinSageConfig hinsage_config() { return trained_config<HinSageConfig>(); }

Node2VecConfig node2vec_config() {
  Node2VecConfig config;
  config.dim = 16;
  config.walk_length = 10;
  config.walks_per_node = 10;
  config.window_size = 3;
  config.epochs = 5;
  return config;
}

using testing::planted_triples;

// Held-out links against random non-linked pairs. A quarter of the random pairs share a community,
// so even a perfect community detector stays near 0.87 here. Node2Vec reaches 0.8; the
// GraphSAGE-family encoders, trained by full-batch gradient descent on ReLU outputs, stay below it
// (0.67 to 0.77 here, 0.77 at best with clean features whatever the epochs and rates tried), so
// they are held to 0.65.
TEST(LinkPredictorsTest, HeldOutLinksScoreAboveRandomPairs) {
  const testing::PlantedGraph g = testing::planted_graph(40, 5, 0.1f);
  const FloatMatrixView x = view_of(g.features);
  struct Scores {
    const char* name;
    std::vector<double> positive;
    std::vector<double> negative;
    double floor = 0.65;
  };
  std::vector<Scores> all;

  StandaloneNode2VecLinkPredictor node2vec = new_standalone_node2vec_link_predictor(node2vec_config(), "cpu");
  standalone_node2vec_link_predictor_fit(node2vec, g.node_count, g.training_edges, std::nullopt);
  all.push_back({"node2vec", standalone_node2vec_link_predictor_predict_scores(node2vec, g.held_out),
                 standalone_node2vec_link_predictor_predict_scores(node2vec, g.non_edges), 0.8});

  StandaloneGraphSageLinkPredictor graphsage = new_standalone_graphsage_link_predictor(graphsage_config(), 4);
  standalone_graphsage_link_predictor_fit(graphsage, x, g.training_edges);
  all.push_back({"graphsage", standalone_graphsage_link_predictor_predict_scores(graphsage, x, g.held_out),
                 standalone_graphsage_link_predictor_predict_scores(graphsage, x, g.non_edges)});

  StandaloneHeteroGraphSageLinkPredictor hetero = new_standalone_hetero_graphsage_link_predictor(hetero_config(), 4, 2);
  standalone_hetero_graphsage_link_predictor_fit(hetero, x, g.typed_edges());
  all.push_back({"hetero", standalone_hetero_graphsage_link_predictor_predict_scores(hetero, x, g.held_out),
                 standalone_hetero_graphsage_link_predictor_predict_scores(hetero, x, g.non_edges)});

  StandaloneHinSageLinkPredictor hinsage =
      new_standalone_hinsage_link_predictor(hinsage_config(), 4, 2, planted_triples);
  standalone_hinsage_link_predictor_fit(hinsage, x, g.node_types, g.typed_edges());
  all.push_back({"hinsage", standalone_hinsage_link_predictor_predict_scores(hinsage, x, g.held_out),
                 standalone_hinsage_link_predictor_predict_scores(hinsage, x, g.non_edges)});

  for (const Scores& s : all) {
    ASSERT_EQ(s.positive.size(), g.held_out.size()) << s.name;
    for (const double p : s.positive) {
      EXPECT_GE(p, 0.0);
      EXPECT_LE(p, 1.0);
    }
    EXPECT_GE(testing::auc(s.positive, s.negative), s.floor) << s.name;
  }
}

TEST(LinkPredictorsTest, ScoringBeforeAFitAndRefusals) {
  const testing::PlantedGraph g = testing::planted_graph(10);
  const FloatMatrixView x = view_of(g.features);
  const std::vector<NodeEdge> pairs{{0, 1}, {2, 3}};

  const StandaloneNode2VecLinkPredictor node2vec = new_standalone_node2vec_link_predictor(node2vec_config(), "cpu");
  EXPECT_EQ(error_of([&] { standalone_node2vec_link_predictor_predict_scores(node2vec, pairs); }),
            "invalid argument: Node2VecEncoder must be fitted before encode");
  // The GraphSAGE predictors score with their initial encoder over no edges.
  const StandaloneGraphSageLinkPredictor graphsage = new_standalone_graphsage_link_predictor(graphsage_config(), 4);
  const std::vector<double> initial = standalone_graphsage_link_predictor_predict_scores(graphsage, x, pairs);
  ASSERT_EQ(initial.size(), 2u);
  EXPECT_GT(initial[0], 0.0);
  EXPECT_LT(initial[0], 1.0);
  const StandaloneHeteroGraphSageLinkPredictor hetero = new_standalone_hetero_graphsage_link_predictor(hetero_config(), 4, 2);
  EXPECT_EQ(standalone_hetero_graphsage_link_predictor_predict_scores(hetero, x, pairs).size(), 2u);
  const StandaloneHinSageLinkPredictor hinsage =
      new_standalone_hinsage_link_predictor(hinsage_config(), 4, 2, planted_triples);
  EXPECT_EQ(error_of([&] { standalone_hinsage_link_predictor_predict_scores(hinsage, x, pairs); }),
            "invalid argument: node_types must be non-empty for a HinSAGE graph");

  const std::vector<NodeEdge> past_end{{0, g.node_count}};
  EXPECT_EQ(error_of([&] { standalone_graphsage_link_predictor_predict_scores(graphsage, x, past_end); }),
            "invalid argument: source or target node id exceeds node count");
  EXPECT_TRUE(standalone_graphsage_link_predictor_predict_scores(graphsage, x, {}).empty());

  GraphSageConfig automatic = graphsage_config();
  automatic.backend.selected = "auto";
  EXPECT_EQ(error_of([&] { new_standalone_graphsage_link_predictor(automatic, 4); }),
            "invalid argument: backend auto does not implement link-prediction pair scoring");
  HinSageConfig bad_hinsage = hinsage_config();
  bad_hinsage.backend.selected = "GPU";
  bad_hinsage.hidden_dims = {0};
  EXPECT_EQ(error_of([&] { new_standalone_hinsage_link_predictor(bad_hinsage, 4, 2, planted_triples); }),
            "invalid argument: backend GPU does not implement link-prediction pair scoring");
  EXPECT_EQ(error_of([&] { new_standalone_node2vec_link_predictor(node2vec_config(), "rocm"); }).rfind(
                "invalid argument: requested compute backend \"rocm\" is not available", 0),
            0u);
}

TEST(LinkPredictorsTest, PairScoringMovesToTheSelectionFromTheWorkloadThreshold) {
  const FloatMatrix z = testing::random_matrix(50, 16, 3);
  std::vector<NodeEdge> pairs;
  for (std::size_t i = 0; i < 1024; ++i) pairs.emplace_back(i % 50, (7 * i) % 50);
  const accel::BackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  const std::vector<NodeEdge> below(pairs.begin(), pairs.begin() + 1000);  // 16000 multiply-adds
  const std::vector<double> scores = score_link_pairs(view_of(z), below, metal);
  EXPECT_EQ(scores, score_link_pairs(view_of(z), below, cpu_for(accel::AcceleratorOperation::PairScoring)));
  // 16384: the stored selection runs it, and this machine has no Metal device.
  EXPECT_NE(error_of([&] { score_link_pairs(view_of(z), pairs, metal); }), "<no error>");
  if (testing::webgpu_available()) {
    const std::vector<double> gpu = score_link_pairs(view_of(z), pairs, testing::webgpu());
    const std::vector<double> cpu = score_link_pairs(view_of(z), pairs, cpu_for(accel::AcceleratorOperation::PairScoring));
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_NEAR(gpu[i], cpu[i], 1e-5);
  }
}

TEST(LinkPredictorsTest, AFailedFitChangesNothing) {
  testing::ScratchDirectory dir;
  const testing::PlantedGraph g = testing::planted_graph(10);
  const FloatMatrixView x = view_of(g.features);
  const std::vector<NodeEdge> pairs{{0, 4}, {1, 6}, {3, 9}};

  StandaloneGraphSageLinkPredictor graphsage = new_standalone_graphsage_link_predictor(graphsage_config(), 4);
  standalone_graphsage_link_predictor_fit(graphsage, x, g.training_edges);
  const std::vector<double> before = standalone_graphsage_link_predictor_predict_scores(graphsage, x, pairs);
  save_standalone_graphsage_link_predictor_file(graphsage, dir.path("before.json"));
  const FloatMatrix wrong_width = testing::random_matrix(g.node_count, 3, 1);
  EXPECT_NE(error_of([&] { standalone_graphsage_link_predictor_fit(graphsage, view_of(wrong_width), {}); }),
            "<no error>");
  EXPECT_NE(error_of([&] {
              standalone_graphsage_link_predictor_fit(graphsage, x, std::vector<NodeEdge>{{0, g.node_count}});
            }),
            "<no error>");
  EXPECT_EQ(standalone_graphsage_link_predictor_predict_scores(graphsage, x, pairs), before);
  save_standalone_graphsage_link_predictor_file(graphsage, dir.path("after.json"));
  EXPECT_EQ(dir.read("after.json"), dir.read("before.json"));

  StandaloneNode2VecLinkPredictor node2vec = new_standalone_node2vec_link_predictor(node2vec_config(), "cpu");
  standalone_node2vec_link_predictor_fit(node2vec, g.node_count, g.training_edges, std::nullopt);
  const std::vector<double> node2vec_before = standalone_node2vec_link_predictor_predict_scores(node2vec, pairs);
  save_standalone_node2vec_link_predictor_file(node2vec, dir.path("n-before.json"));
  const std::vector<float> bad_weights(g.training_edges.size(), -1.0f);
  EXPECT_EQ(error_of([&] {
              standalone_node2vec_link_predictor_fit(node2vec, g.node_count, g.training_edges, bad_weights);
            }),
            "invalid argument: edge_weights must be finite and non-negative");
  EXPECT_EQ(standalone_node2vec_link_predictor_predict_scores(node2vec, pairs), node2vec_before);
  save_standalone_node2vec_link_predictor_file(node2vec, dir.path("n-after.json"));
  EXPECT_EQ(dir.read("n-after.json"), dir.read("n-before.json"));

  StandaloneHinSageLinkPredictor hinsage =
      new_standalone_hinsage_link_predictor(hinsage_config(), 4, 2, planted_triples);
  standalone_hinsage_link_predictor_fit(hinsage, x, g.node_types, g.typed_edges());
  const std::vector<double> hinsage_before = standalone_hinsage_link_predictor_predict_scores(hinsage, x, pairs);
  std::vector<HeteroTypedEdge> mistyped = g.typed_edges();
  mistyped.front().relation = 1 - mistyped.front().relation;
  EXPECT_NE(error_of([&] { standalone_hinsage_link_predictor_fit(hinsage, x, g.node_types, mistyped); }),
            "<no error>");
  EXPECT_EQ(standalone_hinsage_link_predictor_predict_scores(hinsage, x, pairs), hinsage_before);
}

}  // namespace
}  // namespace vantrel::neural
