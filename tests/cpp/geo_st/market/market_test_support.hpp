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

// A seeded panel with planted structure: lane l runs from region o<l % origins> to region
// d<l / origins>; ln(rate) = level + weekly[t mod 7] + calendar_slope x calendar[t] + the shock of
// the lane's origin (shared by its lanes) + the lane's own noise; the volume follows the rate.
struct PlantedPanel {
  std::size_t lanes = 8;
  std::size_t origins = 2;
  std::size_t rows = 120;
  std::int64_t first_timestamp = 0;
  std::vector<double> weekly{0.0, 0.05, -0.05, 0.1, 0.0, -0.1, 0.0};
  double calendar_slope = 0.0;   // on a 0/1 calendar feature; no calendar feature when 0
  double origin_shock = 0.05;    // standard deviation of the shock shared by one origin's lanes
  double own_noise = 0.02;       // standard deviation of each lane's own noise
  std::uint64_t seed = 7;
};

inline double normal(std::uint64_t& state) {
  const auto uniform = [&state] {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
  };
  const double u = uniform();
  const double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

inline MarketPanelFrame planted_frame(const PlantedPanel& p) {
  MarketPanelFrame f;
  std::uint64_t state = p.seed;
  std::vector<double> levels;
  for (std::size_t l = 0; l < p.lanes; ++l) {
    const std::size_t o = l % p.origins;
    const std::size_t d = l / p.origins;
    f.lane_ids.push_back("lane" + std::to_string(l));
    f.origin_ids.push_back("o" + std::to_string(o));
    f.destination_ids.push_back("d" + std::to_string(d));
    f.hierarchy_groups.push_back({"origin" + std::to_string(o)});
    f.coordinates.push_back({static_cast<double>(o) * 10.0, 0.0, static_cast<double>(d) * 10.0, 5.0});
    levels.push_back(1.0 + 0.2 * static_cast<double>(l % 5));
  }
  for (std::size_t t = 0; t < p.rows; ++t) {
    const std::int64_t ts = p.first_timestamp + static_cast<std::int64_t>(t);
    f.timestamps.push_back(ts);
    const double holiday = (t % 11 == 3) ? 1.0 : 0.0;
    f.calendar.push_back(p.calendar_slope != 0.0 ? std::vector<double>{holiday} : std::vector<double>{});
    std::vector<double> shocks(p.origins);
    for (double& s : shocks) s = p.origin_shock * normal(state);
    std::vector<double> rate(p.lanes), volume(p.lanes);
    for (std::size_t l = 0; l < p.lanes; ++l) {
      const std::int64_t r = ts % 7;
      const double weekly = p.weekly[static_cast<std::size_t>(r < 0 ? r + 7 : r)];
      const double log_rate = levels[l] + weekly + p.calendar_slope * holiday + shocks[l % p.origins] +
                              p.own_noise * normal(state);
      rate[l] = std::exp(log_rate);
      volume[l] = std::max(0.0, 20.0 + 10.0 * (log_rate - levels[l]) + normal(state));
    }
    f.primary.push_back(rate);
    f.secondary.push_back(volume);
  }
  f.target_names = {"rate", "volume"};
  f.horizon = 7;
  f.frequency = "daily";
  return f;
}

// Options that keep a test fit small: no graph kernel, few head epochs, no interval refits.
inline MarketStructureConfig quick_config() {
  MarketStructureConfig c;
  c.neural_epochs = 0;
  c.head_epochs = 3;
  c.calibrate_intervals = false;
  return c;
}

// Two lanes over two steps, filled by hand: lane a listens to lane b.
inline MarketStructureForecaster tiny_model() {
  MarketStructureForecaster m;
  m.config.graph_strength = 0.5;
  m.config.local_strength = 0.25;
  m.lane_ids = {"a", "b"};
  m.hierarchy_groups = {{}, {}};
  m.timestamps = {5, 6};
  m.frequency = "daily";
  m.relationships = {{MarketRelationship{"a", "b", 0.8, {1, 1, 1, 1, 1, 1, 1}, {MarketRelationshipKind::SharedOrigin}}},
                     {}};
  m.target_names = {"rate", "volume"};
  m.primary_means = {1.0, 2.0};
  m.secondary_means = {3.0, 0.5};
  m.primary_scales = {0.1, 0.2};
  m.primary_interval_radii = {0.2, 0.3};
  m.interval_calibration_multiplier = 1.5;
  m.secondary_scales = {0.1, 0.1};
  for (std::size_t d = 0; d < 7; ++d) {
    m.weekly_primary.push_back({0.01 * static_cast<double>(d), -0.01 * static_cast<double>(d)});
    m.weekly_secondary.push_back({0.02 * static_cast<double>(d), 0.0});
  }
  m.primary_history = {{1.1, 0.0}, {0.0, 2.4}};
  m.primary_observed = {{true, false}, {false, true}};
  m.secondary_history = {{3.1, 0.4}, {2.9, 0.6}};
  m.mix_coefficients = {0.0, 0.0};
  m.cross_target_couplings = {0.02, -0.01};
  return m;
}

}  // namespace vantrel::geo_st::testing
