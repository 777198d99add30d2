#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/deep/kit.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

Rows random_rows(std::size_t n, std::size_t width, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Rows rows(n, std::vector<double>(width));
  for (auto& row : rows) {
    for (double& v : row) v = normal(engine);
  }
  return rows;
}

// The trainer written out plainly, one row at a time, to pin the update order bit for bit.
TanhMlpParameters reference_training(const Rows& rows, const std::vector<double>& targets, double bias,
                                     const std::vector<double>& means, bool binary) {
  const std::size_t d = rows[0].size();
  const std::size_t hidden = std::min<std::size_t>(std::max<std::size_t>(d, 2), 8);
  TanhMlpParameters p;
  p.hidden_weights.assign(hidden, std::vector<double>(d));
  for (std::size_t k = 0; k < hidden; ++k) {
    for (std::size_t j = 0; j < d; ++j) {
      const int pattern = static_cast<int>(((k + 1) * (j + 3)) % 7) - 3;
      p.hidden_weights[k][j] = pattern * 0.03;
    }
    p.hidden_biases.push_back(0.0);
    p.output_weights.push_back(k % 2 == 0 ? 0.05 : -0.05);
  }
  p.output_bias = bias;
  const double lr = binary ? 0.05 : 0.02;
  for (int epoch = 0; epoch < 240; ++epoch) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<double> x(d), h(hidden);
      for (std::size_t j = 0; j < d; ++j) x[j] = rows[i][j] - means[j];
      double z = p.output_bias;
      for (std::size_t k = 0; k < hidden; ++k) {
        double a = 0.0;
        for (std::size_t j = 0; j < d; ++j) a += p.hidden_weights[k][j] * x[j];
        h[k] = std::tanh(a + p.hidden_biases[k]);
        z += h[k] * p.output_weights[k];
      }
      const double e = binary ? 1.0 / (1.0 + std::exp(-z)) - targets[i] : 2.0 * (z - targets[i]);
      p.output_bias -= lr * e;
      for (std::size_t k = 0; k < hidden; ++k) {
        const double v = p.output_weights[k];
        p.output_weights[k] = v - (v * 0.0001 + e * h[k]) * lr;
        const double delta = (1.0 - h[k] * h[k]) * (e * v);
        p.hidden_biases[k] -= lr * delta;
        for (std::size_t j = 0; j < d; ++j) {
          const double w = p.hidden_weights[k][j];
          p.hidden_weights[k][j] = w - (w * 0.0001 + x[j] * delta) * lr;
        }
      }
    }
  }
  return p;
}

TEST(DeepKitTest, HiddenWidthPerInputWidth) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases{{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {9, 8}, {40, 8}};
  for (const auto& [width, hidden] : cases) EXPECT_EQ(tanh_hidden_width(width), hidden) << width;
}

TEST(DeepKitTest, FeatureMatrixChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<Rows, std::string>> cases{
      {{}, "invalid argument: feature matrix must be non-empty"},
      {{{}, {1.0}}, "invalid argument: feature matrix must be non-empty"},
      {{{1.0, 2.0}, {1.0}}, "invalid argument: feature matrix rows must be finite and have the same width"},
      {{{1.0, 2.0}, {nan, 2.0}}, "invalid argument: feature matrix rows must be finite and have the same width"},
      {{{1.0, 2.0}, {3.0, 4.0}}, "<no error>"},
  };
  for (const auto& [rows, message] : cases) EXPECT_EQ(error_of([&] { validate_feature_matrix(rows); }), message);
  EXPECT_EQ(error_of([&] { train_tanh_mlp_cpu(Rows{{1.0}}, std::vector<double>{1.0, 2.0}, 0.0, std::vector<double>{0.0}, false); }),
            "invalid argument: labels must match feature row count");
}

TEST(DeepKitTest, CpuTrainingMatchesAPlainLoopBitForBit) {
  const Rows rows = random_rows(7, 3, 11);
  const std::vector<double> means{0.1, -0.2, 0.3};
  const std::vector<double> targets{0.5, -1.0, 2.0, 0.0, 1.5, -0.5, 0.25};
  const std::vector<double> labels{1, 0, 1, 1, 0, 0, 1};
  EXPECT_EQ(train_tanh_mlp_cpu(rows, targets, 0.4, means, false), reference_training(rows, targets, 0.4, means, false));
  EXPECT_EQ(train_tanh_mlp_cpu(rows, labels, -0.3, means, true), reference_training(rows, labels, -0.3, means, true));
  // The regressor and the classifier take this loop on a "cpu" selection; the classifier starts
  // from the logit of the clamped base rate.
  EXPECT_EQ(train_tanh_regressor(rows, targets, 0.4, means, testing::cpu()),
            reference_training(rows, targets, 0.4, means, false));
  EXPECT_EQ(train_tanh_classifier(rows, labels, 0.0, means, testing::cpu()),
            reference_training(rows, labels, std::log(1e-6 / (1 - 1e-6)), means, true));
}

TEST(DeepKitTest, EffectiveWeightsCollapseTheNetwork) {
  const Rows hidden{{1.0, 2.0, 3.0}, {4.0}, {5.0, 6.0, 7.0}};
  // The third unit has no output weight and counts with 0; the second contributes to its length.
  EXPECT_EQ(effective_feature_weights(hidden, std::vector<double>{0.5, -1.0}, 3),
            (std::vector<double>{0.5 * 1.0 + -1.0 * 4.0, 0.5 * 2.0, 0.5 * 3.0}));
  EXPECT_EQ(effective_feature_weights(hidden, std::vector<double>{1.0, 1.0, 1.0}, 1), (std::vector<double>{10.0}));
}

// The score formula in single-precision pre-activations, written out.
std::vector<double> reference_scores(const Rows& rows, const std::vector<double>& means, const Rows& hidden,
                                     const std::vector<double>& biases, const std::vector<double>& outputs,
                                     const std::vector<double>& offsets) {
  std::vector<double> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double score = 0.0;
    for (std::size_t k = 0; k < hidden.size(); ++k) {
      float a = static_cast<float>(biases[k]);
      for (std::size_t l = 0; l < means.size(); ++l) {
        a = a + static_cast<float>(rows[i][l] - means[l]) * static_cast<float>(hidden[k][l]);
      }
      score += outputs[k] * static_cast<double>(std::tanh(a));
    }
    out.push_back(score + offsets[i]);
  }
  return out;
}

TEST(DeepKitTest, NetworkScoresAndTheirWorkloadThreshold) {
  const Rows hidden = random_rows(8, 10, 5);
  const std::vector<double> biases(8, 0.1), outputs(8, 0.3), means(10, 0.05);
  const auto score = [&](const accel::BackendSelection& selection, const Rows& rows) {
    const std::vector<double> offsets(rows.size(), 1.5);
    return score_tanh_network(selection, rows, means, hidden, biases, outputs, offsets);
  };
  // 100 rows x 10 inputs x 8 units = 8000 multiply-adds: the CPU kernel, even for a backend this
  // machine lacks; 205 rows (16400) go to that backend and fail there.
  const Rows small = random_rows(100, 10, 6);
  EXPECT_EQ(score(testing::selection_of("metal"), small), score(testing::cpu(), small));
  const std::vector<double> expected = reference_scores(small, means, hidden, biases, outputs, std::vector<double>(100, 1.5));
  const std::vector<double> actual = score(testing::cpu(), small);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6);
  EXPECT_NE(error_of([&] { score(testing::selection_of("metal"), random_rows(205, 10, 7)); }), "<no error>");

  // Wider rows are cut to the means; narrower ones reach the dense layer's own check.
  Rows wide = small;
  for (auto& row : wide) row.push_back(99.0);
  EXPECT_EQ(score(testing::cpu(), wide), actual);
  EXPECT_EQ(error_of([&] { score(testing::cpu(), random_rows(3, 9, 8)); }),
            "invalid argument: dense layer weights length must equal input width times output width");
  EXPECT_EQ(error_of([&] {
              score_tanh_network(testing::cpu(), small, means, hidden, biases, outputs, std::vector<double>(99, 0.0));
            }),
            "invalid argument: invalid batched tanh-network shape");
  EXPECT_EQ(error_of([&] {
              score_tanh_network(testing::cpu(), small, means, hidden, std::vector<double>(7, 0.0), outputs,
                                 std::vector<double>(100, 0.0));
            }),
            "invalid argument: invalid batched tanh-network shape");
}

TEST(DeepKitTest, AffineScoresAndTheirThreshold) {
  const Rows rows{{1.0, 2.0}, {3.0, -1.0}};
  const std::vector<double> means{0.5, 0.5}, weights{2.0, -1.0}, offsets{10.0, 20.0};
  EXPECT_EQ(score_affine(testing::selection_of("metal"), rows, means, weights, offsets),
            (std::vector<double>{10.0 + 0.5 * 2.0 - 1.5, 20.0 + 2.5 * 2.0 + 1.5}));
  EXPECT_EQ(error_of([&] { score_affine(testing::cpu(), Rows{{1.0}}, means, weights, std::vector<double>{0.0}); }),
            "invalid argument: affine score feature rows must be finite and match parameter width");
}

TEST(DeepKitTest, WebGpuScoresMatchTheCpuRoute) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const Rows hidden = random_rows(8, 10, 5);
  const std::vector<double> biases(8, 0.1), outputs(8, 0.3), means(10, 0.05);
  const Rows rows = random_rows(400, 10, 9);
  const std::vector<double> offsets(400, -0.5);
  // 100 rows of 10 inputs into 8 units: 8000 multiply-adds stay on the CPU kernel, to the bit.
  const Rows small = random_rows(100, 10, 6);
  const std::vector<double> small_offsets(100, 0.0);
  EXPECT_EQ(score_tanh_network(testing::webgpu(), small, means, hidden, biases, outputs, small_offsets),
            score_tanh_network(testing::cpu(), small, means, hidden, biases, outputs, small_offsets));
  const auto on_device = score_tanh_network(testing::webgpu(), rows, means, hidden, biases, outputs, offsets);
  const auto on_cpu = score_tanh_network(testing::cpu(), rows, means, hidden, biases, outputs, offsets);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(on_device[i], on_cpu[i], 1e-5);
  const Rows linear = random_rows(2000, 10, 10);
  const std::vector<double> weights(10, 0.7), linear_offsets(2000, 3.0);
  const auto affine_device = score_affine(testing::webgpu(), linear, means, weights, linear_offsets);
  const auto affine_cpu = score_affine(testing::cpu(), linear, means, weights, linear_offsets);
  for (std::size_t i = 0; i < linear.size(); ++i) EXPECT_NEAR(affine_device[i], affine_cpu[i], 1e-5 * (1.0 + std::abs(affine_cpu[i])));
}

TEST(DeepKitTest, AcceleratedTrainingFitsASmoothTarget) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const Rows rows = random_rows(200, 2, 12);
  std::vector<double> targets;
  for (const auto& row : rows) targets.push_back(0.8 * row[0] - 0.5 * row[1]);
  const std::vector<double> means(2, 0.0);
  const TanhMlpParameters p = train_tanh_regressor(rows, targets, 0.0, means, testing::webgpu());
  ASSERT_EQ(p.hidden_weights.size(), 2u);
  const std::vector<double> fitted =
      score_tanh_network(testing::cpu(), rows, means, p.hidden_weights, p.hidden_biases, p.output_weights,
                         std::vector<double>(rows.size(), p.output_bias));
  double squares = 0.0, variance = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    squares += (fitted[i] - targets[i]) * (fitted[i] - targets[i]);
    variance += targets[i] * targets[i];
  }
  EXPECT_LT(squares, 0.05 * variance);
}

}  // namespace
}  // namespace vantrel::neural
