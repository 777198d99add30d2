#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/lag_support.hpp"
#include "vantrel/forecasting/fixed_horizon.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::lags;
using testing::small_booster;

TEST(FixedHorizonForecasterTest, TrainsItsHorizonOnEveryFit) {
  const ForecastFrame frame = testing::weekly_panel(2, 40);
  FixedHorizonForecaster direct(VantrelDirectForecaster(lags({1}), small_booster(), "cpu"), 7, "vantrel_direct");
  FixedHorizonForecaster rectified(RectifiedRecursiveForecaster(lags({1}), small_booster(), "cpu"), 7,
                                   "vantrel_rectified_recursive");
  for (ForecastingModel* model : std::vector<ForecastingModel*>{&direct, &rectified}) {
    model->fit(frame);
    const ForecastResult three = model->predict(3);
    ASSERT_EQ(three.predictions().size(), 6u) << model->name();
    for (const auto& p : three.predictions()) EXPECT_EQ(p.model, model->name());
    const json::Value metadata = model->metadata_json();
    EXPECT_EQ(metadata.find("fit_horizon")->as_unsigned(), 7u);
    EXPECT_EQ(metadata.find("model")->as_string(), model->name());
    EXPECT_EQ(metadata.find("inner")->find("fitted_horizon")->as_unsigned(), 7u);
  }
  EXPECT_EQ(direct.kind(), FixedHorizonKind::Direct);
  EXPECT_EQ(rectified.kind(), FixedHorizonKind::RectifiedRecursive);
  EXPECT_EQ(invalid_input_message([&] { direct.predict(8); }),
            "direct forecaster was fitted for 7 horizons but 8 were requested");
  EXPECT_EQ(invalid_input_message([&] { rectified.predict(8); }),
            "rectified recursive forecaster was fitted for 7 horizons but 8 were requested");

  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  const ForecastFrame loose = forecast_frame_new(frame.rows(), frame.frequency(), irregular);
  EXPECT_EQ(invalid_input_message([&] { direct.fit(loose); }),
            "vantrel_direct requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
            "history");
  EXPECT_EQ(invalid_input_message([] {
              FixedHorizonForecaster(VantrelDirectForecaster(lags({1}), small_booster(), "cpu"), 0, "vantrel_direct");
            }),
            "forecast horizon must be positive");
}

}  // namespace
}  // namespace vantrel::forecasting
