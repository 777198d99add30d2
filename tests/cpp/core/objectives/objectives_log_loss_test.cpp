#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/objectives/log_loss.hpp"
#include "vantrel/core/objectives/ranking.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using W = std::vector<double>;

TEST(LogLossObjectives, FixedAnswersAndLeafWeight) {
  BinaryLogLoss b;
  MulticlassLogLoss m(4);
  EXPECT_EQ(b.name(), "binary_logloss");
  EXPECT_EQ(m.name(), "multiclass_logloss");
  EXPECT_EQ(static_cast<int>(b.task()), 1);
  EXPECT_EQ(static_cast<int>(m.task()), 2);
  EXPECT_EQ(b.output_width(), 1u);
  EXPECT_EQ(m.output_width(), 4u);
  EXPECT_EQ(static_cast<int>(b.score_transform()), 1);
  EXPECT_EQ(static_cast<int>(m.score_transform()), 2);
  EXPECT_DOUBLE_EQ(b.leaf_weight(2.0, 3.0, 1.0), -0.5);
  EXPECT_EQ(b.leaf_weight(2.0, 1.0, -1.0), 0.0);  // H + lambda = 0: no division
  EXPECT_EQ(m.leaf_weight(2.0, -3.0, 1.0), 0.0);
}

TEST(LogLossObjectives, BinaryInitialScoresClampAtTheEdges) {
  BinaryLogLoss b;
  const W y{0.0, 1.0, 1.0};
  EXPECT_NEAR(b.initial_scores(W{}, std::nullopt)[0], -27.631021115927, 1e-9);
  const W zero_w{0.0, 0.0, 0.0};
  EXPECT_NEAR(b.initial_scores(y, zero_w)[0], -27.631021115927, 1e-9);
  EXPECT_NEAR(b.initial_scores(W{1.0, 1.0}, std::nullopt)[0], 27.631043237892, 1e-9);
  EXPECT_NEAR(b.initial_scores(y, std::nullopt)[0], std::log(2.0), 1e-12);
}

TEST(LogLossObjectives, BinaryGradientsKeepNearIntegerTargetsUnrounded) {
  BinaryLogLoss b;
  const W y{1.0 + 5e-13, 0.0};
  const W raw{0.0, 800.0};
  const W w{2.0, 1.0};
  const auto g = b.gradients(y, raw, w, std::nullopt);
  EXPECT_EQ(g[0].gradient, 2.0 * (0.5 - (1.0 + 5e-13)));
  EXPECT_EQ(g[0].hessian, 2.0 * 0.5 * 0.5);
  EXPECT_EQ(g[1].gradient, 1.0);  // p = 1 without overflow
  EXPECT_EQ(g[1].hessian, 0.0);
  EXPECT_EQ(sigmoid(-800.0), 0.0);
  const auto ng = b.negative_gradients(y, raw, w, std::nullopt);
  EXPECT_EQ(ng[1], -1.0);
}

TEST(LogLossObjectives, ValidationMessagesInOrder) {
  BinaryLogLoss b;
  MulticlassLogLoss m(3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { b.initial_scores(W{0.5}, std::nullopt); }, "binary_logloss targets must be 0 or 1"},
      {[&] { b.initial_scores(W{0.5, nan}, std::nullopt); }, "objective targets must be finite"},
      {[&] { m.initial_scores(W{3.0}, std::nullopt); }, "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {[&] { m.initial_scores(W{1.5}, std::nullopt); }, "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {[&] { m.initial_scores(W{-1.0}, std::nullopt); }, "multiclass_logloss targets must be integer class ids in [0, 3)"},
      {[&] { m.gradients(W{0.0, 1.0}, W(5, 0.0), std::nullopt, std::nullopt); },
       "raw prediction length 5 does not match 2 targets with output dimension 3"},
      {[&] { b.gradients(W{0.0}, W{nan}, std::nullopt, std::nullopt); }, "objective raw predictions must be finite"},
      {[&] { b.gradients(W{0.0, 1.0}, W{0.0, 0.0}, W{1.0}, std::nullopt); },
       "objective weight length 1 does not match 2 targets"},
      {[&] { b.gradients(W{0.0, 1.0}, W{0.0, 0.0}, W{1.0, -1e-300}, std::nullopt); },
       "objective weights must be finite and non-negative"},
      {[&] { b.gradients(W{0.0, 1.0}, W{0.0, 0.0}, W{1.0, -0.0}, std::nullopt); }, "<no error>"},
      {[&] { m.initial_scores(W{-0.0, 2.0}, std::nullopt); }, "<no error>"},
      {[&] { apply_score_transform(ScoreTransform::Softmax, W{1.0, 2.0}, 1); },
       "softmax predictions must be a row-major matrix with at least two outputs"},
      {[&] { apply_score_transform(ScoreTransform::Softmax, W(7, 0.0), 3); },
       "softmax predictions must be a row-major matrix with at least two outputs"},
      {[&] { make_classification_objective(ClassificationObjective::MulticlassLogLoss, 1); },
       "multiclass_logloss requires at least two classes"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

TEST(LogLossObjectives, MulticlassScoresAndGradients) {
  MulticlassLogLoss m(3);
  const W y{0.0, 0.0, 1.0, 1.0};  // class 2 never occurs
  const auto init = m.initial_scores(y, std::nullopt);
  EXPECT_NEAR(init[0], std::log(0.5), 1e-15);
  EXPECT_NEAR(init[2], std::log(1e-12 / 4.0), 1e-12);
  EXPECT_EQ(m.initial_scores(y, W{0, 0, 0, 0}), W(3, 0.0));

  const W raw{0.0, std::log(2.0), std::log(3.0)};  // softmax 1/6, 2/6, 3/6
  const auto g = m.gradients(W{2.0}, raw, W{2.0}, std::nullopt);
  EXPECT_NEAR(g[0].gradient, 2.0 / 6.0, 1e-15);
  EXPECT_NEAR(g[2].gradient, 2.0 * (0.5 - 1.0), 1e-15);
  EXPECT_NEAR(g[2].hessian, 2.0 * 0.25, 1e-15);
  const auto probabilities = m.transform_scores(raw);
  EXPECT_NEAR(probabilities[0] + probabilities[1] + probabilities[2], 1.0, 1e-15);
  const auto metric = m.evaluate(W{2.0}, raw, std::nullopt);
  EXPECT_EQ(metric.name, "logloss");
  EXPECT_NEAR(metric.value, std::log(2.0), 1e-15);
  EXPECT_EQ(m.evaluate(W{}, W{}, std::nullopt).value, 0.0);
}

TEST(LogLossObjectives, BinaryEvaluateIsUnweightedMeanLogLoss) {
  BinaryLogLoss b;
  const auto metric = b.evaluate(W{1.0, 0.0}, W{0.0, 1000.0}, std::nullopt);
  EXPECT_EQ(metric.name, "logloss");
  EXPECT_NEAR(metric.value, (std::log(2.0) - std::log(1.0 - (1.0 - 1e-15))) / 2.0, 1e-12);
}

TEST(NewtonStepTargets, FloorsTheHessianAndReadsOneOutput) {
  const std::vector<GradientPair> pairs{{1.0, 0.5}, {2.0, 4.0}, {-3.0, 0.0}, {1.0, std::nan("")}};
  W targets(2), weights(2);
  newton_step_targets(pairs, 2, 1, targets, weights);
  EXPECT_EQ(targets[0], -0.5);
  EXPECT_EQ(weights[0], 4.0);
  EXPECT_EQ(weights[1], 1e-12);  // a NaN Hessian is floored too
  EXPECT_EQ(targets[1], -1.0 / 1e-12);
}

TEST(RankingObjectives, PairwiseAndLambdaRankOnTwoRows) {
  const W y{1.0, 0.0};
  const W raw{0.0, 0.0};
  const auto p = ranking_gradients(y, raw, std::nullopt, std::nullopt, false);
  EXPECT_EQ(p[0].gradient, -0.5);
  EXPECT_EQ(p[1].gradient, 0.5);
  EXPECT_EQ(p[0].hessian, 0.25);
  EXPECT_EQ(p[1].hessian, 0.25);
  const double delta = std::fabs(1.0 - 1.0 / std::log2(3.0));
  const auto l = LambdaRank().gradients(y, raw, std::nullopt, std::nullopt);
  EXPECT_NEAR(l[0].gradient, -0.5 * delta, 1e-15);
  EXPECT_NEAR(l[1].gradient, 0.5 * delta, 1e-15);
  // Equal labels form no pairs.
  const auto none = ranking_gradients(W{0, 0, 0}, W{1, 2, 3}, std::nullopt, std::nullopt, true);
  for (const auto& g : none) EXPECT_EQ(g, (GradientPair{0.0, 0.0}));
}

TEST(RankingObjectives, GroupsAndPrecomputedProbabilities) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::size_t rows;
    std::string message;
  };
  const std::vector<Case> cases = {{{2, 0}, 2, "ranking groups must be positive sizes"},
                                   {{2, 3}, 4, "ranking group sizes exceed target length"},
                                   {{1, 2}, 4, "ranking group sizes must sum to target length"},
                                   {{}, 0, "<no error>"},
                                   {{}, 1, "ranking group sizes must sum to target length"}};
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { ranking_group_ranges(std::span<const std::uint64_t>(c.sizes), c.rows); }),
              c.message);
  }
  const W y{1.0, 0.0, 2.0, 0.0};
  const std::vector<std::uint64_t> groups{2, 2};
  const W raw{0.3, -0.2, 0.1, 0.4};
  // Two pairs: (0, 1) and (2, 3). Supplying the same probabilities reproduces the CPU result.
  const W rho{1.0 / (1.0 + std::exp(0.5)), 1.0 / (1.0 + std::exp(-0.3))};
  const auto cpu = ranking_gradients(y, raw, std::nullopt, groups, false);
  const auto pre = ranking_gradients(y, raw, std::nullopt, groups, false, std::span<const double>(rho));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(cpu[i].gradient, pre[i].gradient, 1e-15);
  const W longer{0.5, 0.5, 0.5};
  EXPECT_EQ(invalid_input_message([&] {
              ranking_gradients(y, raw, std::nullopt, groups, false, std::span<const double>(longer));
            }),
            "accelerated pair probabilities do not match ranking pairs");
  const W shorter{0.5};
  EXPECT_EQ(invalid_input_message([&] {
              ranking_gradients(y, raw, std::nullopt, groups, false, std::span<const double>(shorter));
            }),
            "accelerated pair probabilities are shorter than ranking pairs");
  EXPECT_EQ(invalid_input_message([&] { ranking_gradients(y, W{0, 0, 0}, std::nullopt, groups, false); }),
            "raw prediction length 3 does not match 4 targets with output dimension 1");
}

TEST(RankingObjectives, NdcgAndRankedProbabilityScore) {
  // A group of one row scores 1 when relevant, else 0.
  const std::vector<std::uint64_t> singles{1, 1};
  EXPECT_DOUBLE_EQ(ranking_ndcg(W{2.0, 0.0}, W{0.0, 0.0}, singles), 0.5);
  EXPECT_EQ(PairwiseLogit().evaluate(W{1.0, 0.0}, W{1.0, 0.0}, std::nullopt).value, 1.0);
  EXPECT_EQ(PairwiseLogit().initial_scores(W{3.0}, std::nullopt), W{0.0});
  EXPECT_NEAR(ranked_probability_score(W{0.2, 0.3, 0.5}, 2), 0.145, 1e-15);
  EXPECT_NEAR(ranked_probability_score(W{0.2, 0.3, 0.5}, 0), 0.445, 1e-15);
  EXPECT_EQ(ranked_probability_score(W{1.0}, 0), 0.0);
  EXPECT_EQ(invalid_input_message([] { ranked_probability_score(W{1.0}, 1); }),
            "observed_rank must be inside probabilities");
  EXPECT_EQ(invalid_input_message([] { ranked_probability_score(W{}, 0); }), "probabilities must not be empty");
  EXPECT_EQ(invalid_input_message([] { ranked_probability_score(W{0.5, 0.6}, 0); }), "probabilities must sum to 1");
  EXPECT_EQ(invalid_input_message([] { ranked_probability_score(W{1.5, -0.5}, 0); }),
            "probabilities must be finite and non-negative");
}

}  // namespace
}  // namespace vantrel::core
