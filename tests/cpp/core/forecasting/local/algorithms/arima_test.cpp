#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/arima.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;

TEST(ArimaTest, WhiteNoiseMean) {
  const std::vector<double> y = {5, 7, 6, 8, 7, 9, 8, 10};
  const FittedArimaSeries fit = fit_arima_series("s", y, {0, 0, 0});
  EXPECT_EQ(fit.intercept, 7.5);
  EXPECT_EQ(arima_forecast_path(fit, 3), (std::vector<double>{7.5, 7.5, 7.5}));
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_EQ(fit.residuals[i], y[i] - 7.5);
  EXPECT_EQ(fit.residuals, fit.innovations);
  EXPECT_EQ(fit.last_levels, (std::vector<double>{10}));
}

TEST(ArimaTest, RandomWalkWithDrift) {
  const FittedArimaSeries fit = fit_arima_series("s", std::vector<double>{1, 3, 2, 4, 3, 5}, {0, 1, 0});
  EXPECT_EQ(fit.differenced_values, (std::vector<double>{2, -1, 2, -1, 2}));
  EXPECT_DOUBLE_EQ(fit.intercept, 0.8);
  const std::vector<double> path = arima_forecast_path(fit, 3);
  EXPECT_DOUBLE_EQ(path[0], 5.8);
  EXPECT_DOUBLE_EQ(path[1], 6.6);
  EXPECT_DOUBLE_EQ(path[2], 7.4);
  EXPECT_EQ(fit.last_levels, (std::vector<double>{5, 2}));
  EXPECT_EQ(fit.fitted_values[0], 1.0);
  EXPECT_DOUBLE_EQ(fit.fitted_values[3], 2.0 + 0.8);
}

TEST(ArimaTest, ArOneOnALine) {
  const FittedArimaSeries fit = fit_arima_series("s", std::vector<double>{1, 2, 3, 4, 5}, {1, 0, 0});
  EXPECT_NEAR(fit.intercept, 1.0, 1e-7);
  EXPECT_NEAR(fit.ar_coefficients[0], 1.0, 1e-7);
  EXPECT_NE(fit.ar_coefficients[0], 1.0);
  const std::vector<double> path = arima_forecast_path(fit, 3);
  EXPECT_NEAR(path[0], 6.0, 1e-6);
  EXPECT_NEAR(path[1], 7.0, 1e-6);
  EXPECT_NEAR(path[2], 8.0, 1e-6);
  EXPECT_EQ(fit.start_index, 1u);
  EXPECT_EQ(fit.fitted_values[0], 1.0);
}

TEST(ArimaTest, ConstantSeriesTakesTheSmallestNormSplit) {
  const FittedArimaSeries fit = fit_arima_series("s", std::vector<double>{5, 5, 5, 5, 5}, {1, 0, 0});
  EXPECT_NEAR(fit.intercept, 5.0 / 26.0, 1e-6);
  EXPECT_NEAR(fit.ar_coefficients[0], 25.0 / 26.0, 1e-6);
  for (double v : arima_forecast_path(fit, 4)) EXPECT_NEAR(v, 5.0, 1e-6);
}

// AR(2) with a constant by ordinary least squares (the ridge term moves it by about 1e-8),
// solved here by Cramer's rule on the 3 x 3 normal equations.
TEST(ArimaTest, ArTwoMatchesOrdinaryLeastSquares) {
  const std::vector<double> y = {2.0, 3.1, 2.4, 3.9, 3.3, 4.6, 4.1, 5.2, 4.8, 6.1, 5.5, 6.9};
  const FittedArimaSeries fit = fit_arima_series("s", y, {2, 0, 0});
  double a[3][3] = {}, b[3] = {};
  for (std::size_t t = 2; t < y.size(); ++t) {
    const double x[3] = {1, y[t - 1], y[t - 2]};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] += x[i] * x[j];
      b[i] += x[i] * y[t];
    }
  }
  const auto det = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  double solution[3];
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] = j == c ? b[i] : a[i][j];
    }
    solution[c] = det(m) / det(a);
  }
  EXPECT_NEAR(fit.intercept, solution[0], 1e-6);
  EXPECT_NEAR(fit.ar_coefficients[0], solution[1], 1e-7);
  EXPECT_NEAR(fit.ar_coefficients[1], solution[2], 1e-7);
  const double next = fit.intercept + fit.ar_coefficients[0] * y[11] + fit.ar_coefficients[1] * y[10];
  EXPECT_EQ(arima_forecast_path(fit, 1)[0], next);
}

// Data drawn from w(t) = 2 + 0.5 w(t-1) + e(t) + 0.6 e(t-1): the iterated regression on the previous
// pass's residuals recovers the coefficients, and the forecast runs the recursion with future shocks at 0.
TEST(ArimaTest, ArmaRecoversItsCoefficientsAndForecastsTheRecursion) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> shock(0.0, 1.0);
  std::vector<double> y;
  double w = 4.0, e = 0.0;
  for (int t = 0; t < 3000; ++t) {
    const double next_e = shock(rng);
    w = 2.0 + 0.5 * w + next_e + 0.6 * e;
    e = next_e;
    y.push_back(w);
  }
  const FittedArimaSeries fit = fit_arima_series("s", y, {1, 0, 1});
  EXPECT_NEAR(fit.ar_coefficients[0], 0.5, 0.05);
  EXPECT_NEAR(fit.ma_coefficients[0], 0.6, 0.05);
  EXPECT_NEAR(fit.intercept, 2.0, 0.2);
  EXPECT_EQ(fit.start_index, 1u);
  for (std::size_t t = 0; t < y.size(); ++t) EXPECT_EQ(fit.residuals[t], y[t] - fit.fitted_values[t]);
  const std::vector<double> path = arima_forecast_path(fit, 2);
  const double first = fit.intercept + fit.ar_coefficients[0] * y.back() + fit.ma_coefficients[0] * fit.innovations.back();
  EXPECT_EQ(path[0], first);
  EXPECT_EQ(path[1], fit.intercept + fit.ar_coefficients[0] * first);
}

TEST(ArimaTest, SecondDifferences) {
  const std::vector<double> y = {1, 4, 9, 16, 25, 36};
  const FittedArimaSeries fit = fit_arima_series("s", y, {0, 2, 0});
  EXPECT_EQ(fit.differenced_values, (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(fit.last_levels, (std::vector<double>{36, 11, 2}));
  EXPECT_EQ(arima_forecast_path(fit, 2), (std::vector<double>{49, 64}));
  EXPECT_EQ(fit.fitted_values, y);
  EXPECT_EQ(first_differences(y), (std::vector<double>{3, 5, 7, 9, 11}));
}

TEST(ArimaTest, OrderMessages) {
  struct Case {
    std::vector<double> y;
    ArimaOrder order;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {9, 3, 9}, "ARIMA p must be <= 8"},
      {{1, 2, 3}, {0, 3, 9}, "ARIMA d must be <= 2"},
      {{1, 2, 3}, {0, 0, 9}, "ARIMA q must be <= 8"},
      {{1, 2.5, 2}, {2, 0, 0}, "<no error>"},
      {{1, 2, 3}, {3, 0, 0},
       "series s has 3 rows, which cannot support requested ARIMA(3,0,0); maximum supported order is ARIMA(2,0,0)"},
      {{1, 2, 3}, {1, 2, 1},
       "series s has 3 rows, which cannot support requested ARIMA(1,2,1); maximum supported order is ARIMA(0,2,0)"},
      {{1, 2}, {0, 2, 0},
       "series s has 2 rows, which cannot support requested ARIMA(0,2,0); maximum supported order is ARIMA(0,1,0)"},
      // At 2^40 the ridge term is lost to rounding in both lag columns, which stay equal: a zero pivot.
      {{0x1p40, 0x1p40, 0x1p40, 0x1p40, 0x1p40}, {2, 0, 0}, "could not solve ARIMA normal equations for coefficient fit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { fit_arima_series("s", c.y, c.order); }), c.message);
  }
}

TEST(ArimaTest, RootTests) {
  struct Case {
    std::vector<double> coefficients;
    bool stationary;
  };
  const std::vector<Case> cases = {
      {{0.5}, true},
      {{1.0}, false},
      {{0.9999999999999858}, false},
      {{0.99999999999998}, true},
      {{1.2, -0.5}, true},
      {{kNaN}, false},
      {{}, true},
      {{0.5, 0.6}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ar_polynomial_is_stationary(c.coefficients), c.stationary);
  EXPECT_TRUE(ma_polynomial_is_invertible(std::vector<double>{0.5}));
  EXPECT_FALSE(ma_polynomial_is_invertible(std::vector<double>{-1.0}));
  EXPECT_TRUE(ma_polynomial_is_invertible(std::vector<double>{}));
}

}  // namespace
}  // namespace vantrel::forecasting
