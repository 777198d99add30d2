#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/autostats.hpp"
#include "vantrel/forecasting/classical_bank.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

// Daily series, each of its own length, target f(series index, step).
template <class F>
ForecastFrame panel(const std::vector<std::size_t>& lengths, F&& target, bool irregular = false) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    for (std::size_t i = 0; i < lengths[s]; ++i) {
      const ForecastTimestamp t{testing::ts("2024-01-01").seconds + static_cast<std::int64_t>(i) * 86400, 0};
      rows.push_back(ForecastRow{"s" + std::to_string(s), t, target(s, i), {}});
    }
  }
  ForecastFrameMetadata metadata;
  metadata.allow_irregular = irregular;
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, metadata);
}

std::vector<std::string> scored_kinds(const ClassicalExpertBank& bank) {
  std::vector<std::string> kinds;
  for (const ClassicalExpertScore& score : bank.fitted()->validation_scores) {
    kinds.emplace_back(classical_expert_kind(score.expert));
  }
  return kinds;
}

TEST(ClassicalExpertBankTest, DefaultExperts) {
  EXPECT_EQ(default_classical_experts(1).size(), 13u);
  EXPECT_EQ(default_classical_experts(0).size(), 13u);
  const std::vector<ClassicalExpert> seasonal = default_classical_experts(2);
  ASSERT_EQ(seasonal.size(), 20u);
  EXPECT_EQ(std::get<ThetaExpert>(seasonal[3]).alpha, 0.2);
  EXPECT_EQ(std::get<ThetaExpert>(seasonal[4]).alpha, 0.5);
  for (std::size_t i = 0; i < seasonal.size(); ++i) {
    EXPECT_NO_THROW(build_classical_expert(seasonal[i]));
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(seasonal[i] == seasonal[j]);
  }
  EXPECT_EQ(json::to_string(classical_expert_to_json(OptimizedThetaExpert{})),
            R"({"model":"optimized_theta","season_length":null})");
  EXPECT_EQ(json::to_string(classical_expert_to_json(SeasonalEtsExpert{0.5, 0.1, 0.3, 7})),
            R"({"alpha":0.5,"beta":0.1,"gamma":0.3,"model":"seasonal_ets","season_length":7})");
  EXPECT_EQ(build_classical_expert(SeasonalEtsExpert{0.5, 0.1, 0.3, 7})->name(), "ets");
  EXPECT_FALSE(required_training_rows(SeasonalWindowAverageExpert{1ull << 40, 1ull << 40}).has_value());
  EXPECT_FALSE(required_training_rows(AutoEtsExpert{1ull << 63}).has_value());
  EXPECT_EQ(required_training_rows(OptimizedThetaExpert{7}), 15u);
}

TEST(ClassicalExpertBankTest, WindowsFromTheShortestSeries) {
  struct Case {
    std::vector<std::size_t> lengths;
    std::uint64_t window;
  };
  for (const Case& c : std::vector<Case>{{{12, 30}, 2}, {{4, 9}, 1}, {{40, 50}, 8}, {{200}, 8}}) {
    ClassicalExpertBank bank({NaiveExpert{}}, std::nullopt, ValidationObjective::mean_squared_error());
    bank.fit(panel(c.lengths, [](std::size_t s, std::size_t i) { return 1.0 + s + std::sin(0.3 * i); }));
    EXPECT_EQ(bank.fitted()->validation_scores.front().validation_rows, c.window * c.lengths.size());
  }
  const auto fit_message = [](std::optional<std::uint64_t> window, std::vector<std::size_t> lengths) {
    ClassicalExpertBank bank({NaiveExpert{}}, window, ValidationObjective::mean_squared_error());
    return invalid_input_message([&] { bank.fit(panel(lengths, [](std::size_t, std::size_t i) { return 1.0 * i; })); });
  };
  EXPECT_EQ(fit_message(12, {12, 20}),
            "classical expert validation_window must be smaller than every series history; minimum history is 12, got 12");
  EXPECT_EQ(fit_message(std::nullopt, {1, 20}),
            "classical expert bank requires at least two rows per series for a real holdout");
  EXPECT_EQ(invalid_input_message([] { ClassicalExpertBank({NaiveExpert{}}, 0, {}); }),
            "validation_window must be positive when provided");
}

TEST(ClassicalExpertBankTest, EligibilityAndTieBreaking) {
  // 5 rows per series, season length 7: window 1, 4 training rows.
  ClassicalExpertBank short_bank(default_classical_experts(7), std::nullopt, ValidationObjective::mean_squared_error());
  short_bank.fit(panel({5, 5}, [](std::size_t s, std::size_t i) { return 3.0 + s + 0.5 * static_cast<double>(i % 3); }));
  std::vector<std::string> kinds = scored_kinds(short_bank);
  std::sort(kinds.begin(), kinds.end());
  const std::vector<std::string> expected = {"auto_arima", "auto_kalman", "auto_local_level_kalman", "ets", "ets",
                                             "kalman", "local_level_kalman", "naive", "optimized_theta", "theta", "theta",
                                             "window_average"};
  EXPECT_EQ(kinds, expected);
  for (const ClassicalExpertScore& score : short_bank.fitted()->validation_scores) {
    if (const auto* window = std::get_if<WindowAverageExpert>(&score.expert)) {
      EXPECT_EQ(window->window_size, 3u);
    }
  }

  // A constant history: every expert forecasts it exactly, so the tie ranks decide, list order last.
  ClassicalExpertBank ties({EtsExpert{0.3, 0.1}, ThetaExpert{2.0, 0.2}, WindowAverageExpert{7}, WindowAverageExpert{3},
                            OptimizedThetaExpert{}, AutoEtsExpert{2}},
                           std::nullopt, ValidationObjective::mean_squared_error());
  ties.fit(panel({30}, [](std::size_t, std::size_t) { return 4.0; }));
  const auto& ranked = ties.fitted()->validation_scores;
  ASSERT_EQ(ranked.size(), 6u);
  EXPECT_EQ(std::get<WindowAverageExpert>(ranked[0].expert).window_size, 7u);
  EXPECT_EQ(std::get<WindowAverageExpert>(ranked[1].expert).window_size, 3u);
  EXPECT_EQ(scored_kinds(ties), (std::vector<std::string>{"window_average", "window_average", "theta", "auto_ets",
                                                          "optimized_theta", "ets"}));
  EXPECT_TRUE(std::holds_alternative<WindowAverageExpert>(ties.fitted()->selected_expert));
}

TEST(ClassicalExpertBankTest, ChoosesTheFamilyOfThePattern) {
  // A weekly pattern: the seasonal naive expert forecasts it exactly and is the simplest that does.
  AutoStatsBank weekly(7, std::nullopt, ValidationObjective::mean_squared_error());
  const double pattern[7] = {5, 9, 4, 7, 12, 3, 6};
  weekly.fit(panel({70, 63}, [&](std::size_t s, std::size_t i) { return pattern[i % 7] + 10.0 * s; }));
  EXPECT_EQ(classical_expert_kind(weekly.bank().fitted()->selected_expert), "seasonal_naive");
  const ForecastResult forecast = weekly.predict(3);
  ASSERT_EQ(forecast.predictions().size(), 6u);
  EXPECT_EQ(forecast.predictions()[0].model, "autostats_bank");
  EXPECT_DOUBLE_EQ(forecast.predictions()[0].mean, pattern[70 % 7]);
  EXPECT_DOUBLE_EQ(forecast.predictions()[5].mean, pattern[65 % 7] + 10.0);

  // A straight line: a trend expert, nearly without error.
  AutoStatsBank line(1, std::nullopt, ValidationObjective::mean_squared_error());
  line.fit(panel({60}, [](std::size_t, std::size_t i) { return 2.0 + 0.5 * static_cast<double>(i); }));
  const ClassicalExpertScore& best = line.bank().fitted()->validation_scores.front();
  EXPECT_LT(best.validation_loss, 1e-6);
  const std::string kind(classical_expert_kind(best.expert));
  EXPECT_TRUE(kind == "ets" || kind == "auto_arima" || kind == "kalman" || kind == "auto_kalman") << kind;
  EXPECT_NEAR(line.predict(2).predictions()[1].mean, 2.0 + 0.5 * 61.0, 1e-3);

  const json::Value metadata = line.metadata_json();
  EXPECT_EQ(metadata.find("model")->as_string(), "autostats_bank");
  EXPECT_EQ(*metadata.find("selected_expert"), classical_expert_to_json(best.expert));
  EXPECT_EQ(metadata.find("classical_bank")->find("validation_objective")->as_string(), "mean_squared_error");
  EXPECT_TRUE(metadata.find("classical_bank")->find("validation_window")->is_null());
}

TEST(ClassicalExpertBankTest, SmapeMaseObjectiveAndFailures) {
  ClassicalExpertBank bank({NaiveExpert{}, WindowAverageExpert{3}}, std::nullopt,
                           ValidationObjective::smape_mase_average(1));
  bank.fit(panel({20}, [](std::size_t, std::size_t i) { return 10.0 + static_cast<double>(i % 4); }));
  const ClassicalExpertScore& score = bank.fitted()->validation_scores.front();
  EXPECT_NE(score.validation_loss, score.mse);

  // A seasonality as long as the training history, or flat training targets: no scale, no score.
  const std::string no_score = "no classical expert has enough training history for an honest validation score";
  ClassicalExpertBank long_season({NaiveExpert{}}, 2, ValidationObjective::smape_mase_average(20));
  EXPECT_EQ(invalid_input_message([&] { long_season.fit(panel({20}, [](std::size_t, std::size_t i) { return 1.0 * i; })); }),
            no_score);
  ClassicalExpertBank flat({NaiveExpert{}}, 2, ValidationObjective::smape_mase_average(1));
  EXPECT_EQ(invalid_input_message([&] { flat.fit(panel({20}, [](std::size_t, std::size_t i) { return i < 18 ? 3.0 : 4.0; })); }),
            no_score);
  EXPECT_FALSE(flat.fitted().has_value());

  AutoStatsBank stats(7, std::nullopt, {});
  EXPECT_EQ(invalid_input_message([&] { stats.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { stats.predict(3); }), "forecaster must be fitted before predict");
  EXPECT_EQ(invalid_input_message([&] { stats.fit(panel({20}, [](std::size_t, std::size_t i) { return 1.0 * i; }, true)); }),
            "autostats_bank requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
            "history");
  EXPECT_TRUE(stats.metadata_json().find("selected_expert")->is_null());
}

}  // namespace
}  // namespace vantrel::forecasting
