// The per-series statistical algorithms and their grid selections on a synthetic panel, then the
// forecaster classes end to end (a frame in, fit, a 12-step forecast out) on the same panel.
//
//   forecasting_local_bench [series=10000] [length=120] [threads=0 (all)] [classes-only [name filter]]
//
// Prints one line per measurement: name, milliseconds and the work it stands for.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "vantrel/forecasting/intermittent/forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/arima_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/ets_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/kalman_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/theta_forecasters.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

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

// The panel as a daily frame (one row per value, consecutive days from 2000-01-01).
ForecastFrame panel_frame(const SeriesValues& panel) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < panel.size(); ++s) {
    const auto values = panel.values(s);
    for (std::size_t t = 0; t < values.size(); ++t) {
      ForecastRow row;
      row.series_id = panel.id(s);
      row.timestamp = ForecastTimestamp{946684800 + 86400 * static_cast<std::int64_t>(t), 0};
      row.target = std::abs(values[t]);
      rows.push_back(std::move(row));
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

// A digest of the forecasts, to tell that a change to the engine kept them bit for bit.
std::uint64_t digest(const ForecastResult& result) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const ForecastPrediction& p : result.predictions()) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof p.mean);
    std::memcpy(&bits, &p.mean, sizeof bits);
    h = (h ^ bits) * 1099511628211ULL;
  }
  return h;
}

template <class Run>
void measure(const char* name, std::size_t units, const char* unit, Run&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const double ms = since_ms(t0);
  std::printf("%-34s %10.1f ms  (%zu %s, %.2f us each)\n", name, ms, units, unit, 1000.0 * ms / static_cast<double>(units));
}

// Only the classes whose name holds this text (all when empty).
std::string class_filter;

template <class Model>
void measure_class(const char* name, const ForecastFrame& frame, std::size_t series, Model&& model) {
  if (std::string(name).find(class_filter) == std::string::npos) return;
  std::uint64_t sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  model.fit(frame);
  const double fit_ms = since_ms(t0);
  const auto t1 = std::chrono::steady_clock::now();
  const ForecastResult result = model.predict(12);
  const double predict_ms = since_ms(t1);
  sum = digest(result);
  std::printf("%-34s %10.1f ms  (fit %.1f, predict %.1f; %zu series; forecasts %016llx)\n", name, fit_ms + predict_ms,
              fit_ms, predict_ms, series, static_cast<unsigned long long>(sum));
}

void measure_classes(const SeriesValues& panel) {
  const auto t0 = std::chrono::steady_clock::now();
  const ForecastFrame frame = panel_frame(panel);
  std::printf("%-34s %10.1f ms  (%zu rows)\n", "frame built", since_ms(t0), frame.rows().size());
  const std::size_t n = panel.size();
  measure_class("class naive", frame, n, NaiveForecaster());
  measure_class("class seasonal naive", frame, n, SeasonalNaiveForecaster(7));
  measure_class("class ets", frame, n, ETSForecaster(0.3, 0.1, 0.1, 7));
  measure_class("class theta", frame, n, ThetaForecaster(ThetaSeasonality{7, ThetaSeasonalMode::Multiplicative}, 2.0, 0.2));
  measure_class("class optimized theta", frame, n,
                OptimizedThetaForecaster({1.0, 1.5, 2.0, 2.5, 3.0}, {0.1, 0.2, 0.4, 0.6, 0.8},
                                         ThetaSeasonality{7, ThetaSeasonalMode::Multiplicative}));
  measure_class("class arima(1,1,1)", frame, n, ArimaForecaster(1, 1, 1));
  measure_class("class auto-arima(3,1,2)", frame, n, AutoARIMAForecaster(3, 1, 2));
  measure_class("class kalman", frame, n, KalmanForecaster(KalmanVariances{}));
  measure_class("class local level kalman", frame, n, LocalLevelKalmanForecaster(LocalLevelKalmanVariances{}));
  measure_class("class auto kalman", frame, n, AutoKalmanForecaster(default_kalman_variance_grids(), std::nullopt));
  measure_class("class croston", frame, n, CrostonForecaster(0.1));
  measure_class("class sba", frame, n, SbaForecaster(0.1));
  measure_class("class tsb", frame, n, TsbForecaster(0.1, 0.1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t series = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t length = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 120;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  const bool classes_only = argc > 4 && std::string(argv[4]) == "classes-only";
  if (argc > 5) class_filter = argv[5];
  arena.execute([&] {
    std::printf("series=%zu length~%zu threads=%d\n", series, length, tbb::this_task_arena::max_concurrency());
    const SeriesValues panel = make_panel(series, length);
    if (classes_only) return measure_classes(panel);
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
    measure_classes(panel);
  });
  return 0;
}
