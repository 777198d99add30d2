// The CPU kernels against small hand-computed cases, reached through the operation entries.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using testing::cpu_selection;
using Rows = std::vector<std::vector<float>>;
using F = std::vector<float>;
using U = std::vector<std::uint32_t>;

TEST(CpuAffine, CentresWeightsAndAddsTheIntercept) {
  const std::vector<std::vector<double>> rows = {{1, 2}, {3, 5}, {1, 1}};
  const auto scores = accelerator_affine_scores(cpu_selection(), matrix_from_rows(rows).view(), std::vector<double>{1, 1},
                                                std::vector<double>{2, -1},
                                                std::vector<double>{0.5, 10, 1.25});
  // A row equal to the means scores exactly its intercept.
  EXPECT_EQ(scores, (std::vector<double>{-0.5, 10.0, 1.25}));
}

TEST(CpuAffine, SumsStartAtNegativeZero) {
  // (1 - 1) * -1 is -0; only a sum started at -0 keeps that sign through -0 + intercept -0.
  const auto scores = accelerator_affine_scores(
      cpu_selection(), matrix_from_rows(std::vector<std::vector<double>>{{1.0}}).view(), std::vector<double>{1.0},
      std::vector<double>{-1.0}, std::vector<double>{-0.0});
  EXPECT_TRUE(std::signbit(scores[0]));
}

TEST(CpuAffine, KeepsDoublePrecision) {
  const double tiny = 1e-12;  // lost in single precision next to 1
  const auto scores = accelerator_affine_scores(
      cpu_selection(), matrix_from_rows(std::vector<std::vector<double>>{{1.0 + tiny}}).view(), std::vector<double>{1.0},
      std::vector<double>{1.0}, std::vector<double>{0.0});
  EXPECT_EQ(scores[0], (1.0 + tiny) - 1.0);
  EXPECT_GT(scores[0], 0.0);
}

TEST(CpuDense, HandComputedLayer) {
  const auto out = rows_of(accelerator_dense_layer(cpu_selection(), matrix_from_rows(Rows{{1, 2}, {0, 0}}).view(),
                                                   F{1, 2, 3, 4, 5, 6}, F{0.5f, -1, 0}));
  EXPECT_EQ(out, (Rows{{9.5f, 11, 15}, {0.5f, -1, 0}}));
  // In = 1: bias + row[0] * weight for each output.
  EXPECT_EQ(rows_of(accelerator_dense_layer(cpu_selection(), matrix_from_rows(Rows{{3}}).view(), F{2, -1}, F{1, 1})),
            (Rows{{7, -2}}));
}

TEST(CpuDense, AccumulatesFromTheBiasInInputOrder) {
  // 1 + 1e8 rounds back to 1e8 in single precision, so the bias is absorbed before the
  // cancelling term arrives; summing the products first would give 1.
  const auto out =
      rows_of(accelerator_dense_layer(cpu_selection(), matrix_from_rows(Rows{{1e8f, -1e8f}}).view(), F{1, 1}, F{1}));
  EXPECT_EQ(out[0][0], 0.0f);
}

TEST(CpuDense, EveryOutputSumsInInputOrderBitForBit) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1e3f, 1e3f);
  const std::size_t rows = 7, in = 13, out = 5;
  Rows features(rows, F(in));
  for (auto& row : features) {
    for (float& x : row) x = dist(rng);
  }
  F weights(in * out), biases(out);
  for (float& w : weights) w = dist(rng);
  for (float& b : biases) b = dist(rng);
  const auto result =
      rows_of(accelerator_dense_layer(cpu_selection(), matrix_from_rows(features).view(), weights, biases));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t o = 0; o < out; ++o) {
      float acc = biases[o];
      for (std::size_t k = 0; k < in; ++k) acc = acc + features[r][k] * weights[k * out + o];
      EXPECT_EQ(result[r][o], acc) << r << "," << o;
    }
  }
}

TEST(CpuPairScores, SigmoidOfTheDoublePrecisionDot) {
  const Rows embeddings = {{1, 2}, {3, -1}, {0.5f, 0.25f}};
  const std::vector<NodePair> pairs = {{0, 1}, {1, 1}, {2, 0}};
  const auto scores = accelerator_pair_scores(cpu_selection(), matrix_from_rows(embeddings).view(), pairs);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_DOUBLE_EQ(scores[0], 1.0 / (1.0 + std::exp(-1.0)));
  EXPECT_DOUBLE_EQ(scores[1], 1.0 / (1.0 + std::exp(-10.0)));  // its own squared norm
  EXPECT_DOUBLE_EQ(scores[2], 1.0 / (1.0 + std::exp(-1.0)));
  EXPECT_EQ(accelerator_pair_scores(cpu_selection(), matrix_from_rows(Rows{{0}}).view(), std::vector<NodePair>{{0, 0}}),
            std::vector<double>{0.5});
}

TEST(CpuPairwiseDistances, SquaredEuclideanThroughTheDenseLayer) {
  const auto out = rows_of(accelerator_pairwise_squared_distances(
      cpu_selection(), matrix_from_rows(Rows{{0, 0}, {3, 4}}).view(),
      matrix_from_rows(Rows{{0, 0}, {3, 4}, {1, 1}}).view()));
  EXPECT_EQ(out, (Rows{{0, 25, 2}, {25, 0, 13}}));
}

TEST(CpuPairwiseDistances, CancellationNeverGoesNegative) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
  bool would_be_negative = false;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> row(5);
    for (float& x : row) x = dist(rng);
    // What the formula gives before the clamp.
    float norm = -0.0f;
    for (float x : row) norm = norm + x * x;
    float raw = norm;
    for (float x : row) raw = raw + x * (-2.0f * x);
    raw = raw + norm;
    would_be_negative = would_be_negative || raw < 0.0f;
    const auto out = rows_of(accelerator_pairwise_squared_distances(
        cpu_selection(), matrix_from_rows(Rows{row}).view(), matrix_from_rows(Rows{row}).view()));
    EXPECT_GE(out[0][0], 0.0f);
    if (raw < 0.0f) {
      EXPECT_EQ(out[0][0], 0.0f);
    }
  }
  EXPECT_TRUE(would_be_negative) << "no trial exercised the clamp";
}

TEST(CpuCsrDiffusion, WeightedSumsOfSourceRowsPerBatch) {
  // Node 0 lists source 1 twice, node 1 has no edges, node 2 reads node 0.
  const U indptr = {0, 2, 2, 3};
  const U indices = {1, 1, 0};
  const F weights = {0.5f, 0.25f, 2};
  const F values = {1, 2, 3, 4, 5, 6, -1, 0, 10, 20, 0, 0};  // 2 batches, 3 nodes, 2 channels
  const auto out = accelerator_csr_diffusion(cpu_selection(), indptr, indices, weights, 2, values);
  EXPECT_EQ(out, (F{2.25f, 3, 0, 0, 2, 4, 7.5f, 15, 0, 0, -2, 0}));
  EXPECT_TRUE(accelerator_csr_diffusion(cpu_selection(), indptr, indices, weights, 2, F{}).empty());
}

TEST(CpuCsrDiffusion, BackwardSumsWeightGradientsOverBatchesAndChannels) {
  const U indptr = {0, 2, 2, 3};
  const U indices = {1, 1, 0};
  const F weights = {0.5f, 0.25f, 2};
  const F values = {1, 2, 3, 4, 5, 6, -1, 0, 10, 20, 0, 0};
  const F grad = {1, 0, 5, 5, 0, 2, 0, 1, 0, 0, 1, 1};
  const auto out = accelerator_csr_diffusion_backward(cpu_selection(), indptr, indices, weights,
                                                      2, values, grad);
  EXPECT_EQ(out.value_gradient, (F{0, 4, 0.75f, 0, 0, 0, 2, 2, 0, 0.75f, 0, 0}));
  EXPECT_EQ(out.weight_gradient, (F{23, 23, 3}));
}

TEST(CpuCsrRowSoftmax, RowsIncludingEmptyAndSingleEdgeRows) {
  const U indptr = {0, 0, 1, 4, 4, 8};
  const F logits = {-7, 1, 2, 3, 5, 5, 5, 5};
  const auto out = accelerator_csr_row_softmax(cpu_selection(), indptr, logits);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], 1.0f);  // a single edge is exactly 1
  EXPECT_NEAR(out[1], 0.09003057f, 1e-7);
  EXPECT_NEAR(out[2], 0.24472847f, 1e-7);
  EXPECT_NEAR(out[3], 0.66524096f, 1e-7);
  for (int e = 4; e < 8; ++e) EXPECT_EQ(out[e], 0.25f);
}

TEST(CpuCsrRowSoftmax, HugeLogitsStayFinite) {
  const F logits = {3e38f, 3e38f, -3e38f, 100.0f, 88.0f};
  const auto out = accelerator_csr_row_softmax(cpu_selection(), U{0, 3, 5}, logits);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_NEAR(out[3], 1.0f / (1.0f + std::exp(-12.0f)), 1e-7);
  EXPECT_TRUE(std::isfinite(out[4]));
}

TEST(CpuCsrRowSoftmax, Backward) {
  const auto out = accelerator_csr_row_softmax_backward(cpu_selection(), U{0, 2, 2}, F{0.25f, 0.75f},
                                                        F{1, 3});
  EXPECT_EQ(out, (F{-0.375f, 0.375f}));
}

TEST(CpuAdamW, FirstStepMovesByAboutTheLearningRate) {
  F p = {1, 1, 1};
  F m(3, 0.0f), v(3, 0.0f);
  const F g = {0.5f, -0.5f, 1e-9f};
  accelerator_adamw(cpu_selection(), p, m, v, g, 0.1f, 0.0f, 1);
  EXPECT_NEAR(p[0], 0.9f, 1e-6);
  EXPECT_NEAR(p[1], 1.1f, 1e-6);
  // |g| near the 1e-8 floor of the denominator moves less than the learning rate.
  EXPECT_NEAR(p[2], 1.0f - 0.1f * 1e-9f / (1e-9f + 1e-8f), 1e-6);
  EXPECT_EQ(m[0], 0.5f * 0.1f);
  EXPECT_EQ(v[0], (0.5f * 0.001f) * 0.5f);
}

TEST(CpuAdamW, DecayIsAddedToTheGradient) {
  // Zero gradient, decay 0.5 on a parameter of 4: the decayed gradient 2 takes one full step.
  F p = {4};
  F m = {0}, v = {0};
  accelerator_adamw(cpu_selection(), p, m, v, F{0}, 0.1f, 0.5f, 1);
  EXPECT_NEAR(p[0], 3.9f, 1e-6);
  EXPECT_EQ(m[0], 2.0f * 0.1f);
}

TEST(CpuAdamW, BiasCorrectionFadesWithLargeSteps) {
  // At step 2^31 - 1 both corrections are 1: the update is m / (sqrt(v) + eps) * lr.
  F p = {0}, m = {0}, v = {0};
  accelerator_adamw(cpu_selection(), p, m, v, F{1}, 1.0f, 0.0f, 2147483647);
  const float m1 = 1.0f * 0.1f;
  const float v1 = (1.0f * 0.001f) * 1.0f;
  EXPECT_EQ(p[0], 0.0f - (m1 * 1.0f) / (std::sqrt(v1) + 1e-8f));
}

TEST(CpuLayerNorm, PopulationVarianceWithEpsilon) {
  const auto out = accelerator_layer_norm(cpu_selection(), F{1, 2, 3, 4, 7, 7, 7, 7}, 2, 4,
                                          F{1, 1, 2, 1}, F{0, 0, 0, 10});
  const float den = std::sqrt(1.25f + 1e-5f);
  EXPECT_NEAR(out[0], -1.5f / den, 1e-6);
  EXPECT_NEAR(out[1], -0.5f / den, 1e-6);
  EXPECT_NEAR(out[2], 1.0f / den, 1e-6);
  EXPECT_NEAR(out[3], 1.5f / den + 10.0f, 1e-5);
  // A constant row gives beta.
  EXPECT_EQ((F{out[4], out[5], out[6], out[7]}), (F{0, 0, 0, 10}));
}

TEST(CpuTanhMlp, OneSampleStepMatchesHandComputation) {
  // W1 = 0.5, b1 = 0, w2 = 1, b2 = 0; x = 1, y = 0, learning rate 0.1.
  F params = {0.5f, 0, 1, 0};
  accelerator_train_tanh_mlp(cpu_selection(), matrix_from_rows(Rows{{1}}).view(), F{0}, 1, 1, 0.1f, params);
  EXPECT_NEAR(params[0], 0.4273138f, 1e-6);
  EXPECT_NEAR(params[1], -0.0726862f, 1e-6);
  EXPECT_NEAR(params[2], 0.9572895f, 1e-6);
  EXPECT_NEAR(params[3], -0.09242344f, 1e-6);
}

TEST(CpuTanhMlp, ZeroParametersOnlyMoveTheOutputBias) {
  F params(2 * 2 + 2 * 2 + 1, 0.0f);  // D = 2, H = 2
  accelerator_train_tanh_mlp(cpu_selection(), matrix_from_rows(Rows{{1, 2}, {-1, 0.5f}}).view(), F{3, 3}, 2, 3, 0.1f,
                             params);
  for (std::size_t i = 0; i + 1 < params.size(); ++i) EXPECT_EQ(params[i], 0.0f) << i;
  // b2 after six samples of b2 -= 0.1 * 2 * (b2 - 3).
  float b2 = 0.0f;
  for (int i = 0; i < 6; ++i) b2 = b2 - 0.1f * (2.0f * (b2 - 3.0f));
  EXPECT_EQ(params.back(), b2);
}

}  // namespace
}  // namespace vantrel::accel
