#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting::testing {

// A frame of the given series (targets in time order, NaN for a missing one), daily from 2024-01-01
// unless another start or frequency is given.
inline ForecastFrame series_frame(const std::vector<std::pair<std::string, std::vector<double>>>& series,
                                  ForecastFrameMetadata metadata = {},
                                  ForecastFrequency frequency = ForecastFrequency::Daily,
                                  std::string_view start = "2024-01-01") {
  std::vector<ForecastRow> rows;
  const std::int64_t step = forecast_frequency_step_seconds(frequency);
  for (const auto& [id, targets] : series) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (std::isnan(targets[i])) metadata.allow_missing_targets = true;
      rows.push_back(ForecastRow{id, ForecastTimestamp{ts(start).seconds + static_cast<std::int64_t>(i) * step, 0},
                                 targets[i], {}});
    }
  }
  return forecast_frame_new(std::move(rows), frequency, std::move(metadata));
}

inline ForecastFrameMetadata irregular() {
  ForecastFrameMetadata metadata;
  metadata.allow_irregular = true;
  return metadata;
}

}  // namespace vantrel::forecasting::testing
