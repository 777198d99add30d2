// The global boosted lag forecaster on a synthetic daily panel: fit and recursive predict timed
// apart, and the mean absolute error of the forecast against the held-out tail of every series.
//
//   lag_forecasting_bench [series=1000] [length=500] [horizon=14] [trees=100] [--csv PATH]
//
// --csv writes the whole panel (series,t,value) so that a peer can fit the same data; the first
// length - horizon points of each series are the training part, the rest the held-out tail.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/global.hpp"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

// A weekly cycle, a slow trend, a series level and autocorrelated noise, all from a fixed LCG.
std::vector<std::vector<double>> make_panel(std::size_t series, std::size_t length) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  std::vector<std::vector<double>> panel(series, std::vector<double>(length));
  for (std::size_t s = 0; s < series; ++s) {
    const double level = 20.0 + 80.0 * uniform();
    const double amplitude = 2.0 + 8.0 * uniform();
    const double trend = 0.02 * (uniform() - 0.5);
    double noise = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
      noise = 0.6 * noise + (uniform() - 0.5) * 2.0;
      panel[s][t] = level + amplitude * std::sin(6.283185307179586 * static_cast<double>(t % 7) / 7.0) +
                    trend * static_cast<double>(t) + noise;
    }
  }
  return panel;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> positional;
  const char* csv = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else {
      positional.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
  }
  const std::size_t series = positional.size() > 0 ? positional[0] : 1000;
  const std::size_t length = positional.size() > 1 ? positional[1] : 500;
  const std::size_t horizon = positional.size() > 2 ? positional[2] : 14;
  const std::size_t trees = positional.size() > 3 ? positional[3] : 100;
  const auto panel = make_panel(series, length);
  if (csv) {
    FILE* out = std::fopen(csv, "w");
    if (!out) return 1;
    std::fprintf(out, "series,t,value\n");
    for (std::size_t s = 0; s < series; ++s) {
      for (std::size_t t = 0; t < length; ++t) std::fprintf(out, "%zu,%zu,%.17g\n", s, t, panel[s][t]);
    }
    std::fclose(out);
  }

  std::vector<forecasting::ForecastRow> rows;
  rows.reserve(series * (length - horizon));
  const std::int64_t start = forecasting::parse_forecast_timestamp("2020-01-01").seconds;
  for (std::size_t s = 0; s < series; ++s) {
    char id[32];
    std::snprintf(id, sizeof id, "s%05zu", s);
    for (std::size_t t = 0; t + horizon < length; ++t) {
      rows.push_back({id, {start + static_cast<std::int64_t>(t) * 86400, 0}, panel[s][t], {}});
    }
  }
  const auto frame = forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily);

  forecasting::LagFeatureConfig recipe;
  recipe.lags = {1, 2, 3, 7, 14};
  core::TrainingConfig config = core::default_training_config();
  config.n_estimators = trees;
  config.learning_rate = 0.1;
  config.max_depth = 6;
  config.min_samples_leaf = 20;
  forecasting::VantrelLagForecaster model(recipe, config, forecasting::TargetMode::level(), std::nullopt, "cpu");

  const auto t0 = Clock::now();
  model.fit(frame);
  const auto t1 = Clock::now();
  const auto result = model.predict(horizon);
  const auto t2 = Clock::now();

  double error = 0.0;
  for (const auto& p : result.predictions()) {
    const std::size_t s = static_cast<std::size_t>(std::strtoull(p.series_id.c_str() + 1, nullptr, 10));
    error += std::fabs(p.mean - panel[s][length - horizon + p.horizon - 1]);
  }
  const double ms_fit = std::chrono::duration<double, std::milli>(t1 - t0).count();
  const double ms_predict = std::chrono::duration<double, std::milli>(t2 - t1).count();
  std::printf("panel %zu series x %zu points, horizon %zu, %zu trees, training rows %llu\n", series, length, horizon,
              trees, static_cast<unsigned long long>(model.fitted()->training_rows));
  std::printf("fit %.1f ms\n", ms_fit);
  std::printf("predict %.1f ms\n", ms_predict);
  std::printf("total %.1f ms\n", ms_fit + ms_predict);
  std::printf("mae %.6f\n", error / static_cast<double>(result.predictions().size()));
  return 0;
}
