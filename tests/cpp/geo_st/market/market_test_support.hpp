#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"
#include "vantrel/geo_st/market/frame.hpp"
#include "vantrel/json/error.hpp"

namespace vantrel::geo_st::testing {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// The display text of the GeoStError or JsonError `call` throws, or a marker when it throws none.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeoStError& error) {
    return error.what();
  } catch (const json::JsonError& error) {
    return error.what();
  }
  return "<no error>";
}

inline std::string frame_error(const std::string& message) { return "invalid graph temporal frame: " + message; }

// A valid frame of `lanes` lanes and `rows` rows: lane l goes from region o<l % 2> to d<l>, every
// value observed, no calendar features, no mix, no expert input.
inline MarketPanelFrame small_frame(std::size_t lanes = 2, std::size_t rows = 4) {
  MarketPanelFrame f;
  for (std::size_t l = 0; l < lanes; ++l) {
    f.lane_ids.push_back("lane" + std::to_string(l));
    f.origin_ids.push_back("o" + std::to_string(l % 2));
    f.destination_ids.push_back("d" + std::to_string(l));
    f.hierarchy_groups.push_back({"all"});
    f.coordinates.push_back({0.0, 0.0, 1.0 + static_cast<double>(l), 1.0});
  }
  for (std::size_t t = 0; t < rows; ++t) {
    f.timestamps.push_back(static_cast<std::int64_t>(t));
    std::vector<double> p, s;
    for (std::size_t l = 0; l < lanes; ++l) {
      p.push_back(10.0 + static_cast<double>(l) + 0.5 * static_cast<double>(t % 3));
      s.push_back(3.0 + static_cast<double>((t + l) % 4));
    }
    f.primary.push_back(p);
    f.secondary.push_back(s);
    f.calendar.push_back({});
  }
  f.target_names = {"rate", "volume"};
  f.horizon = 1;
  f.frequency = "daily";
  return f;
}

}  // namespace vantrel::geo_st::testing
