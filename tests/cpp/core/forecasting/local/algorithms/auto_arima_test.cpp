#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/local_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/arima.hpp"
#include "vantrel/forecasting/local/algorithms/auto_arima.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using testing::on_threads;
using testing::panel;

TEST(AutoArimaSelectionTest, CandidateGrids) {
  EXPECT_EQ(auto_arima_candidates(3, 1, 2, 1), (std::vector<ArimaOrder>{{0, 0, 0}}));
  EXPECT_EQ(auto_arima_candidates(3, 1, 2, 10).size(), 24u);
  // Three training rows: d = 2 leaves no lag room, so every d = 2 order collapses to (0,2,0).
  const std::vector<ArimaOrder> short_grid = auto_arima_candidates(2, 2, 1, 3);
  EXPECT_EQ(short_grid, (std::vector<ArimaOrder>{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 2, 0}, {1, 0, 0},
                                                {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 0, 1}}));
}

// Pooled holdout error of one order from the per-series fit and forecast path.
double reference_arima_mse(const SeriesValues& series, std::size_t h, ArimaOrder order) {
  double sse = 0.0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const auto y = series.values(s);
    const FittedArimaSeries fit = fit_arima_series(series.id(s), y.first(y.size() - h), order);
    const std::vector<double> path = arima_forecast_path(fit, h);
    double series_sse = 0.0;
    for (std::size_t i = 0; i < h; ++i) series_sse += (path[i] - y[y.size() - h + i]) * (path[i] - y[y.size() - h + i]);
    sse += series_sse;
  }
  return sse / static_cast<double>(h * series.size());
}

TEST(AutoArimaSelectionTest, ScoresEqualThePerSeriesFitsAndAreRanked) {
  const SeriesValues series = testing::noisy_panel(7, 12, 31);
  const AutoArimaSelection selection = select_auto_arima(series, 2, 1, 1);
  ASSERT_EQ(selection.scores.size(), 12u);
  for (std::size_t i = 1; i < selection.scores.size(); ++i) {
    const auto& a = selection.scores[i - 1];
    const auto& b = selection.scores[i];
    EXPECT_LT(std::tuple(a.d, a.p, a.q), std::tuple(b.d, b.p, b.q));
  }
  std::vector<ArimaOrder> expected_ranked;
  std::vector<std::tuple<double, std::uint64_t, std::uint64_t, std::uint64_t>> keys;
  for (const AutoArimaScore& score : selection.scores) {
    EXPECT_EQ(score.mse, reference_arima_mse(series, 2, {score.p, score.d, score.q}));
    bool ar = true, ma = true;
    for (std::size_t s = 0; s < series.size(); ++s) {
      const auto y = series.values(s);
      for (const auto& values : {y.first(y.size() - 2), y}) {
        const FittedArimaSeries fit = fit_arima_series("x", values, {score.p, score.d, score.q});
        ar = ar && ar_polynomial_is_stationary(fit.ar_coefficients);
        ma = ma && ma_polynomial_is_invertible(fit.ma_coefficients);
      }
    }
    EXPECT_EQ(score.ar_stable, ar);
    EXPECT_EQ(score.ma_invertible, ma);
    EXPECT_EQ(score.stable, ar && ma);
    if (score.stable) keys.emplace_back(score.mse, score.p, score.d, score.q);
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& [mse, p, d, q] : keys) expected_ranked.push_back({p, d, q});
  EXPECT_EQ(selection.ranked, expected_ranked);
}

TEST(AutoArimaSelectionTest, PicksTheOrderTheDataFavour) {
  std::mt19937_64 rng(41);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::pair<std::string, std::vector<double>>> autoregressive, walks;
  for (int s = 0; s < 12; ++s) {
    std::vector<double> ar(80), walk(80);
    double x = 0, level = 50;
    for (int t = 0; t < 80; ++t) {
      x = 0.85 * x + noise(rng);
      ar[t] = 10 + x;
      level += 1.5 + noise(rng) * 0.3;
      walk[t] = level;
    }
    autoregressive.push_back({"a" + std::to_string(s), ar});
    walks.push_back({"w" + std::to_string(s), walk});
  }
  EXPECT_EQ(select_auto_arima(panel(autoregressive), 1, 1, 0).ranked.front(), (ArimaOrder{1, 0, 0}));
  EXPECT_EQ(select_auto_arima(panel(walks), 1, 1, 0).ranked.front().d, 1u);
}

TEST(AutoArimaSelectionTest, TwoRowsOfferOnlyTheMean) {
  // Two rows: only (0,0,0) is a candidate, whatever the maxima.
  const AutoArimaSelection two = select_auto_arima(panel({{"a", {1, 2}}}), 3, 1, 2);
  ASSERT_EQ(two.scores.size(), 1u);
  EXPECT_EQ(two.ranked, (std::vector<ArimaOrder>{{0, 0, 0}}));
}

TEST(AutoArimaSelectionTest, Messages) {
  EXPECT_EQ(invalid_input_message([] { select_auto_arima(SeriesValues(), 1, 1, 1); }),
            "auto_arima requires at least two rows per series for a real holdout");
  EXPECT_EQ(invalid_input_message([] { select_auto_arima(panel({{"a", {1, 2, 3}}, {"b", {1}}}), 1, 1, 1); }),
            "auto_arima requires at least two rows per series for a real holdout");
  // The full-history fit of (1,0,0) on a constant 2^40 series is singular.
  const double big = 0x1p40;
  EXPECT_EQ(invalid_input_message([&] {
              select_auto_arima(panel({{"a", {1, 2, 3, 5, 4, 6}}, {"b", {big, big, big, big, big, big, big}}}), 2, 0, 0);
            }),
            "could not solve ARIMA normal equations for coefficient fit");
}

TEST(AutoArimaSelectionTest, SameResultOnOneAndEightThreads) {
  const SeriesValues series = testing::noisy_panel(100, 20, 43);
  const AutoArimaSelection one = on_threads(1, [&] { return select_auto_arima(series, 3, 1, 2); });
  const AutoArimaSelection eight = on_threads(8, [&] { return select_auto_arima(series, 3, 1, 2); });
  EXPECT_EQ(one.scores, eight.scores);
  EXPECT_EQ(one.ranked, eight.ranked);
}

}  // namespace
}  // namespace vantrel::forecasting
