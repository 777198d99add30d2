#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/auto/model.hpp"
#include "vantrel/forecasting/auto/validation.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

// Daily series with a steady trend each (slope 0.5 + 0.25 s) and a small deterministic wobble.
ForecastFrame trend_panel(std::size_t series, std::size_t length, double level = 20.0) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i);
      const double y = level + 5.0 * s + (0.5 + 0.25 * s) * t + 0.1 * std::sin(1.7 * t + s);
      rows.push_back(ForecastRow{"s" + std::to_string(s), testing::day(static_cast<int>(i)), y, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

AutoForecastOptions quick_options() {
  AutoForecastOptions options;
  options.training_config = testing::small_booster(40);
  options.lag_config = testing::lags({1, 2});
  options.max_direct_horizon = 4;
  return options;
}

ForecastFrame with_targets(const ForecastFrame& frame, const std::function<double(std::size_t, double)>& change,
                           ForecastFrameMetadata metadata = {}) {
  std::vector<ForecastRow> rows = frame.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].target = change(i, rows[i].target);
  return forecast_frame_new(std::move(rows), frame.frequency(), std::move(metadata));
}

std::set<std::string> experts_of(const json::Value& scores) {
  std::set<std::string> names;
  for (const json::Value& row : scores.as_array()) names.insert(row.find("expert")->as_string());
  return names;
}

std::set<std::string> weighted_experts(const AutoForecastFit& fit) {
  std::set<std::string> names;
  for (const auto& [name, w] : fit.weights) names.insert(name);
  for (const auto& [h, weights] : fit.horizon_weights)
    for (const auto& [name, w] : weights) names.insert(name);
  for (const auto& [id, weights] : fit.series_weights)
    for (const auto& [name, w] : weights) names.insert(name);
  return names;
}

TEST(AutoForecastModelTest, TrendingSeriesChooseTheDeltaFamily) {
  NativeAutoForecastModel model(quick_options());
  const ForecastFrame frame = trend_panel(4, 60);
  model.fit(frame);
  const AutoForecastFit& fit = *model.fitted();
  // Level-mode trees cannot extrapolate a trend; the candidates that learn changes can.
  const std::set<std::string> delta_family = {"delta_lag", "scaled_delta_lag", "seasonal_delta_lag",
                                              "scaled_seasonal_delta_lag"};
  for (const std::string& name : weighted_experts(fit)) EXPECT_TRUE(delta_family.contains(name)) << name;
  std::vector<std::string> member_names;
  for (const auto& [name, member] : fit.members) member_names.push_back(name);
  EXPECT_TRUE(std::is_sorted(member_names.begin(), member_names.end()));
  EXPECT_EQ(std::set<std::string>(member_names.begin(), member_names.end()), weighted_experts(fit));
  EXPECT_TRUE(fit.nonnegative_output);
  EXPECT_EQ(fit.validation_window, 8u);  // min(60 / 5, 56, 8)
  EXPECT_EQ(fit.horizon_weights.size(), 8u);
  EXPECT_EQ(fit.series_weights.size(), 4u);  // 8 x 2 >= 4 validation points

  const ForecastResult forecast = model.predict(10);
  ASSERT_EQ(forecast.predictions().size(), 40u);
  for (const ForecastPrediction& p : forecast.predictions()) {
    EXPECT_EQ(p.model, "vantrel_auto_forecast");
    const std::size_t s = static_cast<std::size_t>(p.series_id[1] - '0');
    const double t = 59.0 + static_cast<double>(p.horizon);
    EXPECT_NEAR(p.mean, 20.0 + 5.0 * s + (0.5 + 0.25 * s) * t, 0.1 * (1.0 + static_cast<double>(p.horizon))) << p.series_id;
  }
  // Every global, horizon and series weight map sums to one.
  const auto total = [](const ExpertWeights& w) {
    double sum = 0;
    for (const auto& [name, v] : w) sum += v;
    return sum;
  };
  EXPECT_NEAR(total(fit.weights), 1.0, 1e-12);
  for (const auto& [h, w] : fit.horizon_weights) EXPECT_NEAR(total(w), 1.0, 1e-12);
  for (const auto& [id, w] : fit.series_weights) EXPECT_NEAR(total(w), 1.0, 1e-12);
}

TEST(AutoForecastModelTest, BaselineAloneWithOneCandidate) {
  AutoForecastOptions options = quick_options();
  options.max_candidate_count = 1;
  NativeAutoForecastModel model(options);
  const ForecastFrame frame = testing::weekly_panel(2, 40);
  model.fit(frame);
  const AutoForecastFit& fit = *model.fitted();
  ASSERT_EQ(fit.members.size(), 1u);
  EXPECT_EQ(fit.members[0].first, "vantrel_lag");
  EXPECT_EQ(fit.weights, (ExpertWeights{{"vantrel_lag", 1.0}}));
  for (const auto& [h, w] : fit.horizon_weights) EXPECT_EQ(w, (ExpertWeights{{"vantrel_lag", 1.0}}));
  for (const auto& [id, w] : fit.series_weights) EXPECT_EQ(w, (ExpertWeights{{"vantrel_lag", 1.0}}));
  EXPECT_EQ(experts_of(validation_scores_to_json(fit.validation_scores)), std::set<std::string>{"vantrel_lag"});

  // The forecast is the lag forecaster's own, refitted with the plan's recipe.
  VantrelLagForecaster lag(fit.effective_lag_config, options.training_config, options.target_mode, std::nullopt, "cpu");
  lag.fit(frame);
  const ForecastResult expected = lag.predict(5);
  const ForecastResult actual = model.predict(5);
  ASSERT_EQ(actual.predictions().size(), expected.predictions().size());
  for (std::size_t i = 0; i < actual.predictions().size(); ++i) {
    EXPECT_EQ(actual.predictions()[i].mean, std::max(expected.predictions()[i].mean, 0.0));
  }
}

TEST(AutoForecastModelTest, BlendFollowsSeriesThenHorizonThenGlobalWeights) {
  AutoForecastOptions options = quick_options();
  options.max_candidate_count = 4;
  options.hard_winner_relative_gain = 1.0;   // never an outright winner
  options.baseline_displacement_gain = 0.0;  // the baseline never keeps the weight for a small lead
  options.min_blend_weight = 0.0;
  options.max_blend_weight = 1.0;
  options.validation_window = 3;
  NativeAutoForecastModel model(options);
  model.fit(with_targets(trend_panel(3, 40), [](std::size_t i, double y) { return y + 2.0 * std::cos(0.9 * i); }));
  const AutoForecastFit& fit = *model.fitted();
  EXPECT_EQ(fit.horizon_weights.size(), 3u);
  ASSERT_EQ(fit.series_weights.size(), 3u);
  for (const auto& [h, w] : fit.horizon_weights) EXPECT_EQ(w.size(), 2u);

  // Recompute the blend from the members and the weight maps.
  const std::uint64_t horizon = 6;
  std::map<std::tuple<std::string, std::uint64_t>, double> expected;
  for (const auto& [name, member] : fit.members) {
    const ForecastResult forecast = member->predict(horizon);
    for (const ForecastPrediction& p : forecast.predictions()) {
      const ExpertWeights& weights = fit.series_weights.at(p.series_id);
      const auto w = weights.find(name);
      expected[{p.series_id, p.horizon}] += (w == weights.end() ? 0.0 : w->second) * p.mean;
    }
  }
  const ForecastResult blended = model.predict(horizon);
  for (const ForecastPrediction& p : blended.predictions()) {
    EXPECT_EQ(p.mean, std::max(0.0, expected.at({p.series_id, p.horizon})));
  }

  // Window 1 x 3 origins is too few points for per-series weights: horizon 1 uses its own weights,
  // later horizons the global ones.
  options.validation_window = 1;
  options.validation_origin_count = 3;
  NativeAutoForecastModel by_horizon(options);
  by_horizon.fit(with_targets(trend_panel(3, 40), [](std::size_t i, double y) { return y + 2.0 * std::cos(0.9 * i); }));
  const AutoForecastFit& horizon_fit = *by_horizon.fitted();
  EXPECT_TRUE(horizon_fit.series_weights.empty());
  ASSERT_EQ(horizon_fit.horizon_weights.size(), 1u);
  expected.clear();
  for (const auto& [name, member] : horizon_fit.members) {
    const ForecastResult forecast = member->predict(horizon);
    for (const ForecastPrediction& p : forecast.predictions()) {
      const ExpertWeights& weights = p.horizon == 1 ? horizon_fit.horizon_weights.at(1) : horizon_fit.weights;
      const auto w = weights.find(name);
      expected[{p.series_id, p.horizon}] += (w == weights.end() ? 0.0 : w->second) * p.mean;
    }
  }
  const ForecastResult reblended = by_horizon.predict(horizon);
  for (const ForecastPrediction& p : reblended.predictions()) {
    EXPECT_EQ(p.mean, std::max(0.0, expected.at({p.series_id, p.horizon})));
  }
}

TEST(AutoForecastModelTest, ResultsDoNotDependOnTheThreadCount) {
  AutoForecastOptions options = quick_options();
  const ForecastFrame frame = with_targets(trend_panel(5, 50), [](std::size_t i, double y) { return y + std::sin(0.37 * i * i); });
  NativeAutoForecastModel parallel(options);
  parallel.fit(frame);
  NativeAutoForecastModel serial(options);
  tbb::task_arena(1).execute([&] { serial.fit(frame); });
  EXPECT_EQ(json::to_string(parallel.metadata_json()), json::to_string(serial.metadata_json()));
  EXPECT_EQ(parallel.predict(12), serial.predict(12));
}

TEST(AutoForecastModelTest, FrameChecksAndFailedFitsKeepThePreviousFit) {
  NativeAutoForecastModel model(quick_options());
  EXPECT_EQ(invalid_input_message([&] { model.predict(0); }), "forecast horizon must be positive");
  EXPECT_EQ(invalid_input_message([&] { model.predict(3); }), "auto forecast model must be fitted");
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  const ForecastFrame frame = trend_panel(2, 30);
  EXPECT_EQ(invalid_input_message([&] {
              model.fit(with_targets(frame, [](std::size_t i, double y) { return i == 3 ? NAN : y; }, missing));
            }),
            "vantrel_auto_forecast requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  EXPECT_EQ(invalid_input_message([&] { model.fit(with_targets(frame, [](std::size_t, double y) { return y; }, irregular)); }),
            "vantrel_auto_forecast requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
  model.fit(frame);
  const std::string before = json::to_string(model.metadata_json());
  EXPECT_EQ(invalid_input_message([&] { model.fit(trend_panel(2, 5)); }),
            "auto forecast validation_origin_count must be <= 1 for validation_window=1 while retaining 4 training rows "
            "per series; got 2");
  EXPECT_EQ(json::to_string(model.metadata_json()), before);

  // A negative target: no clipping, and the log1p and intermittent candidates are not validated.
  NativeAutoForecastModel negative(quick_options());
  negative.fit(with_targets(frame, [](std::size_t i, double y) { return i == 0 ? -1.0 : y; }));
  EXPECT_FALSE(negative.fitted()->nonnegative_output);
  const std::set<std::string> experts = experts_of(validation_scores_to_json(negative.fitted()->validation_scores));
  EXPECT_FALSE(experts.contains("log1p_scaled_lag"));
  EXPECT_FALSE(experts.contains("intermittent_demand"));
  EXPECT_TRUE(experts.contains("vantrel_lag"));
}

TEST(AutoForecastModelTest, MetadataBeforeAndAfterAFit) {
  AutoForecastOptions options = quick_options();
  options.max_candidate_count = 1;
  options.validation_window = 12;
  NativeAutoForecastModel model(options);
  const json::Value before = model.metadata_json();
  EXPECT_EQ(before.as_object().size(), 18u);
  for (const char* key : {"validation_window", "validation_origin_count", "nonnegative_output", "effective_lag_config",
                          "weights", "horizon_weights", "series_weights", "validation_scores", "members"}) {
    EXPECT_TRUE(before.find(key)->is_null()) << key;
  }
  EXPECT_EQ(before.find("series_weight_min_validation_points")->as_unsigned(), 4u);
  EXPECT_EQ(before.find("baseline")->as_string(), "vantrel_lag");
  EXPECT_EQ(json::to_string(*before.find("blend_bounds")), R"({"max":0.85,"min":0.15})");
  EXPECT_EQ(before.find("objective")->as_string(), "rmse_wape");

  model.fit(trend_panel(1, 40));
  const json::Value after = model.metadata_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : after.find("horizon_weights")->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(after.find("series_weights")->as_object().size(), 1u);  // one series, with an id of its own
  EXPECT_EQ(after.find("validation_window")->as_unsigned(), 12u);
  EXPECT_EQ(after.find("members")->find("vantrel_lag")->find("model")->as_string(), "vantrel_lag");
  EXPECT_TRUE(after.find("effective_lag_config")->find("lags")->is_array());
  // A single series: the overall row and one per horizon, no per-series rows.
  EXPECT_EQ(after.find("validation_scores")->as_array().size(), 13u);
}

TEST(AutoForecastModelTest, ApplicabilityRules) {
  AutoForecastOptions options = quick_options();
  options.validation_window = 3;
  // Exactly a quarter of the targets are zero: intermittent demand is validated, direct is not.
  const ForecastFrame zeros = with_targets(trend_panel(2, 40), [](std::size_t i, double y) { return i % 4 == 0 ? 0.0 : y; });
  const ValidationOrigins origins = build_validation_origins(options, zeros);
  const AutoForecastOptions plan = plan_auto_forecast_candidates(options, origins.origins[0].training_frame.rows(), 3);
  const AutoValidationContext context{zeros, plan, origins.origins, true};
  const auto intermittent = validate_auto_candidate(context, "intermittent_demand");
  ASSERT_TRUE(intermittent.has_value());
  // Overall, horizons 1-3, two series.
  ASSERT_EQ(intermittent->size(), 6u);
  EXPECT_FALSE((*intermittent)[0].horizon || (*intermittent)[0].series_id);
  EXPECT_EQ((*intermittent)[3].horizon, 3u);
  EXPECT_EQ((*intermittent)[5].series_id, "s1");
  EXPECT_FALSE(validate_auto_candidate(context, "vantrel_direct").has_value());
  EXPECT_FALSE(validate_auto_candidate(context, "vantrel_rectified_recursive").has_value());

  // Recency weighting: validated only when a quarter of the long series shifted.
  const auto recency = [&](const ForecastFrame& frame) {
    const ValidationOrigins o = build_validation_origins(options, frame);
    const AutoForecastOptions p = plan_auto_forecast_candidates(options, o.origins[0].training_frame.rows(), 3);
    return validate_auto_candidate(AutoValidationContext{frame, p, o.origins, true}, "recency_weighted_lag").has_value();
  };
  const ForecastFrame flat = with_targets(testing::weekly_panel(4, 42, 0.0), [](std::size_t, double y) { return y + 5; });
  EXPECT_FALSE(recency(flat));
  // One of four series jumps in its last 7 rows (W = 7): 4 x 1 >= 4.
  EXPECT_TRUE(recency(with_targets(flat, [](std::size_t i, double y) { return i >= 35 && i < 42 ? y * 3.0 : y; })));
}

TEST(AutoForecastModelTest, BacktestFitsUnfittedCopies) {
  AutoForecastOptions options = quick_options();
  options.max_candidate_count = 3;
  const NativeAutoForecastModel model(options);
  const NativeAutoForecastModel copy = model.clone_unfitted();
  EXPECT_FALSE(copy.fitted().has_value());
  EXPECT_EQ(json::to_string(copy.metadata_json()), json::to_string(model.metadata_json()));

  const ForecastFrame frame = trend_panel(2, 50);
  const RollingOriginBacktester backtester =
      rolling_origin_backtester_new(
          rolling_origin_splitter_new(5, 5, 40, std::nullopt, std::nullopt, RollingWindow::Expanding), std::nullopt);
  const BacktestResult result = run_auto_forecast_backtest(backtester, model, frame);
  ASSERT_EQ(result.folds.size(), 2u);
  EXPECT_EQ(result.folds[0].predictions.size(), 10u);
  EXPECT_EQ(result.folds[0].predictions[0].model, "vantrel_auto_forecast");
  EXPECT_FALSE(model.fitted().has_value());
  // The second fold equals a model fitted by hand on that fold's training rows.
  NativeAutoForecastModel by_hand = model.clone_unfitted();
  std::vector<std::size_t> training;
  for (std::size_t i = 0; i < frame.rows().size(); ++i) {
    if (frame.rows()[i].timestamp < testing::day(45)) training.push_back(i);
  }
  by_hand.fit(forecast_frame_subset(frame, training));
  EXPECT_EQ(result.folds[1].predictions, by_hand.predict(5).predictions());
}

}  // namespace
}  // namespace vantrel::forecasting
