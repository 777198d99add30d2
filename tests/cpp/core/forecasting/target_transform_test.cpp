#include "vantrel/forecasting/target_transform.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/backtesting.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::daily_panel;
using testing::invalid_input_message;
using testing::LastValueModel;
using testing::row;
using testing::ts;

// Answers every predict with the same result, whatever it was fitted on.
class FixedResultModel final : public CopyableForecastingModel<FixedResultModel> {
 public:
  explicit FixedResultModel(ForecastResult result) : result_(std::move(result)) {}
  void fit(const ForecastFrame&) override {}
  ForecastResult predict(std::uint64_t) const override { return result_; }
  std::string_view name() const override { return "fixed"; }
  json::Value metadata_json() const override { return json::Value(json::Object{}); }

 private:
  ForecastResult result_;
};

ForecastPredictionDetail detail_of(std::string series, std::optional<double> base, std::optional<double> correction,
                                   std::optional<double> variance) {
  ForecastPredictionDetail d;
  d.series_id = std::move(series);
  d.timestamp = ts("2024-01-05");
  d.horizon = 1;
  d.model = "fixed";
  d.base_mean = base;
  d.spatial_correction = correction;
  d.kriging_variance = variance;
  return d;
}

ForecastResult inner_result(std::vector<ForecastPredictionDetail> details, double mean = 1.0, double lower = -50.0) {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  for (const char* series : {"a", "b"}) {
    predictions.push_back({series, ts("2024-01-05"), 1, "fixed", mean});
    intervals.push_back({series, ts("2024-01-05"), 1, "fixed", 0.8, lower, 2.0});
  }
  return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
}

ForecastFrame scaler_frame() {
  return forecast_frame_with_default_metadata({row("a", "2024-01-01", 1), row("a", "2024-01-02", 2), row("a", "2024-01-03", 3),
                                               row("b", "2024-01-01", 5), row("b", "2024-01-02", 5), row("b", "2024-01-03", 5)},
                                              ForecastFrequency::Daily);
}

TEST(TargetTransformTest, StandardScalerRoundTrip) {
  TargetTransformedForecaster wrapper =
      TargetTransformedForecaster::local_standard_scaler(std::make_unique<LastValueModel>(), "scaled_lag", 1e-6);
  EXPECT_EQ(wrapper.name(), "scaled_lag");
  wrapper.fit(scaler_frame());
  const LocalStandardScaler& scaler = *wrapper.scaler();
  EXPECT_DOUBLE_EQ(scaler.stats.at("a").mean, 2.0);
  EXPECT_DOUBLE_EQ(scaler.stats.at("a").scale, std::sqrt(2.0 / 3.0));
  EXPECT_EQ(scaler.stats.at("b"), (LocalScaleStats{5.0, 1e-6}));  // a constant series gets min_scale
  const ForecastResult forecast = wrapper.predict(2);
  ASSERT_EQ(forecast.predictions().size(), 4u);
  EXPECT_DOUBLE_EQ(forecast.predictions()[0].mean, 3.0);
  EXPECT_EQ(forecast.predictions()[0].model, "scaled_lag");
  EXPECT_EQ(forecast.predictions()[3].mean, 5.0);
  EXPECT_EQ(json::to_string(wrapper.metadata_json()),
            R"({"inner":{"fitted_series":2,"model":"last_value"},"mode":"scaled_lag","target_transform":{"min_scale":1e-6,)"
            R"("series_count":2,"stats":{"a":{"mean":2.0,"scale":0.816496580927726},"b":{"mean":5.0,"scale":1e-6}},)"
            R"("transform":"local_standard_scaler"}})");

  // Copies are independent: the clone refits, the original keeps its state.
  const ForecastingModelPtr copy = wrapper.clone();
  copy->fit(daily_panel({"z"}, 3));
  EXPECT_EQ(copy->predict(1).predictions()[0].series_id, "z");
  EXPECT_EQ(wrapper.predict(1).predictions()[0].series_id, "a");

  // Through the interface, in a backtest.
  const BacktestResult backtest = run_rolling_origin_backtest(
      rolling_origin_backtester_new(rolling_origin_splitter_expanding(1, 2), std::nullopt), wrapper, scaler_frame());
  EXPECT_DOUBLE_EQ(backtest.folds[0].metrics.mae, 0.5);
}

TEST(TargetTransformTest, FitRefusals) {
  ForecastFrameMetadata m;
  m.allow_missing_targets = true;
  const ForecastFrame missing = forecast_frame_new({row("a", "2024-01-01", -1.0), row("a", "2024-01-02", std::nan(""))},
                                                   ForecastFrequency::Daily, m);
  TargetTransformedForecaster log1p = TargetTransformedForecaster::log1p(std::make_unique<LastValueModel>(), "log1p_lag");
  EXPECT_EQ(invalid_input_message([&] { log1p.fit(missing); }),
            "log1p_lag requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  EXPECT_EQ(invalid_input_message([&] { log1p.fit(forecast_frame_with_default_metadata({row("a", "2024-01-01", -1e-9)},
                                                                                         ForecastFrequency::Daily)); }),
            "log1p target transform requires nonnegative targets");
  const ForecastFrame zero = log1p_transform_frame(
      forecast_frame_with_default_metadata({row("a", "2024-01-01", -0.0)}, ForecastFrequency::Daily));
  EXPECT_TRUE(std::signbit(zero.rows()[0].target));

  // Predicting before a fit: the inner model's own refusal, or the missing stats when it answers.
  const TargetTransformedForecaster unfitted =
      TargetTransformedForecaster::local_standard_scaler(std::make_unique<LastValueModel>(), "s", 1e-6);
  EXPECT_EQ(invalid_input_message([&] { unfitted.predict(1); }), "forecaster must be fitted before predict");
  const TargetTransformedForecaster answering =
      TargetTransformedForecaster::local_standard_scaler(std::make_unique<FixedResultModel>(inner_result({})), "s", 1e-6);
  EXPECT_EQ(invalid_input_message([&] { answering.predict(1); }), "missing local scale stats for series a");
}

TEST(TargetTransformTest, StandardScalerInvertsIntervalsAndDetails) {
  ForecastPredictionDetail with_parts = detail_of("a", 1.0, 0.5, 2.0);
  with_parts.component_decomposition = json::Value(json::Array{json::Value(1)});
  with_parts.metadata = json::Value("inner note");
  LocalStandardScaler scaler{1e-6, {{"a", {10.0, 3.0}}, {"b", {0.0, 2.0}}}};
  const ForecastResult inverted =
      invert_local_standard_scaler(scaler, inner_result({with_parts, detail_of("b", {}, {}, {})}), "scaled");
  EXPECT_EQ(inverted.predictions()[0].mean, 13.0);
  EXPECT_EQ(inverted.intervals()[0].lower, 10.0 + 3.0 * -50.0);
  EXPECT_EQ(inverted.intervals()[0].upper, 16.0);
  EXPECT_EQ(inverted.intervals()[0].model, "scaled");
  const ForecastPredictionDetail& d = inverted.details()[0];
  EXPECT_EQ(d.base_mean, 13.0);
  EXPECT_EQ(d.spatial_correction, 1.5);
  EXPECT_EQ(d.kriging_variance, 18.0);
  EXPECT_EQ(json::to_string(*d.component_decomposition),
            R"({"scale":"inner_transformed_target","target_transform":"local_standard_scaler","value":[1]})");
  EXPECT_EQ(json::to_string(*d.metadata),
            R"({"inner_metadata":"inner note","inner_model":"fixed","target_transform":"local_standard_scaler"})");
  EXPECT_FALSE(inverted.details()[1].component_decomposition.has_value());
}

TEST(TargetTransformTest, Log1pInversion) {
  const ForecastResult inverted = invert_log1p(
      inner_result({detail_of("a", 0.0, std::log(2.0), 2.0), detail_of("b", {}, {}, {})}, -3.0), "log1p_lag");
  EXPECT_EQ(inverted.predictions()[0].mean, 0.0);  // expm1 below 0 is clamped
  EXPECT_EQ(inverted.intervals()[0].lower, 0.0);
  EXPECT_DOUBLE_EQ(inverted.intervals()[0].upper, std::expm1(2.0));
  const ForecastPredictionDetail& d = inverted.details()[0];
  EXPECT_EQ(d.base_mean, 0.0);
  EXPECT_DOUBLE_EQ(*d.spatial_correction, 1.0);
  EXPECT_FALSE(d.kriging_variance.has_value());
  EXPECT_EQ(json::to_string(*d.metadata),
            R"({"inner_kriging_variance":2.0,"inner_metadata":null,"inner_model":"fixed","target_transform":"log1p"})");
  EXPECT_FALSE(inverted.details()[1].base_mean.has_value());
  EXPECT_FALSE(inverted.details()[1].spatial_correction.has_value());
  EXPECT_EQ(invalid_input_message([] { invert_log1p(inner_result({detail_of("b", {}, 0.5, {})}), "l"); }),
            "cannot invert log1p spatial correction without base_mean for series b at 2024-01-05 00:00:00");
}

TEST(TargetTransformTest, WrappersNest) {
  TargetTransformedForecaster nested = TargetTransformedForecaster::log1p(
      std::make_unique<TargetTransformedForecaster>(TargetTransformedForecaster::local_standard_scaler(
          std::make_unique<LastValueModel>(), "log1p_scaled_lag_transformed", 1e-6)),
      "log1p_scaled_lag");
  nested.fit(scaler_frame());
  const ForecastResult forecast = nested.predict(1);
  EXPECT_DOUBLE_EQ(forecast.predictions()[0].mean, 3.0);
  EXPECT_DOUBLE_EQ(forecast.predictions()[1].mean, 5.0);
  EXPECT_EQ(forecast.predictions()[0].model, "log1p_scaled_lag");
  const json::Value metadata = nested.metadata_json();
  EXPECT_EQ(json::to_string(*metadata.find("target_transform")),
            R"({"inverse":"expm1_clamped_nonnegative","transform":"log1p"})");
  EXPECT_EQ(metadata.find("inner")->find("mode")->as_string(), "log1p_scaled_lag_transformed");
}

}  // namespace
}  // namespace vantrel::forecasting
