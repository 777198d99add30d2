// Documents of the standalone regressors: save, load and save again give the same bytes and the
// same predictions; damaged documents are refused with the reader's or the rebuild's message;
// stored backends this machine lacks run on the CPU; refused saves leave the old file.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "standalone/planted_graph.hpp"
#include "test_support.hpp"
#include "vantrel/neural/artifact/regressor_artifacts.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::replaced;
using Ids = std::vector<std::uint64_t>;
using Rows = std::vector<std::vector<double>>;

using testing::cpu_dense;

// `text` with `from` replaced by `to` at its first occurrence after the last `anchor`.
std::string replaced_after(std::string text, const std::string& anchor, const std::string& from, const std::string& to) {
  const std::size_t start = text.rfind(anchor);
  EXPECT_NE(start, std::string::npos) << anchor;
  const std::size_t at = text.find(from, start);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using testing::planted_triples;

// Small fitted regressors of every family on one planted graph.
struct Fitted {
  testing::PlantedGraph g = testing::planted_graph(8);
  Ids nodes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Ids targets{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
  std::vector<double> y{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Rows dense{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}};
  StandaloneNeuralEmbeddingRegressor embedding;
  StandaloneNode2VecRegressor node2vec;
  StandaloneGraphSageRegressor graphsage;
  StandaloneHeteroGraphSageRegressor hetero;
  StandaloneHinSageRegressor hinsage;

  Fitted() {
    StandaloneBoosterConfig booster;
    booster.n_estimators = 5;
    booster.min_samples_leaf = 1;
    embedding = new_standalone_embedding_regressor(3, ParentCell{9}, 42, 3.0, booster);
    standalone_embedding_regressor_fit(embedding, targets, y, DenseRows(dense));
    Node2VecConfig n2v;
    n2v.dim = 4;
    n2v.walk_length = 5;
    n2v.walks_per_node = 2;
    n2v.epochs = 1;
    node2vec = new_standalone_node2vec_regressor(n2v, booster);
    standalone_node2vec_regressor_fit(node2vec, g.node_count, g.training_edges, std::nullopt, nodes, y,
                                      std::span<const std::uint64_t>(targets), std::nullopt);
    GraphSageConfig gs;
    gs.hidden_dims = {4};
    gs.epochs = 2;
    gs.backend = cpu_dense();
    graphsage = new_standalone_graphsage_regressor(gs, 4, booster);
    standalone_graphsage_regressor_fit(graphsage, view_of(g.features), g.training_edges, nodes, y, std::nullopt,
                                       DenseRows(dense));
    HeteroGraphSageConfig hg;
    hg.hidden_dims = {4};
    hg.epochs = 2;
    hg.backend = cpu_dense();
    hetero = new_standalone_hetero_graphsage_regressor(hg, 4, 2, booster);
    standalone_hetero_graphsage_regressor_fit(hetero, view_of(g.features), g.typed_edges(), nodes, y, std::nullopt,
                                              std::nullopt);
    HinSageConfig hs;
    hs.hidden_dims = {4};
    hs.epochs = 2;
    hs.backend = cpu_dense();
    hinsage = new_standalone_hinsage_regressor(hs, 4, 2, planted_triples, booster);
    standalone_hinsage_regressor_fit(hinsage, view_of(g.features), g.node_types, g.typed_edges(), nodes, y,
                                     std::span<const std::uint64_t>(targets), std::nullopt);
  }
};

TEST(RegressorDocumentsTest, SaveLoadSaveGivesTheSameBytesAndPredictions) {
  testing::ScratchDirectory dir;
  Fitted f;
  const FloatMatrixView x = view_of(f.g.features);
  const std::span<const std::uint64_t> t(f.targets);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> save;
    std::function<void(const std::string&, const std::string&)> reload;  // load the first, save to the second
    std::function<std::vector<double>()> predict_saved;
    std::function<std::vector<double>(const std::string&)> predict_loaded;
  };
  const std::vector<Case> cases = {
      {"embedding", [&](const auto& p) { save_standalone_embedding_regressor_file(f.embedding, p); },
       [](const auto& a, const auto& b) {
         save_standalone_embedding_regressor_file(load_standalone_embedding_regressor_file(a), b);
       },
       [&] { return standalone_embedding_regressor_predict(f.embedding, Ids{3, 77, 4}, DenseRows(Rows{{1}, {2}, {3}})); },
       [&](const auto& p) {
         return standalone_embedding_regressor_predict(load_standalone_embedding_regressor_file(p), Ids{3, 77, 4},
                                                       DenseRows(Rows{{1}, {2}, {3}}));
       }},
      {"node2vec", [&](const auto& p) { save_standalone_node2vec_regressor_file(f.node2vec, p); },
       [](const auto& a, const auto& b) {
         save_standalone_node2vec_regressor_file(load_standalone_node2vec_regressor_file(a), b);
       },
       [&] { return standalone_node2vec_regressor_predict(f.node2vec, f.nodes, t, std::nullopt); },
       [&](const auto& p) {
         return standalone_node2vec_regressor_predict(load_standalone_node2vec_regressor_file(p), f.nodes, t,
                                                      std::nullopt);
       }},
      {"graphsage", [&](const auto& p) { save_standalone_graphsage_regressor_file(f.graphsage, p); },
       [](const auto& a, const auto& b) {
         save_standalone_graphsage_regressor_file(load_standalone_graphsage_regressor_file(a), b);
       },
       [&] { return standalone_graphsage_regressor_predict(f.graphsage, x, f.nodes, std::nullopt, DenseRows(f.dense)); },
       [&](const auto& p) {
         return standalone_graphsage_regressor_predict(load_standalone_graphsage_regressor_file(p), x, f.nodes,
                                                       std::nullopt, DenseRows(f.dense));
       }},
      {"hetero", [&](const auto& p) { save_standalone_hetero_graphsage_regressor_file(f.hetero, p); },
       [](const auto& a, const auto& b) {
         save_standalone_hetero_graphsage_regressor_file(load_standalone_hetero_graphsage_regressor_file(a), b);
       },
       [&] { return standalone_hetero_graphsage_regressor_predict(f.hetero, x, f.nodes, std::nullopt, std::nullopt); },
       [&](const auto& p) {
         return standalone_hetero_graphsage_regressor_predict(load_standalone_hetero_graphsage_regressor_file(p), x,
                                                              f.nodes, std::nullopt, std::nullopt);
       }},
      {"hinsage", [&](const auto& p) { save_standalone_hinsage_regressor_file(f.hinsage, p); },
       [](const auto& a, const auto& b) {
         save_standalone_hinsage_regressor_file(load_standalone_hinsage_regressor_file(a), b);
       },
       [&] { return standalone_hinsage_regressor_predict(f.hinsage, x, f.nodes, t, std::nullopt); },
       [&](const auto& p) {
         return standalone_hinsage_regressor_predict(load_standalone_hinsage_regressor_file(p), x, f.nodes, t,
                                                     std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    const std::string first = dir.path(std::string(c.name) + ".json");
    const std::string second = dir.path(std::string(c.name) + "-again.json");
    c.save(first);
    c.reload(first, second);
    EXPECT_EQ(dir.read(std::string(c.name) + "-again.json"), dir.read(std::string(c.name) + ".json")) << c.name;
    EXPECT_EQ(c.predict_loaded(first), c.predict_saved()) << c.name;
  }
  // The embedding regressor comes back without its seed and with the default prior strength.
  const StandaloneNeuralEmbeddingRegressor loaded = load_standalone_embedding_regressor_file(dir.path("embedding.json"));
  EXPECT_FALSE(loaded.random_state.has_value());
  EXPECT_EQ(loaded.support_prior_strength, 1.0);
  EXPECT_EQ(loaded.fallback, ArtifactFallbackKind(ParentCell{9}));
  EXPECT_EQ(loaded.dim, 3u);
  // A pair-mode document reads back in pair mode.
  EXPECT_EQ(error_of([&] {
              standalone_hinsage_regressor_predict(load_standalone_hinsage_regressor_file(dir.path("hinsage.json")), x,
                                                   f.nodes, std::nullopt, std::nullopt);
            }),
            "invalid argument: model was fitted for pair regression but row_targets were not provided");
}

TEST(RegressorDocumentsTest, DamagedDocumentsAreRefused) {
  testing::ScratchDirectory dir;
  Fitted f;
  save_standalone_graphsage_regressor_file(f.graphsage, dir.path("graphsage.json"));
  save_standalone_node2vec_regressor_file(f.node2vec, dir.path("node2vec.json"));
  save_standalone_hetero_graphsage_regressor_file(f.hetero, dir.path("hetero.json"));
  save_standalone_hinsage_regressor_file(f.hinsage, dir.path("hinsage.json"));
  save_standalone_embedding_regressor_file(f.embedding, dir.path("embedding.json"));
  const std::string graphsage = dir.read("graphsage.json");
  const std::string node2vec = dir.read("node2vec.json");
  const std::string hetero = dir.read("hetero.json");
  const std::string hinsage = dir.read("hinsage.json");
  const std::string embedding = dir.read("embedding.json");
  GraphSageRegressorArtifact wrong_kind = standalone_graphsage_regressor_to_artifact(f.graphsage);
  wrong_kind.encoder = hetero_graphsage_encoder_to_artifact(f.hetero.encoder);
  const std::string deep = std::string(130, '[') + std::string(130, ']');

  using Load = std::function<void(const std::string&)>;
  const Load load_graphsage = [](const auto& p) { load_standalone_graphsage_regressor_file(p); };
  const Load load_node2vec = [](const auto& p) { load_standalone_node2vec_regressor_file(p); };
  const Load load_hetero = [](const auto& p) { load_standalone_hetero_graphsage_regressor_file(p); };
  const Load load_hinsage = [](const auto& p) { load_standalone_hinsage_regressor_file(p); };
  const Load load_embedding = [](const auto& p) { load_standalone_embedding_regressor_file(p); };
  struct Case {
    std::string text;
    Load load;
    std::string message;  // a prefix of the error's display text
  };
  const std::vector<Case> cases = {
      {replaced(node2vec, "standalone_node2vec_regressor", "standalone_graphsage_regressor"), load_node2vec,
       "invalid argument: unexpected artifact type: vantrel.neural.standalone_graphsage_regressor"},
      // Kind before version.
      {replaced(replaced(node2vec, "\"artifact_version\": 1", "\"artifact_version\": 2"), "standalone_node2vec_regressor",
                "standalone_node2vecs_regressor"),
       load_node2vec, "invalid argument: unexpected artifact type: vantrel.neural.standalone_node2vecs_regressor"},
      {replaced(node2vec, "\"artifact_version\": 1", "\"artifact_version\": 2"), load_node2vec,
       "invalid argument: unsupported artifact version: 2"},
      {write_graphsage_regressor_artifact_json(wrong_kind), load_graphsage,
       "invalid argument: artifact model kind is not homogeneous"},
      {replaced(node2vec, "vantrel.neural.node2vec_encoder", "vantrel.neural.graphsage_encoder"), load_node2vec,
       "invalid argument: unexpected node2vec artifact type: vantrel.neural.graphsage_encoder"},
      {replaced(graphsage, "\"edges\": [\n    [\n", "\"edges\": [\n    [\n      7,\n"), load_graphsage,
       "json error: trailing characters at line "},
      {replaced(hetero, "\"edges\": [", "\"edges\": [[1, 2], "), load_hetero,
       "json error: invalid length 2, expected a tuple of size 3 at line "},
      {replaced(replaced(hinsage, "\"input_dim\": 4,\n  \"node_type_count\"", "\"node_type_count\""), "\"edges\"",
                "\"edges_moved\""),
       load_hinsage, "json error: missing field `input_dim` at line "},
      // Another family's document fails as a record of the wrong shape, before any kind check.
      {node2vec, load_graphsage, "json error: missing field `model` at line "},
      {replaced(graphsage, "\"mode\": \"node\"", "\"mode\": \"pairs\""), load_graphsage,
       "json error: unknown variant `pairs`, expected `node` or `pair` at line 4 column 17"},
      {replaced(graphsage, "graphsage_regressor\"", "graphsage_\xc3\x28regressor\""), load_graphsage,
       "io error: stream did not contain valid UTF-8"},
      {"\xef\xbb\xbf" + graphsage, load_graphsage, "json error: expected value at line 1 column 1"},
      {graphsage + "\n}", load_graphsage, "json error: trailing characters at line "},
      {replaced(graphsage, "\"kind\": \"homogeneous\"", "\"deep\": " + deep + ", \"kind\": \"homogeneous\""),
       load_graphsage, "json error: recursion limit exceeded at line "},
      {replaced(embedding, "\"checksum\": \"", "\"checksum\": \"0"), load_embedding,
       "checksum mismatch: expected 0"},
      {replaced(embedding, "\"dense_width\": 1", "\"dense_width\": -1"), load_embedding,
       "json error: invalid value: integer `-1`, expected u64 at line "},
  };
  for (const Case& c : cases) {
    dir.write("case.json", c.text);
    const std::string error = error_of([&] { c.load(dir.path("case.json")); });
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
  }
}

TEST(RegressorDocumentsTest, StoredSettingsReadAsDocumented) {
  testing::ScratchDirectory dir;
  Fitted f;
  save_standalone_graphsage_regressor_file(f.graphsage, dir.path("g.json"));
  const std::string text = dir.read("g.json");
  const FloatMatrixView x = view_of(f.g.features);
  const std::vector<double> expected =
      standalone_graphsage_regressor_predict(f.graphsage, x, f.nodes, std::nullopt, DenseRows(f.dense));

  // The model's and the encoder's stored "metal" run on the CPU here, with the same predictions.
  std::string metal = replaced_after(text, "\"training_config\"", "\"requested\": \"cpu\"", "\"requested\": \"metal\"");
  metal = replaced_after(metal, "\"training_config\"", "\"selected\": \"cpu\"", "\"selected\": \"metal\"");
  metal = replaced(metal, "\"requested\": \"cpu\"", "\"requested\": \"metal\"");
  metal = replaced(metal, "\"selected\": \"cpu\"", "\"selected\": \"metal\"");
  dir.write("metal.json", metal);
  const StandaloneGraphSageRegressor loaded = load_standalone_graphsage_regressor_file(dir.path("metal.json"));
  EXPECT_EQ(loaded.model->training_config->backend->selected, "cpu");
  EXPECT_EQ(loaded.encoder.config.backend.selected, "cpu");
  EXPECT_EQ(standalone_graphsage_regressor_predict(loaded, x, f.nodes, std::nullopt, DenseRows(f.dense)), expected);

  // booster_config without backend reads "cpu"; mode as a one-key object; zero trees load as stored,
  // and a refit then refuses them. (The mode stays the one the booster was fitted for: a pair mode
  // would ask it for columns it does not take.)
  std::string edited = replaced(text, ",\n    \"backend\": \"cpu\"\n  },", "\n  },");
  edited = replaced(edited, "\"mode\": \"node\"", "\"mode\": {\"node\": null}");
  edited = replaced(edited, "\"n_estimators\": 5", "\"n_estimators\": 0");
  dir.write("edited.json", edited);
  StandaloneGraphSageRegressor odd = load_standalone_graphsage_regressor_file(dir.path("edited.json"));
  EXPECT_EQ(odd.booster_config.backend, "cpu");
  EXPECT_EQ(odd.booster_config.n_estimators, 0u);
  EXPECT_EQ(odd.mode, StandaloneRegressionMode::NodeRegression);
  EXPECT_EQ(error_of([&] {
              standalone_graphsage_regressor_fit(odd, x, f.g.training_edges, f.nodes, f.y, std::nullopt, std::nullopt);
            }),
            "invalid argument: n_estimators must be positive");
}

TEST(RegressorDocumentsTest, RefusedSavesLeaveTheOldFile) {
  testing::ScratchDirectory dir;
  Fitted f;
  save_standalone_graphsage_regressor_file(f.graphsage, dir.path("g.json"));
  const std::string before = dir.read("g.json");
  const auto unchanged_after = [&](const StandaloneGraphSageRegressor& r) {
    const std::string error = error_of([&] { save_standalone_graphsage_regressor_file(r, dir.path("g.json")); });
    EXPECT_EQ(dir.read("g.json"), before);
    return error;
  };
  StandaloneGraphSageRegressor unfitted = new_standalone_graphsage_regressor(f.graphsage.encoder_config, 4, {});
  EXPECT_EQ(unchanged_after(unfitted), "invalid argument: model is not fitted");
  StandaloneGraphSageRegressor nan_rate = f.graphsage;
  nan_rate.booster_config.min_gain = std::nan("");
  EXPECT_EQ(unchanged_after(nan_rate), "json error: cannot write booster_config.min_gain: it holds a non-finite number");
  StandaloneGraphSageRegressor nan_weight = f.graphsage;
  nan_weight.encoder.layers[0].bias[1] = std::nanf("");
  EXPECT_EQ(unchanged_after(nan_weight),
            "json error: cannot write encoder.model.layers[0].bias: it holds a non-finite number");
  // A model whose trees nest past what the reader takes back is refused, not written.
  StandaloneGraphSageRegressor deep = f.graphsage;
  core::Node node = core::make_leaf(1.0);
  for (int level = 0; level < 70; ++level) {
    node = core::make_branch(core::Split::Axis{0, 0.5, false}, std::move(node), core::make_leaf(0.0));
  }
  deep.model->trees[0].root = std::move(node);
  EXPECT_EQ(unchanged_after(deep).rfind("json error: ", 0), 0u);
  StandaloneNeuralEmbeddingRegressor unfitted_embedding = new_standalone_embedding_regressor(2, ZeroVector{}, 1, 1.0, {});
  EXPECT_EQ(error_of([&] { save_standalone_embedding_regressor_file(unfitted_embedding, dir.path("g.json")); }),
            "invalid argument: model is not fitted");
  EXPECT_EQ(dir.read("g.json"), before);
}

}  // namespace
}  // namespace vantrel::neural
