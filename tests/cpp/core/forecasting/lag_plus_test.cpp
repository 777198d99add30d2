#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/lag_plus.hpp"

namespace vantrel::forecasting {
namespace {

using testing::day;
using testing::invalid_input_message;
using testing::lags;
using testing::small_booster;

LagPlusConfig options(std::optional<std::uint64_t> window = std::nullopt, double shrinkage = 0.0,
                      LagPlusObjective objective = LagPlusObjective::Rmse) {
  LagPlusConfig config;
  config.validation_window = window;
  config.lag_config = lags({1});
  config.booster_config = small_booster();
  config.backend = "cpu";
  config.shrinkage_strength = shrinkage;
  config.objective = objective;
  return config;
}

ForecastFrame constant_panel(std::size_t series, std::size_t length, double value,
                             const std::function<double(std::size_t, std::size_t)>& override = nullptr) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const double y = override ? override(s, i) : value;
      rows.push_back({"s" + std::to_string(s), day(static_cast<int>(i)), y, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

TEST(LagPlusTest, ConstructionMessages) {
  const auto build = [](const std::function<void(LagPlusConfig&)>& edit) {
    LagPlusConfig config = options();
    edit(config);
    return invalid_input_message([&] { LagPlus{config}; });
  };
  EXPECT_EQ(build([](auto& c) { c.validation_window = 0; }), "LagPlus validation_window must be positive");
  EXPECT_EQ(build([](auto& c) { c.shrinkage_strength = -1.0; }),
            "LagPlus shrinkage_strength must be finite and non-negative");
  EXPECT_EQ(build([](auto& c) { c.shrinkage_strength = std::numeric_limits<double>::infinity(); }),
            "LagPlus shrinkage_strength must be finite and non-negative");
  EXPECT_EQ(build([](auto& c) { c.shrinkage_strength = -0.0; }), "<no error>");
  EXPECT_EQ(build([](auto& c) { c.seasonal_bucket_period = 0; }), "LagPlus seasonal_bucket_period must be positive");
  EXPECT_EQ(build([](auto& c) { c.lag_config.lags = {0}; }), "target lags must be positive");
}

TEST(LagPlusTest, ValidationWindowAndFitMessages) {
  for (const auto& [length, window] : std::vector<std::pair<std::size_t, std::uint64_t>>{{4, 1}, {10, 2}, {100, 8}}) {
    LagPlus model(options());
    model.fit(testing::weekly_panel(2, length));
    EXPECT_EQ(model.metadata_json().find("validation_window")->as_unsigned(), window) << length;
  }
  LagPlus five(options(5));
  EXPECT_EQ(invalid_input_message([&] { five.fit(testing::weekly_panel(2, 5)); }),
            "LagPlus validation_window must be smaller than every series history; minimum history is 5, got 5");
  LagPlus model(options());
  EXPECT_EQ(invalid_input_message([&] { model.fit(constant_panel(2, 1, 1.0)); }),
            "LagPlus requires at least two rows per series for a real holdout");
  EXPECT_EQ(invalid_input_message([&] { model.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { model.predict(1); }), "LagPlus must be fitted");
}

TEST(LagPlusTest, ShrunkMeansAndBuckets) {
  EXPECT_EQ(shrunk_mean_corrections(0.0, {{1, {1.0, 2.0, 6.0}}}), (std::map<std::uint64_t, double>{{1, 3.0}}));
  EXPECT_EQ(shrunk_mean_corrections(4.0, {{2, {2.0, 2.0, 2.0, 2.0}}}), (std::map<std::uint64_t, double>{{2, 1.0}}));
  EXPECT_EQ(shrunk_mean_corrections(0.0, {{1, {1e308, 1e308}}, {2, {1.0}}}),
            (std::map<std::uint64_t, double>{{2, 1.0}}));

  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("2024-01-01"), 7), 1u);  // a Monday
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("2024-01-07"), 7), 0u);  // a Sunday
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0001-01-01"), 7), 1u);
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0000-12-31"), 7), 0u);  // day 0
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0000-12-30"), 7), 6u);  // day -1
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0000-12-30"), 1), 0u);
  // Periods beyond 2^31 and beyond the signed range keep a non-negative remainder.
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0001-01-10"), std::uint64_t{1} << 40), 10u);
  EXPECT_EQ(lag_plus_seasonal_bucket(testing::ts("0000-12-30"), std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max() - 1);

  LagPlusFit fit;
  fit.corrections = {{1, 0.5}, {2, 1.0}};
  fit.seasonal_corrections = {{1, 10.0}};
  fit.series_corrections = {{"a", 100.0}};
  const std::vector<ForecastPrediction> base = {{"a", testing::ts("2024-01-01"), 1, "vantrel_lag", 1.0},
                                                {"b", testing::ts("2024-01-02"), 2, "vantrel_lag", 1.0},
                                                {"b", testing::ts("2024-01-03"), 3, "vantrel_lag", 1.0}};
  const auto with_buckets = apply_lag_plus_corrections(fit, 7, base);
  EXPECT_EQ(with_buckets[0].mean, 1.0 + 0.5 + 10.0 + 100.0);
  EXPECT_EQ(with_buckets[1].mean, 2.0);
  EXPECT_EQ(with_buckets[2].mean, 1.0);
  EXPECT_EQ(with_buckets[0].model, "lag_plus");
  EXPECT_EQ(apply_lag_plus_corrections(fit, std::nullopt, base)[0].mean, 1.0 + 0.5 + 100.0);
}

TEST(LagPlusTest, ExactInnerForecastsNeedNoCorrection) {
  LagPlus model(options());
  model.fit(constant_panel(3, 12, 4.0));
  const LagPlusFit& fit = *model.fit_state();
  EXPECT_TRUE(fit.enabled);
  EXPECT_EQ(fit.base_rmse, 0.0);
  EXPECT_EQ(fit.corrected_rmse, 0.0);
  for (const auto& [step, value] : fit.corrections) EXPECT_EQ(value, 0.0);
  const ForecastResult result = model.predict(3);
  const ForecastResult inner = model.inner().predict(3);
  ASSERT_EQ(result.predictions().size(), inner.predictions().size());
  for (std::size_t i = 0; i < result.predictions().size(); ++i) {
    EXPECT_EQ(result.predictions()[i].mean, inner.predictions()[i].mean);
    EXPECT_EQ(result.predictions()[i].model, "lag_plus");
  }
}

TEST(LagPlusTest, CorrectionsInStagesAndTheirVetting) {
  // Ten flat series at 5; series s0 jumps by 10 in its holdout. The inner forecasts stay at 5.
  const auto jump = [](std::size_t s, std::size_t i) { return s == 0 && i >= 8 ? 15.0 : 5.0; };
  LagPlus rmse(options(std::nullopt, 10.0, LagPlusObjective::Rmse));
  rmse.fit(constant_panel(10, 10, 5.0, jump));
  const LagPlusFit& kept = *rmse.fit_state();
  EXPECT_EQ(kept.validation_window, 2u);
  EXPECT_TRUE(kept.enabled);
  // Step corrections: the mean residual 1 shrunk by 10 / (10 + 10).
  EXPECT_EQ(kept.corrections, (std::map<std::uint64_t, double>{{1, 0.5}, {2, 0.5}}));
  // Series corrections learn what the step corrections leave: (9.5 * 2 / 2) * (2 / 12).
  EXPECT_DOUBLE_EQ(kept.series_corrections.at("s0"), 9.5 * (2.0 / 12.0));
  EXPECT_DOUBLE_EQ(kept.series_corrections.at("s1"), -0.5 * (2.0 / 12.0));
  EXPECT_LT(kept.corrected_rmse, kept.base_rmse);

  // The same corrections move nine exact series off target: WAPE gets worse, so none are kept.
  LagPlus wape(options(std::nullopt, 10.0, LagPlusObjective::Wape));
  wape.fit(constant_panel(10, 10, 5.0, jump));
  const LagPlusFit& dropped = *wape.fit_state();
  EXPECT_FALSE(dropped.enabled);
  EXPECT_GT(dropped.corrected_objective, dropped.base_objective);
  EXPECT_TRUE(dropped.corrections.empty());
  EXPECT_TRUE(dropped.series_corrections.empty());
  const ForecastResult result = wape.predict(2);
  const ForecastResult inner = wape.inner().predict(2);
  for (std::size_t i = 0; i < result.predictions().size(); ++i) {
    EXPECT_EQ(result.predictions()[i].mean, inner.predictions()[i].mean);
    EXPECT_EQ(result.predictions()[i].model, "lag_plus");
  }
}

TEST(LagPlusTest, AFailedRefitKeepsTheWorkingModel) {
  LagFeatureConfig recipe = lags({1});
  recipe.covariate_features = {"price"};
  const auto frame = [](bool gap) {
    std::vector<ForecastRow> rows;
    for (int i = 0; i < 10; ++i) {
      Covariates covariates;
      if (!gap || i < 8) covariates.insert_or_assign("price", 1.0 + i % 3);
      rows.push_back({"a", day(i), 2.0 + i % 4, covariates});
    }
    return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
  };
  LagPlusConfig config = options();
  config.lag_config = recipe;
  // The last two rows lack the covariate: the holdout fit succeeds, the final refit cannot.
  LagPlus fresh(config);
  EXPECT_EQ(invalid_input_message([&] { fresh.fit(frame(true)); }), "missing covariate price for series a");
  EXPECT_EQ(invalid_input_message([&] { fresh.predict(1); }), "LagPlus must be fitted");

  LagPlus model(config);
  model.fit(frame(false));
  const ForecastResult before = model.predict(3);
  const json::Value metadata = model.metadata_json();
  EXPECT_EQ(invalid_input_message([&] { model.fit(frame(true)); }), "missing covariate price for series a");
  EXPECT_EQ(model.predict(3), before);
  EXPECT_EQ(model.metadata_json(), metadata);
}

TEST(LagPlusTest, Metadata) {
  LagPlusConfig config = options();
  config.seasonal_bucket_period = 7;
  LagPlus model(config);
  const json::Value before = model.metadata_json();
  EXPECT_EQ(before.as_object().size(), 18u);
  for (const char* key : {"corrections", "enabled", "objective", "validation_window", "series_corrections",
                          "seasonal_corrections", "base_rmse"}) {
    EXPECT_TRUE(before.find(key)->is_null()) << key;
  }
  EXPECT_EQ(before.find("seasonal_bucket_period")->as_unsigned(), 7u);
  EXPECT_EQ(before.find("backend")->as_string(), "cpu");
  EXPECT_EQ(before.find("base_metadata")->find("training_rows"), nullptr);
  model.fit(testing::weekly_panel(2, 60));
  const json::Value after = model.metadata_json();
  EXPECT_EQ(after.find("objective")->as_string(), "rmse");
  EXPECT_EQ(after.find("corrections")->as_object().size(), 8u);
  EXPECT_TRUE(after.find("corrections")->find("1")->is_number());
  EXPECT_NE(after.find("base_metadata")->find("training_rows"), nullptr);
  EXPECT_EQ(model.name(), "lag_plus");
}

}  // namespace
}  // namespace vantrel::forecasting
