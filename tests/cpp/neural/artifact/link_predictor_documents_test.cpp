// Documents of the link predictors: fitted and unfitted predictors save, load and save to the same
// bytes and score alike; the Node2Vec predictor's stored backend; refusals in their order.

#include <functional>
#include <string>
#include <vector>

#include "standalone/planted_graph.hpp"
#include "test_support.hpp"
#include "vantrel/neural/artifact/link_predictor_artifacts.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::replaced;

using testing::cpu_dense;

using testing::planted_triples;

struct Predictors {
  testing::PlantedGraph g = testing::planted_graph(8);
  std::vector<NodeEdge> pairs{{0, 1}, {2, 5}, {7, 3}};
  StandaloneNode2VecLinkPredictor node2vec;
  StandaloneGraphSageLinkPredictor graphsage;
  StandaloneHeteroGraphSageLinkPredictor hetero;
  StandaloneHinSageLinkPredictor hinsage;

  explicit Predictors(bool fit) {
    Node2VecConfig n2v;
    n2v.dim = 4;
    n2v.walk_length = 5;
    n2v.walks_per_node = 2;
    n2v.epochs = 1;
    node2vec = new_standalone_node2vec_link_predictor(n2v, "cpu");
    GraphSageConfig gs;
    gs.hidden_dims = {4};
    gs.epochs = 2;
    gs.backend = cpu_dense();
    graphsage = new_standalone_graphsage_link_predictor(gs, 4);
    HeteroGraphSageConfig hg;
    hg.hidden_dims = {4};
    hg.epochs = 2;
    hg.backend = cpu_dense();
    hetero = new_standalone_hetero_graphsage_link_predictor(hg, 4, 2);
    HinSageConfig hs;
    hs.hidden_dims = {4};
    hs.epochs = 2;
    hs.backend = cpu_dense();
    hinsage = new_standalone_hinsage_link_predictor(hs, 4, 2, planted_triples);
    if (!fit) return;
    const FloatMatrixView x = view_of(g.features);
    standalone_node2vec_link_predictor_fit(node2vec, g.node_count, g.training_edges, std::nullopt);
    standalone_graphsage_link_predictor_fit(graphsage, x, g.training_edges);
    standalone_hetero_graphsage_link_predictor_fit(hetero, x, g.typed_edges());
    standalone_hinsage_link_predictor_fit(hinsage, x, g.node_types, g.typed_edges());
  }
};

TEST(LinkPredictorDocumentsTest, SaveLoadSaveGivesTheSameBytesAndScores) {
  testing::ScratchDirectory dir;
  for (const bool fit : {true, false}) {
    Predictors p(fit);
    const FloatMatrixView x = view_of(p.g.features);
    struct Case {
      const char* name;
      std::function<void(const std::string&)> save;
      std::function<void(const std::string&, const std::string&)> reload;
      std::function<std::string()> scores_saved;  // the scores, or the refusal, as text
      std::function<std::string(const std::string&)> scores_loaded;
    };
    const auto text_of = [](const std::function<std::vector<double>()>& score) {
      std::string out;
      const std::string error = error_of([&] {
        for (const double s : score()) out += std::to_string(s) + " ";
      });
      return error == "<no error>" ? out : error;
    };
    const std::vector<Case> cases = {
        {"node2vec", [&](const auto& f) { save_standalone_node2vec_link_predictor_file(p.node2vec, f); },
         [](const auto& a, const auto& b) {
           save_standalone_node2vec_link_predictor_file(load_standalone_node2vec_link_predictor_file(a), b);
         },
         [&] { return text_of([&] { return standalone_node2vec_link_predictor_predict_scores(p.node2vec, p.pairs); }); },
         [&](const auto& f) {
           const auto loaded = load_standalone_node2vec_link_predictor_file(f);
           return text_of([&] { return standalone_node2vec_link_predictor_predict_scores(loaded, p.pairs); });
         }},
        {"graphsage", [&](const auto& f) { save_standalone_graphsage_link_predictor_file(p.graphsage, f); },
         [](const auto& a, const auto& b) {
           save_standalone_graphsage_link_predictor_file(load_standalone_graphsage_link_predictor_file(a), b);
         },
         [&] {
           return text_of([&] { return standalone_graphsage_link_predictor_predict_scores(p.graphsage, x, p.pairs); });
         },
         [&](const auto& f) {
           const auto loaded = load_standalone_graphsage_link_predictor_file(f);
           return text_of([&] { return standalone_graphsage_link_predictor_predict_scores(loaded, x, p.pairs); });
         }},
        {"hetero", [&](const auto& f) { save_standalone_hetero_graphsage_link_predictor_file(p.hetero, f); },
         [](const auto& a, const auto& b) {
           save_standalone_hetero_graphsage_link_predictor_file(load_standalone_hetero_graphsage_link_predictor_file(a),
                                                                b);
         },
         [&] {
           return text_of(
               [&] { return standalone_hetero_graphsage_link_predictor_predict_scores(p.hetero, x, p.pairs); });
         },
         [&](const auto& f) {
           const auto loaded = load_standalone_hetero_graphsage_link_predictor_file(f);
           return text_of([&] { return standalone_hetero_graphsage_link_predictor_predict_scores(loaded, x, p.pairs); });
         }},
        {"hinsage", [&](const auto& f) { save_standalone_hinsage_link_predictor_file(p.hinsage, f); },
         [](const auto& a, const auto& b) {
           save_standalone_hinsage_link_predictor_file(load_standalone_hinsage_link_predictor_file(a), b);
         },
         [&] {
           return text_of([&] { return standalone_hinsage_link_predictor_predict_scores(p.hinsage, x, p.pairs); });
         },
         [&](const auto& f) {
           const auto loaded = load_standalone_hinsage_link_predictor_file(f);
           return text_of([&] { return standalone_hinsage_link_predictor_predict_scores(loaded, x, p.pairs); });
         }},
    };
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (fit ? "-fitted" : "-unfitted");
      c.save(dir.path(name + ".json"));
      c.reload(dir.path(name + ".json"), dir.path(name + "-again.json"));
      EXPECT_EQ(dir.read(name + "-again.json"), dir.read(name + ".json")) << name;
      EXPECT_EQ(c.scores_loaded(dir.path(name + ".json")), c.scores_saved()) << name;
    }
  }
}

TEST(LinkPredictorDocumentsTest, StoredBackendOfTheNode2VecPredictor) {
  testing::ScratchDirectory dir;
  Predictors p(true);
  save_standalone_node2vec_link_predictor_file(p.node2vec, dir.path("n.json"));
  const std::string text = dir.read("n.json");
  const std::size_t at = text.rfind(",\n  \"backend\"");
  ASSERT_NE(at, std::string::npos);
  const std::string without = text.substr(0, at) + "\n}";
  const std::string selection_start = text.substr(at);

  dir.write("absent.json", without);
  EXPECT_EQ(load_standalone_node2vec_link_predictor_file(dir.path("absent.json")).backend,
            accel::select_backend_for_operations(
                std::nullopt, std::vector{accel::AcceleratorOperation::PairScoring,
                                          accel::AcceleratorOperation::ScalarGraphTraining}));
  const auto with_backend = [&](const std::string& selection) {
    dir.write("case.json", text.substr(0, at) + ",\n  \"backend\": " + selection + "\n}");
    return error_of([&] { load_standalone_node2vec_link_predictor_file(dir.path("case.json")); });
  };
  EXPECT_EQ(with_backend("null").rfind("json error: invalid type: null, expected struct BackendSelection", 0), 0u);
  EXPECT_EQ(with_backend(R"({"requested": "auto", "selected": "auto", "available": ["cpu"]})"),
            "invalid argument: backend auto does not implement link-prediction pair scoring");
  // A concrete name this machine lacks loads and runs on the CPU.
  EXPECT_EQ(with_backend(R"({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]})"), "<no error>");
  const StandaloneNode2VecLinkPredictor cuda = load_standalone_node2vec_link_predictor_file(dir.path("case.json"));
  EXPECT_EQ(cuda.backend.selected, "cpu");
  EXPECT_EQ(standalone_node2vec_link_predictor_predict_scores(cuda, p.pairs),
            standalone_node2vec_link_predictor_predict_scores(p.node2vec, p.pairs));
}

TEST(LinkPredictorDocumentsTest, RefusalsInTheirOrder) {
  testing::ScratchDirectory dir;
  Predictors p(true);
  save_standalone_node2vec_link_predictor_file(p.node2vec, dir.path("node2vec.json"));
  save_standalone_graphsage_link_predictor_file(p.graphsage, dir.path("graphsage.json"));
  save_standalone_hetero_graphsage_link_predictor_file(p.hetero, dir.path("hetero.json"));
  const std::string node2vec = dir.read("node2vec.json");
  const std::string graphsage = dir.read("graphsage.json");
  const std::string hetero = dir.read("hetero.json");
  GraphSageLinkPredictorArtifact wrong_kind{std::string(graphsage_link_predictor_artifact_type), 1, 4,
                                            hetero_graphsage_encoder_to_artifact(p.hetero.encoder), {}};

  using Load = std::function<void(const std::string&)>;
  const Load load_node2vec = [](const auto& f) { load_standalone_node2vec_link_predictor_file(f); };
  const Load load_graphsage = [](const auto& f) { load_standalone_graphsage_link_predictor_file(f); };
  const Load load_hinsage = [](const auto& f) { load_standalone_hinsage_link_predictor_file(f); };
  struct Case {
    std::string text;
    Load load;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The outer kind is tested before the embedded encoder's.
      {replaced(replaced(node2vec, "standalone_node2vec_link_predictor", "standalone_graphsage_link_predictor"),
                "vantrel.neural.node2vec_encoder", "x"),
       load_node2vec, "invalid argument: unexpected artifact type: vantrel.neural.standalone_graphsage_link_predictor"},
      {replaced(node2vec, "\"artifact_version\": 1", "\"artifact_version\": 7"), load_node2vec,
       "invalid argument: unsupported artifact version: 7"},
      {replaced(node2vec, "vantrel.neural.node2vec_encoder", "vantrel.neural.standalone_node2vec_link_predictor"),
       load_node2vec,
       "invalid argument: unexpected node2vec artifact type: vantrel.neural.standalone_node2vec_link_predictor"},
      {write_graphsage_link_predictor_artifact_json(wrong_kind), load_graphsage,
       "invalid argument: artifact model kind is not homogeneous"},
      {hetero, load_hinsage, "json error: missing field `node_type_count` at line "},
      {replaced(graphsage, "\"edges\": [\n    [\n", "\"edges\": [\n    [3, 4, 0],\n    [\n"), load_graphsage,
       "json error: trailing characters at line "},
      {replaced(graphsage, "\"edges\": [\n    [\n", "\"edges\": [\n    [3],\n    [\n"), load_graphsage,
       "json error: invalid length 1, expected a tuple of size 2 at line "},
      // The stored input width is the encoder's: one that disagrees is refused, not used at the next call.
      {replaced(graphsage, "\"input_dim\": 4,\n  \"encoder\"", "\"input_dim\": 9,\n  \"encoder\""), load_graphsage,
       "invalid argument: input_dim 9 does not match the encoder's input_dim 4"},
  };
  for (const Case& c : cases) {
    dir.write("case.json", c.text);
    const std::string error = error_of([&] { c.load(dir.path("case.json")); });
    if (c.message.empty()) {
      EXPECT_EQ(error, "<no error>");
    } else {
      EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    }
  }
}

}  // namespace
}  // namespace vantrel::neural
