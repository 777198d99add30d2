// The four graph-encoder regressors on a planted-partition graph: node and pair regression beat
// the mean on held-out rows; checks in order; failed refits change neither predictions nor the
// saved document.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "standalone/planted_graph.hpp"
#include "test_support.hpp"
#include "vantrel/neural/artifact/regressor_artifacts.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Ids = std::vector<std::uint64_t>;
using Rows = std::vector<std::vector<double>>;
using OptionalIds = std::optional<std::span<const std::uint64_t>>;

using testing::cpu_dense;

using testing::planted_triples;

// One family behind a common face: fit and predict on the planted graph's training edges.
struct Family {
  std::string name;
  std::function<void(const testing::PlantedGraph&, const Ids&, const std::vector<double>&, OptionalIds,
                     const std::optional<DenseRows>&)>
      fit;
  std::function<std::vector<double>(const testing::PlantedGraph&, const Ids&, OptionalIds,
                                    const std::optional<DenseRows>&)>
      predict;
  std::function<void(const std::string&)> save;
};

struct Regressors {
  StandaloneNode2VecRegressor node2vec;
  StandaloneGraphSageRegressor graphsage;
  StandaloneHeteroGraphSageRegressor hetero;
  StandaloneHinSageRegressor hinsage;

  Regressors() {
    Node2VecConfig n2v;
    n2v.dim = 8;
    n2v.walk_length = 10;
    n2v.walks_per_node = 8;
    n2v.window_size = 3;
    n2v.epochs = 3;
    node2vec = new_standalone_node2vec_regressor(n2v, {});
    GraphSageConfig gs;
    gs.hidden_dims = {16};
    gs.epochs = 5;
    gs.backend = cpu_dense();
    graphsage = new_standalone_graphsage_regressor(gs, 4, {});
    HeteroGraphSageConfig hg;
    hg.hidden_dims = {16};
    hg.epochs = 5;
    hg.backend = cpu_dense();
    hetero = new_standalone_hetero_graphsage_regressor(hg, 4, 2, {});
    HinSageConfig hs;
    hs.hidden_dims = {16};
    hs.epochs = 5;
    hs.backend = cpu_dense();
    hinsage = new_standalone_hinsage_regressor(hs, 4, 2, planted_triples, {});
  }

  std::vector<Family> families() {
    return {
        {"node2vec",
         [this](const auto& g, const Ids& n, const auto& y, OptionalIds t, const auto& d) {
           standalone_node2vec_regressor_fit(node2vec, g.node_count, g.training_edges, std::nullopt, n, y, t, d);
         },
         [this](const auto&, const Ids& n, OptionalIds t, const auto& d) {
           return standalone_node2vec_regressor_predict(node2vec, n, t, d);
         },
         [this](const std::string& p) { save_standalone_node2vec_regressor_file(node2vec, p); }},
        {"graphsage",
         [this](const auto& g, const Ids& n, const auto& y, OptionalIds t, const auto& d) {
           standalone_graphsage_regressor_fit(graphsage, view_of(g.features), g.training_edges, n, y, t, d);
         },
         [this](const auto& g, const Ids& n, OptionalIds t, const auto& d) {
           return standalone_graphsage_regressor_predict(graphsage, view_of(g.features), n, t, d);
         },
         [this](const std::string& p) { save_standalone_graphsage_regressor_file(graphsage, p); }},
        {"hetero",
         [this](const auto& g, const Ids& n, const auto& y, OptionalIds t, const auto& d) {
           standalone_hetero_graphsage_regressor_fit(hetero, view_of(g.features), g.typed_edges(), n, y, t, d);
         },
         [this](const auto& g, const Ids& n, OptionalIds t, const auto& d) {
           return standalone_hetero_graphsage_regressor_predict(hetero, view_of(g.features), n, t, d);
         },
         [this](const std::string& p) { save_standalone_hetero_graphsage_regressor_file(hetero, p); }},
        {"hinsage",
         [this](const auto& g, const Ids& n, const auto& y, OptionalIds t, const auto& d) {
           standalone_hinsage_regressor_fit(hinsage, view_of(g.features), g.node_types, g.typed_edges(), n, y, t, d);
         },
         [this](const auto& g, const Ids& n, OptionalIds t, const auto& d) {
           return standalone_hinsage_regressor_predict(hinsage, view_of(g.features), n, t, d);
         },
         [this](const std::string& p) { save_standalone_hinsage_regressor_file(hinsage, p); }},
    };
  }
};

TEST(GraphRegressorsTest, NodeAndPairRegressionBeatTheMean) {
  const testing::PlantedGraph g = testing::planted_graph(40, 5, 0.3f);
  std::mt19937_64 engine(9);
  std::normal_distribution<double> noise(0.0, 0.1);
  // Node targets: the community's level; every fifth node is held out.
  Ids train_nodes, test_nodes;
  std::vector<double> train_y, test_y;
  for (std::uint64_t u = 0; u < g.node_count; ++u) {
    const double y = static_cast<double>(g.community[u]) + noise(engine);
    (u % 5 == 4 ? test_nodes : train_nodes).push_back(u);
    (u % 5 == 4 ? test_y : train_y).push_back(y);
  }
  // Pair targets of ordered pairs: the source's level plus twice the target's.
  std::uniform_int_distribution<std::uint64_t> node(0, g.node_count - 1);
  Ids sources, targets;
  std::vector<double> pair_y;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t u = node(engine), v = node(engine);
    sources.push_back(u);
    targets.push_back(v);
    pair_y.push_back(static_cast<double>(g.community[u] + 2 * g.community[v]) + noise(engine));
  }
  const auto head = [](const auto& v) { return std::vector(v.begin(), v.begin() + 750); };
  const auto tail = [](const auto& v) { return std::vector(v.begin() + 750, v.end()); };
  const Ids train_targets = head(targets), test_targets = tail(targets);

  Regressors regressors;
  for (Family& family : regressors.families()) {
    family.fit(g, train_nodes, train_y, std::nullopt, std::nullopt);
    EXPECT_GT(testing::r_squared(family.predict(g, test_nodes, std::nullopt, std::nullopt), test_y), 0.7)
        << family.name;
    family.fit(g, head(sources), head(pair_y), OptionalIds(train_targets), std::nullopt);
    EXPECT_GT(testing::r_squared(family.predict(g, tail(sources), OptionalIds(test_targets), std::nullopt),
                                 tail(pair_y)),
              0.5)
        << family.name;
  }
  // The booster sees 4k columns in pair mode and k in node mode.
  EXPECT_EQ(regressors.graphsage.model->feature_count, 64u);
  EXPECT_EQ(regressors.graphsage.mode, StandaloneRegressionMode::PairRegression);
}

TEST(GraphRegressorsTest, ChecksInOrder) {
  const testing::PlantedGraph g = testing::planted_graph(10);
  Regressors regressors;
  const Ids nodes{0, 1, 2};
  const std::vector<double> y{1.0, 2.0, 3.0};
  const Rows one{{1.0}};
  for (Family& family : regressors.families()) {
    EXPECT_EQ(error_of([&] { family.predict(g, nodes, OptionalIds(nodes), DenseRows(one)); }),
              "invalid argument: model is not fitted")
        << family.name;
    EXPECT_EQ(error_of([&] { family.fit(g, Ids{0, 1, 2, 3}, y, std::nullopt, std::nullopt); }),
              "invalid argument: row_nodes length 4 does not match target length 3");
    EXPECT_EQ(error_of([&] { family.fit(g, nodes, y, OptionalIds(std::span(nodes).first(2)), std::nullopt); }),
              "invalid argument: row_targets length 2 does not match target length 3");
    EXPECT_EQ(error_of([&] { family.fit(g, nodes, std::vector<double>{1.0, std::nan(""), 3.0}, std::nullopt, std::nullopt); }),
              "invalid argument: target values must be finite");
    family.fit(g, nodes, y, OptionalIds(nodes), std::nullopt);
    EXPECT_EQ(error_of([&] { family.predict(g, nodes, std::nullopt, DenseRows(one)); }),
              "invalid argument: model was fitted for pair regression but row_targets were not provided");
    family.fit(g, nodes, y, std::nullopt, std::nullopt);
    EXPECT_EQ(error_of([&] { family.predict(g, nodes, OptionalIds(nodes), DenseRows(one)); }),
              "invalid argument: model was fitted for node regression but pair targets were provided");
    EXPECT_EQ(error_of([&] { family.predict(g, nodes, std::nullopt, DenseRows(Rows{{1.0}, {2.0}, {3.0}})); }),
              "invalid argument: dense feature width does not match fitted model");
    EXPECT_EQ(error_of([&] { family.predict(g, Ids{0, g.node_count}, std::nullopt, std::nullopt); }),
              "invalid argument: row node id exceeds fitted node count")
        << family.name;
  }
  // A predict-time graph too small for the stored edges is the graph builder's refusal.
  const FloatMatrix fewer = testing::random_matrix(3, 4, 1);
  EXPECT_EQ(error_of([&] { standalone_graphsage_regressor_predict(regressors.graphsage, view_of(fewer), nodes,
                                                                  std::nullopt, std::nullopt); })
                .rfind("invalid argument: node id ", 0),
            0u);
}

TEST(GraphRegressorsTest, AFailedRefitChangesNeitherPredictionsNorTheSavedDocument) {
  testing::ScratchDirectory dir;
  const testing::PlantedGraph g = testing::planted_graph(10);
  const Ids nodes{0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> y{1, 2, 3, 4, 5, 6, 7, 8};
  const Ids probe{3, 5, 1};
  Regressors regressors;
  for (Family& family : regressors.families()) {
    family.fit(g, nodes, y, std::nullopt, std::nullopt);
    const std::vector<double> before = family.predict(g, probe, std::nullopt, std::nullopt);
    family.save(dir.path(family.name + ".json"));
    const std::string saved = dir.read(family.name + ".json");

    testing::PlantedGraph broken_graph = g;
    broken_graph.training_edges.push_back({0, g.node_count + 5});
    broken_graph.features = testing::random_matrix(g.node_count, 3, 2);  // wrong width for training
    const Rows ragged{{1.0}, {1.0, 2.0}, {1.0}, {1.0}, {1.0}, {1.0}, {1.0}, {1.0}};
    const std::vector<std::function<void()>> failures = {
        [&] { family.fit(g, nodes, {}, std::nullopt, std::nullopt); },
        [&] { family.fit(g, nodes, std::vector<double>(3, 1.0), std::nullopt, std::nullopt); },
        [&] { family.fit(broken_graph, nodes, y, std::nullopt, std::nullopt); },
        [&] { family.fit(g, Ids{0, 1, 2, 3, 4, 5, 6, g.node_count}, y, std::nullopt, std::nullopt); },
        [&] { family.fit(g, nodes, y, std::nullopt, DenseRows(ragged)); },
    };
    for (std::size_t f = 0; f < failures.size(); ++f) {
      EXPECT_NE(error_of(failures[f]), "<no error>") << family.name << " failure " << f;
      EXPECT_EQ(family.predict(g, probe, std::nullopt, std::nullopt), before) << family.name << " failure " << f;
      family.save(dir.path("again.json"));
      EXPECT_EQ(dir.read("again.json"), saved) << family.name << " failure " << f;
    }
  }
  // A loaded regressor keeps its settings unchecked, and its refit checks them first.
  StandaloneGraphSageRegressor zero = regressors.graphsage;
  zero.booster_config.n_estimators = 0;
  EXPECT_EQ(error_of([&] {
              standalone_graphsage_regressor_fit(zero, view_of(g.features), g.training_edges, nodes, y, std::nullopt,
                                                 std::nullopt);
            }),
            "invalid argument: n_estimators must be positive");
  // A second successful fit replaces the stored edges.
  const std::vector<NodeEdge> other{{0, 1}, {1, 0}};
  standalone_graphsage_regressor_fit(regressors.graphsage, view_of(g.features), other, nodes, y, std::nullopt,
                                     std::nullopt);
  EXPECT_EQ(regressors.graphsage.edges, other);
}

}  // namespace
}  // namespace vantrel::neural
