// Timings of the baseline graph forecasters, printed as one JSON object per line so that
// bench/geo_st_baselines_peer_bench.py can set them beside its numpy / scikit-learn peers.
//
//   geo_st_baselines_bench fit <folder> <threads (0: all)> <repeats>
//       reads meta.txt (nodes times horizon), target.bin (times x nodes f64), indptr.bin,
//       indices.bin (u64) and data.bin (f64) from the folder, fits each model on the whole panel
//       (best of <repeats>), forecasts `horizon` steps into forecast_<model>.bin.
//   geo_st_baselines_bench backtest <nodes> <times> <horizon> <train_size>
//       a DCRNN backtest on a synthetic road grid; prints its time and the peak resident memory.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "bench_support.hpp"
#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/delay_graph.hpp"
#include "vantrel/geo_st/graph_wavenet.hpp"
#include "vantrel/geo_st/staeformer.hpp"

namespace {

using namespace vantrel::geo_st;
using Rows = std::vector<std::vector<double>>;

template <class T>
std::vector<T> read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = in.tellg();
  in.seekg(0);
  std::vector<T> values(static_cast<std::size_t>(bytes) / sizeof(T));
  in.read(reinterpret_cast<char*>(values.data()), bytes);
  return values;
}

void write_rows(const std::string& path, const Rows& rows) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& row : rows) out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 8));
}

GraphTemporalFrame read_frame(const std::string& folder) {
  std::ifstream meta(folder + "/meta.txt");
  std::size_t nodes = 0, times = 0, horizon = 0;
  meta >> nodes >> times >> horizon;
  const std::vector<double> flat = read_binary<double>(folder + "/target.bin");
  GraphTemporalFrame frame;
  for (std::size_t n = 0; n < nodes; ++n) frame.node_ids.push_back("s" + std::to_string(n));
  for (std::size_t t = 0; t < times; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t) * 300);
    frame.target.emplace_back(flat.begin() + std::ptrdiff_t(t * nodes), flat.begin() + std::ptrdiff_t((t + 1) * nodes));
  }
  frame.adjacency = build_csr_adjacency(read_binary<std::uint64_t>(folder + "/indptr.bin"),
                                        read_binary<std::uint64_t>(folder + "/indices.bin"),
                                        read_binary<double>(folder + "/data.bin"), nodes);
  frame.horizon = horizon;
  frame.frequency = "5min";
  return frame;
}

void run_fit(const std::string& folder, int threads, int repeats) {
  const GraphTemporalFrame frame = read_frame(folder);
  const ComputeBackendSelection cpu = resolve_compute_backend("cpu", dcrnn_operations);
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  auto measure = [&](const char* name, const std::function<void()>& fit, const std::function<Rows()>& predict) {
    double best = INFINITY;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      arena.execute(fit);
      best = std::min(best, vantrel::bench::since_ms(t0) / 1000.0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const Rows forecast = arena.execute(predict);
    const double predict_s = vantrel::bench::since_ms(t0) / 1000.0;
    write_rows(folder + "/forecast_" + name + ".bin", forecast);
    std::printf("{\"model\":\"%s\",\"threads\":%d,\"fit_s\":%.6f,\"predict_s\":%.6f}\n", name, threads, best, predict_s);
    std::fflush(stdout);
  };
  const std::uint64_t h = frame.horizon;
  DcrnnConfig dcrnn_config;
  dcrnn_config.backend = cpu;
  DcrnnForecaster dcrnn = new_dcrnn_forecaster(dcrnn_config);
  measure("dcrnn", [&] { fit_dcrnn(dcrnn, frame); }, [&] { return predict_dcrnn(dcrnn, h); });
  STAEformerConfig stae_config;
  stae_config.backend = cpu;
  STAEformerForecaster stae = new_staeformer_forecaster(stae_config);
  measure("staeformer", [&] { fit_staeformer(stae, frame); }, [&] { return predict_staeformer(stae, h); });
  GraphWaveNetConfig wavenet_config;
  wavenet_config.backend = cpu;
  GraphWaveNetForecaster wavenet = new_graph_wavenet_forecaster(wavenet_config);
  measure("graph_wavenet", [&] { fit_graph_wavenet(wavenet, frame); }, [&] { return predict_graph_wavenet(wavenet, h); });
  DelayAwareGraphConfig delay_config;
  delay_config.backend = cpu;
  delay_config.horizon = h;
  delay_config.edge_delay_prior.assign(frame.adjacency.indices.size(), 2);
  DelayAwareGraphTransformer delay = new_delay_aware_graph_transformer(delay_config);
  measure("delay", [&] { fit_delay_aware_graph(delay, frame); }, [&] { return predict_delay_aware_graph(delay, h); });
}

// The high-water mark of this process image's resident memory (VmHWM): unlike getrusage's
// maximum, it does not carry over the peak of the process that started this one.
double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

// A grid of roads: each node links to its right and lower neighbours, both ways.
void run_backtest(std::size_t nodes, std::size_t times, std::uint64_t horizon, std::uint64_t train_size) {
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(double(nodes))));
  std::vector<std::vector<std::uint64_t>> neighbours(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (const std::size_t j : {i + 1, i + side}) {
      if (j >= nodes || (j == i + 1 && j % side == 0)) continue;
      neighbours[i].push_back(j);
      neighbours[j].push_back(i);
    }
  }
  GraphTemporalFrame frame;
  frame.adjacency.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    std::sort(neighbours[i].begin(), neighbours[i].end());
    for (const std::uint64_t j : neighbours[i]) {
      frame.adjacency.indices.push_back(j);
      frame.adjacency.data.push_back(1.0);
    }
    frame.adjacency.indptr.push_back(frame.adjacency.indices.size());
    frame.node_ids.push_back("s" + std::to_string(i));
  }
  neighbours.clear();
  neighbours.shrink_to_fit();
  std::uint64_t state = 7;
  for (std::size_t t = 0; t < times; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t));
    std::vector<double> row(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
      row[n] = 50.0 + 10.0 * std::sin(0.1 * double(t) + 0.01 * double(n)) + vantrel::bench::uniform(state);
    }
    frame.target.push_back(std::move(row));
  }
  frame.horizon = horizon;
  frame.frequency = "5min";
  DcrnnConfig config;
  config.backend = resolve_compute_backend("cpu", dcrnn_operations);
  const auto t0 = std::chrono::steady_clock::now();
  const DcrnnBacktestReport report = backtest_dcrnn(new_dcrnn_forecaster(config), frame, train_size);
  const double seconds = vantrel::bench::since_ms(t0) / 1000.0;
  std::printf("{\"nodes\":%zu,\"times\":%zu,\"backtest_s\":%.3f,\"peak_rss_mb\":%.1f,\"distance_rows\":%zu}\n", nodes,
              times, seconds, peak_resident_mb(), report.graph_distance_residuals.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fit" && argc >= 3) {
    run_fit(argv[2], argc > 3 ? std::atoi(argv[3]) : 0, argc > 4 ? std::atoi(argv[4]) : 3);
    return 0;
  }
  if (mode == "backtest") {
    run_backtest(argc > 2 ? std::stoul(argv[2]) : 20000, argc > 3 ? std::stoul(argv[3]) : 60,
                 argc > 4 ? std::stoul(argv[4]) : 12, argc > 5 ? std::stoul(argv[5]) : 48);
    return 0;
  }
  std::fprintf(stderr, "usage: geo_st_baselines_bench fit <folder> [threads] [repeats] | backtest [nodes] [times] [horizon] [train_size]\n");
  return 2;
}
