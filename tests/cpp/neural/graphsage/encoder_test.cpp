#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

GraphSageConfig small_graphsage_config() {
  GraphSageConfig config;
  config.hidden_dims = {4, 3};
  config.epochs = 2;
  config.learning_rate = 0.1f;
  config.backend = testing::cpu();
  return config;
}

HomogeneousGraph ring(std::size_t n) {
  std::vector<NodeEdge> edges;
  for (std::size_t i = 0; i < n; ++i) {
    edges.emplace_back(i, (i + 1) % n);
    edges.emplace_back((i + 1) % n, i);
  }
  return build_homogeneous_graph(n, edges);
}

TEST(GraphSageEncoderTest, ConstructionChecksInOrder) {
  GraphSageConfig zero_width = small_graphsage_config();
  zero_width.hidden_dims = {4, 0};
  GraphSageConfig bad_backend = small_graphsage_config();
  bad_backend.backend = testing::selection_of("auto");
  EXPECT_EQ(error_of([&] { new_graphsage_encoder(zero_width, 0); }),
            "invalid argument: input feature dimension must be positive");
  EXPECT_EQ(error_of([&] { new_graphsage_encoder(zero_width, 3); }),
            "invalid argument: hidden_dims must contain only positive values");
  EXPECT_EQ(error_of([&] { new_graphsage_encoder(bad_backend, 3); }),
            "invalid argument: backend \"auto\" does not implement GraphSAGE dense propagation");

  GraphSageConfig no_layers = small_graphsage_config();
  no_layers.hidden_dims = {};
  const GraphSageEncoder plain = new_graphsage_encoder(no_layers, 3);
  EXPECT_EQ(plain.output_dim, 3u);
  const FloatMatrix rows = testing::random_matrix(4, 3, 1);
  EXPECT_EQ(graphsage_encoder_encode(plain, view_of(rows)), rows);
}

TEST(GraphSageEncoderTest, EncodingUsesTheTrainingGraphOnlyForItsOwnNodeCount) {
  const HomogeneousGraph graph = ring(10);
  const FloatMatrix rows = testing::random_matrix(10, 5, 2, 0.0f, 5.0f);
  GraphSageEncoder encoder = new_graphsage_encoder(small_graphsage_config(), 5);
  const FloatMatrix trained = train_graphsage_encoder(encoder, graph, view_of(rows));
  EXPECT_EQ(graphsage_encoder_encode(encoder, view_of(rows)), trained);
  EXPECT_EQ(graphsage_encoder_encode_graph(encoder, graph, view_of(rows)), trained);

  for (const std::size_t n : {9u, 11u}) {
    const FloatMatrix other = testing::random_matrix(n, 5, 3, 0.0f, 5.0f);
    const auto isolated = graphsage_forward(view_of(other), encoder.layers, empty_neighbor_lists(n), testing::cpu());
    EXPECT_EQ(graphsage_encoder_encode(encoder, view_of(other)), isolated.activations.back()) << n << " rows";
  }

  // A loaded encoder has no training graph: rows are encoded as isolated nodes, graphs as before.
  const GraphSageEncoder loaded = graphsage_encoder_from_artifact(graphsage_encoder_to_artifact(encoder));
  const auto isolated = graphsage_forward(view_of(rows), encoder.layers, empty_neighbor_lists(10), testing::cpu());
  EXPECT_EQ(graphsage_encoder_encode(loaded, view_of(rows)), isolated.activations.back());
  EXPECT_EQ(graphsage_encoder_encode_graph(loaded, graph, view_of(rows)), trained);
  EXPECT_EQ(loaded.loss_curve, encoder.loss_curve);

  const FloatMatrix none = zero_matrix(0, 5);
  EXPECT_EQ(graphsage_encoder_encode(encoder, view_of(none)).rows, 0u);
  const FloatMatrix wide = testing::random_matrix(10, 6, 1);
  EXPECT_EQ(error_of([&] { graphsage_encoder_encode(encoder, view_of(wide)); }),
            "invalid argument: row 0 has width 6, expected 5");
  EXPECT_EQ(error_of([&] { graphsage_encoder_encode_graph(encoder, ring(3), view_of(rows)); }),
            "invalid argument: expected 3 rows of features, got 10");
}

// Sizes no vector can hold are memory failures (MemoryError in Python), refused before anything is
// allocated, never the vector's own length error.
TEST(GraphSageEncoderTest, SizesBeyondAnySaneUseAreMemoryFailures) {
  const std::size_t huge = std::size_t{1} << 62;
  EXPECT_THROW(build_homogeneous_graph(huge, {}), std::bad_alloc);
  EXPECT_THROW(build_hetero_graph(huge, 1, {}), std::bad_alloc);
  EXPECT_THROW(build_hetero_graph(1 << 20, std::uint64_t{1} << 42, {}), std::bad_alloc);

  GraphSageConfig wide = small_graphsage_config();
  wide.hidden_dims = {huge};
  EXPECT_THROW(new_graphsage_encoder(wide, 1), std::bad_alloc);
  HeteroGraphSageConfig hetero;
  hetero.hidden_dims = {2};
  hetero.backend = testing::cpu();
  EXPECT_THROW(new_hetero_graphsage_encoder(hetero, 1, huge), std::bad_alloc);

  GraphSageConfig long_run = small_graphsage_config();
  long_run.hidden_dims = {};
  long_run.epochs = huge;
  GraphSageEncoder plain = new_graphsage_encoder(long_run, 2);
  const FloatMatrix rows = testing::random_matrix(3, 2, 1);
  EXPECT_THROW(train_graphsage_encoder(plain, ring(3), view_of(rows)), std::bad_alloc);
  EXPECT_TRUE(plain.loss_curve.empty());
}

TEST(GraphSageArtifactTest, JsonTextRoundTripsEveryNumber) {
  GraphSageEncoder encoder = new_graphsage_encoder(small_graphsage_config(), 5);
  encoder.config.seed = 18446744073709551615ULL;
  EXPECT_TRUE(graphsage_encoder_to_artifact(encoder).model.index() == 0);
  const std::string untrained = graphsage_encoder_to_artifact_json(encoder);
  EXPECT_NE(untrained.find("\"loss_curve\": []"), std::string::npos);

  const FloatMatrix rows = testing::random_matrix(10, 5, 2, 0.0f, 5.0f);
  train_graphsage_encoder(encoder, ring(10), view_of(rows));
  const std::string text = graphsage_encoder_to_artifact_json(encoder);
  EXPECT_EQ(text.rfind("{\n  \"artifact_type\": \"vantrel.neural.graphsage_encoder\",\n  \"artifact_version\": 1,\n"
                       "  \"model\": {\n    \"kind\": \"homogeneous\",\n    \"input_dim\": 5,\n    \"output_dim\": 3,\n"
                       "    \"config\": {\n      \"hidden_dims\": [\n        4,\n        3\n      ],\n",
                       0),
            0u);
  EXPECT_NE(text.find("\"seed\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(text.find("\"l2_regularization\": 0.00001,"), std::string::npos);
  EXPECT_NE(text.find("\"backend\": {\n        \"requested\": \"cpu\",\n        \"selected\": \"cpu\""),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');

  const GraphSageEncoderArtifact read = read_graphsage_encoder_artifact_json(text);
  EXPECT_EQ(read, graphsage_encoder_to_artifact(encoder));
  EXPECT_EQ(write_graphsage_encoder_artifact_json(read), text);
  GraphSageEncoder loaded = graphsage_encoder_from_artifact(read);
  EXPECT_EQ(loaded.layers, encoder.layers);
  // The backend is resolved again here: the same choice, with this machine's list of backends.
  EXPECT_EQ(loaded.config.backend.available, accel::list_available_backends());
  loaded.config.backend.available = encoder.config.backend.available;
  EXPECT_EQ(loaded.config, encoder.config);
}

// An artifact saved with "auto" on a machine whose WebGPU adapter is a GPU: here "auto" is chosen
// again among this machine's backends (the CPU where the only adapter is a software one).
TEST(GraphSageArtifactTest, AStoredAutoSelectionIsMadeAgainOnLoad) {
  GraphSageConfig config = small_graphsage_config();
  config.hidden_dims = {2};
  config.backend = accel::BackendSelection{"auto", "webgpu", {"cpu", "webgpu"}};
  const GraphSageEncoder saved = new_graphsage_encoder(config, 1);
  const std::string text = graphsage_encoder_to_artifact_json(saved);
  ASSERT_NE(text.find("\"selected\": \"webgpu\""), std::string::npos);
  const GraphSageEncoder loaded = graphsage_encoder_from_artifact(read_graphsage_encoder_artifact_json(text));
  EXPECT_EQ(loaded.config.backend, accel::default_backend_selection());
  bool hardware_adapter = false;
  for (const auto& device : accel::list_available_devices()) {
    hardware_adapter = hardware_adapter || (device.name != "cpu" && device.kind != accel::DeviceKind::Cpu);
  }
  if (!hardware_adapter) EXPECT_EQ(loaded.config.backend.selected, "cpu");
}

// The text of a small encoder's artifact with `edit` applied to its model object.
std::string edited_text(const std::string& from, const std::string& to) {
  GraphSageConfig config = small_graphsage_config();
  config.hidden_dims = {2};
  const std::string text =
      graphsage_encoder_to_artifact_json(new_graphsage_encoder(config, 1));
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string encoder_read_error(const std::string& text) {
  return error_of([&] { read_graphsage_encoder_artifact_json(text); });
}

TEST(GraphSageArtifactTest, ReaderOfTheTaggedModel) {
  GraphSageConfig config = small_graphsage_config();
  config.hidden_dims = {2};
  const GraphSageEncoder encoder = new_graphsage_encoder(config, 1);
  const GraphSageEncoderArtifact expected = graphsage_encoder_to_artifact(encoder);
  const std::string text = graphsage_encoder_to_artifact_json(encoder);

  // The tag may come last, and unknown members are dropped.
  const std::string tag = "\n    \"kind\": \"homogeneous\",";
  std::string tag_last = text;
  tag_last.erase(tag_last.find(tag), tag.size());
  tag_last.insert(tag_last.rfind('}', tag_last.size() - 2), ", \"Kind\": 1, \"kind\": \"homogeneous\"");
  EXPECT_EQ(read_graphsage_encoder_artifact_json(tag_last), expected);

  // The array form: the tag, then the payload values in declaration order.
  const std::string array_form =
      R"({"artifact_type": "vantrel.neural.graphsage_encoder", "artifact_version": 1, "model": ["homogeneous", 1, 2,)"
      R"( {"hidden_dims": [2], "epochs": 2, "learning_rate": 0.1, "negative_samples": 4, "seed": 1,)"
      R"( "add_self_loop": true, "l2_regularization": 0.5},)"
      R"( [{"in_dim": 1, "out_dim": 2, "self_weight": [0.5, 0.25], "neigh_weight": [1, 2], "bias": [0, 0]}], []]})";
  const GraphSageEncoderArtifact from_array = read_graphsage_encoder_artifact_json(array_form);
  const auto& model = std::get<HomogeneousGraphSageEncoderArtifact>(from_array.model);
  EXPECT_EQ(model.layers[0].neigh_weight, (std::vector<float>{1, 2}));
  // Without a stored backend the reading machine's "auto" selection stands in.
  EXPECT_EQ(model.config.backend, accel::default_backend_selection());

  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {edited_text(tag, ""), "json error: missing field `kind`"},
      {edited_text("\"homogeneous\"", "\"hinsage\""),
       "json error: unknown variant `hinsage`, expected one of `homogeneous`, `hetero`, `hin_sage`"},
      {edited_text("\"homogeneous\"", "7"), "json error: invalid type: integer `7`, expected variant identifier"},
      {edited_text(tag, tag + " \"kind\": \"homogeneous\","), "json error: duplicate field `kind`"},
      {edited_text("\"input_dim\": 1,", "\"input_dim\": 1, \"input_dim\": 1,"), "json error: duplicate field `input_dim`"},
      {edited_text("\"input_dim\": 1,", ""), "json error: missing field `input_dim`"},
      {edited_text("\"bias\": [", "\"bias\": [null, "), "json error: invalid type: null, expected f32"},
      {edited_text("\"output_dim\": 2", "\"output_dim\": 2.5"),
       "json error: invalid type: floating point `2.5`, expected u64"},
      {edited_text("\"artifact_version\": 1", "\"artifact_version\": 4294967296"),
       "json error: invalid value: integer `4294967296`, expected u32"},
      {edited_text("\"model\": {", "\"model\": 3, \"x\": {"),
       "json error: invalid type: integer `3`, expected internally tagged enum GraphSageModelArtifact"},
      {array_form.substr(0, array_form.size() - 2) + ", 7]}", "json error: invalid length 6, expected 5 elements in sequence"},
      {R"({"artifact_type": "t", "artifact_version": 1, "model": ["homogeneous", 1, 2]})",
       "json error: invalid length 2, expected struct HomogeneousGraphSageEncoderArtifact with 5 elements"},
      {R"({"artifact_type": "t", "artifact_version": 1, "model": []})", "json error: missing field `kind`"},
  };
  for (const Case& c : cases) {
    const std::string error = encoder_read_error(c.text);
    EXPECT_EQ(error.substr(0, error.find(" at line ")), c.message) << c.text;
  }
  EXPECT_EQ(encoder_read_error(text + "x").substr(0, 31), "json error: trailing characters");
}

TEST(GraphSageArtifactTest, RebuildRefusesOtherKindsAndInconsistentShapes) {
  GraphSageConfig config = small_graphsage_config();
  const GraphSageEncoder encoder = new_graphsage_encoder(config, 5);
  const GraphSageEncoderArtifact good = graphsage_encoder_to_artifact(encoder);
  using Edit = std::function<void(GraphSageEncoderArtifact&, HomogeneousGraphSageEncoderArtifact&)>;
  struct Case {
    Edit edit;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& a, auto&) { a.artifact_type = "vantrel.neural.GraphSAGE_encoder"; },
       "unsupported artifact type vantrel.neural.GraphSAGE_encoder"},
      {[](auto& a, auto&) { a.artifact_version = 2; }, "unsupported artifact version 2"},
      {[](auto& a, auto&) { a.model = HeteroGraphSageEncoderArtifact{}; }, "artifact model kind is not homogeneous"},
      {[](auto&, auto& m) { m.input_dim = 0; }, "artifact input_dim must be positive"},
      {[](auto&, auto& m) { m.config.hidden_dims = {4}; }, "artifact has 2 layers but hidden_dims has 1 entries"},
      {[](auto&, auto& m) { m.layers[0].in_dim = 4; }, "artifact layer 0 has in_dim 4, expected 5"},
      {[](auto&, auto& m) { m.layers[1].in_dim = 5; }, "artifact layer 1 has in_dim 5, expected 4"},
      {[](auto&, auto& m) { m.layers[1].out_dim = 2; }, "artifact layer 1 has out_dim 2, expected 3"},
      {[](auto&, auto& m) { m.layers[1].self_weight.pop_back(); }, "artifact layer 1 self_weight has 11 values, expected 12"},
      {[](auto&, auto& m) { m.layers[0].neigh_weight.push_back(1); }, "artifact layer 0 neigh_weight has 21 values, expected 20"},
      {[](auto&, auto& m) { m.layers[0].bias.clear(); }, "artifact layer 0 bias has 0 values, expected 4"},
      {[](auto&, auto& m) { m.output_dim = 4; }, "artifact output_dim 4 does not match the embedding width 3"},
      {[](auto&, auto& m) { m.config.hidden_dims = {4, 0}; }, "hidden_dims must contain only positive values"},
  };
  for (const Case& c : cases) {
    GraphSageEncoderArtifact artifact = good;
    HomogeneousGraphSageEncoderArtifact scratch;
    auto* model = std::get_if<HomogeneousGraphSageEncoderArtifact>(&artifact.model);
    c.edit(artifact, model ? *model : scratch);
    EXPECT_EQ(error_of([&] { graphsage_encoder_from_artifact(artifact); }), "invalid argument: " + c.message);
  }
}

TEST(GraphSageArtifactTest, WritingRefusesNumbersNoReaderTakesBack) {
  GraphSageEncoder encoder = new_graphsage_encoder(small_graphsage_config(), 5);
  encoder.layers[1].self_weight[2] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_of([&] { graphsage_encoder_to_artifact_json(encoder); }),
            "json error: cannot write model.layers[1].self_weight: it holds a non-finite number");
  GraphSageEncoder nan_rate = new_graphsage_encoder(small_graphsage_config(), 5);
  nan_rate.config.learning_rate = std::nanf("");
  EXPECT_EQ(error_of([&] { graphsage_encoder_to_artifact_json(nan_rate); }),
            "json error: cannot write model.config.learning_rate: it holds a non-finite number");
  HinSageConfig config;
  config.backend = testing::cpu();
  HinSageEncoder hinsage = new_hinsage_encoder(config, 2, 1, {{0, 0, 0}});
  hinsage.inner.loss_curve = {1.0f, std::nanf("")};
  EXPECT_EQ(error_of([&] { hinsage_encoder_to_artifact_json(hinsage); }),
            "json error: cannot write model.inner.loss_curve: it holds a non-finite number");
}

TEST(GraphSageArtifactTest, StoredBackendIsResolvedAgainOnLoad) {
  GraphSageEncoderArtifact artifact = graphsage_encoder_to_artifact(new_graphsage_encoder(small_graphsage_config(), 5));
  auto& model = std::get<HomogeneousGraphSageEncoderArtifact>(artifact.model);
  // Made on a machine with Metal: this build has none, so the encoder runs on the CPU and keeps
  // the request.
  model.config.backend = accel::BackendSelection{"metal", "metal", {"cpu", "metal"}};
  const GraphSageEncoder loaded = graphsage_encoder_from_artifact(artifact);
  EXPECT_EQ(loaded.config.backend.requested, "metal");
  EXPECT_EQ(loaded.config.backend.selected, "cpu");
  EXPECT_EQ(loaded.config.backend.available, accel::list_available_backends());
  model.config.backend = accel::BackendSelection{"auto", "cpu", {"cpu"}};
  EXPECT_EQ(graphsage_encoder_from_artifact(artifact).config.backend, accel::default_backend_selection());
}

}  // namespace
}  // namespace vantrel::neural
