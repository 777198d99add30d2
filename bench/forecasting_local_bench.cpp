// The per-series statistical algorithms and their grid selections on a synthetic panel.
//
//   forecasting_local_bench [series=10000] [length=120] [threads=0 (all)]
//
// Prints one line per measurement: name, milliseconds and the work it stands for.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "vantrel/forecasting/local/algorithms/arima.hpp"
#include "vantrel/forecasting/local/algorithms/auto_arima.hpp"
#include "vantrel/forecasting/local/algorithms/auto_ets.hpp"
#include "vantrel/forecasting/local/algorithms/ets.hpp"
#include "vantrel/forecasting/local/algorithms/theta.hpp"
#include "vantrel/forecasting/local/algorithms/theta_selection.hpp"

#include "bench_support.hpp"

using namespace vantrel::forecasting;

namespace {

using vantrel::bench::since_ms;
using vantrel::bench::uniform;

// Level, trend, a weekly season and noise; lengths vary by series around `length`.
SeriesValues make_panel(std::size_t count, std::size_t length) {
  std::uint64_t seed = 42;
  SeriesValues panel;
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t n = length - length / 4 + static_cast<std::size_t>(uniform(seed) * static_cast<double>(length / 2));
    std::vector<double> y(n);
    const double level = 100.0 + 50.0 * uniform(seed);
    const double trend = uniform(seed) - 0.5;
    for (std::size_t t = 0; t < n; ++t) {
      y[t] = level + trend * static_cast<double>(t) + 8.0 * std::sin(6.283185307179586 * static_cast<double>(t % 7) / 7.0) +
             4.0 * (uniform(seed) - 0.5);
    }
    panel.add("s" + std::to_string(s), y);
  }
  return panel;
}

template <class Run>
void measure(const char* name, std::size_t units, const char* unit, Run&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const double ms = since_ms(t0);
  std::printf("%-34s %10.1f ms  (%zu %s, %.2f us each)\n", name, ms, units, unit, 1000.0 * ms / static_cast<double>(units));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t series = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t length = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 120;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    std::printf("series=%zu length~%zu threads=%d\n", series, length, tbb::this_task_arena::max_concurrency());
    const SeriesValues panel = make_panel(series, length);
    measure("ets fit (one parameter set)", series, "series", [&] {
      tbb::parallel_for(std::size_t{0}, series, [&](std::size_t s) {
        (void)fit_ets_series(panel.id(s), panel.values(s), EtsParameters{0.3, 0.1, 0.1, 0.98, 7});
      });
    });
    measure("theta fit (with in-sample values)", series, "series", [&] {
      tbb::parallel_for(std::size_t{0}, series, [&](std::size_t s) {
        (void)fit_theta_series(panel.id(s), panel.values(s), ThetaSeasonality{7, ThetaSeasonalMode::Additive}, 2.0, 0.2);
      });
    });
    measure("arima(2,1,2) fit", series, "series", [&] {
      tbb::parallel_for(std::size_t{0}, series, [&](std::size_t s) {
        (void)fit_arima_series(panel.id(s), panel.values(s), ArimaOrder{2, 1, 2});
      });
    });
    AutoEtsGrids plain{{0.1, 0.2, 0.3, 0.5, 0.8, 0.95}, {0.0, 0.05, 0.1, 0.2, 0.4}, {std::nullopt}, {0.8, 0.9, 0.95, 0.98, 1.0}};
    measure("auto-ets selection, 150 candidates", series * 150, "fits", [&] { (void)select_auto_ets(panel, std::nullopt, plain); });
    AutoEtsGrids seasonal = plain;
    seasonal.gamma = {0.0, 0.05, 0.1, 0.2, 0.3, 0.5};
    measure("auto-ets selection, 900 candidates", series * 900, "fits", [&] { (void)select_auto_ets(panel, 7, seasonal); });
    measure("optimized theta selection, 25", series * 25, "fits", [&] {
      (void)select_theta_parameters(panel, {1.0, 1.5, 2.0, 2.5, 3.0}, {0.1, 0.2, 0.4, 0.6, 0.8},
                                    ThetaSeasonality{7, ThetaSeasonalMode::Additive});
    });
    measure("auto-arima selection, (3,1,2)", series * 24 * 2, "fits", [&] { (void)select_auto_arima(panel, 3, 1, 2); });
  });
  return 0;
}
