#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/rectified.hpp"
#include "vantrel/forecasting/ensemble.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

// Forecasts `level + h` for each of its series, optionally with intervals of the given levels and
// details for the horizons listed; counts its predict calls.
class ScriptedModel final : public CopyableForecastingModel<ScriptedModel> {
 public:
  ScriptedModel(std::vector<std::string> series, double level, std::vector<double> interval_levels = {},
                std::vector<std::uint64_t> detail_horizons = {})
      : series_(std::move(series)),
        level_(level),
        interval_levels_(std::move(interval_levels)),
        detail_horizons_(std::move(detail_horizons)) {}

  void fit(const ForecastFrame&) override { ++fits; }
  ForecastResult predict(std::uint64_t horizon) const override {
    ++predicts;
    std::vector<ForecastPrediction> predictions;
    std::vector<ForecastIntervalPrediction> intervals;
    std::vector<ForecastPredictionDetail> details;
    for (const std::string& id : series_) {
      for (std::uint64_t h = 1; h <= horizon; ++h) {
        const ForecastTimestamp t{1700000000 + static_cast<std::int64_t>(h) * 86400, 0};
        const double mean = level_ + static_cast<double>(h);
        predictions.push_back({id, t, h, "scripted", mean});
        for (const double level : interval_levels_) intervals.push_back({id, t, h, "scripted", level, mean - level, mean + level});
        if (std::find(detail_horizons_.begin(), detail_horizons_.end(), h) != detail_horizons_.end()) {
          ForecastPredictionDetail detail;
          detail.series_id = id;
          detail.timestamp = t;
          detail.horizon = h;
          detail.model = "scripted";
          detail.base_mean = mean - 1.0;
          details.push_back(detail);
        }
      }
    }
    return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
  }
  std::string_view name() const override { return "scripted"; }
  json::Value metadata_json() const override { return json::Value(json::Object{}); }

  mutable int predicts = 0;
  int fits = 0;

 private:
  std::vector<std::string> series_;
  double level_;
  std::vector<double> interval_levels_;
  std::vector<std::uint64_t> detail_horizons_;
};

WeightedEnsembleMember member(std::string name, double weight, std::unique_ptr<ScriptedModel> model) {
  return WeightedEnsembleMember{std::move(name), std::move(model), weight};
}

std::unique_ptr<ScriptedModel> scripted(double level, std::vector<std::string> series = {"a", "b"},
                                        std::vector<double> interval_levels = {},
                                        std::vector<std::uint64_t> detail_horizons = {}) {
  return std::make_unique<ScriptedModel>(std::move(series), level, std::move(interval_levels), std::move(detail_horizons));
}

TEST(WeightedEnsembleTest, WeightsAreNormalisedAndZeroWeightMembersNeverPredict) {
  std::vector<WeightedEnsembleMember> members;
  members.push_back(member("x", 3, scripted(10)));
  members.push_back(member("idle", 0, scripted(1000)));
  members.push_back(member("y", 1, scripted(20)));
  NativeWeightedEnsembleForecaster ensemble(std::move(members), "cpu");
  EXPECT_EQ(ensemble.members()[0].weight, 0.75);
  EXPECT_EQ(ensemble.members()[1].weight, 0.0);
  EXPECT_EQ(ensemble.members()[2].weight, 0.25);
  ensemble.fit_members(testing::daily_panel({"a", "b"}, 3));
  const auto& idle = static_cast<const ScriptedModel&>(*ensemble.members()[1].model);
  EXPECT_EQ(idle.fits, 1);

  const ForecastResult result = ensemble.predict(2);
  EXPECT_EQ(idle.predicts, 0);
  ASSERT_EQ(result.predictions().size(), 4u);
  EXPECT_EQ(result.predictions()[0].model, "weighted_ensemble");
  EXPECT_EQ(result.predictions()[0].mean, 0.75 * 11.0 + 0.25 * 21.0);
  EXPECT_TRUE(result.intervals().empty());
  EXPECT_TRUE(result.details().empty());
  EXPECT_EQ(json::to_string(ensemble.metadata_json()),
            R"({"backend":{"available":)" + json::to_string(json::to_value(ensemble.backend().available)) +
                R"(,"requested":"cpu","selected":"cpu"},"model":"weighted_ensemble","weights":{"idle":0.0,"x":0.75,"y":0.25}})");

  std::vector<WeightedEnsembleMember> equal;
  equal.push_back(member("p", 2, scripted(1)));
  equal.push_back(member("q", 2, scripted(1)));
  NativeWeightedEnsembleForecaster halves(std::move(equal), "cpu");
  EXPECT_EQ(halves.members()[1].weight, 0.5);
  EXPECT_EQ(invalid_input_message([&] { halves.predict(0); }), "forecast horizon must be positive");
}

TEST(WeightedEnsembleTest, ConstructionMessages) {
  const auto build = [](std::vector<std::pair<std::string, double>> spec, std::string backend = "cpu") {
    std::vector<WeightedEnsembleMember> members;
    for (auto& [name, weight] : spec) members.push_back(member(name, weight, scripted(1)));
    return invalid_input_message([&] { NativeWeightedEnsembleForecaster(std::move(members), backend); });
  };
  EXPECT_EQ(build({}), "weighted ensemble requires at least one member");
  EXPECT_EQ(build({{"a", 0}, {"b", 0}}), "weighted ensemble requires at least one positive weight");
  EXPECT_EQ(build({{"a", 1}, {"b", -1}}), "weighted ensemble weights must be finite and non-negative");
  EXPECT_EQ(build({{"a", NAN}}), "weighted ensemble weights must be finite and non-negative");
  EXPECT_EQ(build({{"a", 1}, {" \t", 1}}), "weighted ensemble member names must be non-empty");
  EXPECT_EQ(build({{"a", 1}, {"a", 1}}), "duplicate weighted ensemble member name 'a'");
  EXPECT_EQ(build({{" a", 1}, {"a", 1}}), "<no error>");
  EXPECT_NE(build({{"a", 1}}, "nonsense").find("unknown compute backend"), std::string::npos);
}

TEST(WeightedEnsembleTest, IndicesIntervalsAndDetails) {
  const auto predict_with = [](std::unique_ptr<ScriptedModel> first, std::unique_ptr<ScriptedModel> second) {
    std::vector<WeightedEnsembleMember> members;
    members.push_back(member("first", 1, std::move(first)));
    members.push_back(member("second", 3, std::move(second)));
    return NativeWeightedEnsembleForecaster(std::move(members), "cpu").predict(2);
  };
  EXPECT_EQ(invalid_input_message([&] { predict_with(scripted(1, {"a", "b"}), scripted(2, {"a", "c"})); }),
            "ensemble member 'second' produced a mismatched forecast index");
  EXPECT_EQ(invalid_input_message([&] { predict_with(scripted(1, {"a"}, {0.8}), scripted(2, {"a"}, {0.8, 0.95})); }),
            "ensemble member 'second' produced mismatched interval levels or indices");
  EXPECT_EQ(invalid_input_message([&] { predict_with(scripted(1, {"a"}, {0.8}), scripted(2, {"a"})); }),
            "ensemble member 'second' produced mismatched interval levels or indices");

  // Intervals: the weighted average of the bounds per level.
  const ForecastResult intervals = predict_with(scripted(1, {"a"}, {0.8}), scripted(5, {"a"}, {0.8}));
  ASSERT_EQ(intervals.intervals().size(), 2u);
  const ForecastIntervalPrediction& first = intervals.intervals()[0];
  EXPECT_EQ(first.model, "weighted_ensemble");
  EXPECT_DOUBLE_EQ(first.lower, 0.25 * (2 - 0.8) + 0.75 * (6 - 0.8));
  EXPECT_DOUBLE_EQ(first.upper, 0.25 * (2 + 0.8) + 0.75 * (6 + 0.8));

  // One member reports a detail for horizon 2 only: every row gets an ensemble detail.
  const ForecastResult detailed = predict_with(scripted(1, {"a"}, {}, {2}), scripted(5, {"a"}));
  ASSERT_EQ(detailed.details().size(), 2u);
  const ForecastPredictionDetail& d1 = detailed.details()[0];
  EXPECT_EQ(d1.model, "weighted_ensemble");
  EXPECT_EQ(json::to_string(*d1.metadata), R"({"interval_aggregation":"weighted_quantile_average"})");
  const json::Value& members = *d1.component_decomposition->find("members");
  ASSERT_EQ(members.as_array().size(), 2u);
  EXPECT_TRUE(members.as_array()[0].find("detail")->is_null());
  EXPECT_EQ(members.as_array()[1].find("member")->as_string(), "second");
  EXPECT_EQ(members.as_array()[1].find("weighted_mean")->as_number(), 0.75 * 6.0);
  const json::Value& d2_first = detailed.details()[1].component_decomposition->find("members")->as_array()[0];
  EXPECT_EQ(d2_first.find("detail")->find("base_mean")->as_number(), 2.0);
  EXPECT_EQ(detailed.details()[1].component_decomposition->find("aggregation")->as_string(),
            "weighted_member_contributions");
}

// Direct and rectified members keep their own horizon count, so a multi-step ensemble forecast
// reaches them (their interface fit alone trains one horizon).
TEST(WeightedEnsembleTest, DirectMembersKeepTheirHorizons) {
  const ForecastFrame frame = testing::weekly_panel(2, 40);
  VantrelDirectForecaster direct(testing::lags({1, 2}), testing::small_booster(), "cpu");
  RectifiedRecursiveForecaster rectified(testing::lags({1, 2}), testing::small_booster(), "cpu");
  direct.fit_horizons(frame, 3);
  std::vector<WeightedEnsembleMember> members;
  members.push_back({"direct", weighted_ensemble_member_model(direct, std::nullopt), 1.0});
  members.push_back({"rectified", weighted_ensemble_member_model(rectified, 3), 1.0});
  EXPECT_EQ(members[0].model->name(), "vantrel_direct");
  EXPECT_EQ(members[0].model->metadata_json().find("fit_horizon")->as_unsigned(), 3u);
  EXPECT_EQ(members[1].model->metadata_json().find("fit_horizon")->as_unsigned(), 3u);
  NativeWeightedEnsembleForecaster ensemble(std::move(members), "cpu");
  // The copy carries the direct forecaster's fitted state: it forecasts before the ensemble fits.
  EXPECT_EQ(ensemble.members()[0].model->predict(3).predictions().size(), 6u);
  ensemble.fit_members(frame);
  const ForecastResult result = ensemble.predict(3);
  EXPECT_EQ(result.predictions().size(), 6u);
  EXPECT_EQ(direct.fitted()->models.size(), 3u);  // the original is untouched
  // Any other forecaster is copied as it is.
  EXPECT_EQ(weighted_ensemble_member_model(ScriptedModel({"a"}, 1.0), 3)->name(), "scripted");
}

}  // namespace
}  // namespace vantrel::forecasting
