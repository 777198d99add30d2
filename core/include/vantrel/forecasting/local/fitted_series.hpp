#pragma once

// What a forecaster that estimates one model per series keeps after fit: the frame's frequency (which
// spaces its forecast timestamps) and, per series in ascending id order, the series' last timestamp
// (the anchor of its forecasts) and its fitted record.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting {

template <class Record>
struct FittedSeriesSet {
  ForecastFrequency frequency = ForecastFrequency::Daily;
  std::vector<std::string> series_ids;
  std::vector<ForecastTimestamp> last_timestamps;
  std::vector<Record> records;

  std::size_t size() const { return series_ids.size(); }

  // The record of a series (exact byte-wise match of the id), or nullptr.
  const Record* find(std::string_view series_id) const {
    const auto it = std::lower_bound(series_ids.begin(), series_ids.end(), series_id,
                                     [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    if (it == series_ids.end() || *it != series_id) return nullptr;
    return &records[static_cast<std::size_t>(it - series_ids.begin())];
  }

  friend bool operator==(const FittedSeriesSet&, const FittedSeriesSet&) = default;
};

}  // namespace vantrel::forecasting
