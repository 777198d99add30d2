// Node2Vec training against a literal, sequential transcription of its definition built from the
// public walk, pair and sampler pieces: every vector and loss value must agree bit for bit.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"
#include "vantrel/neural/node2vec/graph.hpp"
#include "vantrel/neural/node2vec/sampling.hpp"
#include "vantrel/neural/node2vec/walks.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {
namespace {

struct Trained {
  std::vector<float> input;
  std::vector<float> context;
  std::vector<float> loss_curve;
};

float sgd(std::vector<float>& input, std::vector<float>& context, std::size_t c, std::size_t y, std::size_t dim,
          float label, float rate, float l2) {
  const std::vector<float> u(input.begin() + c * dim, input.begin() + (c + 1) * dim);
  const std::vector<float> v(context.begin() + y * dim, context.begin() + (y + 1) * dim);
  float dot = 0.0f;
  for (std::size_t k = 0; k < dim; ++k) dot = dot + u[k] * v[k];
  const float sigma = dot >= 0 ? 1.0f / (1.0f + std::exp(-dot)) : std::exp(dot) / (1.0f + std::exp(dot));
  const float g = (label - sigma) * rate;
  for (std::size_t k = 0; k < dim; ++k) {
    input[c * dim + k] += g * v[k];
    context[y * dim + k] += g * u[k];
  }
  if (l2 > 0) {
    for (std::size_t k = 0; k < dim; ++k) {
      input[c * dim + k] *= 1.0f - rate * l2;
      context[y * dim + k] *= 1.0f - rate * l2;
    }
  }
  return -std::log(std::max(label == 1.0f ? sigma : 1.0f - sigma, 0x1p-23f));
}

Trained reference(const Node2VecConfig& config, std::uint64_t n, const std::vector<NodeEdge>& edges,
                  const std::vector<float>& weights) {
  const WeightedDirectedGraph graph = build_weighted_directed_graph(n, edges, weights);
  const WalkContext context{n, &config, &graph};
  std::vector<std::vector<std::uint64_t>> walks;
  for (std::uint64_t w = 0; w < n * config.walks_per_node; ++w) walks.push_back(node2vec_random_walk(context, w));
  const auto pairs = window_pairs(walks, config.window_size);
  const std::size_t dim = config.dim;
  SplitMix64 stream(config.seed ^ 0x5eed5eedULL);
  Trained t;
  for (std::size_t i = 0; i < n * dim; ++i) t.input.push_back(((stream.next_unit_f32() - 0.5f) * 2.0f) * (0.5f / dim));
  t.context.assign(n * dim, 0.0f);
  std::vector<float> noise = negative_sampling_weights(graph);
  float total = 0;
  for (float w : noise) total += w;
  for (float& w : noise) w /= total;
  const AliasTable table = build_alias_table(noise);
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const float steps = static_cast<float>(pairs.size() * config.epochs);
  std::size_t step = 0;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    for (std::size_t m = order.size(); m >= 2; --m) {
      const std::uint64_t z = stream.next();
      std::swap(order[m - 1], order[z % m]);
    }
    float loss = 0;
    for (const std::size_t index : order) {
      const auto [c, x] = pairs[index];
      const float decayed = (1.0f - static_cast<float>(step) / steps) * config.learning_rate;
      const float rate = std::max(config.min_learning_rate, decayed);
      loss += sgd(t.input, t.context, c, x, dim, 1.0f, rate, config.l2_regularization);
      for (std::size_t a = 0; a < config.negative_samples; ++a) {
        const std::uint64_t y = alias_draw(table, stream);
        if (y != x) loss += sgd(t.input, t.context, c, y, dim, 0.0f, rate, config.l2_regularization);
      }
      ++step;
    }
    t.loss_curve.push_back(loss / static_cast<float>(pairs.size()));
  }
  if (config.normalize) {
    for (std::size_t r = 0; r < n; ++r) {
      float s = 0;
      for (std::size_t k = 0; k < dim; ++k) s += t.input[r * dim + k] * t.input[r * dim + k];
      if (s > 0) {
        for (std::size_t k = 0; k < dim; ++k) t.input[r * dim + k] /= std::sqrt(s);
      }
    }
  }
  return t;
}

TEST(Node2VecReferenceTest, TrainingMatchesTheSequentialDefinitionBitForBit) {
  struct Case {
    std::uint64_t nodes;
    std::size_t edges;
    float p, q, l2;
    bool normalize;
  };
  // The last case is large enough for the pairs of many walks to be trained side by side.
  const Case cases[] = {{6, 14, 1, 1, 0, true}, {30, 90, 0.5f, 2, 0.01f, false}, {3000, 12000, 2, 0.5f, 0, true}};
  for (const Case& c : cases) {
    std::mt19937 engine(static_cast<std::uint32_t>(c.nodes));
    std::uniform_int_distribution<std::uint64_t> node(0, c.nodes - 1);
    std::uniform_real_distribution<float> weight(0.0f, 3.0f);
    std::vector<NodeEdge> edges;
    std::vector<float> weights;
    for (std::size_t e = 0; e < c.edges; ++e) {
      edges.emplace_back(node(engine), node(engine));
      weights.push_back(e % 7 == 0 ? 0.0f : weight(engine));
    }
    Node2VecConfig config;
    config.dim = 12;
    config.walk_length = 6;
    config.walks_per_node = 3;
    config.window_size = 2;
    config.epochs = 2;
    config.negative_samples = 4;
    config.p = c.p;
    config.q = c.q;
    config.l2_regularization = c.l2;
    config.normalize = c.normalize;
    config.learning_rate = 0.2f;
    config.seed = 5;
    const Trained expected = reference(config, c.nodes, edges, weights);
    Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
    train_node2vec_encoder(encoder, c.nodes, edges, weights);
    EXPECT_TRUE(testing::same_bits(encoder.loss_curve, expected.loss_curve)) << c.nodes << " nodes";
    EXPECT_TRUE(testing::same_bits(encoder.embeddings.values, expected.input)) << c.nodes << " nodes";
    EXPECT_TRUE(testing::same_bits(encoder.context_embeddings.values, expected.context)) << c.nodes << " nodes";
  }
}

}  // namespace
}  // namespace vantrel::neural
