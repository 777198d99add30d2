#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using testing::same_bits;

TEST(Node2VecConfigTest, ValidationInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using Edit = std::function<void(Node2VecConfig&)>;
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](auto&) {}, "<no error>"},
      {[](auto& c) { c.walk_length = 1; }, "<no error>"},
      {[](auto& c) { c.min_learning_rate = 0; }, "<no error>"},
      {[](auto& c) { c.dim = 0; c.epochs = 0; }, "invalid argument: dim must be positive"},
      {[](auto& c) { c.window_size = 0; }, "invalid argument: walk_length, walks_per_node, and window_size must be positive"},
      {[](auto& c) { c.negative_samples = 0; }, "invalid argument: epochs and negative_samples must be positive"},
      {[&](auto& c) { c.learning_rate = nan; }, "invalid argument: learning rates must be finite"},
      {[&](auto& c) { c.min_learning_rate = inf; }, "invalid argument: learning rates must be finite"},
      {[](auto& c) { c.learning_rate = 0; }, "invalid argument: learning rates must be positive/non-negative"},
      {[](auto& c) { c.min_learning_rate = -1e-9f; }, "invalid argument: learning rates must be positive/non-negative"},
      {[&](auto& c) { c.q = nan; }, "invalid argument: p and q must be finite"},
      {[](auto& c) { c.p = 0; }, "invalid argument: p and q must be positive"},
      {[&](auto& c) { c.l2_regularization = inf; }, "invalid argument: l2_regularization must be finite"},
      {[](auto& c) { c.l2_regularization = -1; }, "invalid argument: l2_regularization must be non-negative"},
  };
  for (const auto& [edit, message] : cases) {
    Node2VecConfig config;
    edit(config);
    EXPECT_EQ(error_of([&] { validate_node2vec_config(config); }), message);
  }
  Node2VecConfig config;
  EXPECT_EQ(error_of([&] { new_node2vec_encoder(config, "quantum"); }),
            "invalid argument: unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

// Two rings of 12 nodes joined by one edge; both directions of every edge.
std::vector<NodeEdge> two_communities() {
  std::vector<NodeEdge> edges;
  std::mt19937 engine(3);
  for (std::uint64_t c = 0; c < 2; ++c) {
    for (std::uint64_t a = 0; a < 12; ++a) {
      for (std::uint64_t b = a + 1; b < 12; ++b) {
        if (engine() % 2 == 0) {
          edges.emplace_back(12 * c + a, 12 * c + b);
          edges.emplace_back(12 * c + b, 12 * c + a);
        }
      }
    }
  }
  edges.emplace_back(0, 12);
  edges.emplace_back(12, 0);
  return edges;
}

Node2VecConfig small_node2vec_config() {
  Node2VecConfig config;
  config.dim = 8;
  config.walks_per_node = 10;
  config.walk_length = 10;
  config.window_size = 3;
  config.epochs = 4;
  config.seed = 99;
  return config;
}

TEST(Node2VecTrainingTest, ReproducibleAndIndependentOfThreads) {
  const auto edges = two_communities();
  const auto run = [&](int threads) {
    Node2VecEncoder encoder = new_node2vec_encoder(small_node2vec_config(), "cpu");
    tbb::task_arena arena(threads);
    arena.execute([&] { train_node2vec_encoder(encoder, 24, edges, std::nullopt); });
    return encoder;
  };
  const Node2VecEncoder one = run(1);
  const Node2VecEncoder four = run(4);
  EXPECT_TRUE(same_bits(one.embeddings.values, four.embeddings.values));
  EXPECT_TRUE(same_bits(one.loss_curve, four.loss_curve));
  EXPECT_TRUE(same_bits(one.context_embeddings.values, four.context_embeddings.values));
  EXPECT_EQ(one.loss_curve.size(), 4u);
  // Training again starts from fresh vectors: the same result.
  Node2VecEncoder again = one;
  train_node2vec_encoder(again, 24, edges, std::nullopt);
  EXPECT_EQ(again.embeddings, one.embeddings);
  EXPECT_EQ(again.loss_curve, one.loss_curve);
  // Normalised rows.
  for (std::size_t r = 0; r < 24; ++r) {
    double norm = 0;
    for (const float v : row_of(one.embeddings, r)) norm += double(v) * v;
    EXPECT_NEAR(norm, 1.0, 1e-5);
  }
}

TEST(Node2VecTrainingTest, EmbedsCommunitiesApartAndLowersTheLoss) {
  Node2VecConfig config = small_node2vec_config();
  config.epochs = 10;
  Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
  const FloatMatrix z = train_node2vec_encoder(encoder, 24, two_communities(), std::nullopt);
  EXPECT_LT(encoder.loss_curve.back(), encoder.loss_curve.front());
  double same = 0, other = 0;
  int same_count = 0, other_count = 0;
  for (std::size_t a = 0; a < 24; ++a) {
    for (std::size_t b = a + 1; b < 24; ++b) {
      double dot = 0;
      for (std::size_t k = 0; k < 8; ++k) dot += double(z.values[a * 8 + k]) * z.values[b * 8 + k];
      if ((a < 12) == (b < 12)) {
        same += dot;
        ++same_count;
      } else {
        other += dot;
        ++other_count;
      }
    }
  }
  EXPECT_GT(same / same_count, other / other_count + 0.3);
}

TEST(Node2VecTrainingTest, GraphWithoutEdgesKeepsTheInitialVectors) {
  Node2VecConfig config = small_node2vec_config();
  config.normalize = false;
  Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
  EXPECT_EQ(error_of([&] { node2vec_encoder_encode(encoder); }),
            "invalid argument: Node2VecEncoder must be fitted before encode");
  EXPECT_TRUE(node2vec_encoder_loss_curve(encoder).empty());
  const FloatMatrix z = train_node2vec_encoder(encoder, 3, {}, std::nullopt);
  EXPECT_EQ(encoder.loss_curve, std::vector<float>(4, 0.0f));
  SplitMix64 stream(99 ^ 0x5eed5eedULL);
  for (const float v : z.values) EXPECT_EQ(v, ((stream.next_unit_f32() - 0.5f) * 2.0f) * (0.5f / 8.0f));
  EXPECT_EQ(node2vec_encoder_encode(encoder), z);

  EXPECT_EQ(error_of([&] { train_node2vec_encoder(encoder, 0, {}, std::nullopt); }),
            "invalid argument: node_count must be positive");
  const std::vector<NodeEdge> edges{{0, 3}};
  const std::vector<float> bad_weights{-1};
  EXPECT_EQ(error_of([&] { train_node2vec_encoder(encoder, 3, edges, bad_weights); }),
            "invalid argument: edge_weights must be finite and non-negative");
  EXPECT_EQ(error_of([&] { train_node2vec_encoder(encoder, 3, edges, std::nullopt); }),
            "invalid argument: edge endpoint must be in [0, node_count)");
  EXPECT_EQ(node2vec_encoder_encode(encoder), z);  // failures leave the encoder as it was
}

// A directed cycle walked with walk_length 2 and window 1 gives exactly 2 pairs per node.
std::vector<NodeEdge> cycle(std::uint64_t n) {
  std::vector<NodeEdge> edges;
  for (std::uint64_t i = 0; i < n; ++i) edges.emplace_back(i, (i + 1) % n);
  return edges;
}

TEST(Node2VecTrainingTest, AcceleratedPathFromTheWorkloadThreshold) {
  Node2VecConfig config = small_node2vec_config();
  config.walk_length = 2;
  config.window_size = 1;
  config.walks_per_node = 1;
  config.negative_samples = 1;
  config.epochs = 1;
  Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
  encoder.backend = testing::selection_of("dml");  // a backend this build cannot run
  // 4095 nodes: 8190 pairs x 2 examples = 16380, on the CPU.
  EXPECT_EQ(error_of([&] { train_node2vec_encoder(encoder, 4095, cycle(4095), std::nullopt); }), "<no error>");
  EXPECT_EQ(error_of([&] { train_node2vec_encoder(encoder, 4096, cycle(4096), std::nullopt); }),
            "invalid argument: backend \"dml\" does not provide complete scalar-graph training");
  EXPECT_EQ(encoder.embeddings.rows, 4095u);
}

TEST(Node2VecTrainingTest, InterruptionStopsAtAnEpochAndLeavesTheEncoderAsItWas) {
  const auto edges = two_communities();
  Node2VecEncoder encoder = new_node2vec_encoder(small_node2vec_config(), "cpu");
  train_node2vec_encoder(encoder, 24, edges, std::nullopt);
  const Node2VecEncoder before = encoder;
  const std::vector<float> other_weights(edges.size(), 2.0f);
  for (const int stop_at : {1, 3}) {
    testing::InterruptFromPoll interrupt(stop_at);
    EXPECT_THROW(train_node2vec_encoder(encoder, 24, edges, other_weights), accel::Interrupted);
    EXPECT_EQ(interrupt.polls(), stop_at);
    EXPECT_EQ(encoder.embeddings, before.embeddings);
    EXPECT_EQ(encoder.context_embeddings, before.context_embeddings);
    EXPECT_EQ(encoder.loss_curve, before.loss_curve);
  }
  // The batched path stops at its epochs too, here before its first accelerator call.
  Node2VecConfig config = small_node2vec_config();
  config.walk_length = 2;
  config.window_size = 1;
  config.walks_per_node = 1;
  config.negative_samples = 1;
  config.epochs = 1;
  Node2VecEncoder batched = new_node2vec_encoder(config, "cpu");
  batched.backend = testing::selection_of("dml");
  testing::InterruptFromPoll interrupt(1);
  EXPECT_THROW(train_node2vec_encoder(batched, 4096, cycle(4096), std::nullopt), accel::Interrupted);
  EXPECT_EQ(batched.embeddings.rows, 0u);
}

TEST(Node2VecTrainingTest, WindowsAndSizesBeyondAnySaneUse) {
  // A window reaching past the end of the 64-bit range takes every other position of a walk, as
  // one as long as the walk does.
  Node2VecConfig config = small_node2vec_config();
  config.window_size = config.walk_length;
  Node2VecEncoder bounded = new_node2vec_encoder(config, "cpu");
  train_node2vec_encoder(bounded, 24, two_communities(), std::nullopt);
  config.window_size = std::numeric_limits<std::size_t>::max();
  Node2VecEncoder widest = new_node2vec_encoder(config, "cpu");
  train_node2vec_encoder(widest, 24, two_communities(), std::nullopt);
  EXPECT_EQ(widest.embeddings, bounded.embeddings);
  EXPECT_EQ(widest.loss_curve, bounded.loss_curve);

  // Tables no vector can hold are memory failures, refused before anything is allocated.
  config = small_node2vec_config();
  config.dim = std::size_t{1} << 62;
  Node2VecEncoder wide = new_node2vec_encoder(config, "cpu");
  EXPECT_THROW(train_node2vec_encoder(wide, 2, std::vector<NodeEdge>{{0, 1}}, std::nullopt), std::bad_alloc);
  config = small_node2vec_config();
  config.epochs = std::size_t{1} << 62;
  Node2VecEncoder long_run = new_node2vec_encoder(config, "cpu");
  EXPECT_THROW(train_node2vec_encoder(long_run, 3, {}, std::nullopt), std::bad_alloc);
  EXPECT_EQ(long_run.embeddings.rows, 0u);
}

TEST(Node2VecTrainingTest, AcceleratedTrainingOnWebGpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  Node2VecConfig config = small_node2vec_config();
  config.walk_length = 2;
  config.window_size = 1;
  config.walks_per_node = 1;
  config.negative_samples = 1;
  config.epochs = 2;  // 2048 nodes: 4096 pairs x 2 examples x 2 epochs = 16384
  Node2VecEncoder encoder = new_node2vec_encoder(config, "webgpu");
  ASSERT_EQ(encoder.backend.selected, "webgpu");
  const FloatMatrix z = train_node2vec_encoder(encoder, 2048, cycle(2048), std::nullopt);
  ASSERT_EQ(encoder.loss_curve.size(), 2u);
  // The context vectors start at zero, so the first batch scores (0.5 - label)^2 = 0.25 for
  // every example; the epoch's mean stays near it.
  EXPECT_NEAR(encoder.loss_curve[0], 0.25f, 0.05f);
  EXPECT_LT(encoder.loss_curve[1], encoder.loss_curve[0]);
  for (const float v : z.values) ASSERT_TRUE(std::isfinite(v));
}

TEST(Node2VecArtifactTest, RoundTripAndTextLayout) {
  Node2VecEncoder encoder = new_node2vec_encoder(small_node2vec_config(), "cpu");
  const Node2VecEncoderArtifact unfitted = node2vec_encoder_to_artifact(encoder);
  EXPECT_EQ(unfitted.node_count, 0u);
  const Node2VecEncoder loaded_unfitted = node2vec_encoder_from_artifact(unfitted);
  EXPECT_EQ(error_of([&] { node2vec_encoder_encode(loaded_unfitted); }),
            "invalid argument: Node2VecEncoder must be fitted before encode");

  encoder.config.seed = 11723646991005258292ULL;
  train_node2vec_encoder(encoder, 24, two_communities(), std::nullopt);
  const std::string text = node2vec_encoder_to_artifact_json(encoder);
  EXPECT_EQ(text.rfind("{\n  \"artifact_type\": \"vantrel.neural.node2vec_encoder\",\n  \"artifact_version\": 1,\n"
                       "  \"node_count\": 24,\n  \"output_dim\": 8,\n  \"config\": {\n    \"dim\": 8,\n",
                       0),
            0u);
  EXPECT_NE(text.find("\"seed\": 11723646991005258292,"), std::string::npos);
  EXPECT_NE(text.find("\"min_learning_rate\": 0.0001,"), std::string::npos);
  EXPECT_NE(text.find("\"backend\": {"), std::string::npos);
  const Node2VecEncoderArtifact read = read_node2vec_encoder_artifact_json(text);
  EXPECT_EQ(read, node2vec_encoder_to_artifact(encoder));
  const Node2VecEncoder loaded = node2vec_encoder_from_artifact(read);
  EXPECT_EQ(loaded.embeddings, encoder.embeddings);
  EXPECT_EQ(loaded.loss_curve, encoder.loss_curve);
  EXPECT_EQ(loaded.config, encoder.config);
  EXPECT_EQ(loaded.backend, encoder.backend);
  EXPECT_EQ(loaded.context_embeddings.rows, 0u);

  // Without a backend key the CPU selection; a stored backend this machine lacks runs on the CPU.
  Node2VecEncoderArtifact no_backend = read;
  no_backend.backend.reset();
  const std::string without = write_node2vec_encoder_artifact_json(no_backend);
  EXPECT_EQ(without.find("\"backend\""), std::string::npos);
  EXPECT_EQ(node2vec_encoder_from_artifact(read_node2vec_encoder_artifact_json(without)).backend.selected, "cpu");
  Node2VecEncoderArtifact metal = read;
  metal.backend = accel::BackendSelection{"metal", "metal", {"cpu", "metal"}};
  const Node2VecEncoder on_cpu = node2vec_encoder_from_artifact(metal);
  EXPECT_EQ(on_cpu.backend.selected, "cpu");
  EXPECT_EQ(on_cpu.backend.requested, "metal");

  const auto cut = text.find("\"normalize\"");
  const std::string missing = text.substr(0, text.rfind(',', cut)) + text.substr(text.find('\n', cut));
  EXPECT_EQ(error_of([&] { read_node2vec_encoder_artifact_json(missing); }).substr(0, 40),
            "json error: missing field `normalize` at");
}

TEST(Node2VecArtifactTest, WritingRefusesNumbersNoReaderTakesBack) {
  Node2VecEncoder encoder = new_node2vec_encoder(small_node2vec_config(), "cpu");
  train_node2vec_encoder(encoder, 3, std::vector<NodeEdge>{{0, 1}}, std::nullopt);
  encoder.embeddings.values[9] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(error_of([&] { node2vec_encoder_to_artifact_json(encoder); }),
            "json error: cannot write embeddings[1]: it holds a non-finite number");
}

TEST(Node2VecArtifactTest, RebuildChecksInOrder) {
  Node2VecEncoder encoder = new_node2vec_encoder(small_node2vec_config(), "cpu");
  train_node2vec_encoder(encoder, 5, std::vector<NodeEdge>{{0, 1}, {1, 2}}, std::nullopt);
  const Node2VecEncoderArtifact good = node2vec_encoder_to_artifact(encoder);
  using Edit = std::function<void(Node2VecEncoderArtifact&)>;
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](auto& a) { a.artifact_type = "vantrel.neural.Node2Vec_encoder"; },
       "unexpected node2vec artifact type: vantrel.neural.Node2Vec_encoder"},
      {[](auto& a) { a.artifact_version = 2; }, "unsupported node2vec artifact version: 2"},
      {[](auto& a) { a.config.dim = 0; a.output_dim = 3; }, "dim must be positive"},
      {[](auto& a) { a.output_dim = 8; a.config.dim = 16; }, "node2vec artifact output_dim must match config.dim"},
      {[](auto& a) { a.node_count = 0; }, "node2vec artifact node_count must match embeddings length"},
      {[](auto& a) { a.embeddings[3].pop_back(); }, "node2vec artifact embedding row width mismatch"},
  };
  for (const auto& [edit, message] : cases) {
    Node2VecEncoderArtifact artifact = good;
    edit(artifact);
    EXPECT_EQ(error_of([&] { node2vec_encoder_from_artifact(artifact); }), "invalid argument: " + message);
  }
}

}  // namespace
}  // namespace vantrel::neural
