// Kalman filters over a synthetic panel and ordinary kriging on scattered points.
//
//   kalman_kriging_bench [series=10000] [length=120] [points=2000] [threads=0 (all)]
//
// Prints one line per measurement: name, milliseconds and the work it stands for. With `--csv
// <file>` the panel is also written as "series,t,value" rows so a peer library can be timed on the
// same numbers, and <file>.fits holds each series' final level and log-likelihood under both
// models ("series,trend_level,trend_loglik,level_level,level_loglik") to check the peer against.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "vantrel/forecasting/kriging/prediction.hpp"
#include "vantrel/forecasting/kriging/variogram.hpp"
#include "vantrel/forecasting/local/algorithms/kalman_filter.hpp"
#include "vantrel/forecasting/local/algorithms/kalman_selection.hpp"

#include "bench_support.hpp"

using namespace vantrel::forecasting;

namespace {

using vantrel::bench::since_ms;
using vantrel::bench::uniform;

// A random walk with drift observed with noise; every series has `length` values.
SeriesValues make_panel(std::size_t count, std::size_t length) {
  SeriesValues panel;
  panel.reserve(count, count * length);
  std::uint64_t state = 42;
  std::vector<double> y(length);
  for (std::size_t s = 0; s < count; ++s) {
    double level = 100.0 * uniform(state);
    const double drift = 0.2 * (uniform(state) - 0.5);
    for (std::size_t t = 0; t < length; ++t) {
      level += drift + (uniform(state) - 0.5);
      y[t] = level + 2.0 * (uniform(state) - 0.5);
    }
    char id[32];
    std::snprintf(id, sizeof(id), "s%06zu", s);
    panel.add(id, y);
  }
  return panel;
}

std::vector<KrigingObservation> make_points(std::size_t count) {
  std::vector<KrigingObservation> points(count);
  std::uint64_t state = 7;
  for (auto& p : points) {
    p.x = 100.0 * uniform(state);
    p.y = 100.0 * uniform(state);
    p.value = std::sin(p.x / 15.0) + std::cos(p.y / 11.0) + 0.1 * (uniform(state) - 0.5);
  }
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  const char* csv = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else {
      positional.push_back(argv[i]);
    }
  }
  const std::size_t series = positional.size() > 0 ? std::strtoull(positional[0], nullptr, 10) : 10000;
  const std::size_t length = positional.size() > 1 ? std::strtoull(positional[1], nullptr, 10) : 120;
  const std::size_t point_count = positional.size() > 2 ? std::strtoull(positional[2], nullptr, 10) : 2000;
  const int threads = positional.size() > 3 ? std::atoi(positional[3]) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);

  const SeriesValues panel = make_panel(series, length);
  if (csv) {
    if (std::FILE* out = std::fopen(csv, "w")) {
      std::fprintf(out, "series,t,value\n");
      for (std::size_t s = 0; s < panel.size(); ++s) {
        const auto values = panel.values(s);
        for (std::size_t t = 0; t < values.size(); ++t) std::fprintf(out, "%zu,%zu,%.17g\n", s, t, values[t]);
      }
      std::fclose(out);
    }
    if (std::FILE* out = std::fopen((std::string(csv) + ".fits").c_str(), "w")) {
      std::fprintf(out, "series,trend_level,trend_loglik,level_level,level_loglik\n");
      for (std::size_t s = 0; s < panel.size(); ++s) {
        const auto trend = kalman_filter_summary(panel.values(s), {0.05, 0.005, 1.0});
        const auto level = local_level_kalman_filter_summary(panel.values(s), 0.05, 1.0);
        std::fprintf(out, "%zu,%.17g,%.17g,%.17g,%.17g\n", s, trend.final_state.level, trend.diagnostics.log_likelihood,
                     level.final_state.level, level.diagnostics.log_likelihood);
      }
      std::fclose(out);
    }
  }
  const auto points = make_points(point_count);

  arena.execute([&] {
    const KalmanVariances variances{0.05, 0.005, 1.0};
    std::vector<double> levels(panel.size());
    auto t0 = std::chrono::steady_clock::now();
    tbb::parallel_for(std::size_t{0}, panel.size(), [&](std::size_t s) {
      levels[s] = kalman_filter_summary(panel.values(s), variances).final_state.level;
    });
    std::printf("kalman_filter_smoother (local linear trend)  %10.1f ms  %zu series x %zu\n", since_ms(t0),
                panel.size(), length);
    t0 = std::chrono::steady_clock::now();
    tbb::parallel_for(std::size_t{0}, panel.size(), [&](std::size_t s) {
      levels[s] = local_level_kalman_filter_summary(panel.values(s), 0.05, 1.0).final_state.level;
    });
    std::printf("local_level_kalman_filter_smoother           %10.1f ms  %zu series x %zu\n", since_ms(t0),
                panel.size(), length);

    const std::vector<double> level_grid{0.001, 0.01, 0.05, 0.1};
    const std::vector<double> trend_grid{0.0001, 0.001, 0.005, 0.01};
    const std::vector<double> observation_grid{0.1, 0.5, 1.0, 2.0};
    t0 = std::chrono::steady_clock::now();
    const auto trend = select_kalman_variances(panel, level_grid, trend_grid, observation_grid, std::nullopt);
    std::printf("select_kalman_variances (64 candidates)      %10.1f ms  %zu series\n", since_ms(t0), panel.size());
    t0 = std::chrono::steady_clock::now();
    const auto level = select_local_level_kalman_variances(panel, level_grid, observation_grid, std::nullopt);
    std::printf("select_local_level_kalman_variances (16)     %10.1f ms  %zu series\n", since_ms(t0), panel.size());
    (void)trend;
    (void)level;

    const auto config = kriging_config_new(20.0, 0.01);
    std::vector<KrigingPoint> targets;
    for (std::size_t i = 0; i < 10000; ++i) targets.push_back({0.01 * static_cast<double>(i), 100.0 - 0.01 * i});
    t0 = std::chrono::steady_clock::now();
    const auto all = ordinary_kriging_predict_many(points, targets, config, "cpu");
    std::printf("ordinary_kriging_predict_many (all)          %10.1f ms  %zu targets from %zu points\n", since_ms(t0),
                targets.size(), points.size());
    t0 = std::chrono::steady_clock::now();
    const auto near = ordinary_kriging_predict_many(
        points, targets, kriging_config_with_neighbor_limits(config, 32, 1, std::nullopt), "cpu");
    std::printf("ordinary_kriging_predict_many (32 nearest)   %10.1f ms  %zu targets from %zu points\n", since_ms(t0),
                targets.size(), points.size());
    const std::size_t loo_count = std::min<std::size_t>(points.size(), 500);
    const std::vector<KrigingObservation> loo_points(points.begin(), points.begin() + loo_count);
    t0 = std::chrono::steady_clock::now();
    const auto loo = ordinary_kriging_leave_one_out(loo_points, config, "cpu");
    std::printf("ordinary_kriging_leave_one_out (all)         %10.1f ms  %zu points\n", since_ms(t0), loo_count);
    t0 = std::chrono::steady_clock::now();
    const auto bins = empirical_variogram(points, 20, std::nullopt, 0.0, 1.0, "cpu");
    std::printf("empirical_variogram                          %10.1f ms  %zu points\n", since_ms(t0), points.size());
    t0 = std::chrono::steady_clock::now();
    const auto fit = fit_ordinary_kriging_variogram(points, {}, {}, {}, {}, 20, 0.0, 1.0, "cpu");
    std::printf("fit_ordinary_kriging_variogram (240)         %10.1f ms  %zu points\n", since_ms(t0), points.size());
    (void)all;
    (void)near;
    (void)loo;
    (void)bins;
    (void)fit;
  });
  return 0;
}
