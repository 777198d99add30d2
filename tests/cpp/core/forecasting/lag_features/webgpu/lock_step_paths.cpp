// The boosted lag forecasters with a backend other than the CPU: every step (or horizon) of all
// series goes to the model as one dataset. Small batches fall back to the CPU inside the batch
// prediction, so they must reproduce the per-series path exactly; large ones run in single
// precision on the device. Skipped where this build has no accelerator backend.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/accelerated_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"
#include "vantrel/forecasting/rectified.hpp"

namespace vantrel::forecasting {
namespace {

using testing::accelerated_backend;

core::TrainingConfig booster(std::uint64_t trees) {
  core::TrainingConfig config = core::default_training_config();
  config.n_estimators = trees;
  config.learning_rate = 0.2;
  config.max_depth = 3;
  config.min_samples_leaf = 2;
  return config;
}

ForecastFrame panel(std::size_t series, std::size_t length) {
  std::vector<ForecastRow> rows;
  const std::int64_t start = parse_forecast_timestamp("2024-01-01").seconds;
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const double y = 5.0 * static_cast<double>(s % 7) + std::sin(0.9 * static_cast<double>(i + s));
      rows.push_back({"s" + std::to_string(1000 + s), {start + static_cast<std::int64_t>(i) * 86400, 0}, y, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

LagFeatureConfig recipe() {
  LagFeatureConfig config;
  config.lags = {1, 2};
  config.ewm_alpha_percents = {50};
  config.calendar_features = {CalendarFeatureKind::DayOfWeek};
  return config;
}

// The recursive forecast of every series by one-row predictions of the fitted model.
std::vector<double> one_row_forecasts(const VantrelLagForecaster& model, std::uint64_t horizon) {
  const LagForecasterFit& fit = *model.fitted();
  std::vector<double> out;
  for (const SeriesRange& range : fit.training_frame.series()) {
    const auto observed = fit.training_frame.series_rows(range);
    std::vector<ForecastRow> history(observed.begin(), observed.end());
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      const ForecastTimestamp t = advance_timestamp_by_frequency(observed.back().timestamp, ForecastFrequency::Daily, h);
      const auto row = lag_feature_row_at(model.lag_builder(), history[0].series_id, history, t);
      const double mean = core::predict_model_row(fit.model, core::dataset_from_rows({row}), 0);
      out.push_back(mean);
      history.push_back({history[0].series_id, t, mean, {}});
    }
  }
  return out;
}

std::vector<double> means(const ForecastResult& result) {
  std::vector<double> out;
  for (const auto& p : result.predictions()) out.push_back(p.mean);
  return out;
}

TEST(BoostedLockStepTest, SmallBatchesMatchThePerSeriesPath) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  const ForecastFrame frame = panel(4, 40);
  VantrelLagForecaster lag(recipe(), booster(20), TargetMode::delta_from_last(), std::nullopt, backend);
  ASSERT_EQ(lag.backend().selected, backend);
  lag.fit(frame);
  const ForecastResult result = lag.predict(6);
  // delta_from_last: one_row_forecasts gives raw deltas; rebuild the levels here.
  const LagForecasterFit& fit = *lag.fitted();
  std::size_t i = 0;
  for (const SeriesRange& range : fit.training_frame.series()) {
    const auto observed = fit.training_frame.series_rows(range);
    std::vector<ForecastRow> history(observed.begin(), observed.end());
    for (std::uint64_t h = 1; h <= 6; ++h, ++i) {
      const ForecastTimestamp t = advance_timestamp_by_frequency(observed.back().timestamp, ForecastFrequency::Daily, h);
      const auto row = lag_feature_row_at(lag.lag_builder(), history[0].series_id, history, t);
      const double level = core::predict_model_row(fit.model, core::dataset_from_rows({row}), 0) + history.back().target;
      EXPECT_EQ(result.predictions()[i].mean, level) << i;
      history.push_back({history[0].series_id, t, level, {}});
    }
  }

  VantrelDirectForecaster direct(recipe(), booster(20), backend);
  VantrelDirectForecaster direct_cpu(recipe(), booster(20), "cpu");
  direct.fit_horizons(frame, 3);
  direct_cpu.fit_horizons(frame, 3);
  const ForecastResult direct_result = direct.predict(3);
  for (std::size_t p = 0; p < direct_result.predictions().size(); ++p) {
    const auto& prediction = direct_result.predictions()[p];
    const auto row = lag_feature_row_at(direct.lag_builder(), prediction.series_id,
                                        frame.series_rows(prediction.series_id), prediction.timestamp);
    EXPECT_EQ(prediction.mean, core::predict_model_row(direct.fitted()->models[prediction.horizon - 1],
                                                       core::dataset_from_rows({row}), 0));
  }

  RectifiedRecursiveForecaster rectified(recipe(), booster(20), backend);
  rectified.fit_horizons(frame, 2);
  const ForecastResult rectified_result = rectified.predict(2);
  const ForecastResult baseline = rectified.baseline().predict(2);
  for (std::size_t p = 0; p < rectified_result.predictions().size(); ++p) {
    const auto& prediction = rectified_result.predictions()[p];
    const auto row = lag_feature_row_at(rectified.lag_builder(), prediction.series_id,
                                        frame.series_rows(prediction.series_id), prediction.timestamp);
    const double correction = core::predict_model_row(rectified.fitted()->rectifiers[prediction.horizon - 1],
                                                      core::dataset_from_rows({row}), 0);
    EXPECT_EQ(prediction.mean, correction + baseline.predictions()[p].mean);
  }
}

TEST(BoostedLockStepTest, LargeBatchesRunOnTheDevice) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  // 200 series x (100 trees + 1) reach the dense layer's threshold at every step.
  const ForecastFrame frame = panel(200, 30);
  VantrelLagForecaster lag(recipe(), booster(100), TargetMode::level(), std::nullopt, backend);
  lag.fit(frame);
  const std::vector<double> device = means(lag.predict(3));
  const std::vector<double> reference = one_row_forecasts(lag, 3);
  ASSERT_EQ(device.size(), reference.size());
  bool differs = false;
  for (std::size_t i = 0; i < device.size(); ++i) {
    EXPECT_NEAR(device[i], reference[i], 1e-3) << i;
    differs = differs || device[i] != reference[i];
  }
  EXPECT_TRUE(differs) << "the accelerated path was not taken";
}

}  // namespace
}  // namespace vantrel::forecasting
