#include <numbers>

#include "test_support.hpp"
#include "vantrel/prob/scores/distribution_scores.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

double normal_quantile(double p) {
  double low = -40.0, high = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (low + high);
    (normal_cdf(mid) < p ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

// Closed form of the CRPS of N(mu, sigma) at y.
double normal_crps(double y, double mu, double sigma) {
  const double z = (y - mu) / sigma;
  const double pdf = std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi);
  return sigma * (z * (2.0 * normal_cdf(z) - 1.0) + 2.0 * pdf - 1.0 / std::sqrt(std::numbers::pi));
}

// Quantile score (1{y < x} − τ)(x − y), twice its mean over rows and levels.
double quantile_score_crps(const Values& y, const Values& levels, const Table& rows) {
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    for (std::size_t j = 0; j < levels.size(); ++j) {
      const double x = rows[i][j];
      sum += ((y[i] < x ? 1.0 : 0.0) - levels[j]) * (x - y[i]);
    }
  }
  return 2.0 * sum / static_cast<double>(y.size() * levels.size());
}

TEST(Crps, HandValues) {
  // One level at the median: the mean absolute error.
  EXPECT_DOUBLE_EQ(crps_from_quantiles(Values{1.0, 4.0}, Values{0.5}, Table{{3.0}, {3.5}}), (2.0 + 0.5) / 2.0);
  EXPECT_EQ(crps_from_quantiles(Values{1.0}, Values{0.25, 0.75}, Table{{0.0, 2.0}}), 0.5);
  EXPECT_TRUE(std::isnan(crps_from_quantiles(Values{1.0, 2.0}, Values{}, Table{{}, {}})));
}

TEST(Crps, MatchesTheQuantileScoreDefinition) {
  const std::size_t n = 300;
  const Values y = uniform_values(n, 11, -3.0, 3.0);
  const Values levels{0.9, 0.1, 0.5, 0.25};  // any order
  Table rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = uniform_values(levels.size(), 100 + static_cast<unsigned>(i), -3.0, 3.0);
  expect_close(crps_from_quantiles(y, levels, rows), quantile_score_crps(y, levels, rows));
}

TEST(Crps, ApproachesTheNormalClosedFormOnAFineGrid) {
  const std::size_t m = 2000;
  Values levels(m);
  Values quantiles(m);
  for (std::size_t k = 0; k < m; ++k) {
    levels[k] = (static_cast<double>(k) + 0.5) / static_cast<double>(m);
    quantiles[k] = normal_quantile(levels[k]);
  }
  for (const double y : {-1.5, 0.0, 0.3, 2.2}) {
    const double mu = 0.4, sigma = 1.7;
    Values row(m);
    for (std::size_t k = 0; k < m; ++k) row[k] = mu + sigma * quantiles[k];
    EXPECT_NEAR(crps_from_quantiles(Values{y}, levels, Table{row}), normal_crps(y, mu, sigma), 2e-3) << y;
  }
}

TEST(WeightedIntervalScore, HandValues) {
  const Values zero{0.0};
  const Values ten{10.0};
  const std::vector<CentralInterval> one{{0.2, zero, ten}};
  EXPECT_DOUBLE_EQ(weighted_interval_score(Values{5.0}, Values{5.0}, one), 1.0 / 0.6);
  // Above the upper bound: interval score 10 + 2·2/0.2 = 30.
  EXPECT_DOUBLE_EQ(weighted_interval_score(Values{12.0}, Values{5.0}, one), 6.5 / 0.6);
}

TEST(WeightedIntervalScore, IsTheUsualScoreRescaledByTheTermWeights) {
  const std::size_t n = 400;
  const Values y = uniform_values(n, 20, -2.0, 2.0);
  const Values median = uniform_values(n, 21, -0.5, 0.5);
  const Values alphas{0.02, 0.2, 0.5};
  std::vector<Values> lowers, uppers;
  for (std::size_t k = 0; k < alphas.size(); ++k) {
    lowers.push_back(uniform_values(n, 30 + static_cast<unsigned>(k), -2.0, -0.2));
    uppers.push_back(uniform_values(n, 40 + static_cast<unsigned>(k), 0.2, 2.0));
  }
  std::vector<CentralInterval> intervals;
  for (std::size_t k = 0; k < alphas.size(); ++k) intervals.push_back({alphas[k], lowers[k], uppers[k]});
  // WIS = (½|y − m| + Σ α_k/2 · IS_k) / (K + ½), averaged over rows.
  double usual = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double row = 0.5 * std::fabs(y[i] - median[i]);
    for (std::size_t k = 0; k < alphas.size(); ++k) {
      const double l = lowers[k][i], u = uppers[k][i], a = alphas[k];
      const double score = (u - l) + (2.0 / a) * std::max(l - y[i], 0.0) + (2.0 / a) * std::max(y[i] - u, 0.0);
      row += a / 2.0 * score;
    }
    usual += row / (static_cast<double>(alphas.size()) + 0.5);
  }
  usual /= static_cast<double>(n);
  double term_weights = 0.5;
  for (const double a : alphas) term_weights += a / 2.0;
  expect_close(weighted_interval_score(y, median, intervals) * term_weights,
               usual * (static_cast<double>(alphas.size()) + 0.5));
}

TEST(DistributionScores, ValidationMessages) {
  const Values one{1.0};
  const Values two{1.0, 2.0};
  const Values zero{0.0};
  const std::vector<CentralInterval> ok{{0.2, zero, one}};
  const std::vector<CentralInterval> second_alpha_bad{{0.2, zero, one}, {1.0, zero, one}};
  const std::vector<CentralInterval> reversed{{0.2, one, zero}};
  const std::vector<CentralInterval> short_upper{{0.2, zero, two}};
  expect_messages({
      {"crps rows", [&] { crps_from_quantiles(one, Values{0.5}, Table{}); },
       "actual and predictions must have the same row count"},
      {"crps level", [&] { crps_from_quantiles(one, Values{0.0}, Table{{1.0}}); }, "alpha must be finite and in (0, 1)"},
      {"crps backend last", [&] { crps_from_quantiles(one, Values{0.5}, Table{{1.0}}, "nope"); }, unknown_backend},
      {"wis median", [&] { weighted_interval_score(one, two, ok); }, "actual and median must have the same length"},
      {"wis no intervals", [&] { weighted_interval_score(one, one, {}); },
       "intervals must contain at least one central interval"},
      {"wis alpha of a later interval", [&] { weighted_interval_score(one, one, second_alpha_bad); },
       "alpha must be finite and in (0, 1)"},
      {"wis bounds", [&] { weighted_interval_score(one, one, reversed); },
       "lower bounds must be less than or equal to upper bounds"},
      {"wis upper", [&] { weighted_interval_score(one, one, short_upper); }, "actual and upper must have the same length"},
      {"wis backend last", [&] { weighted_interval_score(one, one, ok, "nope"); }, unknown_backend},
  });
}

}  // namespace
}  // namespace vantrel::prob
