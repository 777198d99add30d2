#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/local_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/theta.hpp"
#include "vantrel/forecasting/local/algorithms/theta_selection.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using testing::on_threads;
using testing::panel;

const std::vector<double> kThetaGrid = {1.0, 1.5, 2.0, 2.5, 3.0};
const std::vector<double> kAlphaGrid = {0.1, 0.2, 0.4, 0.6, 0.8};

// The pooled error of one pair from the per-series fit and forecast (series summed in order).
double reference_theta_mse(const SeriesValues& series, std::size_t w, double theta, double alpha,
                     const std::optional<ThetaSeasonality>& seasonality) {
  double sse = 0.0;
  std::uint64_t count = 0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const auto y = series.values(s);
    const FittedThetaSeries fit = fit_theta_series(series.id(s), y.first(y.size() - w), seasonality, theta, alpha);
    double series_sse = 0.0;
    if (w == 0) {
      for (std::size_t j = 1; j < y.size(); ++j) series_sse += fit.residuals[j] * fit.residuals[j];
      count += y.size() - 1;
    } else {
      for (std::size_t h = 1; h <= w; ++h) {
        const double e = theta_forecast_mean(fit, seasonality, h) - y[y.size() - w + h - 1];
        series_sse += e * e;
      }
      count += w;
    }
    sse += series_sse;
  }
  return sse / static_cast<double>(count);
}

TEST(ThetaSelectionTest, ScoresEqualThePerSeriesFitsInGridOrder) {
  const std::vector<std::optional<ThetaSeasonality>> seasonalities = {
      std::nullopt, ThetaSeasonality{4, ThetaSeasonalMode::Additive}, ThetaSeasonality{4, ThetaSeasonalMode::Multiplicative}};
  for (const auto& seasonality : seasonalities) {
    for (const std::size_t shortest : {12u, 8u}) {
      const SeriesValues series = testing::noisy_panel(6, shortest, 17);
      const ThetaSelection selection = select_theta_parameters(series, kThetaGrid, kAlphaGrid, seasonality);
      const std::size_t w = selection.validation_window;
      EXPECT_EQ(w, shortest == 12 ? 2u : (seasonality ? 0u : 1u));
      ASSERT_EQ(selection.validation_scores.size(), 25u);
      std::size_t c = 0;
      const ThetaGridScore* best = nullptr;
      for (double theta : kThetaGrid) {
        for (double alpha : kAlphaGrid) {
          const ThetaGridScore& score = selection.validation_scores[c++];
          EXPECT_EQ(score.theta, theta);
          EXPECT_EQ(score.alpha, alpha);
          EXPECT_EQ(score.mse, reference_theta_mse(series, w, theta, alpha, seasonality));
          if (!best || score.mse < best->mse) best = &score;
        }
      }
      EXPECT_EQ(selection.selected_theta, best->theta);
      EXPECT_EQ(selection.selected_alpha, best->alpha);
    }
  }
}

TEST(ThetaSelectionTest, ConstantSeriesAndValueTieBreaks) {
  const SeriesValues constant = panel({{"a", std::vector<double>(10, 5.0)}, {"b", std::vector<double>(7, 5.0)}});
  const ThetaSelection selection = select_theta_parameters(constant, kThetaGrid, kAlphaGrid, std::nullopt);
  for (const auto& score : selection.validation_scores) EXPECT_EQ(score.mse, 0.0);
  EXPECT_EQ(selection.selected_theta, 1.0);
  EXPECT_EQ(selection.selected_alpha, 0.1);
  const ThetaSelection reversed = select_theta_parameters(constant, {3.0, 1.0}, {0.5, 0.2}, std::nullopt);
  EXPECT_EQ(reversed.selected_theta, 1.0);
  EXPECT_EQ(reversed.selected_alpha, 0.2);
}

TEST(ThetaSelectionTest, TrendFavoursTheDrift) {
  std::vector<std::pair<std::string, std::vector<double>>> trending;
  for (int s = 0; s < 4; ++s) {
    std::vector<double> y;
    for (int t = 0; t < 30; ++t) y.push_back(10.0 + (2.0 + s) * t + ((t * 7 + s) % 3) * 0.1);
    trending.push_back({"t" + std::to_string(s), y});
  }
  const ThetaSelection selection = select_theta_parameters(panel(trending), {1.0, 2.0}, {0.1}, std::nullopt);
  EXPECT_EQ(selection.selected_theta, 2.0);
}

TEST(ThetaSelectionTest, Messages) {
  struct Case {
    SeriesValues series;
    std::optional<ThetaSeasonality> seasonality;
    std::string message;
  };
  const std::vector<Case> cases = {
      {SeriesValues(), std::nullopt, "optimized_theta requires at least one series for validation"},
      {panel({{"a", {1, 2, 3}}, {"b", {4}}}), std::nullopt,
       "optimized_theta requires more than 2 rows per series for a real holdout; minimum history is 1"},
      {panel({{"a", {1, 2, 3, 4, 5}}}), ThetaSeasonality{std::uint64_t{1} << 63, ThetaSeasonalMode::Additive},
       "optimized_theta seasonal history requirement overflowed the unsigned 64-bit range"},
      {panel({{"a", {2, 3, 4, 5, 6, 7}}, {"b", {2, 0, 3, 4, 5, 6}}}), ThetaSeasonality{2, ThetaSeasonalMode::Multiplicative},
       "series b uses multiplicative seasonality but contains non-positive values"},
      {panel({{"a", {1, 2}}, {"b", {1e308, -1e308, 1e308}}}), std::nullopt, "optimized_theta validation MSE must be finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { select_theta_parameters(c.series, kThetaGrid, kAlphaGrid, c.seasonality); }),
              c.message);
  }
  EXPECT_EQ(invalid_input_message([&] { select_theta_parameters(panel({{"a", {1, 2, 3}}}), {}, kAlphaGrid, std::nullopt); }),
            "theta validation grid must not be empty");
}

TEST(ThetaSelectionTest, SameResultOnOneAndEightThreads) {
  const SeriesValues series = testing::noisy_panel(120, 10, 23);
  const auto seasonality = std::optional<ThetaSeasonality>(ThetaSeasonality{4, ThetaSeasonalMode::Additive});
  const ThetaSelection one = on_threads(1, [&] { return select_theta_parameters(series, kThetaGrid, kAlphaGrid, seasonality); });
  const ThetaSelection eight = on_threads(8, [&] { return select_theta_parameters(series, kThetaGrid, kAlphaGrid, seasonality); });
  EXPECT_EQ(one.validation_scores, eight.validation_scores);
  EXPECT_EQ(one.selected_theta, eight.selected_theta);
  EXPECT_EQ(one.selected_alpha, eight.selected_alpha);
}

}  // namespace
}  // namespace vantrel::forecasting
