#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/local_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/auto_ets.hpp"
#include "vantrel/forecasting/local/algorithms/ets.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using testing::on_threads;
using testing::panel;

AutoEtsGrids default_grids(bool seasonal) {
  AutoEtsGrids g;
  g.alpha = {0.1, 0.2, 0.3, 0.5, 0.8, 0.95};
  g.beta = {0.0, 0.05, 0.1, 0.2, 0.4};
  if (seasonal) {
    g.gamma = {0.0, 0.05, 0.1, 0.2, 0.3, 0.5};
  } else {
    g.gamma = {std::nullopt};
  }
  g.damping_phi = {0.8, 0.9, 0.95, 0.98, 1.0};
  return g;
}

// The pooled holdout error of one candidate computed from the per-series fit and forecast.
double reference_ets_mse(const SeriesValues& series, std::size_t w, const EtsParameters& p) {
  double sse = 0.0;
  std::uint64_t count = 0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const auto y = series.values(s);
    const FittedEtsSeries fit = fit_ets_series(series.id(s), y.first(y.size() - w), p);
    double series_sse = 0.0;
    if (w == 0) {
      for (std::size_t t = 1; t < y.size(); ++t) series_sse += fit.residuals[t] * fit.residuals[t];
      count += y.size() - 1;
    } else {
      for (std::size_t h = 1; h <= w; ++h) {
        const double e = ets_point_forecast(fit, h) - y[y.size() - w + h - 1];
        series_sse += e * e;
      }
      count += w;
    }
    sse += series_sse;
  }
  return sse / static_cast<double>(count);
}

TEST(AutoEtsSelectionTest, ScoresEqualThePerSeriesFitsInCandidateOrder) {
  for (const bool seasonal : {false, true}) {
    const SeriesValues series = testing::noisy_panel(5, 14, 3);
    const std::optional<std::uint64_t> m = seasonal ? std::optional<std::uint64_t>(4) : std::nullopt;
    AutoEtsGrids grids = default_grids(seasonal);
    grids.alpha = {0.2, 0.8};
    const AutoEtsSelection selection = select_auto_ets(series, m, grids);
    EXPECT_EQ(selection.validation_window, seasonal ? 2u : 2u);
    ASSERT_EQ(selection.scores.size(), 2 * 5 * grids.gamma.size() * 5);
    std::size_t c = 0;
    for (double a : grids.alpha) {
      for (double b : grids.beta) {
        for (const auto& g : grids.gamma) {
          for (double phi : grids.damping_phi) {
            const AutoEtsScore& score = selection.scores[c++];
            EXPECT_EQ(score.alpha, a);
            EXPECT_EQ(score.beta, b);
            EXPECT_EQ(score.gamma, g);
            EXPECT_EQ(score.damping_phi, phi);
            EXPECT_EQ(score.mse, reference_ets_mse(series, 2, EtsParameters{a, b, g, phi, m}));
          }
        }
      }
    }
    const auto best = std::min_element(selection.scores.begin(), selection.scores.end(),
                                       [](const AutoEtsScore& x, const AutoEtsScore& y) { return x.mse < y.mse; });
    EXPECT_EQ(selection.selected.alpha, best->alpha);
    EXPECT_EQ(selection.selected.beta, best->beta);
    EXPECT_EQ(selection.selected.damping_phi, best->damping_phi);
  }
}

TEST(AutoEtsSelectionTest, InSampleScoringWhenTheShortestSeriesHasTheRequiredHistory) {
  const SeriesValues series = panel({{"a", {3, 5}}, {"b", {1, 4, 2, 8, 5}}});
  AutoEtsGrids grids{{0.3, 0.9}, {0.1}, {std::nullopt}, {1.0}};
  const AutoEtsSelection selection = select_auto_ets(series, std::nullopt, grids);
  EXPECT_EQ(selection.validation_window, 0u);
  for (const AutoEtsScore& score : selection.scores) {
    EXPECT_EQ(score.mse, reference_ets_mse(series, 0, EtsParameters{score.alpha, 0.1, std::nullopt, 1.0, std::nullopt}));
  }
}

TEST(AutoEtsSelectionTest, ConstantSeriesTieBreaks) {
  const SeriesValues series = panel({{"a", std::vector<double>(12, 5.0)}, {"b", std::vector<double>(9, 5.0)}});
  const AutoEtsSelection selection = select_auto_ets(series, std::nullopt, default_grids(false));
  ASSERT_EQ(selection.scores.size(), 150u);
  for (const AutoEtsScore& score : selection.scores) EXPECT_EQ(score.mse, 0.0);
  EXPECT_EQ(selection.selected, (AutoEtsCandidate{std::nullopt, 0.1, 0.0, 0.8}));
  // Among present gammas the smaller wins.
  AutoEtsGrids gammas{{0.5}, {0.1}, {0.3, 0.0, 0.2}, {1.0}};
  const SeriesValues seasonal = panel({{"a", std::vector<double>(12, 5.0)}});
  EXPECT_EQ(select_auto_ets(seasonal, 2, gammas).selected.gamma, std::optional<double>(0.0));
}

TEST(AutoEtsSelectionTest, PicksTheSmoothingTheDataFavour) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::pair<std::string, std::vector<double>>> walks, flat;
  for (int s = 0; s < 6; ++s) {
    std::vector<double> walk(40), level(40);
    double x = 100;
    for (int t = 0; t < 40; ++t) {
      x += 3.0 * noise(rng);
      walk[t] = x;
      level[t] = 20.0 + noise(rng);
    }
    // No trend at the start: the initial trend is the first difference, which beta 0 keeps.
    level[0] = level[1] = 20.0;
    walks.push_back({"w" + std::to_string(s), walk});
    flat.push_back({"f" + std::to_string(s), level});
  }
  const AutoEtsGrids grids{{0.05, 0.95}, {0.0}, {std::nullopt}, {1.0}};
  EXPECT_EQ(select_auto_ets(panel(walks), std::nullopt, grids).selected.alpha, 0.95);
  EXPECT_EQ(select_auto_ets(panel(flat), std::nullopt, grids).selected.alpha, 0.05);
}

TEST(AutoEtsSelectionTest, HoldoutLengths) {
  struct Case {
    std::size_t shortest;
    std::optional<std::uint64_t> season;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, "auto_ets requires more than 2 rows per series for a real holdout; minimum history is 1"},
      {5, 3, "auto_ets requires more than 6 rows per series for a real holdout; minimum history is 5"},
      {2, std::nullopt, "0"},
      {3, std::nullopt, "1"},
      {12, std::nullopt, "2"},
      {100, std::nullopt, "8"},
      {7, 3, "1"},
  };
  for (const auto& c : cases) {
    const SeriesValues series = panel({{"long", std::vector<double>(120, 1.0)}, {"short", std::vector<double>(c.shortest, 2.0)}});
    const AutoEtsGrids grids{{0.5}, {0.1}, {c.season ? std::optional<double>(0.1) : std::nullopt}, {1.0}};
    std::string outcome;
    const std::string message = invalid_input_message([&] {
      outcome = std::to_string(select_auto_ets(series, c.season, grids).validation_window);
    });
    EXPECT_EQ(message == "<no error>" ? outcome : message, c.outcome) << c.shortest;
  }
  const SeriesValues one = panel({{"a", {1, 2, 3}}});
  EXPECT_EQ(invalid_input_message([&] { select_auto_ets(one, std::uint64_t{1} << 63, {{0.5}, {0.1}, {0.1}, {1.0}}); }),
            "auto_ets seasonal history requirement overflowed the unsigned 64-bit range");
  EXPECT_EQ(invalid_input_message([&] { select_auto_ets(one, std::nullopt, {{}, {0.1}, {std::nullopt}, {1.0}}); }),
            "auto_ets candidate grid must not be empty");
  EXPECT_EQ(invalid_input_message([&] { select_auto_ets(SeriesValues(), std::nullopt, {{0.5}, {0.1}, {std::nullopt}, {1.0}}); }),
            "auto_ets requires at least one series for validation");
}

TEST(AutoEtsSelectionTest, OverflowingSeriesFailsOnItsValidationError) {
  const SeriesValues series = panel({{"a", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {"b", {1e308, -1e308, 1e308, -1e308, 1e308, -1e308, 1e308, -1e308, 1e308, -1e308}}});
  EXPECT_EQ(invalid_input_message([&] { select_auto_ets(series, std::nullopt, {{0.5}, {0.1}, {std::nullopt}, {1.0}}); }),
            "series b auto_ets validation error must be finite");
}

TEST(AutoEtsSelectionTest, SameResultOnOneAndEightThreads) {
  const SeriesValues series = testing::noisy_panel(150, 12, 9);
  const AutoEtsGrids grids = default_grids(true);
  const AutoEtsSelection one = on_threads(1, [&] { return select_auto_ets(series, 4, grids); });
  const AutoEtsSelection eight = on_threads(8, [&] { return select_auto_ets(series, 4, grids); });
  EXPECT_EQ(one.scores, eight.scores);
  EXPECT_EQ(one.selected, eight.selected);
  EXPECT_EQ(one.validation_window, eight.validation_window);
}

}  // namespace
}  // namespace vantrel::forecasting
