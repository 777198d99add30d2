// The piecewise linear seasonal forecaster over a synthetic daily panel: fit, predict with
// intervals, and the posterior samples document.
//
//   piecewise_bench [series=2000] [length=365] [threads=0 (all)] [--csv <file>]
//
// Prints one line per measurement: name, milliseconds and the work it stands for. With `--csv
// <file>` the panel is also written as "series,date,value" rows and <file>.forecasts holds the
// engine's 30-step means ("series,h,mean") so a peer library can be timed and compared on the same
// numbers.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "vantrel/forecasting/local/forecasters/piecewise_forecaster.hpp"

#include "bench_support.hpp"

using namespace vantrel::forecasting;

namespace {

using vantrel::bench::since_ms;
using vantrel::bench::uniform;

// Piecewise trends with a few slope changes, a weekly wave and noise.
ForecastFrame make_panel(std::size_t count, std::size_t length) {
  std::vector<ForecastRow> rows;
  rows.reserve(count * length);
  std::uint64_t state = 7;
  const std::int64_t start = 1704067200;  // 2024-01-01
  for (std::size_t s = 0; s < count; ++s) {
    char id[32];
    std::snprintf(id, sizeof(id), "s%06zu", s);
    double level = 50.0 + 50.0 * uniform(state);
    double slope = uniform(state) - 0.5;
    const double amplitude = 5.0 * uniform(state);
    const double phase = 6.283185307179586 * uniform(state);
    for (std::size_t t = 0; t < length; ++t) {
      if (uniform(state) < 0.01) slope = uniform(state) - 0.5;
      level += slope * 0.1;
      const double weekly = amplitude * std::sin(6.283185307179586 * static_cast<double>(t) / 7.0 + phase);
      rows.push_back(ForecastRow{id, ForecastTimestamp{start + static_cast<std::int64_t>(t) * 86400, 0},
                                 level + weekly + 2.0 * (uniform(state) - 0.5), {}});
    }
  }
  return forecast_frame_new(std::move(rows), ForecastFrequency::Daily, {});
}

void write_csv(const std::string& path, const ForecastFrame& frame, const ForecastResult& forecasts) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return;
  std::fprintf(out, "series,date,value\n");
  for (const ForecastRow& row : frame.rows()) {
    std::fprintf(out, "%s,%s,%.17g\n", row.series_id.c_str(), format_forecast_timestamp(row.timestamp).substr(0, 10).c_str(),
                 row.target);
  }
  std::fclose(out);
  FILE* means = std::fopen((path + ".forecasts").c_str(), "w");
  if (!means) return;
  std::fprintf(means, "series,h,mean\n");
  for (const ForecastPrediction& p : forecasts.predictions()) {
    std::fprintf(means, "%s,%llu,%.17g\n", p.series_id.c_str(), static_cast<unsigned long long>(p.horizon), p.mean);
  }
  std::fclose(means);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const std::size_t series = positional.size() > 0 ? std::strtoull(positional[0].c_str(), nullptr, 10) : 2000;
  const std::size_t length = positional.size() > 1 ? std::strtoull(positional[1].c_str(), nullptr, 10) : 365;
  const int threads = positional.size() > 2 ? std::atoi(positional[2].c_str()) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    const ForecastFrame frame = make_panel(series, length);
    const std::string work = std::to_string(series) + " series x " + std::to_string(length);

    PiecewiseLinearSeasonalForecaster forecaster;  // 25 changepoints, weekly order 3
    auto t0 = std::chrono::steady_clock::now();
    forecaster.fit(frame);
    double ms = since_ms(t0);
    std::printf("piecewise_fit                 %10.1f ms   %s (%.3f ms per series)\n", ms, work.c_str(),
                ms / static_cast<double>(series));

    PiecewiseLinearSeasonalConfig robust_config;
    robust_config.fit_loss = PiecewiseLinearFitLoss::Huber;
    robust_config.interval_levels = {0.8};
    PiecewiseLinearSeasonalForecaster robust(robust_config);
    t0 = std::chrono::steady_clock::now();
    robust.fit(frame);
    ms = since_ms(t0);
    std::printf("piecewise_fit_huber_cov       %10.1f ms   %s (%.3f ms per series)\n", ms, work.c_str(),
                ms / static_cast<double>(series));

    t0 = std::chrono::steady_clock::now();
    const ForecastResult plain = forecaster.predict(30);
    ms = since_ms(t0);
    std::printf("piecewise_predict_30          %10.1f ms   %zu predictions\n", ms, plain.predictions().size());

    PiecewiseLinearSeasonalConfig sampled = robust.config();
    sampled.uncertainty_samples = 1000;
    const PiecewiseLinearSeasonalForecaster with_samples = robust.with_config(sampled);
    t0 = std::chrono::steady_clock::now();
    const ForecastResult intervals = with_samples.predict(30);
    ms = since_ms(t0);
    std::printf("piecewise_predict_30_1000_draws %8.1f ms   %zu intervals\n", ms, intervals.intervals().size());

    if (!csv.empty()) write_csv(csv, frame, plain);
  });
  return 0;
}
