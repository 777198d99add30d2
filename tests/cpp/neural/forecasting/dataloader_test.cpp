#include "vantrel/neural/forecasting/dataloader.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using forecasting::ForecastFrame;
using testing::daily_frame;
using testing::error_of;

std::vector<double> values_of(std::span<const double> values) { return {values.begin(), values.end()}; }

TEST(ForecastWindowsTest, CutsEveryOneStepWindow) {
  const ForecastWindows windows = build_forecast_windows(daily_frame({{"a", {1, 2, 3, 4, 5}}}), 3);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(values_of(windows.window(0).inputs), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(windows.window(0).target, 4.0);
  EXPECT_EQ(values_of(windows.window(1).inputs), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(windows.window(1).target, 5.0);
  EXPECT_EQ(windows.window(1).series_id, "a");
  EXPECT_EQ(windows.tails().at("a"), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(windows.frequency(), forecasting::ForecastFrequency::Daily);
}

TEST(ForecastWindowsTest, SeriesInFrameOrderTailsByIdAndViewsIntoOneCopy) {
  // input_size + 1 rows give one window; the frame sorts "b" after "a".
  const ForecastWindows windows = build_forecast_windows(daily_frame({{"b", {7, 8, 9}}, {"a", {1, 2, 3, 4}}}), 2);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows.window(0).series_id, "a");
  EXPECT_EQ(windows.window(2).series_id, "b");
  EXPECT_EQ(values_of(windows.window(2).inputs), (std::vector<double>{7, 8}));
  EXPECT_EQ(windows.window(2).target, 9.0);
  EXPECT_EQ(values_of(windows.targets()), (std::vector<double>{1, 2, 3, 4, 7, 8, 9}));
  // Windows of one series overlap in the same storage.
  EXPECT_EQ(windows.window(1).inputs.data(), windows.window(0).inputs.data() + 1);
  EXPECT_EQ(windows.tails().begin()->first, "a");

  ForecastWindows standardized = windows;
  standardized.standardize(StandardScaler{1.0, 2.0});
  EXPECT_EQ(standardized.window(0).target, 1.0);   // (3 - 1) / 2
  EXPECT_EQ(standardized.tails().at("b"), (std::vector<double>{8, 9}));  // tails stay raw
}

TEST(ForecastWindowsTest, Refusals) {
  EXPECT_EQ(error_of([] { build_forecast_windows(daily_frame({{"a", {1, 2}}}), 0); }),
            "invalid argument: input_size must be positive");
  // A series of exactly input_size rows fails even when the others are long enough.
  EXPECT_EQ(error_of([] { build_forecast_windows(daily_frame({{"a", {1, 2, 3, 4}}, {"b", {1, 2, 3}}}), 3); }),
            "invalid argument: series 'b' needs more than 3 rows");
  // Missing targets are not examined here.
  const ForecastFrame with_gap = daily_frame({{"a", {1.0, std::nan(""), 3.0}}}, true);
  EXPECT_TRUE(std::isnan(build_forecast_windows(with_gap, 1).window(0).target));
}

}  // namespace
}  // namespace vantrel::neural
