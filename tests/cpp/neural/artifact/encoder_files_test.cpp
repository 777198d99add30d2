// Encoder files: what is saved loads back to the same encoder and saves to the same bytes;
// damaged files are refused with the reader's or the rebuild's message; saves are atomic.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vantrel/neural/artifact/encoder_files.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::replaced;

// A real selection, so that a loaded encoder resolves it again to the same record.
accel::BackendSelection cpu_selection() {
  return accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
}

GraphSageEncoder trained_graphsage() {
  GraphSageConfig config;
  config.hidden_dims = {4, 3};
  config.epochs = 2;
  config.backend = cpu_selection();
  GraphSageEncoder encoder = new_graphsage_encoder(config, 3);
  const std::vector<NodeEdge> edges{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}};
  const FloatMatrix rows = testing::random_matrix(5, 3, 7);
  train_graphsage_encoder(encoder, build_homogeneous_graph(5, edges), view_of(rows));
  return encoder;
}

HeteroGraphSageEncoder trained_hetero() {
  HeteroGraphSageConfig config;
  config.hidden_dims = {4};
  config.epochs = 2;
  config.backend = cpu_selection();
  HeteroGraphSageEncoder encoder = new_hetero_graphsage_encoder(config, 3, 2);
  const FloatMatrix rows = testing::random_matrix(4, 3, 8);
  train_hetero_graphsage_encoder(encoder, build_hetero_graph(4, 2, {{0, 1, 0}, {1, 2, 1}, {2, 3, 0}}), view_of(rows));
  return encoder;
}

HinSageEncoder trained_hinsage() {
  HinSageConfig config;
  config.hidden_dims = {4};
  config.epochs = 2;
  config.neighbor_samples = {1, 0};
  config.backend = cpu_selection();
  const std::vector<RelationTypeTriple> triples{{0, 0, 1}, {1, 1, 0}};
  HinSageEncoder encoder = new_hinsage_encoder(config, 3, 2, triples);
  const HinSageGraph graph = build_hinsage_graph({0, 1, 0, 1}, 2, 2, triples, {{0, 1, 0}, {1, 2, 1}, {2, 3, 0}});
  const FloatMatrix rows = testing::random_matrix(4, 3, 9);
  train_hinsage_encoder(encoder, graph, view_of(rows));
  return encoder;
}

Node2VecEncoder trained_node2vec() {
  Node2VecConfig config;
  config.dim = 4;
  config.walk_length = 5;
  config.walks_per_node = 2;
  config.epochs = 1;
  Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
  const std::vector<NodeEdge> edges{{0, 1}, {1, 2}, {2, 0}};
  train_node2vec_encoder(encoder, 3, edges, std::nullopt);
  return encoder;
}

TEST(EncoderFilesTest, SavedEncodersLoadBackAndSaveToTheSameBytes) {
  testing::ScratchDirectory dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> save;
    std::function<void(const std::string&, const std::string&)> load_and_save;
  };
  const GraphSageEncoder graphsage = trained_graphsage();
  const HeteroGraphSageEncoder hetero = trained_hetero();
  const HinSageEncoder hinsage = trained_hinsage();
  const Node2VecEncoder node2vec = trained_node2vec();
  const Case cases[] = {
      {"graphsage", [&](const std::string& p) { save_graphsage_encoder_file(graphsage, p); },
       [](const std::string& from, const std::string& to) {
         save_graphsage_encoder_file(load_graphsage_encoder_file(from), to);
       }},
      {"hetero", [&](const std::string& p) { save_hetero_graphsage_encoder_file(hetero, p); },
       [](const std::string& from, const std::string& to) {
         save_hetero_graphsage_encoder_file(load_hetero_graphsage_encoder_file(from), to);
       }},
      {"hinsage", [&](const std::string& p) { save_hinsage_encoder_file(hinsage, p); },
       [](const std::string& from, const std::string& to) {
         save_hinsage_encoder_file(load_hinsage_encoder_file(from), to);
       }},
      {"node2vec", [&](const std::string& p) { save_node2vec_encoder_file(node2vec, p); },
       [](const std::string& from, const std::string& to) {
         save_node2vec_encoder_file(load_node2vec_encoder_file(from), to);
       }},
  };
  for (const Case& c : cases) {
    const std::string first = dir.path(std::string(c.name) + ".json");
    const std::string second = dir.path(std::string(c.name) + "-again.json");
    c.save(first);
    c.load_and_save(first, second);
    EXPECT_EQ(dir.read(std::string(c.name) + "-again.json"), dir.read(std::string(c.name) + ".json")) << c.name;
    EXPECT_EQ(dir.read(std::string(c.name) + ".json").back(), '}') << c.name;  // no newline after the document
  }

  // The loaded encoder embeds as the saved one.
  save_graphsage_encoder_file(graphsage, dir.path("g.json"));
  const GraphSageEncoder loaded = load_graphsage_encoder_file(dir.path("g.json"));
  const HomogeneousGraph graph = build_homogeneous_graph(5, std::vector<NodeEdge>{{0, 2}, {2, 4}});
  const FloatMatrix rows = testing::random_matrix(5, 3, 11);
  EXPECT_EQ(graphsage_encoder_encode_graph(loaded, graph, view_of(rows)),
            graphsage_encoder_encode_graph(graphsage, graph, view_of(rows)));
  save_node2vec_encoder_file(node2vec, dir.path("n.json"));
  EXPECT_EQ(node2vec_encoder_encode(load_node2vec_encoder_file(dir.path("n.json"))), node2vec_encoder_encode(node2vec));
}

TEST(EncoderFilesTest, DamagedFilesAreRefused) {
  testing::ScratchDirectory dir;
  save_graphsage_encoder_file(trained_graphsage(), dir.path("graphsage.json"));
  save_hetero_graphsage_encoder_file(trained_hetero(), dir.path("hetero.json"));
  save_node2vec_encoder_file(trained_node2vec(), dir.path("node2vec.json"));
  const std::string good = dir.read("graphsage.json");
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::string last_line = std::to_string(std::count(good.begin(), good.end(), '\n') + 1);
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {replaced(good, "vantrel.neural.graphsage_encoder", "vantrel.neural.node2vec_encoder"),
       "invalid argument: unsupported artifact type vantrel.neural.node2vec_encoder"},
      {replaced(good, "\"artifact_version\": 1", "\"artifact_version\": 2"),
       "invalid argument: unsupported artifact version 2"},
      {dir.read("hetero.json"), "invalid argument: artifact model kind is not homogeneous"},
      {dir.read("node2vec.json"), "json error: missing field `model` at line 52 column 1"},
      {replaced(good, "graphsage_encoder\"", "graphsage_\xff\""), "io error: stream did not contain valid UTF-8"},
      {"\xef\xbb\xbf" + good, "json error: expected value at line 1 column 1"},
      {good + "\n \t\r\n", ""},
      {good + " x", "json error: trailing characters at line " + last_line + " column 3"},
      {replaced(good, "\"kind\": \"homogeneous\"", "\"deep\": " + deep + ", \"kind\": \"homogeneous\""),
       "json error: recursion limit exceeded at line 5 column 138"},
  };
  for (const Case& c : cases) {
    dir.write("case.json", c.text);
    const std::string error = error_of([&] { load_graphsage_encoder_file(dir.path("case.json")); });
    EXPECT_EQ(error, c.message.empty() ? "<no error>" : c.message);
  }
  EXPECT_EQ(error_of([&] { load_graphsage_encoder_file(dir.path("absent.json")); }),
            "io error: No such file or directory (os error 2)");
}

TEST(EncoderFilesTest, StoredBackendsAreResolvedAgainOnThisMachine) {
  testing::ScratchDirectory dir;
  save_graphsage_encoder_file(trained_graphsage(), dir.path("g.json"));
  std::string text = dir.read("g.json");
  text = replaced(text, "\"requested\": \"cpu\"", "\"requested\": \"metal\"");
  text = replaced(text, "\"selected\": \"cpu\"", "\"selected\": \"metal\"");
  dir.write("metal.json", text);
  const GraphSageEncoder loaded = load_graphsage_encoder_file(dir.path("metal.json"));
  EXPECT_EQ(loaded.config.backend.selected, "cpu");
  EXPECT_EQ(loaded.config.backend.requested, "metal");
}

TEST(EncoderFilesTest, ARefusedSaveLeavesTheOldFile) {
  testing::ScratchDirectory dir;
  save_graphsage_encoder_file(trained_graphsage(), dir.path("g.json"));
  const std::string before = dir.read("g.json");
  GraphSageEncoder broken = trained_graphsage();
  broken.layers[1].bias[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(error_of([&] { save_graphsage_encoder_file(broken, dir.path("g.json")); }),
            "json error: cannot write model.layers[1].bias: it holds a non-finite number");
  EXPECT_EQ(dir.read("g.json"), before);
  EXPECT_EQ(error_of([&] { save_graphsage_encoder_file(broken, dir.path("missing-dir/g.json")); }),
            "json error: cannot write model.layers[1].bias: it holds a non-finite number");
  EXPECT_EQ(error_of([&] { save_graphsage_encoder_file(trained_graphsage(), dir.path("missing-dir/g.json")); }),
            "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel::neural
