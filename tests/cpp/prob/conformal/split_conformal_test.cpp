#include <algorithm>
#include <cmath>
#include <numeric>

#include "test_support.hpp"
#include "vantrel/prob/conformal/split_conformal.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

// The k-th smallest after a full sort, k = ceil((1 − alpha)(m + 1)) clamped to [1, m].
double sorted_order_statistic(Values residuals, double alpha) {
  std::sort(residuals.begin(), residuals.end());
  const double m = static_cast<double>(residuals.size());
  const double k = std::clamp(std::ceil((1.0 - alpha) * (m + 1.0)), 1.0, m);
  return residuals[static_cast<std::size_t>(k) - 1];
}

Values one_to(std::size_t n) {
  Values v(n);
  std::iota(v.begin(), v.end(), 1.0);
  return v;
}

TEST(ConformalQuantile, OrderStatisticOnSmallSamples) {
  const Values ten = one_to(10);
  EXPECT_EQ(conformal_residual_quantile(ten, 0.2), 9.0);   // k = ceil(0.8 · 11) = 9
  EXPECT_EQ(conformal_residual_quantile(ten, 0.05), 10.0);  // k = 11, clamped to 10
  EXPECT_EQ(conformal_residual_quantile(Values{3.0, 1.0}, 0.9), 1.0);  // k = ceil(0.3) = 1
  for (const double alpha : {0.01, 0.5, 0.99}) EXPECT_EQ(conformal_residual_quantile(Values{4.5}, alpha), 4.5);
  // Given out of order, with ties.
  EXPECT_EQ(conformal_residual_quantile(Values{2.0, 7.0, 2.0, 0.5, 7.0, 3.0}, 0.3), 7.0);  // k = ceil(4.9) = 5
}

TEST(ConformalQuantile, SelectionAgreesWithAFullSort) {
  for (const std::size_t m : {1u, 2u, 5u, 64u, 1001u}) {
    Values residuals = uniform_values(m, 60 + static_cast<unsigned>(m), 0.0, 4.0);
    for (std::size_t i = 0; i < m; i += 3) residuals[i] = std::round(residuals[i]);  // ties
    for (const double alpha : {0.001, 0.1, 0.37, 0.9}) {
      EXPECT_EQ(conformal_residual_quantile(residuals, alpha), sorted_order_statistic(residuals, alpha)) << m << " " << alpha;
    }
  }
}

TEST(SplitConformal, UsesEveryRowWhateverTheLayout) {
  const Values actual{1.0, 5.0, -2.0};
  const Values prediction{0.0, 1.0, 1.0};
  EXPECT_EQ(split_conformal_residual_quantile(actual, prediction, {5, 5, 6, 7}, 0.5), 3.0);  // residuals 1, 4, 3; k = 2
  // A difference that overflows is +inf and ranks last.
  EXPECT_EQ(split_conformal_residual_quantile(Values{1e308, 0.0}, Values{-1e308, 1.0}, layout, 0.1), inf);
  EXPECT_EQ(split_conformal_residual_quantile(Values{1e308, 0.0}, Values{-1e308, 1.0}, layout, 0.9), 1.0);
}

TEST(WeightedConformal, RunningWeightWithoutThePlusOne) {
  const Values ten = one_to(10);
  const Values zeros(10, 0.0);
  EXPECT_EQ(weighted_conformal_residual_quantile(ten, zeros, Values(10, 1.0), 0.2, layout), 8.0);
  EXPECT_EQ(split_conformal_residual_quantile(ten, zeros, layout, 0.2), 9.0);
  // Residuals 1, 2, 3 with weights 1, 1, 8: 0.5 of the total (5) is first reached at residual 3.
  EXPECT_EQ(weighted_conformal_residual_quantile(Values{3.0, 1.0, 2.0}, Values{0.0, 0.0, 0.0}, Values{8.0, 1.0, 1.0}, 0.5,
                                                 layout),
            3.0);

  const std::size_t n = 500;
  const Values actual = uniform_values(n, 70, -3.0, 3.0);
  const Values prediction = uniform_values(n, 71, -3.0, 3.0);
  const Values weights = uniform_values(n, 72, 0.01, 2.0);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto residual = [&](std::size_t i) { return std::fabs(actual[i] - prediction[i]); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return residual(a) < residual(b); });
  double total = 0.0;
  for (const std::size_t i : order) total += weights[i];
  for (const double alpha : {0.05, 0.5}) {
    double running = 0.0, expected = nan;
    for (const std::size_t i : order) {
      running += weights[i];
      if ((1.0 - alpha) * total <= running) {
        expected = residual(i);
        break;
      }
    }
    EXPECT_EQ(weighted_conformal_residual_quantile(actual, prediction, weights, alpha, layout), expected) << alpha;
  }
}

TEST(GroupConformal, OneQuantilePerLabelInByteOrder) {
  const std::vector<std::string> labels{"b", "a", "b"};
  const auto result = group_conformal_residual_quantiles(Values{1.0, 5.0, 10.0}, Values{0.0, 3.0, 6.0}, labels, 0.5, layout);
  EXPECT_EQ(result, (std::map<std::string, double>{{"a", 2.0}, {"b", 4.0}}));
  EXPECT_EQ(result.begin()->first, "a");
  // Byte order: upper case before lower case, a multi-byte letter last.
  const std::vector<std::string> mixed{"é", "Z", "a", "Z"};
  const auto ordered = group_conformal_residual_quantiles(Values{1.0, 2.0, 3.0, 4.0}, Values(4, 0.0), mixed, 0.9, layout);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "é"}));
  EXPECT_EQ(ordered.at("Z"), 2.0);
}

TEST(RollingOriginConformal, OneQuantilePerCutoffOverTheLeadingRows) {
  const Values actual{4.0, 1.0, 3.0, 10.0};
  const Values zeros(4, 0.0);
  const std::vector<std::uint64_t> cutoffs{3, 2, 4, 3};
  EXPECT_EQ(rolling_origin_conformal_residual_quantiles(actual, zeros, cutoffs, 0.5),
            (Values{3.0, 4.0, 4.0, 3.0}));  // k = 2, 2, 3, 2
}

TEST(Conformal, ValidationMessages) {
  const Values one{1.0};
  const Values two{1.0, 2.0};
  const std::vector<std::string> labels{"a", "b"};
  expect_messages({
      {"rule alpha", [&] { conformal_residual_quantile(one, 1.0); }, "alpha must be finite and in (0, 1)"},
      {"rule finite", [&] { conformal_residual_quantile(Values{inf}, 0.1); }, "residuals must contain only finite values"},
      {"rule empty", [&] { conformal_residual_quantile(Values{}, 0.1); }, "residuals must contain at least one value"},
      {"split layout first", [&] { split_conformal_residual_quantile(Values{}, Values{}, {0, 0, 0, 0}, 2.0); },
       "training split must contain at least one row"},
      {"split alpha", [&] { split_conformal_residual_quantile(Values{}, Values{}, layout, 2.0); },
       "alpha must be finite and in (0, 1)"},
      {"split values", [&] { split_conformal_residual_quantile(one, two, layout, 0.1); },
       "actual and prediction must have the same length"},
      {"weighted weights length", [&] { weighted_conformal_residual_quantile(two, two, one, 0.1, layout); },
       "actual and weights must have the same length"},
      {"weighted zero weight", [&] { weighted_conformal_residual_quantile(two, two, Values{1.0, 0.0}, 0.1, layout); },
       "weights must be positive"},
      {"weighted NaN weight", [&] { weighted_conformal_residual_quantile(two, two, Values{1.0, nan}, 0.1, layout); },
       "weights must contain only finite values"},
      {"group labels", [&] { group_conformal_residual_quantiles(one, one, labels, 0.1, layout); },
       "groups length must match actual length"},
      {"group layout first", [&] { group_conformal_residual_quantiles(one, one, labels, 0.1, {1, 1, 3, 2}); },
       "calibration rows must end before test rows start"},
      {"rolling no cutoffs", [&] { rolling_origin_conformal_residual_quantiles(two, two, {}, 0.1); },
       "cutoffs must contain at least one cutoff"},
      {"rolling cutoff 1", [&] { rolling_origin_conformal_residual_quantiles(two, two, std::vector<std::uint64_t>{1}, 0.1); },
       "calibration split must contain at least one row"},
      {"rolling cutoff 0", [&] { rolling_origin_conformal_residual_quantiles(two, two, std::vector<std::uint64_t>{0}, 0.1); },
       "each cutoff must be inside the calibration history"},
      {"rolling cutoff beyond", [&] {
         rolling_origin_conformal_residual_quantiles(Values(4, 0.0), Values(4, 0.0), std::vector<std::uint64_t>{2, 5}, 0.1);
       }, "each cutoff must be inside the calibration history"},
      {"rolling alpha before values", [&] { rolling_origin_conformal_residual_quantiles(Values{}, one, {}, 0.0); },
       "alpha must be finite and in (0, 1)"},
  });
}

}  // namespace
}  // namespace vantrel::prob
