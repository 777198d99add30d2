#pragma once

// Builders shared by the boosted lag forecaster tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "forecasting_support.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"

namespace vantrel::forecasting::testing {

// A small, quick ensemble: shallow trees, few rows per leaf.
inline core::TrainingConfig small_booster(std::uint64_t trees = 30) {
  core::TrainingConfig config = core::default_training_config();
  config.n_estimators = trees;
  config.learning_rate = 0.2;
  config.max_depth = 3;
  config.min_samples_leaf = 2;
  return config;
}

inline LagFeatureConfig lags(std::vector<std::uint64_t> values) {
  LagFeatureConfig config;
  config.lags = std::move(values);
  return config;
}

// A daily panel: series s (named "s0", "s1", ...) of `length` rows from 2024-01-01 with a weekly
// pattern, a level of 10 s and a small trend.
inline ForecastFrame weekly_panel(std::size_t series, std::size_t length, double trend = 0.05) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < series; ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const ForecastTimestamp t{ts("2024-01-01").seconds + static_cast<std::int64_t>(i) * 86400, 0};
      const double pattern[7] = {1.0, 3.0, 2.0, 5.0, 4.0, 0.5, 2.5};
      const double y = 10.0 * static_cast<double>(s) + pattern[i % 7] + trend * static_cast<double>(i);
      rows.push_back(ForecastRow{"s" + std::to_string(s), t, y, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

}  // namespace vantrel::forecasting::testing
