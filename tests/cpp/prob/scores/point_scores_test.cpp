#include "test_support.hpp"
#include "vantrel/prob/scores/point_scores.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

// The usual definition: q·max(y − ŷ, 0) + (1 − q)·max(ŷ − y, 0), averaged with the weights.
double standard_pinball(const Values& y, const Values& p, double q, const Values* w = nullptr) {
  double loss = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double weight = w ? (*w)[i] : 1.0;
    loss += weight * (q * std::max(y[i] - p[i], 0.0) + (1.0 - q) * std::max(p[i] - y[i], 0.0));
    total += weight;
  }
  return loss / total;
}

// Σ w (p − t)² / Σ w.
double standard_brier(const Values& t, const Values& p, const Values* w = nullptr) {
  double loss = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double weight = w ? (*w)[i] : 1.0;
    loss += weight * (p[i] - t[i]) * (p[i] - t[i]);
    total += weight;
  }
  return loss / total;
}

TEST(PinballLoss, HandValues) {
  EXPECT_DOUBLE_EQ(weighted_pinball_loss(Values{10.0}, Values{8.0}, 0.9), 0.9 * 2.0);
  EXPECT_DOUBLE_EQ(weighted_pinball_loss(Values{10.0}, Values{12.0}, 0.9), 0.1 * 2.0);
  // At the median it is half the mean absolute error.
  EXPECT_DOUBLE_EQ(weighted_pinball_loss(Values{1.0, 5.0, -2.0}, Values{2.0, 1.0, -2.0}, 0.5), 0.5 * (1.0 + 4.0) / 3.0);
  // Weights (0, 1) leave the second row alone.
  EXPECT_DOUBLE_EQ(weighted_pinball_loss(Values{10.0, 10.0}, Values{0.0, 8.0}, 0.9, std::nullopt, Values{0.0, 1.0}),
                   1.8);
}

TEST(PinballLoss, MatchesTheStandardFormula) {
  // Sizes below and above one summation piece, with and without weights.
  for (const std::size_t n : {7u, 10001u}) {
    const Values y = uniform_values(n, 1, -5.0, 5.0);
    const Values p = uniform_values(n, 2, -5.0, 5.0);
    const Values w = uniform_values(n, 3, 0.0, 2.0);
    for (const double q : {0.05, 0.5, 0.93}) {
      expect_close(weighted_pinball_loss(y, p, q), standard_pinball(y, p, q));
      expect_close(weighted_pinball_loss(y, p, q, "cpu", w), standard_pinball(y, p, q, &w));
    }
  }
}

TEST(IntervalCoverage, BoundsAreInclusiveAndWeightsSelectRows) {
  const IntervalCoverage exact = prob_interval_coverage(Values{1.0, 2.0, 3.0}, Values{1.0, 0.0, 3.5}, Values{4.0, 2.0, 5.0});
  EXPECT_DOUBLE_EQ(exact.coverage, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(exact.width, (3.0 + 2.0 + 1.5) / 3.0);
  const IntervalCoverage point = prob_interval_coverage(Values{2.0}, Values{2.0}, Values{2.0});
  EXPECT_EQ(point.coverage, 1.0);
  EXPECT_EQ(point.width, 0.0);
  const Values weights{0.0, 1.0};
  EXPECT_EQ(interval_coverage_rate(Values{9.0, 1.0}, Values{0.0, 0.0}, Values{1.0, 2.0}, std::nullopt, weights), 1.0);
  EXPECT_EQ(mean_interval_width(Values{0.0, 0.5}, Values{7.0, 2.0}, std::nullopt, weights), 1.5);
}

TEST(IntervalCoverage, MatchesAWeightedCountAndMeanWidth) {
  const std::size_t n = 9000;
  const Values y = uniform_values(n, 4, -1.0, 1.0);
  Values lower = uniform_values(n, 5, -1.0, 0.0);
  Values upper = uniform_values(n, 6, 0.0, 1.0);
  const Values w = uniform_values(n, 7, 0.0, 3.0);
  double covered = 0.0, width = 0.0, total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    covered += (lower[i] <= y[i] && y[i] <= upper[i]) ? w[i] : 0.0;
    width += w[i] * (upper[i] - lower[i]);
    total += w[i];
  }
  const IntervalCoverage result = prob_interval_coverage(y, lower, upper, "cpu", w);
  expect_close(result.coverage, covered / total);
  expect_close(result.width, width / total, 1e-11);
  expect_close(mean_interval_width(lower, upper), [&] {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += upper[i] - lower[i];
    return sum / static_cast<double>(n);
  }());
}

TEST(BrierScore, HandValuesAndStandardFormula) {
  EXPECT_EQ(weighted_brier_score(Values{0.0, 1.0}, Values{0.5, 0.5}), 0.25);
  EXPECT_EQ(weighted_brier_score(Values{-0.0, 1.0}, Values{0.0, 1.0}), 0.0);
  EXPECT_EQ(weighted_brier_score(Values{1.0, 0.0}, Values{0.2, 0.4}, std::nullopt, Values{0.0, 1.0}), 0.4 * 0.4);
  const std::size_t n = 12345;
  const Values p = uniform_values(n, 8, 0.0, 1.0);
  Values t = uniform_values(n, 9, 0.0, 1.0);
  for (double& v : t) v = v < 0.3 ? 1.0 : 0.0;
  const Values w = uniform_values(n, 10, 0.0, 1.0);
  expect_close(weighted_brier_score(t, p), standard_brier(t, p));
  expect_close(weighted_brier_score(t, p, "cpu", w), standard_brier(t, p, &w));
}

TEST(PointScores, ValidationMessages) {
  const Values one{1.0};
  const Values two{1.0, 2.0};
  const Values negative{1.0, -1.0};
  expect_messages({
      {"pinball values", [&] { weighted_pinball_loss(Values{nan}, one, 0.5); }, "actual must contain only finite values"},
      {"pinball lengths", [&] { weighted_pinball_loss(one, two, 0.5); }, "actual and prediction must have the same length"},
      {"pinball empty", [&] { weighted_pinball_loss(Values{}, Values{}, 0.5); },
       "actual and prediction must contain at least one value"},
      {"pinball quantile 1", [&] { weighted_pinball_loss(one, one, 1.0); },
       "quantile must be finite and strictly between zero and one"},
      {"pinball quantile NaN", [&] { weighted_pinball_loss(one, one, nan); },
       "quantile must be finite and strictly between zero and one"},
      {"pinball backend before weights", [&] { weighted_pinball_loss(two, two, 0.5, "nope", negative); }, unknown_backend},
      {"pinball weights", [&] { weighted_pinball_loss(two, two, 0.5, "cpu", negative); }, "sample_weight must be nonnegative"},
      {"coverage bounds", [&] { prob_interval_coverage(one, Values{2.0}, Values{1.0}); },
       "lower bounds must be less than or equal to upper bounds"},
      {"coverage upper", [&] { prob_interval_coverage(one, one, two); }, "actual and upper must have the same length"},
      {"coverage weights before backend", [&] { interval_coverage_rate(two, two, two, "nope", negative); },
       "sample_weight must be nonnegative"},
      {"coverage backend", [&] { interval_coverage_rate(two, two, two, "nope"); }, unknown_backend},
      {"width names lower actual", [&] { mean_interval_width(Values{nan}, one); }, "actual must contain only finite values"},
      {"width lengths", [&] { mean_interval_width(one, two); }, "actual and upper must have the same length"},
      {"width weights", [&] { mean_interval_width(one, one, std::nullopt, two); },
       "actual and sample_weight must have the same length"},
      {"width weights before backend", [&] { mean_interval_width(two, two, "nope", negative); },
       "sample_weight must be nonnegative"},
      {"brier targets", [&] { weighted_brier_score(Values{0.5}, one); }, "targets must contain only zero and one"},
      {"brier targets before probabilities", [&] { weighted_brier_score(Values{2.0}, Values{3.0}); },
       "targets must contain only zero and one"},
      {"brier probabilities", [&] { weighted_brier_score(one, Values{1.5}); }, "probabilities must be between zero and one"},
      {"brier weights", [&] { weighted_brier_score(Values{0.0, 1.0}, Values{0.0, 1.0}, "nope", Values{0.0, 0.0}); },
       "sample_weight must contain at least one positive value"},
      {"brier backend", [&] { weighted_brier_score(one, one, "nope"); }, unknown_backend},
      {"probability 1 is fine", [&] { weighted_brier_score(one, one); }, "<no error>"},
  });
}

}  // namespace
}  // namespace vantrel::prob
