#pragma once

// Frames and checks shared by the neural forecasting tests.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::neural::testing {

using forecasting::ForecastFrame;
using forecasting::ForecastRow;
using forecasting::ForecastTimestamp;

inline ForecastTimestamp day(std::int64_t index) {
  return ForecastTimestamp{forecasting::parse_forecast_timestamp("2024-01-01").seconds + index * 86400, 0};
}

// Daily series from 2024-01-01, one list of targets per id; NaN targets are allowed when asked.
inline ForecastFrame daily_frame(const std::vector<std::pair<std::string, std::vector<double>>>& series,
                                 bool allow_missing_targets = false) {
  std::vector<ForecastRow> rows;
  for (const auto& [id, targets] : series) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      rows.push_back(ForecastRow{id, day(static_cast<std::int64_t>(i)), targets[i], {}});
    }
  }
  forecasting::ForecastFrameMetadata metadata;
  metadata.allow_missing_targets = allow_missing_targets;
  return forecasting::forecast_frame_new(std::move(rows), forecasting::ForecastFrequency::Daily, std::move(metadata));
}

// The message of the core::ModelError `call` throws, or a marker when it throws none.
inline std::string model_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ModelError& error) {
    return error.message();
  }
  return "<no error>";
}

// The message of whatever `call` throws.
inline std::string any_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ModelError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

// Deterministic noise in [-1, 1).
inline double noise(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
}

// `count` daily series of `length` days: level, trend, weekly pattern and noise (uniform, +-1.5),
// each series with its own level, slope and amplitude.
inline std::vector<std::pair<std::string, std::vector<double>>> planted_series(std::size_t count, std::size_t length,
                                                                                std::uint64_t seed = 7) {
  std::vector<std::pair<std::string, std::vector<double>>> out;
  std::uint64_t state = seed;
  for (std::size_t s = 0; s < count; ++s) {
    std::vector<double> values(length);
    const double level = 50.0 + static_cast<double>(s);
    const double slope = 0.05 * static_cast<double>(s % 3 + 1);
    const double amplitude = 5.0 + static_cast<double>(s % 4);
    for (std::size_t t = 0; t < length; ++t) {
      const double weekly = amplitude * std::sin(2.0 * M_PI * static_cast<double>(t % 7) / 7.0);
      values[t] = level + slope * static_cast<double>(t) + weekly + 1.5 * noise(state);
    }
    out.emplace_back("s" + std::to_string(s), std::move(values));
  }
  return out;
}

// Bit-for-bit equality of two forecast results.
inline bool same_result(const forecasting::ForecastResult& a, const forecasting::ForecastResult& b) {
  if (a.predictions().size() != b.predictions().size()) return false;
  for (std::size_t i = 0; i < a.predictions().size(); ++i) {
    const auto& x = a.predictions()[i];
    const auto& y = b.predictions()[i];
    if (x.series_id != y.series_id || x.timestamp != y.timestamp || x.horizon != y.horizon || x.model != y.model ||
        std::memcmp(&x.mean, &y.mean, sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace vantrel::neural::testing
