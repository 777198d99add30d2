#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/kriging/prediction.hpp"
#include "vantrel/forecasting/local/forecasters/kriging_forecaster.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::means_of;
using testing::series_frame;
using testing::kNaN;

const std::vector<KrigingCoordinate> kStations{{"a", 0.0, 0.0}, {"b", 1.0, 0.0}, {"c", 0.0, 1.0}, {"d", 2.0, 2.0}};

OrdinaryKrigingConfig default_config() { return kriging_config_new(1.0, 1.0e-9); }

TEST(KrigingForecasterTest, Construction) {
  const std::vector<KrigingCoordinate> repeated{{"a", 0, 0}, {"b", 1, 0}, {"a", 5, 5}};
  const KrigingForecaster forecaster(repeated, default_config(), "cpu");
  ASSERT_EQ(forecaster.coordinates().size(), 2u);
  EXPECT_EQ(forecaster.coordinates().at("a").x, 5.0);
  EXPECT_EQ(forecaster.coordinates().at("a").y, 5.0);

  OrdinaryKrigingConfig bad = default_config();
  bad.range = 0.0;
  const std::vector<KrigingCoordinate> none;
  const std::vector<KrigingCoordinate> not_finite{{"z", 0, 0}, {"m", kNaN, 0}, {"b", 0, kNaN}};
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"configuration first", [&] { KrigingForecaster(none, bad, "nope"); }, "range must be positive and finite"},
      {"backend before coordinates", [&] { KrigingForecaster(none, default_config(), "nope"); },
       "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"no coordinates", [&] { KrigingForecaster(none, default_config(), "cpu"); }, "kriging coordinates must not be empty"},
      {"first bad coordinate by id", [&] { KrigingForecaster(not_finite, default_config(), "cpu"); },
       "kriging coordinate for series b must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;
}

TEST(KrigingForecasterTest, LeaveOneSeriesOut) {
  KrigingForecaster forecaster(kStations, default_config(), "cpu");
  // Series of different lengths ending on the same day; the last values form the field.
  const auto frame = series_frame({{"a", {3.0, 1.0}}, {"b", {2.0}}, {"c", {0.0, 4.0, 3.0}}},
                                  testing::irregular(), ForecastFrequency::Daily, "2024-01-01");
  EXPECT_EQ(invalid_input_message([&] { forecaster.fit(frame); }),
            "kriging requires a common panel cutoff timestamp; series b ends at 2024-01-01 00:00:00, expected "
            "2024-01-02 00:00:00");
  const auto aligned = series_frame({{"a", {3.0, 1.0}}, {"b", {7.0, 2.0}}, {"c", {4.0, 3.0}}});
  forecaster.fit(aligned);
  const auto result = forecaster.predict(3);
  ASSERT_EQ(result.predictions().size(), 9u);
  const std::vector<KrigingObservation> field{{0, 0, 1.0}, {1, 0, 2.0}, {0, 1, 3.0}};
  const auto expected = ordinary_kriging_leave_one_out(field, default_config(), "cpu");
  const char* ids[] = {"a", "b", "c"};
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(means_of(result, ids[s]), std::vector<double>(3, expected[s].mean)) << ids[s];
  }
  for (std::size_t h = 0; h < 3; ++h) {
    const auto& p = result.predictions()[h];
    EXPECT_EQ(p.series_id, "a");
    EXPECT_EQ(p.horizon, h + 1);
    EXPECT_EQ(p.model, "kriging");
    EXPECT_EQ(p.timestamp.seconds, testing::ts("2024-01-02").seconds + static_cast<std::int64_t>(h + 1) * 86400);
  }
}

TEST(KrigingForecasterTest, FitAndPredictMessages) {
  ForecastFrameMetadata irregular_with_missing = testing::irregular();
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"cutoff mismatch in frame order",
       [] {
         KrigingForecaster f(kStations, default_config(), "cpu");
         f.fit(series_frame({{"b", std::vector<double>(10, 1.0)}, {"c", std::vector<double>(9, 1.0)}}));
       },
       "kriging requires a common panel cutoff timestamp; series c ends at 2024-01-09 00:00:00, expected 2024-01-10 "
       "00:00:00"},
      {"missing target before the cutoff",
       [&] {
         KrigingForecaster f(kStations, default_config(), "cpu");
         f.fit(series_frame({{"a", {1.0, kNaN}}, {"b", {1.0}}}, irregular_with_missing));
       },
       "kriging requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {"series without coordinate",
       [] {
         KrigingForecaster f(kStations, default_config(), "cpu");
         f.fit(series_frame({{"a", {1.0}}, {"x", {2.0}}}));
       },
       "missing kriging coordinate for series x"},
      {"one series", [] {
         KrigingForecaster f(kStations, default_config(), "cpu");
         f.fit(series_frame({{"a", {1.0, 2.0}}}));
         f.predict(2);
       },
       "kriging leave-one-out requires at least two observations"},
      {"horizon before fitted state", [] { KrigingForecaster(kStations, default_config(), "cpu").predict(0); },
       "forecast horizon must be positive"},
      {"unfitted", [] { KrigingForecaster(kStations, default_config(), "cpu").predict(1); },
       "forecaster must be fitted before predict"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message) << c.label;

  // No regular-frame check; a failed fit keeps the fitted state.
  KrigingForecaster forecaster(kStations, default_config(), "cpu");
  forecaster.fit(series_frame({{"a", {1.0}}, {"d", {5.0}}}, testing::irregular()));
  const auto before = forecaster.predict(1);
  EXPECT_THROW(forecaster.fit(series_frame({{"a", {1.0}}, {"x", {2.0}}})), core::ModelError);
  EXPECT_EQ(forecaster.predict(1).predictions(), before.predictions());
  EXPECT_EQ(means_of(before, "a"), std::vector<double>{5.0});
}

TEST(KrigingForecasterTest, Metadata) {
  const KrigingForecaster forecaster(kStations, default_config(), "cpu");
  const std::string text = json::to_string(forecaster.metadata_json());
  EXPECT_EQ(text,
            R"({"anisotropy_angle_degrees":0.0,"anisotropy_scaling":1.0,"backend":{"available":[)" +
                [] {
                  std::string names;
                  for (const auto& name : accel::list_available_backends()) {
                    names += (names.empty() ? "\"" : ",\"") + name + "\"";
                  }
                  return names;
                }() +
                R"(],"requested":"cpu","selected":"cpu"},"drift":"ordinary","max_distance":null,)"
                R"("max_neighbors":null,"min_neighbors":1,"model":"kriging","nugget":1e-9,"range":1.0,)"
                R"("series_count":4,"sill":1.0,"target_policy":"leave_one_series_out","variogram_model":"exponential"})");
  OrdinaryKrigingConfig config = kriging_config_with_neighbor_limits(default_config(), 3, 2, 4.5);
  config.variogram_model = VariogramModel::Spherical;
  config.drift = KrigingDrift::Linear;
  const json::Value limited = KrigingForecaster(kStations, config, "cpu").metadata_json();
  EXPECT_EQ(limited.find("max_neighbors")->as_unsigned(), 3u);
  EXPECT_EQ(limited.find("max_distance")->as_number(), 4.5);
  EXPECT_EQ(limited.find("variogram_model")->as_string(), "spherical");
  EXPECT_EQ(limited.find("drift")->as_string(), "linear");
}

}  // namespace
}  // namespace vantrel::forecasting
