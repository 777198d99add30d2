// Timings of the graph transformer's training steps, printed as one JSON object per line so that
// bench/geo_st_graph_transformer_training_peer_bench.py can set them beside torch.
//
//   geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <windows> <repeats>
//       masked-patch pretraining with 4 heads and 24 hourly patches per window on a planted daily
//       cycle: writes meta.txt, layout.txt, params.bin (the fresh state) and history.bin (days x 24
//       rows x nodes); times one window on a fresh state (best of <repeats>, all threads and one),
//       measures the window's peak memory beside its largest chunk tape, then trains <windows>
//       windows (window w on day w mod days) and prints the first and last losses.
//   geo_st_graph_transformer_training_bench adamw <parameters> <repeats>
//       one CPU Adam step of <parameters> parameters with weight decay (best of <repeats>).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "bench_support.hpp"
#include "graph_transformer/training/masked_subseries.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

namespace {

using namespace vantrel::geo_st;
using Rows = std::vector<std::vector<double>>;

constexpr std::uint64_t heads = 4;
constexpr std::uint64_t patches = 24;
constexpr double learning_rate = 0.001;
constexpr double weight_decay = 0.00001;

void write_doubles(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
}

double status_mb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix(key);
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return -1.0;
}

// Lets the next VmHWM reading start from the present resident size.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Nodes of the tape of the first chunk of a window (the largest one), built as pretraining does.
std::uint64_t first_chunk_tape_nodes(const TrainableGraphTransformerState& state, std::span<const std::vector<double>> window) {
  const PretrainingMask mask = pretraining_mask(state.steps, patches);
  ScalarTape tape;
  tape_parameter_leaves(tape, state.parameters, 0);
  std::uint64_t acc = tape_constant(tape, 0.0);
  const std::uint64_t weight = tape_constant(tape, 1.0);
  MaskedSubseriesNetwork network(tape, state, state_parameter_layout(state));
  for (std::size_t n = 0; n < std::min<std::size_t>(16, state.nodes); ++n) {
    const auto out = network.reconstruct(window, n, mask.visible, mask.masked, state.steps, true);
    for (std::size_t rank = 0; rank < mask.masked.size(); ++rank) {
      const std::uint64_t d = tape_add(tape, out[rank][0], tape_constant(tape, -window[mask.masked[rank]][n]));
      const std::uint64_t s = tape_mul(tape, d, tape_constant(tape, 1.0));
      const std::uint64_t q = tape_mul(tape, s, s);
      const std::uint64_t r = tape_add(tape, q, tape_constant(tape, 1e-12));
      acc = tape_add(tape, acc, tape_mul(tape, weight, tape_sqrt(tape, r)));
    }
  }
  return tape.size();
}

void run_pretrain(const std::string& folder, std::size_t nodes, std::uint64_t hidden, int windows, int repeats) {
  const std::size_t days = 20;
  Rows history(days * patches, std::vector<double>(nodes));
  std::uint64_t seed = 11;
  for (std::size_t t = 0; t < history.size(); ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      const double phase = 6.283185307179586 * double(n % 7) / 7.0;
      history[t][n] = std::sin(6.283185307179586 * double(t % patches) / double(patches) + phase) +
                      0.1 * (2.0 * vantrel::bench::uniform(seed) - 1.0);
    }
  }
  TrainableGraphTransformerState fresh = init_parameters(nodes, hidden, heads, 24, 12, patches, 12, 4, 2);
  fresh.normalized_zero = -100.0;  // every value is observed
  const GraphTransformerParameterLayout e = state_parameter_layout(fresh);
  {
    std::ofstream meta(folder + "/meta.txt");
    meta << nodes << " " << hidden << " " << heads << " " << patches << " " << windows << " " << days << " "
         << learning_rate << " " << weight_decay << "\n";
    std::ofstream layout(folder + "/layout.txt");
    for (std::size_t k = 0; k <= 45; ++k) layout << e[k] << " ";
    write_doubles(folder + "/params.bin", fresh.parameters);
    std::vector<double> flat;
    for (const auto& row : history) flat.insert(flat.end(), row.begin(), row.end());
    write_doubles(folder + "/history.bin", flat);
  }
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  auto window_of = [&](int w) {
    return std::span<const std::vector<double>>(history).subspan((static_cast<std::size_t>(w) % days) * patches, patches);
  };
  auto time_window = [&] {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      TrainableGraphTransformerState state = fresh;
      const auto t0 = std::chrono::steady_clock::now();
      pretrain_masked_patches(state, window_of(0), patches, cpu, learning_rate, weight_decay);
      best = std::min(best, vantrel::bench::since_ms(t0));
    }
    return best;
  };
  const double all_threads = time_window();
  const double one_thread = tbb::task_arena(1).execute(time_window);

  const double tape_nodes = static_cast<double>(first_chunk_tape_nodes(fresh, window_of(0)));
  TrainableGraphTransformerState measured = fresh;
  const double before = status_mb("VmRSS:");
  reset_peak();
  pretrain_masked_patches(measured, window_of(0), patches, cpu, learning_rate, weight_decay);
  const double peak = status_mb("VmHWM:") - before;
  const double allowance = (40.0 * tape_nodes + 4.0 * 8.0 * double(e.total())) / (1024.0 * 1024.0);

  TrainableGraphTransformerState state = fresh;
  std::vector<double> losses;
  for (int w = 0; w < windows; ++w) {
    losses.push_back(pretrain_masked_patches(state, window_of(w), patches, cpu, learning_rate, weight_decay));
  }
  double last10 = 0.0;
  for (int w = std::max(0, windows - 10); w < windows; ++w) last10 += losses[static_cast<std::size_t>(w)];
  last10 /= std::min(10, windows);
  std::printf(
      "{\"bench\": \"pretrain\", \"nodes\": %zu, \"hidden\": %llu, \"parameters\": %llu, \"window_ms\": %.3f, "
      "\"window_ms_one_thread\": %.3f, \"chunk_tape_nodes\": %.0f, \"window_peak_mb\": %.1f, \"allowance_mb\": %.1f, "
      "\"first_loss\": %.6f, \"last10_loss\": %.6f}\n",
      nodes, static_cast<unsigned long long>(hidden), static_cast<unsigned long long>(e.total()), all_threads,
      one_thread, tape_nodes, peak, allowance, losses.front(), last10);
}

void run_adamw(std::size_t count, int repeats) {
  TrainableGraphTransformerState state;
  std::uint64_t seed = 5;
  state.parameters.resize(count);
  state.first_moment.assign(count, 0.0);
  state.second_moment.assign(count, 0.0);
  std::vector<double> gradient(count);
  for (std::size_t i = 0; i < count; ++i) {
    state.parameters[i] = vantrel::bench::uniform(seed) - 0.5;
    gradient[i] = vantrel::bench::uniform(seed) - 0.5;
  }
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    adamw_step(state, gradient, cpu, 0.001, 0.01);
    best = std::min(best, vantrel::bench::since_ms(t0));
  }
  std::printf("{\"bench\": \"adamw\", \"parameters\": %zu, \"step_ms\": %.3f}\n", count, best);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pretrain" && argc == 7) {
    run_pretrain(argv[2], std::stoul(argv[3]), std::stoull(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    return 0;
  }
  if (mode == "adamw" && argc == 4) {
    run_adamw(std::stoul(argv[2]), std::stoi(argv[3]));
    return 0;
  }
  std::fprintf(stderr,
               "usage: geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <windows> <repeats>\n"
               "       geo_st_graph_transformer_training_bench adamw <parameters> <repeats>\n");
  return 2;
}
