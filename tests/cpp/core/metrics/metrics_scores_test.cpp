#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/metrics/interval_scores.hpp"
#include "vantrel/core/metrics/rank_portfolio.hpp"
#include "vantrel/core/metrics/ranking_metrics.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using W = std::vector<double>;
using G = std::vector<std::uint64_t>;

TEST(RankingMetrics, HandComputedGroups) {
  // Group 1: targets [3, 0, 1], scores rank rows 1, 2, 0 (row 1 first).
  // Group 2: targets [0, 0]: contributes 0 to every metric but still counts.
  const W targets{3.0, 0.0, 1.0, 0.0, 0.0};
  const W scores{0.1, 0.9, 0.5, 1.0, 2.0};
  const auto m = compute_ranking_metrics(targets, scores, G{3, 2});
  const double dcg = 0.0 / std::log2(2.0) + 1.0 / std::log2(3.0) + 7.0 / std::log2(4.0);
  const double idcg = 7.0 / std::log2(2.0) + 1.0 / std::log2(3.0);
  EXPECT_NEAR(m.ndcg, (dcg / idcg) / 2.0, 1e-15);
  EXPECT_NEAR(m.map, ((1.0 / 2.0 + 2.0 / 3.0) / 2.0) / 2.0, 1e-15);
  EXPECT_NEAR(m.mrr, (1.0 / 2.0) / 2.0, 1e-15);

  const auto one = compute_ranking_metrics(W{1.0}, W{0.0}, G{1});
  EXPECT_EQ(one.ndcg, 1.0);
  EXPECT_EQ(one.map, 1.0);
  EXPECT_EQ(one.mrr, 1.0);
}

TEST(RankingMetrics, TiesKeepRowOrderAndHalfLabelsAreRelevant) {
  // Equal scores: row 0 ranks first, so swapping the targets changes the metrics.
  EXPECT_EQ(mean_reciprocal_rank(W{1.0, 0.0}, W{0.0, 0.0}, G{2}), 1.0);
  EXPECT_EQ(mean_reciprocal_rank(W{0.0, 1.0}, W{0.0, 0.0}, G{2}), 0.5);
  // -0.0 ranks below +0.0.
  EXPECT_EQ(mean_reciprocal_rank(W{1.0, 0.0}, W{-0.0, 0.0}, G{2}), 0.5);
  EXPECT_EQ(mean_average_precision(W{0.5}, W{0.0}, G{1}), 1.0);
  EXPECT_NEAR(mean_ndcg(W{0.5, 0.0}, W{0.0, 1.0}, G{2}), (std::sqrt(2.0) - 1.0) / std::log2(3.0) / (std::sqrt(2.0) - 1.0),
              1e-15);
}

TEST(RankingMetrics, ValidationOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    W targets, scores;
    G groups;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, {}, {1}, "ranking targets must not be empty"},
      {{inf}, {0.0}, {1}, "ranking targets must be finite"},
      {{1.0, 2.0}, {inf}, {2}, "ranking scores length must match target length"},
      {{1.0}, {inf}, {1}, "ranking scores must be finite"},
      {{1.0}, {0.0}, {}, "ranking groups must not be empty"},
      {{1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, {2, 0, 3}, "ranking group sizes must be positive"},
      {{1, 2, 3}, {0, 0, 0}, {2, 2}, "ranking group sizes sum to 4, but there are 3 rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { compute_ranking_metrics(c.targets, c.scores, c.groups); }), c.message);
  }
}

TEST(IntervalScores, ValuesAndMessages) {
  EXPECT_DOUBLE_EQ(compute_pinball_loss(W{1.0, 3.0}, W{2.0, 1.0}, 0.5), 0.5 * (1.0 + 2.0) / 2.0);
  EXPECT_DOUBLE_EQ(compute_pinball_loss(W{1.0}, W{2.0}, 0.9), 0.1);
  EXPECT_EQ(compute_interval_coverage(W{1.0, 5.0}, W{1.0, 0.0}, W{1.0, 4.0}), 0.5);
  EXPECT_EQ(compute_mean_interval_width(W{0.0, 1.0}, W{2.0, 2.0}), 1.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { compute_pinball_loss(W{1.0}, W{1.0}, 0.0); }, "quantile must be finite and in (0, 1)"},
      {[] { compute_pinball_loss(W{1.0}, W{1.0}, 1.0); }, "quantile must be finite and in (0, 1)"},
      {[] { compute_pinball_loss(W{}, W{}, 0.5); }, "actual and prediction must contain at least one value"},
      {[] { compute_pinball_loss(W{1, 2}, W{1, 2, 3}, 0.5); }, "actual and prediction must have the same length"},
      {[&] { compute_pinball_loss(W{1, 2}, W{nan}, 0.5); }, "prediction must contain only finite values"},
      {[] { compute_interval_coverage(W{1, 2}, W{0, 3}, W{2, 2}); },
       "lower bounds must be less than or equal to upper bounds"},
      {[&] { compute_interval_coverage(W{1}, W{0}, W{nan}); }, "upper must contain only finite values"},
      {[] { compute_mean_interval_width(W{1}, W{0}); }, "lower bounds must be less than or equal to upper bounds"},
      {[] { validate_quantile_levels(W{}); }, "quantiles must contain at least one level"},
      {[] { validate_quantile_levels(W{0.1, 0.1}); }, "quantiles must be strictly increasing"},
      {[] { validate_quantile_levels(W{0.5, 1.0}); }, "quantile must be finite and in (0, 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

TEST(RankPortfolio, BucketsHitRatesAndDecisions) {
  EXPECT_EQ(rank_buckets(W{3, 1, 2}, 3), (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(rank_buckets(W{1, 1, 1, 1}, 2), (std::vector<std::size_t>{0, 0, 1, 1}));
  const std::vector<BucketPair> pairs{{0, 0}, {0, 0}};
  const auto hits = compute_rank_hit_rates(pairs, 1);
  EXPECT_EQ(hits.directional_extreme_count, 2u);
  EXPECT_EQ(hits.exact_bucket_rate, 1.0);
  EXPECT_EQ(hits.directional_extreme_rate, 1.0);

  const std::vector<RankedAssetRow> one{{"a", 0.1, 1.0}};
  const auto single = extreme_portfolio_decisions(one);
  ASSERT_EQ(single.size(), 2u);
  EXPECT_FALSE(single[0].is_short);
  EXPECT_EQ(single[0].weight, 0.5);
  EXPECT_EQ(single[1].weight, -0.5);

  std::vector<RankedAssetRow> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"id" + std::to_string(9 - i), 0.01 * i, static_cast<double>(i)});
  const auto decisions = extreme_portfolio_decisions(ten);
  ASSERT_EQ(decisions.size(), 4u);
  EXPECT_EQ(decisions[0].id, "id0");  // longs first, by id
  EXPECT_EQ(decisions[0].weight, 0.25);
  EXPECT_EQ(decisions[2].id, "id8");
  const auto summary = portfolio_summary(decisions);
  EXPECT_EQ(summary.net_exposure, 0.0);
  EXPECT_EQ(summary.gross_exposure, 1.0);
  EXPECT_EQ(summary.long_count, 2u);
}

TEST(RankPortfolio, CalibrationAndLosses) {
  const CalibrationRows c{{1, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25}, {0, 1, 0, 0}, {0, 0, 0, 1}};
  const auto p = calibrated_rank_bucket_probabilities(0, 4, c, 0.25);
  EXPECT_EQ(p, (W{0.4375, 0.1875, 0.1875, 0.1875}));
  EXPECT_EQ(invalid_input_message([&] { calibrated_rank_bucket_probabilities(0, 4, c, -0.0); }), "<no error>");
  EXPECT_EQ(invalid_input_message([&] { calibrated_rank_bucket_probabilities(0, 4, c, 1.0000001); }),
            "shrinkage must be finite and between 0 and 1");
  EXPECT_EQ(invalid_input_message([&] { calibrated_rank_bucket_probabilities(4, 4, c, 0.5); }),
            "predicted_bucket must be inside bucket_count");

  const auto none = rank_probability_calibration({}, {}, 2, 0);
  EXPECT_EQ(none.probabilities, (CalibrationRows{{0.5, 0.5}, {0.5, 0.5}}));
  EXPECT_EQ(none.shrinkage, 0.0);
  EXPECT_EQ(none.metadata.fallback, "uniform_when_no_validation_support");
  EXPECT_EQ(rank_probability_calibration({}, {}, 2, 40).shrinkage, 0.5);
  EXPECT_EQ(rank_probability_calibration_json(none),
            "{\"probabilities\":[[0.5,0.5],[0.5,0.5]],\"shrinkage\":0.0,\"metadata\":{\"method\":"
            "\"dirichlet_confusion_with_uniform_shrinkage\",\"bucket_count\":2,\"validation_support\":0,"
            "\"dirichlet_prior\":1.0,\"shrinkage_to_confusion\":0.0,\"fallback\":\"uniform_when_no_validation_support\"}}");

  // No rows: the summary's mean RPS is not a number, which the decision loss refuses.
  const std::vector<RankedAssetRow> empty;
  EXPECT_TRUE(std::isnan(rank_portfolio_summary(empty, 2, none.probabilities, 0.0).mean_rps));
  EXPECT_EQ(invalid_input_message([&] { rank_portfolio_decision_loss(empty, 2, none.probabilities, 0.0, 1.0); }),
            "rank portfolio rank probability score must be finite");
  EXPECT_EQ(invalid_input_message([&] { rank_portfolio_summary(empty, 0, none.probabilities, 0.0); }),
            "bucket_count must be positive");
  const std::vector<RankedAssetRow> blank{{" \u3000", 0.0, 0.0}};
  EXPECT_EQ(invalid_input_message([&] { rank_scored_assets(blank, 2, none.probabilities, 0.0); }),
            "rank portfolio rank-scored asset ids must be non-empty");

  const std::vector<RankedAssetRow> rows{{"a", 0.1, 0.2}, {"b", -0.1, -0.3}};
  const auto summary = rank_portfolio_summary(rows, 2, none.probabilities, 0.0);
  EXPECT_EQ(summary.asset_count, 2u);
  EXPECT_DOUBLE_EQ(summary.mean_rps, 0.25);  // uniform over two buckets: (0.5 - o)^2 = 0.25
  EXPECT_DOUBLE_EQ(summary.portfolio.net_return, 0.5 * 0.1 + (-0.5) * (-0.1));
  EXPECT_DOUBLE_EQ(rank_portfolio_decision_loss(rows, 2, none.probabilities, 0.0, 2.0), 2.0 * 0.25 - 0.1);
}

}  // namespace
}  // namespace vantrel::core
