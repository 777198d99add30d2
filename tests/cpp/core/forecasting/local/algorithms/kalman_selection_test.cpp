#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/forecasting/local/algorithms/kalman_selection.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;

const std::vector<double> kDefaultLevelGrid{0.001, 0.01, 0.05, 0.1};
const std::vector<double> kDefaultTrendGrid{0.0001, 0.001, 0.005, 0.01};
const std::vector<double> kDefaultObservationGrid{0.1, 0.5, 1.0, 2.0};

struct Panel {
  std::vector<std::string> ids;
  std::vector<std::vector<double>> values;

  SeriesValues series() const {
    SeriesValues out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.add(ids[i], values[i]);
    return out;
  }
};

// Series of 11, 3 and 2 rows: holdouts of 2 and 1 rows, and one in-sample series (local linear trend).
const Panel kPanel{{"a", "b", "c"},
                   {{1.0, 2.0, 4.0, 3.5, 5.0, 6.2, 7.1, 6.9, 8.4, 9.0, 9.5}, {10.0, 9.0, 11.0}, {5.0, 6.0}}};

using core::testing::expect_close;

TEST(KalmanSelectionTest, HoldoutWindows) {
  struct Case {
    std::size_t rows;
    std::size_t minimum;
    std::optional<std::size_t> window;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {3, 2, std::nullopt, 1},  {4, 2, std::nullopt, 1},   {10, 2, std::nullopt, 2}, {12, 2, std::nullopt, 2},
      {60, 2, std::nullopt, 12}, {100, 2, std::nullopt, 12}, {2, 2, std::nullopt, 0},  {1, 2, std::nullopt, 0},
      {1, 1, std::nullopt, 0},  {4, 2, 2, 2},               {6, 2, 4, 4},             {2, 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kalman_holdout_window("s", c.rows, c.minimum, c.window, "auto_kalman"), c.expected)
        << c.rows << " rows, minimum " << c.minimum;
  }
}

TEST(KalmanSelectionTest, Messages) {
  const std::vector<double> one{1.0};
  const std::vector<double> four{1.0, 2.0, 3.0, 4.0};
  const KalmanVariances variances{0.05, 0.005, 1.0};
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"window larger than available", [] { kalman_holdout_window("s1", 6, 2, 5, "auto_kalman"); },
       "series s1 has 6 rows, so auto_kalman validation_window must be <= 4; got 5"},
      {"window without training rows", [] { kalman_holdout_window("s1", 2, 2, 1, "auto_kalman"); },
       "series s1 has 2 rows; auto_kalman requires at least 3 rows for 2 training observations and a real holdout"},
      {"empty series", [] { kalman_holdout_window("s1", 0, 1, std::nullopt, "auto_local_level_kalman"); },
       "series s1 has 0 rows; auto_local_level_kalman requires at least 2 rows for 1 training observations and a "
       "real holdout"},
      {"window of a four-row series", [&] { validate_kalman_candidate_on_series(variances, 3, "s", four); },
       "series s has 4 rows, so auto_kalman validation_window must be <= 2; got 3"},
      {"one-row series under the trend filter", [&] { validate_kalman_candidate_on_series(variances, {}, "s", one); },
       "s: invalid input: local linear kalman filter requires at least two observations"},
      {"one-row local-level series scores in sample",
       [&] {
         const Panel panel{{"x"}, {{1.0}}};
         select_local_level_kalman_variances(panel.series(), kDefaultLevelGrid, kDefaultObservationGrid, {});
       },
       "auto_local_level_kalman validation score must be finite"},
      {"no series", [] { select_kalman_variances(SeriesValues{}, kDefaultLevelGrid, kDefaultTrendGrid, kDefaultObservationGrid, {}); },
       "auto_kalman validation requires at least one held-out observation"},
      {"empty grid", [&] { select_kalman_variances(kPanel.series(), {}, kDefaultTrendGrid, kDefaultObservationGrid, {}); },
       "auto_kalman candidate grid must not be empty"},
      {"empty local-level grid",
       [&] { select_local_level_kalman_variances(kPanel.series(), kDefaultLevelGrid, {}, {}); },
       "auto_local_level_kalman candidate grid must not be empty"},
      {"invalid candidate",
       [&] { score_kalman_candidate({0, 0, 0, {0.05, -1.0, 1.0}}, kPanel.series(), std::nullopt); },
       "trend_process_variance must be positive and finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;
}

TEST(KalmanSelectionTest, CandidateScoresAgainstReference) {
  const auto series = kPanel.series();
  struct Case {
    KalmanVariances variances;
    double mse;
    double nll;
  };
  // Computed by a separate implementation of the filter, forecast and pooled score.
  const std::vector<Case> cases = {
      {{0.05, 0.005, 1.0}, 1.3476809650007595, 1.578680900633603},
      {{0.001, 0.0001, 0.1}, 1.3625482739735084, 2.5700764380706103},
      {{0.1, 0.01, 2.0}, 1.3476809650007595, 1.8104414835918279},
  };
  for (const auto& c : cases) {
    const auto score = score_kalman_candidate({0, 0, 0, c.variances}, series, std::nullopt);
    expect_close(score.mse, c.mse, "mse");
    expect_close(score.negative_log_likelihood, c.nll, "negative log-likelihood");
    EXPECT_EQ(score.level_process_variance, c.variances.level_process_variance);
  }
  struct LevelCase {
    LocalLevelKalmanVariances variances;
    double mse;
    double nll;
  };
  const std::vector<LevelCase> level_cases = {
      {{0.05, 1.0}, 6.730428839680109, 3.6672966654198063},
      {{0.001, 0.1}, 9.288454951635666, 39.2601158335525},
      {{0.1, 2.0}, 6.730428839680109, 2.7435881947287104},
  };
  for (const auto& c : level_cases) {
    const auto score = score_local_level_kalman_candidate({0, 0, c.variances}, series, std::nullopt);
    expect_close(score.mse, c.mse, "mse");
    expect_close(score.negative_log_likelihood, c.nll, "negative log-likelihood");
  }
}

TEST(KalmanSelectionTest, GridChoice) {
  const auto series = kPanel.series();
  const auto trend = select_kalman_variances(series, kDefaultLevelGrid, kDefaultTrendGrid, kDefaultObservationGrid, {});
  ASSERT_EQ(trend.validation_scores.size(), 64u);
  // Level varies slowest, observation fastest, in the grids' own order.
  EXPECT_EQ(trend.validation_scores[1].observation_variance, 0.5);
  EXPECT_EQ(trend.validation_scores[4].trend_process_variance, 0.001);
  EXPECT_EQ(trend.validation_scores[16].level_process_variance, 0.01);
  EXPECT_EQ(trend.selected.level_process_variance, 0.001);
  EXPECT_EQ(trend.selected.trend_process_variance, 0.0001);
  EXPECT_EQ(trend.selected.observation_variance, 0.5);
  expect_close(trend.validation_scores[1].negative_log_likelihood, 1.4528165454529178, "winner's score");
  for (const auto& score : trend.validation_scores) {
    EXPECT_GE(score.negative_log_likelihood, trend.validation_scores[1].negative_log_likelihood);
  }

  const auto level = select_local_level_kalman_variances(series, kDefaultLevelGrid, kDefaultObservationGrid, {});
  ASSERT_EQ(level.validation_scores.size(), 16u);
  EXPECT_EQ(level.validation_scores[0].level_process_variance, 0.001);
  EXPECT_EQ(level.validation_scores[0].observation_variance, 0.1);
  EXPECT_EQ(level.validation_scores[1].observation_variance, 0.5);
  EXPECT_EQ(level.selected.level_process_variance, 0.1);
  EXPECT_EQ(level.selected.observation_variance, 2.0);

  // A grid in another order lists its scores in that order and makes the same choice.
  const std::vector<double> reversed_levels{0.1, 0.05, 0.01, 0.001};
  const auto reordered = select_kalman_variances(series, reversed_levels, kDefaultTrendGrid, kDefaultObservationGrid, {});
  EXPECT_EQ(reordered.validation_scores[0].level_process_variance, 0.1);
  EXPECT_EQ(reordered.selected.level_process_variance, 0.001);
  EXPECT_EQ(reordered.selected.observation_variance, 0.5);
}

TEST(KalmanSelectionTest, TiesGoToSmallerVariances) {
  // Two rows: the series is scored in sample, its single innovation is the same for every candidate
  // and its log-likelihood is positive, so the clamped negative log-likelihood is 0 for all of them.
  const Panel panel{{"s"}, {{1.0, 1.001}}};
  const std::vector<double> levels{2e-4, 1e-4, 1e-4};
  const std::vector<double> trends{1e-5};
  const std::vector<double> observations{1e-4};
  const auto selection = select_kalman_variances(panel.series(), levels, trends, observations, {});
  ASSERT_EQ(selection.validation_scores.size(), 3u);
  for (const auto& score : selection.validation_scores) {
    EXPECT_EQ(score.negative_log_likelihood, 0.0);
    EXPECT_EQ(score.mse, selection.validation_scores[0].mse);
  }
  EXPECT_EQ(selection.selected.level_process_variance, 1e-4);
}

TEST(KalmanSelectionTest, SameScoresOnOneThreadAndMany) {
  // Enough series for several chunks of the parallel scoring.
  Panel panel;
  for (int s = 0; s < 100; ++s) {
    panel.ids.push_back("s" + std::to_string(1000 + s));
    std::vector<double> values;
    for (int t = 0; t < 20 + s % 7; ++t) values.push_back(std::sin(0.3 * t + s) * 5.0 + 0.1 * t * (s % 3));
    panel.values.push_back(values);
  }
  const auto series = panel.series();
  const auto many = select_kalman_variances(series, kDefaultLevelGrid, kDefaultTrendGrid, kDefaultObservationGrid, 3);
  tbb::task_arena single(1);
  const auto one = single.execute(
      [&] { return select_kalman_variances(series, kDefaultLevelGrid, kDefaultTrendGrid, kDefaultObservationGrid, 3); });
  ASSERT_EQ(many.validation_scores.size(), one.validation_scores.size());
  for (std::size_t i = 0; i < many.validation_scores.size(); ++i) {
    EXPECT_EQ(many.validation_scores[i].mse, one.validation_scores[i].mse);
    EXPECT_EQ(many.validation_scores[i].negative_log_likelihood, one.validation_scores[i].negative_log_likelihood);
  }
  // A failing series is reported by its own message whatever the timing: the first in series order.
  panel.values[40] = {1.0, 2.0};
  panel.values[70] = {1.0};
  EXPECT_EQ(invalid_input_message([&] {
              select_kalman_variances(panel.series(), kDefaultLevelGrid, kDefaultTrendGrid, kDefaultObservationGrid,
                                      3);
            }),
            "series s1040 has 2 rows; auto_kalman requires at least 3 rows for 2 training observations and a real "
            "holdout");
}

}  // namespace
}  // namespace vantrel::forecasting
