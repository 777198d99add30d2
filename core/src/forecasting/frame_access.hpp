#pragma once

// Construction of frames as stored (JSON readers), without validation.

#include <vector>

#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

struct FrameAccess {
  // The frame exactly as given; only its series index is computed.
  static ForecastFrame as_stored(std::vector<ForecastRow> rows, ForecastFrequency frequency,
                                 ForecastFrameMetadata metadata) {
    return ForecastFrame(std::move(rows), frequency, std::move(metadata));
  }
};

}  // namespace vantrel::forecasting
