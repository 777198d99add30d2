// Histogram building and a 100-tree regressor fit on synthetic rows.
//
//   core_fit_bench [rows=1000000] [features=28] [trees=100] [max_depth=4] [threads=0 (all)]
//
// Prints one line per measurement: name, milliseconds, and the figures that make it comparable.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include <tbb/task_arena.h>

#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/histogram.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

using namespace vantrel::core;

namespace {

double since_ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::uint64_t next(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 11;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::size_t cols = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 28;
  const std::uint64_t trees = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
  const std::size_t depth = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 4;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    std::printf("rows=%zu features=%zu trees=%llu max_depth=%zu threads=%d\n", rows, cols,
                static_cast<unsigned long long>(trees), depth, tbb::this_task_arena::max_concurrency());
    std::uint64_t seed = 42;
    std::vector<double> values(rows * cols);
    for (double& v : values) v = static_cast<double>(next(seed)) / 9007199254740992.0;
    std::vector<double> y(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      const double* x = values.data() + r * cols;
      y[r] = 3.0 * (x[0] > 0.5) + 2.0 * x[1] * x[2] + std::sin(6.0 * x[3]) + x[4] * x[4] +
             0.5 * (static_cast<double>(next(seed)) / 9007199254740992.0 - 0.5);
    }
    const Dataset dataset = dataset_from_values(rows, cols, std::move(values));

    auto t0 = std::chrono::steady_clock::now();
    const std::vector<SplitterKind> splitters{SplitterKind::axis_histogram(512)};
    const TreeBuilderContext ctx = build_tree_context(dataset, splitters);
    std::printf("context_build_ms=%.1f (cut points and bin codes, 512 bins)\n", since_ms(t0));

    std::vector<RowIndex> all(rows);
    std::iota(all.begin(), all.end(), RowIndex{0});
    std::vector<double> weights(rows, 1.0);
    Histogram hist(ctx.histogram_bins * ctx.bin_stride);
    const std::size_t workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    double best = 1e300;
    for (int rep = 0; rep < 25; ++rep) {
      std::fill(hist.begin(), hist.end(), HistogramCell{});
      t0 = std::chrono::steady_clock::now();
      accumulate_histograms(ctx, all, y, weights, hist, true, workers);
      best = std::min(best, since_ms(t0));
    }
    std::printf("root_histogram_ms=%.2f (best of 5; %.1f M row-features/s)\n", best,
                rows * cols / best / 1000.0);
    best = 1e300;
    for (int rep = 0; rep < 25; ++rep) {
      std::fill(hist.begin(), hist.end(), HistogramCell{});
      t0 = std::chrono::steady_clock::now();
      accumulate_histograms(ctx, all, y, weights, hist, false, workers);
      best = std::min(best, since_ms(t0));
    }
    std::printf("root_histogram_one_thread_ms=%.2f (best of 5)\n", best);

    TrainingConfig config = default_training_config();
    config.n_estimators = trees;
    config.max_depth = depth;
    config.learning_rate = 0.1;
    const BoostedRegressor reg{config, default_backend_selection()};
    t0 = std::chrono::steady_clock::now();
    const Model model = fit_regressor(reg, dataset, y);
    const double fit_ms = since_ms(t0);
    std::printf("fit_ms=%.1f (%llu trees, %.2f ms/tree, final train/rmse=%.5f)\n", fit_ms,
                static_cast<unsigned long long>(trees), fit_ms / static_cast<double>(trees),
                model.training_history.empty() ? 0.0 : model.training_history.back().value);
    // Any change in any tree moves some round's training error in its last bits.
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& m : model.training_history) {
      std::uint64_t bits;
      std::memcpy(&bits, &m.value, sizeof bits);
      h = (h ^ bits) * 1099511628211ULL;
    }
    std::printf("history_hash=%016llx\n", static_cast<unsigned long long>(h));
  });
  return 0;
}
