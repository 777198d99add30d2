#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/theta.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

std::optional<ThetaSeasonality> season(std::uint64_t m, ThetaSeasonalMode mode = ThetaSeasonalMode::Additive) {
  return ThetaSeasonality{m, mode};
}

TEST(ThetaTest, LinearSeriesWorkedExample) {
  const std::vector<double> y = {1, 2, 3, 4, 5};
  const FittedThetaSeries fit = fit_theta_series("s", y, std::nullopt, 2.0, 0.5);
  EXPECT_EQ(fit.slope, 1.0);
  EXPECT_EQ(fit.level, 4.0625);
  EXPECT_EQ(fit.fitted_values, (std::vector<double>{1, 1, 2.25, 3.125, 4.0625}));
  EXPECT_EQ(fit.residuals, (std::vector<double>{0, 1, 0.75, 0.875, 0.9375}));
  EXPECT_EQ(theta_forecast_mean(fit, std::nullopt, 1), 5.03125);
  EXPECT_EQ(theta_forecast_mean(fit, std::nullopt, 2), 5.53125);
  EXPECT_EQ(theta_forecast_mean(fit, std::nullopt, 3), 6.03125);
}

TEST(ThetaTest, SeasonalWorkedExample) {
  const std::vector<double> y = {1, 3, 1, 3};
  struct Case {
    ThetaSeasonalMode mode;
    std::vector<double> indices;
  };
  for (const Case& c : {Case{ThetaSeasonalMode::Additive, {-1, 1}}, Case{ThetaSeasonalMode::Multiplicative, {0.5, 1.5}}}) {
    const auto s = season(2, c.mode);
    const ThetaDecomposition decomposition = theta_seasonal_decomposition("s", y, s);
    EXPECT_EQ(*decomposition.indices, c.indices);
    EXPECT_EQ(decomposition.adjusted, (std::vector<double>{2, 2, 2, 2}));
    const FittedThetaSeries fit = fit_theta_series("s", y, s, 2.0, 0.5);
    EXPECT_EQ(fit.slope, 0.0);
    EXPECT_EQ(theta_forecast_mean(fit, s, 1), 1.0);
    EXPECT_EQ(theta_forecast_mean(fit, s, 2), 3.0);
    EXPECT_EQ(theta_forecast_mean(fit, s, 3), 1.0);
  }
}

TEST(ThetaTest, AlphaOneFollowsTheLastValue) {
  const std::vector<double> y = {3, 5};
  const FittedThetaSeries plain = fit_theta_series("s", y, std::nullopt, 1.0, 1.0);
  const FittedThetaSeries drift = fit_theta_series("s", y, std::nullopt, 2.0, 1.0);
  for (std::uint64_t h = 1; h <= 3; ++h) {
    EXPECT_EQ(theta_forecast_mean(plain, std::nullopt, h), 5.0);
    EXPECT_EQ(theta_forecast_mean(drift, std::nullopt, h), 5.0 + static_cast<double>(h));
  }
}

// Every in-sample value straight from its definition: the slope of the first j values refitted from
// scratch, the smoothing of the first j values, and the one-step forecast formula.
TEST(ThetaTest, InSampleValuesMatchThePrefixDefinition) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::vector<double> y(61);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 40.0 + 0.3 * static_cast<double>(i) + noise(rng);
  const double theta = 2.5, a = 0.3;
  const FittedThetaSeries fit = fit_theta_series("s", y, std::nullopt, theta, a);
  for (std::size_t j = 1; j < y.size(); ++j) {
    double ybar = -0.0;
    for (std::size_t i = 0; i < j; ++i) ybar += y[i];
    ybar /= static_cast<double>(j);
    const double xbar = static_cast<double>(j - 1) * 0.5;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < j; ++i) {
      sxy += (static_cast<double>(i) - xbar) * (y[i] - ybar);
      sxx += (static_cast<double>(i) - xbar) * (static_cast<double>(i) - xbar);
    }
    const double slope = sxx == 0.0 ? 0.0 : sxy / sxx;
    double f = y[0];
    for (std::size_t i = 1; i <= j; ++i) f = y[i - 1] * a + f * (1 - a);
    const double expected = f + ((1 - 1 / theta) * slope) * (1 / a - std::pow(1 - a, static_cast<double>(j)) / a);
    ASSERT_EQ(fit.fitted_values[j], expected) << j;
  }
}

TEST(ThetaTest, FitMessages) {
  const auto fit = [](std::vector<double> y, std::optional<ThetaSeasonality> s) {
    return invalid_input_message([&] { fit_theta_series("s1", y, s, 2.0, 0.5); });
  };
  EXPECT_EQ(fit({1}, std::nullopt), "series s1 requires at least two rows for theta forecasting");
  EXPECT_EQ(fit({1}, season(3)), "series s1 requires at least two rows for theta forecasting");
  EXPECT_EQ(fit({1, 2, 3, 4, 5}, season(3)), "series s1 requires at least two full seasonal cycles for theta seasonality");
  EXPECT_EQ(fit({1, 2, 3, 4, 5, 6}, season(3)), "<no error>");
  EXPECT_EQ(fit({2, 0, 3, 4}, season(2, ThetaSeasonalMode::Multiplicative)),
            "series s1 uses multiplicative seasonality but contains non-positive values");
  EXPECT_EQ(fit({2, 0, 3}, season(2, ThetaSeasonalMode::Multiplicative)),
            "series s1 requires at least two full seasonal cycles for theta seasonality");
  EXPECT_EQ(fit({1, 2, 3, 4}, season(std::uint64_t{1} << 63)),
            "series s1 requires at least two full seasonal cycles for theta seasonality");
}

TEST(ThetaTest, ParameterMessages) {
  const std::string theta_message = "theta must be a positive finite value with a finite reciprocal";
  const std::string alpha_message = "alpha must be finite and in (0, 1]";
  struct Case {
    double theta, alpha;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0.0, 0.5, theta_message},    {-1.0, 0.5, theta_message},   {kNaN, 0.5, theta_message},
      {kInf, 0.5, theta_message},   {5e-324, 0.5, theta_message}, {1e-300, 0.5, "<no error>"},
      {2.0, 0.0, alpha_message},    {2.0, -0.5, alpha_message},   {2.0, 1.0000000000000002, alpha_message},
      {2.0, kNaN, alpha_message},   {2.0, 1.0, "<no error>"},     {0.0, kNaN, theta_message},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { validate_theta_parameters(c.theta, c.alpha); }), c.message) << c.theta;
  }
  EXPECT_EQ(invalid_input_message([] { new_theta_seasonality(1, ThetaSeasonalMode::Additive); }),
            "season_length must be greater than 1 for theta seasonality");
  EXPECT_EQ(invalid_input_message([] { new_theta_seasonality(0, ThetaSeasonalMode::Additive); }),
            "season_length must be greater than 1 for theta seasonality");
}

}  // namespace
}  // namespace vantrel::forecasting
