// Sizes a caller chooses (horizons, series, samples, grids) are measured before anything is
// reserved: a timestamp range the last step leaves fails at once, and a request no memory can hold
// is an allocation failure that says what was too large, never a length error or an attempt to
// allocate it.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/kalman_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::series_frame;

// The text of the allocation failure `call` raises, or "<no refusal>".
template <class Call>
std::string refusal(Call&& call) {
  try {
    call();
  } catch (const std::bad_alloc& error) {
    return error.what();
  }
  return "<no refusal>";
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// `count` series of two daily rows each, in year 0001, so that millions of daily steps stay within
// the years a timestamp can hold.
ForecastFrame many_series(std::size_t count) {
  std::vector<std::pair<std::string, std::vector<double>>> series;
  for (std::size_t s = 0; s < count; ++s) series.emplace_back("s" + std::to_string(s), std::vector<double>{1.0, 2.0});
  return series_frame(series, {}, ForecastFrequency::Daily, "0001-01-01");
}

TEST(HostileSizesTest, TheLastStepOfTheHorizonIsCheckedBeforeAnyStep) {
  NaiveForecaster naive;
  naive.fit(series_frame({{"a", {1, 2, 3}}}, {}, ForecastFrequency::Hourly));
  // Two billion hourly steps would need about 200 GB of predictions before the overflow showed.
  EXPECT_EQ(invalid_input_message([&] { naive.predict(2'000'000'000); }), "forecast timestamp overflow");
  EXPECT_EQ(invalid_input_message([&] { naive.predict(2'147'483'648ULL); }), "forecast horizon is too large");
  EXPECT_EQ(naive.predict(2).predictions().size(), 2u);
}

TEST(HostileSizesTest, RequestsNoMemoryCanHoldSayWhatWasTooLarge) {
  NaiveForecaster naive;
  naive.fit(many_series(2000));
  // 2000 series x 3,000,000 daily steps: hundreds of gigabytes of predictions.
  const std::string forecast = refusal([&] { naive.predict(3'000'000); });
  EXPECT_TRUE(starts_with(forecast, "a forecast of 2000 series x 3000000 steps needs ")) << forecast;
  EXPECT_NE(forecast.find(" bytes of memory this machine holds"), std::string::npos) << forecast;

  PiecewiseLinearSeasonalConfig config;
  config.interval_levels = {0.8};
  config.uncertainty_samples = std::uint64_t{1} << 62;
  PiecewiseLinearSeasonalForecaster piecewise(config);
  piecewise.fit(series_frame({{"a", {1, 2, 3, 4, 5, 6, 7, 8}}}));
  const std::string draws = refusal([&] { piecewise.predict(3); });
  EXPECT_TRUE(starts_with(draws, "the trend draws of 4611686018427387904 uncertainty samples x 2 lists x ")) << draws;

  PiecewiseLinearSeasonalForecaster wide(PiecewiseLinearSeasonalConfig{});
  wide.fit(many_series(200));
  const std::string steps = refusal([&] { wide.predict(3'000'000); });
  EXPECT_TRUE(starts_with(steps, "a forecast of 200 series x 3000000 steps needs ")) << steps;

  const std::vector<double> grid(100'000, 0.5);
  AutoKalmanForecaster kalman(KalmanVarianceGrids{grid, grid, grid}, std::nullopt);
  const std::string candidates = refusal([&] { kalman.fit(series_frame({{"a", {1, 2, 3, 4, 5, 6}}})); });
  EXPECT_TRUE(starts_with(candidates, "the auto Kalman grid of 100000 level variances x 100000 trend variances x "
                                      "100000 observation variances needs "))
      << candidates;
  EXPECT_FALSE(kalman.fitted().has_value());
}

}  // namespace
}  // namespace vantrel::forecasting
