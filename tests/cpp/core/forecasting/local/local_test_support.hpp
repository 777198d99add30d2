#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "vantrel/forecasting/local/series_values.hpp"

namespace vantrel::forecasting::testing {

inline SeriesValues panel(const std::vector<std::pair<std::string, std::vector<double>>>& series) {
  SeriesValues out;
  for (const auto& [id, values] : series) out.add(id, values);
  return out;
}

// Runs `call` on a pool of exactly `threads` workers.
template <class Call>
auto on_threads(int threads, Call&& call) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<Call>(call));
}

// A panel of `count` series of mixed lengths: level plus trend plus a season of 4 plus noise.
inline SeriesValues noisy_panel(std::size_t count, std::size_t min_length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  SeriesValues out;
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t n = min_length + (s * 7) % 23;
    std::vector<double> y(n);
    const double level = 50.0 + static_cast<double>(s);
    const double trend = 0.05 * static_cast<double>(s % 5);
    for (std::size_t t = 0; t < n; ++t) {
      y[t] = level + trend * static_cast<double>(t) + 3.0 * static_cast<double>((t % 4 == 1) - (t % 4 == 3)) + noise(rng);
    }
    char id[32];
    std::snprintf(id, sizeof(id), "s%04zu", s);
    out.add(id, y);
  }
  return out;
}

}  // namespace vantrel::forecasting::testing
