#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/algorithms/piecewise_test_support.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_fit.hpp"

namespace vantrel::forecasting {
namespace {

using testing::bare_config;
using testing::elapsed_of;
using testing::invalid_input_message;
using testing::series_rows;
using testing::ts;

using Stats = std::map<std::string, PiecewiseLinearRegressorStats>;

std::optional<PiecewiseNormalEquationsFit> pass(const std::vector<ForecastRow>& rows,
                                                const PiecewiseLinearSeasonalConfig& config,
                                                std::optional<std::vector<double>> weights = std::nullopt,
                                                bool covariance = false, std::vector<double> changepoints = {},
                                                const Stats& stats = {}) {
  const std::vector<double> elapsed = elapsed_of(rows);
  std::optional<std::span<const double>> w;
  if (weights) w = *weights;
  return fit_piecewise_normal_equations(rows, elapsed, changepoints, config, stats, {}, w, covariance);
}

// Alternating noise around a line: residual magnitudes close to one another.
std::vector<ForecastRow> noisy_line(std::size_t n) {
  return series_rows(n, [](std::size_t i) { return 10.0 + 0.5 * static_cast<double>(i) + (i % 2 == 0 ? 1.0 : -1.0); });
}

TEST(PiecewiseFitTest, TwoRowsSolveTheirPenalisedSystem) {
  const auto rows = series_rows(2, [](std::size_t i) { return i == 0 ? 3.0 : 5.0; }, "2024-01-01", 2 * 86400);
  const auto fit = pass(rows, bare_config());
  ASSERT_TRUE(fit.has_value());
  // [[2, t0 + t1], [t0 + t1, t0^2 + t1^2 + 0.05]] x = [y0 + y1, t0 y0 + t1 y1] with t = 0, 2.
  const double a = 2, b = 2, d = 4.05, r0 = 8, r1 = 10;
  const double det = a * d - b * b;
  EXPECT_NEAR(fit->coefficients[0], (r0 * d - b * r1) / det, 1e-14);
  EXPECT_NEAR(fit->coefficients[1], (a * r1 - b * r0) / det, 1e-14);
  EXPECT_TRUE(fit->coefficient_covariance.empty());

  const FittedPiecewiseLinearSeasonalSeries series = fit_piecewise_linear_seasonal_series(bare_config(), "s", rows);
  EXPECT_EQ(series.coefficients, fit->coefficients);
  EXPECT_TRUE(series.changepoints.empty());
  EXPECT_EQ(series.feature_count, 2u);
  EXPECT_EQ(series.last_elapsed_days, 2.0);
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(bare_config(), "s", std::span(rows).first(1)); }),
            "series s requires at least two rows for piecewise linear seasonal forecasting");
}

TEST(PiecewiseFitTest, WeightsAndUnsolvableSystems) {
  const auto rows = noisy_line(6);
  EXPECT_FALSE(pass(rows, bare_config(), std::vector<double>(6, 0.0)).has_value());
  EXPECT_TRUE(pass(rows, bare_config(), std::vector<double>{-0.0, 1, 1, 1, 1, 1}).has_value());
  EXPECT_EQ(invalid_input_message([&] { pass(rows, bare_config(), std::vector<double>(5, 1.0)); }),
            "piecewise robust fit received mismatched weight count");
  EXPECT_EQ(invalid_input_message([&] { pass(rows, bare_config(), std::vector<double>{1, 1, -1, 1, 1, 1}); }),
            "piecewise robust fit weights must be finite nonnegative values");

  PiecewiseLinearSeasonalConfig flat = bare_config();
  flat.growth = PiecewiseLinearGrowth::Flat;
  const auto with_penalty = pass(rows, flat, std::nullopt, false, {2.0});
  ASSERT_TRUE(with_penalty.has_value());
  EXPECT_EQ(with_penalty->coefficients[1], 0.0);
  EXPECT_EQ(with_penalty->coefficients[2], 0.0);
  flat.changepoint_l2_regularization = 0.0;
  EXPECT_FALSE(pass(rows, flat).has_value());
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(flat, "s", rows); }),
            "could not solve piecewise linear seasonal normal equations for series s");
  flat.component_mode = PiecewiseLinearComponentMode::Multiplicative;
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(flat, "s", rows); }),
            "could not solve piecewise linear seasonal trend prefit normal equations");
}

TEST(PiecewiseFitTest, CovarianceIsTheInverseOfThePenalisedNormalMatrix) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.weekly_fourier_order = 1;
  const auto rows = noisy_line(20);
  const auto fit = pass(rows, config, std::nullopt, true, {5.0});
  ASSERT_TRUE(fit.has_value());
  const std::size_t n = fit->coefficients.size();
  ASSERT_EQ(fit->coefficient_covariance.size(), n);
  // Rebuild the penalised matrix and multiply.
  const PiecewiseDesign design(config, 1);
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  std::vector<double> row(n);
  const std::vector<double> changepoints = {5.0};
  const std::vector<double> elapsed = elapsed_of(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PiecewiseRowContext context;
    context.changepoints = changepoints;
    context.config = &config;
    context.training_covariates = &rows[i].covariates;
    context.timestamp = rows[i].timestamp;
    design.fill(row, context, elapsed[i]);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) a[j][k] += row[j] * row[k];
    }
  }
  const std::vector<double> penalty = design.penalty_vector();
  for (std::size_t j = 1; j < n; ++j) a[j][j] += penalty[j];
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      double product = 0.0;
      for (std::size_t m = 0; m < n; ++m) product += a[j][m] * fit->coefficient_covariance[m][k];
      EXPECT_NEAR(product, j == k ? 1.0 : 0.0, 1e-8) << j << "," << k;
    }
  }
}

TEST(PiecewiseFitTest, SignConstraintsAndL1PenaltyReachExactZeros) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.extra_regressors = {"x"};
  config.regressor_standardization = PiecewiseLinearRegressorStandardization::None;
  // The target falls as x rises: the unconstrained coefficient is negative.
  const auto rows = series_rows(
      12, [](std::size_t i) { return 20.0 - 3.0 * static_cast<double>(i % 4) + 0.1 * static_cast<double>(i); },
      "2024-01-01", 86400, [](std::size_t i) { return Covariates{{"x", static_cast<double>(i % 4)}}; });
  const auto free = pass(rows, config);
  ASSERT_TRUE(free.has_value());
  EXPECT_LT(free->coefficients[2], -1.0);
  config.extra_regressor_monotonic_constraints = {{"x", 1}};
  const auto constrained = pass(rows, config);
  ASSERT_TRUE(constrained.has_value());
  EXPECT_EQ(constrained->coefficients[2], 0.0);
  EXPECT_NE(constrained->coefficients[0], free->coefficients[0]);
  config.extra_regressor_monotonic_constraints = {{"x", -1}};
  EXPECT_LT(pass(rows, config)->coefficients[2], -1.0);

  PiecewiseLinearSeasonalConfig l1 = bare_config();
  l1.changepoint_l1_regularization = 1e6;
  const auto kinked = series_rows(12, [](std::size_t i) { return i < 6 ? 1.0 * i : 5.0 + 4.0 * (i - 5.0); });
  const auto fit = pass(kinked, l1, std::nullopt, false, {3.0, 6.0, 9.0});
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->coefficients[2], 0.0);
  EXPECT_EQ(fit->coefficients[3], 0.0);
  EXPECT_EQ(fit->coefficients[4], 0.0);
  l1.changepoint_l1_regularization = 0.0;
  EXPECT_GT(pass(kinked, l1, std::nullopt, false, {3.0, 6.0, 9.0})->coefficients[3], 1.0);
}

TEST(PiecewiseFitTest, LogisticTargetsMustLieStrictlyBetweenFloorAndCap) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.growth = PiecewiseLinearGrowth::Logistic;
  config.cap = 10.0;
  const auto at_cap = series_rows(4, [](std::size_t i) { return i == 2 ? 10.0 : 5.0; });
  const char* message = "logistic piecewise seasonal targets must be strictly between floor and cap";
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(config, "s", at_cap); }), message);
  config.component_mode = PiecewiseLinearComponentMode::Multiplicative;  // now the prefit meets it first
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(config, "s", at_cap); }), message);
  config.component_mode = PiecewiseLinearComponentMode::Additive;
  const auto inside = series_rows(4, [](std::size_t i) { return i == 2 ? 10.0 - 1e-9 : 5.0; });
  const FittedPiecewiseLinearSeasonalSeries fit = fit_piecewise_linear_seasonal_series(config, "s", inside);
  for (const double c : fit.coefficients) EXPECT_TRUE(std::isfinite(c));
}

TEST(PiecewiseFitTest, RobustRefitsAndWhatTheFitKeeps) {
  const auto rows = noisy_line(30);
  PiecewiseLinearSeasonalConfig squared = bare_config();
  squared.changepoints = 3;
  const FittedPiecewiseLinearSeasonalSeries plain = fit_piecewise_linear_seasonal_series(squared, "s", rows);
  EXPECT_TRUE(plain.coefficient_covariance.empty());
  EXPECT_EQ(plain.transformed_residual_scale, 0.0);
  ASSERT_EQ(plain.residuals.size(), rows.size());
  EXPECT_NEAR(std::accumulate(plain.residuals.begin(), plain.residuals.end(), 0.0), 0.0, 1e-9);

  // Residuals all within the Huber threshold: unit weights, the first coefficients again.
  PiecewiseLinearSeasonalConfig huber = squared;
  huber.fit_loss = PiecewiseLinearFitLoss::Huber;
  EXPECT_EQ(fit_piecewise_linear_seasonal_series(huber, "s", rows).coefficients, plain.coefficients);

  // An outlier is down-weighted.
  auto outlier = rows;
  outlier[15].target += 100.0;
  const double squared_level = fit_piecewise_linear_seasonal_series(squared, "s", outlier).coefficients[0];
  const double robust_level = fit_piecewise_linear_seasonal_series(huber, "s", outlier).coefficients[0];
  EXPECT_LT(std::abs(robust_level - plain.coefficients[0]), std::abs(squared_level - plain.coefficients[0]));

  struct Case {
    const char* label;
    std::function<void(PiecewiseLinearSeasonalConfig&)> change;
    bool covariance;
    bool scale;
  };
  const Case cases[] = {
      {"intervals", [](auto& c) { c.interval_levels = {0.8}; }, true, true},
      {"quantiles", [](auto& c) { c.quantile_levels = {0.1}; }, true, true},
      {"samples", [](auto& c) { c.uncertainty_samples = 4; }, true, true},
      {"no coefficient uncertainty",
       [](auto& c) {
         c.interval_levels = {0.8};
         c.coefficient_uncertainty_scale = 0.0;
       },
       false, true},
      {"huber without refits",
       [](auto& c) {
         c.interval_levels = {0.8};
         c.fit_loss = PiecewiseLinearFitLoss::Huber;
         c.irls_iterations = 0;
       },
       false, true},
      {"huber refits",
       [](auto& c) {
         c.interval_levels = {0.8};
         c.fit_loss = PiecewiseLinearFitLoss::Huber;
       },
       true, true},
  };
  for (const Case& c : cases) {
    PiecewiseLinearSeasonalConfig config = squared;
    c.change(config);
    const FittedPiecewiseLinearSeasonalSeries fit = fit_piecewise_linear_seasonal_series(config, "s", outlier);
    EXPECT_EQ(!fit.coefficient_covariance.empty(), c.covariance) << c.label;
    EXPECT_EQ(fit.transformed_residual_scale > 0.0, c.scale) << c.label;
  }
}

TEST(PiecewiseFitTest, MultiplicativeComponentsUnderAdditiveModeChangeNothing) {
  PiecewiseLinearSeasonalConfig config = bare_config();
  config.custom_seasonalities = {PiecewiseLinearSeasonality{"m", 5.0, 2, PiecewiseLinearComponentMode::Additive,
                                                            std::nullopt, std::nullopt}};
  const auto rows = noisy_line(25);
  const auto additive = fit_piecewise_linear_seasonal_series(config, "s", rows);
  config.custom_seasonalities[0].mode = PiecewiseLinearComponentMode::Multiplicative;
  EXPECT_EQ(fit_piecewise_linear_seasonal_series(config, "s", rows).coefficients, additive.coefficients);
}

TEST(PiecewiseFitTest, OverflowingFitsFailInsteadOfKeepingNonFiniteNumbers) {
  const auto huge = series_rows(3, [](std::size_t) { return 1.5e308; });
  EXPECT_EQ(invalid_input_message([&] { fit_piecewise_linear_seasonal_series(bare_config(), "s", huge); }),
            "piecewise linear seasonal fit of series s produced a non-finite coefficient");
}

TEST(PiecewiseFitTest, TrendDeltaScale) {
  EXPECT_EQ(piecewise_trend_delta_scale(std::vector<double>{9, 9, 0.1, -0.4, 0.2, 7}, 3), 0.2);
  EXPECT_EQ(piecewise_trend_delta_scale(std::vector<double>{9, 9, 0.1, -0.4, 7}, 2), 0.25);
  EXPECT_EQ(piecewise_trend_delta_scale(std::vector<double>{9, 9, NAN, 0.5}, 2), 0.5);
  EXPECT_EQ(piecewise_trend_delta_scale(std::vector<double>{9, 9, 1.0}, 0), 0.0);
  EXPECT_EQ(piecewise_trend_delta_scale(std::vector<double>{9, 9, NAN}, 1), 0.0);
}

}  // namespace
}  // namespace vantrel::forecasting
