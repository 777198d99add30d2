#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/local/forecasters/forecaster_test_support.hpp"
#include "forecasting/local/local_test_support.hpp"
#include "vantrel/forecasting/intermittent/forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/arima_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/ets_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/theta_forecasters.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::on_threads;

std::vector<std::function<ForecastingModelPtr()>> every_model() {
  return {
      [] { return std::make_unique<NaiveForecaster>(); },
      [] { return std::make_unique<SeasonalNaiveForecaster>(4); },
      [] { return std::make_unique<WindowAverageForecaster>(3); },
      [] { return std::make_unique<SeasonalWindowAverageForecaster>(4, 2); },
      [] { return std::make_unique<ThetaForecaster>(ThetaSeasonality{4, ThetaSeasonalMode::Multiplicative}, 2.0, 0.3); },
      [] {
        return std::make_unique<OptimizedThetaForecaster>(OptimizedThetaForecaster::default_theta_grid(),
                                                          OptimizedThetaForecaster::default_alpha_grid(),
                                                          ThetaSeasonality{4, ThetaSeasonalMode::Additive});
      },
      [] { return std::make_unique<ETSForecaster>(0.3, 0.1, 0.2, 4); },
      [] { return std::make_unique<AutoEtsForecaster>(AutoEtsForecaster::with_defaults(4)); },
      [] { return std::make_unique<ArimaForecaster>(2, 1, 1); },
      [] { return std::make_unique<AutoARIMAForecaster>(3, 1, 2); },
      [] { return std::make_unique<IntermittentDemandForecaster>(IntermittentDemandConfig{}); },
  };
}

ForecastFrame noisy_frame(std::size_t series, std::size_t length) {
  const SeriesValues panel = testing::noisy_panel(series, length, 77);
  std::vector<std::pair<std::string, std::vector<double>>> rows;
  for (std::size_t s = 0; s < panel.size(); ++s) {
    const auto values = panel.values(s);
    rows.push_back({panel.id(s), std::vector<double>(values.begin(), values.end())});
  }
  return testing::series_frame(rows);
}

TEST(ForecasterThreadsTest, SameForecastsAndMetadataOnOneAndEightThreads) {
  const ForecastFrame frame = noisy_frame(60, 16);
  for (const auto& make : every_model()) {
    const auto run = [&] {
      ForecastingModelPtr model = make();
      model->fit(frame);
      return std::make_pair(model->predict(6), json::to_string(model->metadata_json()));
    };
    const auto one = on_threads(1, run);
    const auto eight = on_threads(8, run);
    EXPECT_EQ(one.first, eight.first) << make()->name();
    EXPECT_EQ(one.second, eight.second) << make()->name();
    EXPECT_EQ(one.first.predictions().size(), 60u * 6u);
    for (const ForecastPrediction& p : one.first.predictions()) ASSERT_EQ(p.model, make()->name());
  }
}

TEST(ForecasterThreadsTest, TheLowestFailingSeriesIsReported) {
  std::vector<std::pair<std::string, std::vector<double>>> rows;
  for (int s = 0; s < 200; ++s) {
    char id[16];
    std::snprintf(id, sizeof(id), "s%03d", s);
    // Every tenth series from s050 on is too short for the seasonal fit.
    rows.push_back({id, std::vector<double>(s >= 50 && s % 10 == 0 ? 5 : 12, 1.0 + s)});
  }
  const ForecastFrame frame = testing::series_frame(rows);
  for (int threads : {1, 8}) {
    EXPECT_EQ(on_threads(threads, [&] {
                return invalid_input_message([&] { ETSForecaster(0.3, 0.1, 0.2, 3).fit(frame); });
              }),
              "series s050 requires at least two full seasonal cycles for ETS seasonality");
  }
}

TEST(ForecasterThreadsTest, ClonesAreIndependent) {
  ThetaForecaster theta(std::nullopt, 2.0, 0.5);
  theta.fit(testing::series_frame({{"a", {1, 2, 3, 4, 5}}}));
  ForecastingModelPtr copy = theta.clone();
  copy->fit(testing::series_frame({{"b", {5, 4, 3}}}));
  EXPECT_EQ(theta.predict(1).predictions()[0].series_id, "a");
  EXPECT_EQ(copy->predict(1).predictions()[0].series_id, "b");
}

}  // namespace
}  // namespace vantrel::forecasting
