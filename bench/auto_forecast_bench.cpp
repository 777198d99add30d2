// One automatic forecast model fit with the default options on a synthetic daily panel, and where
// its time goes: the stages of the fit run one after another, then every candidate's validation on
// its own, then the member refit.
//
//   auto_forecast_bench [series=200] [length=180] [threads=0 (all)]

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "vantrel/forecasting/auto/model.hpp"
#include "vantrel/forecasting/auto/validation.hpp"

#include "bench_support.hpp"

using namespace vantrel::forecasting;

namespace {

using vantrel::bench::since_ms;
using vantrel::bench::uniform;

// Level, trend, a weekly season and noise; every tenth series shifts its level in the last month.
ForecastFrame make_panel(std::size_t count, std::size_t length) {
  std::uint64_t seed = 7;
  std::vector<ForecastRow> rows;
  const std::int64_t start = 1704067200;  // 2024-01-01
  for (std::size_t s = 0; s < count; ++s) {
    const double level = 50.0 + 50.0 * uniform(seed);
    const double trend = 0.2 * (uniform(seed) - 0.5);
    for (std::size_t t = 0; t < length; ++t) {
      double y = level + trend * static_cast<double>(t) +
                 6.0 * std::sin(6.283185307179586 * static_cast<double>(t % 7) / 7.0) + 3.0 * (uniform(seed) - 0.5);
      if (s % 10 == 0 && t + 30 >= length) y += 25.0;
      rows.push_back(ForecastRow{"s" + std::to_string(s), ForecastTimestamp{start + static_cast<std::int64_t>(t) * 86400, 0},
                                 y, {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

void run(const ForecastFrame& frame) {
  const AutoForecastOptions options;  // the documented defaults: 2 origins, 100 trees, max_direct_horizon 28
  NativeAutoForecastModel model(options);
  auto t0 = std::chrono::steady_clock::now();
  model.fit(frame);
  const double total = since_ms(t0);
  const AutoForecastFit& fit = *model.fitted();
  std::string members;
  for (const auto& [name, member] : fit.members) members += (members.empty() ? "" : ",") + name;
  std::printf("fit                       %10.1f ms   window %llu, members %s\n", total,
              static_cast<unsigned long long>(fit.validation_window), members.c_str());
  t0 = std::chrono::steady_clock::now();
  const ForecastResult forecast = model.predict(28);
  std::printf("predict 28 steps          %10.1f ms   %zu rows\n", since_ms(t0), forecast.predictions().size());

  // The same fit stage by stage.
  t0 = std::chrono::steady_clock::now();
  const ValidationOrigins origins = build_validation_origins(options, frame);
  const AutoForecastOptions plan =
      plan_auto_forecast_candidates(options, origins.origins.front().training_frame.rows(), origins.window);
  const double prepare = since_ms(t0);
  t0 = std::chrono::steady_clock::now();
  const std::vector<ValidationScore> scores = validate_auto_candidates(frame, plan, origins.origins, true);
  const double validate = since_ms(t0);
  t0 = std::chrono::steady_clock::now();
  const GatingPolicy policy = build_gating_policy("rmse_wape", scores, [&] {
    GatingOptions g;
    g.top_k = 2;
    g.hard_winner_relative_gain = options.hard_winner_relative_gain;
    g.weight_bounds = std::make_pair(options.min_blend_weight, options.max_blend_weight);
    g.baseline = "vantrel_lag";
    g.baseline_displacement_gain = options.baseline_displacement_gain;
    return g;
  }());
  const ExpertWeights weights = gating_weights(policy, std::nullopt, std::nullopt);
  const HorizonWeights horizon_weights = gating_horizon_weights(policy, origins.window);
  const SeriesWeights series_weights =
      gating_series_weights(policy, frame, origins.window, options.validation_origin_count);
  const double gate = since_ms(t0);
  t0 = std::chrono::steady_clock::now();
  const std::vector<std::string> names = collect_gated_member_names(weights, horizon_weights, series_weights);
  refit_auto_forecast_members(names, plan, frame);
  const double refit = since_ms(t0);
  const double staged = prepare + validate + gate + refit;
  std::printf("  origins and plan        %10.1f ms   %5.1f %%\n", prepare, 100.0 * prepare / staged);
  std::printf("  candidate validation    %10.1f ms   %5.1f %%\n", validate, 100.0 * validate / staged);
  std::printf("  gating                  %10.1f ms   %5.1f %%\n", gate, 100.0 * gate / staged);
  std::printf("  member refit            %10.1f ms   %5.1f %%   %zu members\n", refit, 100.0 * refit / staged,
              names.size());

  // Each candidate's validation alone (they run side by side in the fit).
  const AutoValidationContext context{frame, plan, origins.origins, true};
  for (const std::string& candidate : auto_forecast_candidate_names(std::nullopt)) {
    t0 = std::chrono::steady_clock::now();
    const bool validated = validate_auto_candidate(context, candidate).has_value();
    std::printf("    %-27s %8.1f ms%s\n", candidate.c_str(), since_ms(t0), validated ? "" : "   (not applicable)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t series = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const std::size_t length = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 180;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  const ForecastFrame frame = make_panel(series, length);
  std::printf("auto forecast fit: %zu series x %zu days, %s threads\n", series, length,
              threads > 0 ? std::to_string(threads).c_str() : "all");
  if (threads > 0) {
    tbb::task_arena(threads).execute([&] { run(frame); });
  } else {
    run(frame);
  }
  return 0;
}
