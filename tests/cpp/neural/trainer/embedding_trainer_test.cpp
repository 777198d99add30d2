// The embedding-table trainer: checks in order, planted per-id effects, priors of rare ids,
// independence of sample order, seed default and thread count, and the accelerated readout.

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vantrel/neural/splitmix.hpp"
#include "vantrel/neural/trainer/embedding_trainer.hpp"
#include "vantrel/neural/trainer/readout.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

TEST(EmbeddingTrainerTest, ChecksInOrder) {
  const std::vector<std::uint64_t> two{1, 2};
  const std::vector<float> one{1.0f};
  const std::vector<float> nan_pair{1.0f, std::numeric_limits<float>::quiet_NaN()};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::size_t dim;
    double strength;
    const char* backend;
    std::span<const float> target;
    std::string message;
  };
  const Case cases[] = {
      {0, 0.0, "gpu", one,
       "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {0, 0.0, "cpu", one, "embedding dimension must be positive"},
      {2, 0.0, "cpu", one, "prior_strength must be positive and finite"},
      {2, -1.0, "cpu", one, "prior_strength must be positive and finite"},
      {2, inf, "cpu", one, "prior_strength must be positive and finite"},
      {2, std::nan(""), "cpu", one, "prior_strength must be positive and finite"},
      {2, 1.0, "cpu", one, "ids and target must have the same length"},
      {2, 1.0, "cpu", nan_pair, "target values must be finite"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] {
                train_embedding_table(two, c.target, c.dim, GlobalMeanVector{}, std::nullopt, c.strength, c.backend);
              }),
              "invalid argument: " + c.message);
  }
  const EmbeddingTable empty = train_embedding_table({}, {}, 3, ZeroVector{}, std::nullopt, 1.0, "cpu");
  EXPECT_EQ(empty.row_count(), 0u);
  EXPECT_EQ(empty.dim(), 3u);
  EXPECT_EQ(empty.fallback(), ArtifactFallbackKind(ZeroVector{}));
}

struct Samples {
  std::vector<std::uint64_t> ids;
  std::vector<float> target;
  std::vector<double> planted;  // per id in 0..ids-1
};

// `count` ids with planted means in [-0.5, 0.5], `per_id` noisy samples each, ids spread over the
// 64-bit range, samples interleaved.
Samples planted_samples(std::size_t count, std::size_t per_id, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> mean(-0.5, 0.5);
  std::normal_distribution<double> noise(0.0, 0.05);
  Samples s;
  for (std::size_t i = 0; i < count; ++i) s.planted.push_back(mean(engine));
  for (std::size_t k = 0; k < per_id; ++k) {
    for (std::size_t i = 0; i < count; ++i) {
      s.ids.push_back(i * 0x9E3779B97F4A7C15ULL);
      s.target.push_back(static_cast<float>(s.planted[i] + noise(engine)));
    }
  }
  return s;
}

TEST(EmbeddingTrainerTest, RecoversPlantedEffectsAndKeepsRareIdsNearTheirPrior) {
  const Samples s = planted_samples(300, 20, 5);
  const EmbeddingTable table = train_embedding_table(s.ids, s.target, 1, GlobalMeanVector{}, 11, 1.0, "cpu");
  ASSERT_EQ(table.row_count(), 300u);
  // With one dimension the vector is the id's effect up to scale and sign.
  std::vector<double> v;
  std::vector<double> m;
  for (std::size_t i = 0; i < 300; ++i) {
    v.push_back(embedding_table_vector(table, i * 0x9E3779B97F4A7C15ULL)[0]);
    m.push_back(s.planted[i]);
  }
  const auto mean_of = [](const std::vector<double>& a) {
    double t = 0.0;
    for (double x : a) t += x;
    return t / static_cast<double>(a.size());
  };
  const double mv = mean_of(v), mm = mean_of(m);
  double cov = 0.0, vv = 0.0, mm2 = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    cov += (v[i] - mv) * (m[i] - mm);
    vv += (v[i] - mv) * (v[i] - mv);
    mm2 += (m[i] - mm) * (m[i] - mm);
  }
  EXPECT_GT(std::abs(cov) / std::sqrt(vv * mm2), 0.99);

  // A strong prior keeps an id seen once at its seeded vector: a stream started from id ^ seed.
  std::vector<std::uint64_t> ids = s.ids;
  std::vector<float> target = s.target;
  const std::uint64_t rare = 123456789;
  ids.push_back(rare);
  target.push_back(3.0f);
  const EmbeddingTable strong = train_embedding_table(ids, target, 4, GlobalMeanVector{}, 11, 1e9, "cpu");
  SplitMix64 stream(SplitMix64(rare ^ 11).next());
  const auto vector = embedding_table_vector(strong, rare);
  for (std::size_t k = 0; k < 4; ++k) {
    const float prior = (static_cast<float>(static_cast<double>(stream.next()) * 0x1p-64) - 0.5f) * 0.2f;
    EXPECT_NEAR(vector[k], prior, 1e-6) << k;
    EXPECT_LE(std::abs(vector[k]), 0.1f);
  }
}

std::vector<EmbeddingRow> rows_of(const EmbeddingTable& table) { return embedding_table_rows(table); }

TEST(EmbeddingTrainerTest, OneTableWhateverTheSampleOrderSeedDefaultOrThreadCount) {
  Samples s = planted_samples(5000, 3, 9);
  const auto train = [&](std::optional<std::uint64_t> seed) {
    return train_embedding_table(s.ids, s.target, 6, ParentCell{4}, seed, 2.0, "cpu");
  };
  const EmbeddingTable reference = train(std::nullopt);
  EXPECT_EQ(reference.row_count(), 5000u);
  EXPECT_TRUE(std::is_sorted(reference.ids().begin(), reference.ids().end()));
  for (std::size_t p = 0; p < reference.row_count(); ++p) {
    for (const float v : reference.row(p)) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
  EXPECT_EQ(rows_of(train(default_embedding_seed)), rows_of(reference));
  EXPECT_NE(rows_of(train(1)), rows_of(reference));
  tbb::task_arena single(1);
  single.execute([&] { EXPECT_EQ(rows_of(train(std::nullopt)), rows_of(reference)); });

  std::mt19937 engine(4);
  std::vector<std::size_t> order(s.ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), engine);
  Samples shuffled;
  for (const std::size_t i : order) {
    shuffled.ids.push_back(s.ids[i]);
    shuffled.target.push_back(s.target[i]);
  }
  s = shuffled;
  EXPECT_EQ(rows_of(train(std::nullopt)), rows_of(reference));
}

TEST(EmbeddingTrainerTest, ReadoutSystemOnTheAcceleratorFollowsTheCpu) {
  const std::size_t groups = 2000, dim = 4;  // 2000 x 4 x 4 = 32000 >= 16384
  std::mt19937 engine(2);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> vectors(groups * dim);
  for (float& v : vectors) v = value(engine);
  std::vector<double> supports(groups), residuals(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    supports[g] = static_cast<double>(1 + g % 7);
    residuals[g] = static_cast<double>(value(engine));
  }
  const auto cpu = accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
  const ReadoutSystem expected = readout_normal_equations(cpu, vectors, dim, supports, residuals);
  // The CPU system is symmetric with the ridge on its diagonal.
  EXPECT_EQ(expected.gram[1 * dim + 3], expected.gram[3 * dim + 1]);
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const ReadoutSystem accelerated = readout_normal_equations(testing::webgpu(), vectors, dim, supports, residuals);
  ASSERT_EQ(accelerated.gram.size(), expected.gram.size());
  for (std::size_t i = 0; i < expected.gram.size(); ++i) {
    EXPECT_NEAR(accelerated.gram[i], expected.gram[i], 1e-5 * std::abs(expected.gram[i]) + 1e-3) << i;
  }
  for (std::size_t i = 0; i < dim; ++i) EXPECT_NEAR(accelerated.rhs[i], expected.rhs[i], 1e-5 * std::abs(expected.rhs[i]) + 1e-3);
  // Below the workload the accelerated selection still forms the system on the CPU, exactly.
  const std::span<const float> few(vectors.data(), 100 * dim);
  EXPECT_EQ(readout_normal_equations(testing::webgpu(), few, dim, std::span(supports).first(100),
                                     std::span(residuals).first(100))
                .gram,
            readout_normal_equations(cpu, few, dim, std::span(supports).first(100), std::span(residuals).first(100)).gram);
}

// The CPU system equals the plain group-by-group sums bit for bit, for widths served by the
// unrolled and the general kernels alike, on one thread and on the pool.
TEST(EmbeddingTrainerTest, CpuReadoutSystemIsTheGroupOrderSums) {
  const auto cpu = accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
  std::mt19937 engine(6);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const std::size_t dim : {1, 3, 4, 8, 12, 16, 17}) {
    const std::size_t groups = 301;
    std::vector<float> vectors(groups * dim);
    for (float& v : vectors) v = value(engine);
    std::vector<double> supports(groups), residuals(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      supports[g] = static_cast<double>(1 + g % 5);
      residuals[g] = static_cast<double>(value(engine));
    }
    std::vector<double> gram(dim * dim, 0.0), rhs(dim, 0.0);
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t i = 0; i < dim; ++i) {
        const double vi = vectors[g * dim + i];
        for (std::size_t j = i; j < dim; ++j) gram[i * dim + j] += supports[g] * vi * static_cast<double>(vectors[g * dim + j]);
        rhs[i] += supports[g] * residuals[g] * vi;
      }
    }
    for (std::size_t i = 0; i < dim; ++i) {
      for (std::size_t j = 0; j < i; ++j) gram[i * dim + j] = gram[j * dim + i];
      gram[i * dim + i] += 0.01;
    }
    const ReadoutSystem pooled = readout_normal_equations(cpu, vectors, dim, supports, residuals);
    EXPECT_EQ(pooled.gram, gram) << dim;
    EXPECT_EQ(pooled.rhs, rhs) << dim;
    tbb::task_arena single(1);
    single.execute([&] {
      const ReadoutSystem alone = readout_normal_equations(cpu, vectors, dim, supports, residuals);
      EXPECT_EQ(alone.gram, gram) << dim;
      EXPECT_EQ(alone.rhs, rhs) << dim;
    });
  }
}

TEST(EmbeddingTrainerTest, GaussJordanSolveAndSingularSystems) {
  ReadoutSystem system{{0.0, 2.0, 1.0, 1.0}, {4.0, 3.0}};  // needs a row swap
  const auto x = solve_readout_system(system, 2);
  ASSERT_TRUE(x.has_value());
  EXPECT_DOUBLE_EQ((*x)[0], 1.0);
  EXPECT_DOUBLE_EQ((*x)[1], 2.0);
  EXPECT_FALSE(solve_readout_system(ReadoutSystem{{1.0, 2.0, 2.0, 4.0}, {1.0, 2.0}}, 2).has_value());
  EXPECT_FALSE(solve_readout_system(ReadoutSystem{{std::nan(""), 0.0, 0.0, 1.0}, {1.0, 2.0}}, 2).has_value());
}

}  // namespace
}  // namespace vantrel::neural
