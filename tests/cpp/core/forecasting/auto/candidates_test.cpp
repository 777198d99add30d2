#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/auto/candidates.hpp"
#include "vantrel/forecasting/fixed_horizon.hpp"
#include "vantrel/forecasting/target_transform.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

const VantrelLagForecaster& lag_of(const ForecastingModel& model) {
  if (const auto* lag = dynamic_cast<const VantrelLagForecaster*>(&model)) return *lag;
  const auto& wrapper = dynamic_cast<const TargetTransformedForecaster&>(model);
  return lag_of(wrapper.inner());
}

TEST(AutoCandidateBuilderTest, SettingsPerCandidate) {
  AutoForecastOptions options;
  options.training_config = testing::small_booster();
  options.target_mode = TargetMode::seasonal_delta(3);
  struct HalfLife {
    std::uint64_t season;
    std::optional<std::uint64_t> window;
    std::uint64_t expected;
  };
  for (const HalfLife& c : std::vector<HalfLife>{{7, std::nullopt, 7}, {1, std::nullopt, 2}, {1, 12, 12}}) {
    options.season_length = c.season;
    options.validation_window = c.window;
    EXPECT_EQ(lag_of(*build_auto_candidate("recency_weighted_lag", options, 1)).recency_half_life(), c.expected);
  }
  options.season_length = 7;
  EXPECT_EQ(lag_of(*build_auto_candidate("delta_lag", options, 1)).target_mode(), TargetMode::delta_from_last());
  EXPECT_EQ(lag_of(*build_auto_candidate("seasonal_delta_lag", options, 1)).target_mode(), TargetMode::seasonal_delta(7));
  EXPECT_EQ(lag_of(*build_auto_candidate("vantrel_lag", options, 1)).target_mode(), TargetMode::seasonal_delta(3));
  EXPECT_EQ(lag_of(*build_auto_candidate("scaled_seasonal_delta_lag", options, 1)).target_mode(), TargetMode::seasonal_delta(7));

  struct Alphas {
    std::vector<std::uint8_t> given, expected;
  };
  for (const Alphas& c : std::vector<Alphas>{{{95, 50}, {50, 90, 95}}, {{90, 20}, {20, 90}}, {{50, 50}, {50, 90}}, {{}, {90}}}) {
    options.lag_config.ewm_alpha_percents = c.given;
    EXPECT_EQ(lag_of(*build_auto_candidate("ewm_lag", options, 1)).lag_builder().config().ewm_alpha_percents, c.expected);
  }
  options.lag_config = testing::lags({1, 2});

  const std::vector<std::pair<std::string, std::string>> names = {
      {"vantrel_lag", "vantrel_lag"},           {"delta_lag", "vantrel_lag"},
      {"ewm_lag", "vantrel_lag"},               {"scaled_lag", "scaled_lag"},
      {"scaled_delta_lag", "scaled_delta_lag"}, {"log1p_scaled_lag", "log1p_scaled_lag"},
      {"lag_plus", "lag_plus"},                 {"intermittent_demand", "intermittent_demand"},
      {"vantrel_direct", "vantrel_direct"},     {"vantrel_rectified_recursive", "vantrel_rectified_recursive"},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(build_auto_candidate(id, options, 5)->name(), name) << id;

  const ForecastingModelPtr direct = build_auto_candidate("vantrel_direct", options, 5);
  const json::Value metadata = direct->metadata_json();
  EXPECT_EQ(metadata.find("fit_horizon")->as_unsigned(), 5u);
  EXPECT_EQ(metadata.find("model")->as_string(), "vantrel_direct");
  EXPECT_EQ(metadata.find("inner")->find("model")->as_string(), "vantrel_direct");
  direct->fit(testing::weekly_panel(2, 40));
  EXPECT_EQ(direct->predict(5).predictions().size(), 10u);

  const ForecastingModelPtr log1p = build_auto_candidate("log1p_scaled_lag", options, 1);
  EXPECT_EQ(log1p->metadata_json().find("inner")->find("mode")->as_string(), "log1p_scaled_lag_transformed");

  EXPECT_EQ(invalid_input_message([&] { build_auto_candidate("naive", options, 1); }),
            "unknown auto forecast candidate 'naive'");
  options.backend = "nonsense";
  EXPECT_NE(invalid_input_message([&] { build_auto_candidate("scaled_lag", options, 1); }).find("unknown compute backend"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel::forecasting
