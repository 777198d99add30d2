// Timings of the graph transformer's training steps, printed as one JSON object per line so that
// bench/geo_st_graph_transformer_training_peer_bench.py can set them beside torch.
//
//   geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <windows> <repeats>
//       masked-patch pretraining with 4 heads and 24 hourly patches per window on a planted daily
//       cycle: writes meta.txt, layout.txt, params.bin (the fresh state) and history.bin (days x 24
//       rows x nodes); times one window on a fresh state (best of <repeats>, all threads and one),
//       measures the window's peak memory beside its largest chunk tape (which the accelerator
//       records; the CPU computes the same values without one), then trains <windows>
//       windows (window w on day w mod days) and prints the first and last losses.
//   geo_st_graph_transformer_training_bench digest <nodes> <hidden> <heads> <periodicity> <context> <length>
//                                              <windows> <spread> <gap>
//       no timing: trains <windows> windows of <length> rows from the fresh state with its parameters
//       spread by <spread> x noise and every <gap>-th value at the normalised zero (0: none), on one
//       thread and on all, and prints a digest of the losses, parameters, moments and step count,
//       so that two builds can be compared bit for bit.
//   geo_st_graph_transformer_training_bench adamw <parameters> <repeats>
//       one CPU Adam step of <parameters> parameters with weight decay (best of <repeats>).
//   geo_st_graph_transformer_training_bench fit <folder> <nodes> <rows>
//       a fit of every profile at the default sizes (hidden 16, 4 heads, lookback 48 on a weekly
//       frame, horizon 12): time per epoch (one and two epochs, the difference), the fit's peak
//       memory, and the same fit with a checkpoint in <folder>.
//   geo_st_graph_transformer_training_bench reduce <nodes> <hidden> <rounds>
//       the reduction of <rounds> round records: time, and the heap's peak growth over the texts
//       (the result text included) beside two rounds' arrays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "graph_transformer/training/pretraining_chunk.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"
#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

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

// Nodes of the tape of the first chunk of a window (the largest one), as pretraining would record
// it on the accelerator.
std::uint64_t first_chunk_tape_nodes(const TrainableGraphTransformerState& state, std::span<const std::vector<double>> window) {
  const PretrainingMask mask = pretraining_mask(state.steps, patches);
  ScalarTape tape;
  tape_parameter_leaves(tape, state.parameters, 0);
  const PretrainingWindow shared{window, mask.visible, mask.masked, state.steps, state.normalized_zero, 1.0,
                                 state.target_scale};
  record_pretraining_chunk(tape, state, state_parameter_layout(state), shared, 0, std::min<std::size_t>(16, state.nodes));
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

// FNV-1a over the bytes of the values.
std::uint64_t digest_of(std::uint64_t h, std::span<const double> values) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (std::size_t i = 0; i < values.size() * sizeof(double); ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
  return h;
}

void run_digest(std::size_t nodes, std::uint64_t hidden, std::uint64_t heads, std::uint64_t periodicity,
                std::uint64_t context, std::size_t length, int windows, double spread, std::size_t gap) {
  TrainableGraphTransformerState fresh = init_parameters(nodes, hidden, heads, periodicity, 2, context, 2, 2, 1);
  fresh.normalized_zero = -0.25;
  fresh.target_scale = 1.5;
  std::uint64_t seed = 17;
  for (double& p : fresh.parameters) p += spread * (2.0 * vantrel::bench::uniform(seed) - 1.0);
  Rows history(length * 3, std::vector<double>(nodes));
  std::size_t cell = 0;
  for (auto& row : history) {
    for (double& v : row) v = (gap != 0 && ++cell % gap == 0) ? -0.25 : 2.0 * vantrel::bench::uniform(seed) - 1.0;
  }
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  auto train = [&] {
    TrainableGraphTransformerState state = fresh;
    std::vector<double> losses;
    for (int w = 0; w < windows; ++w) {
      const auto window = std::span<const std::vector<double>>(history).subspan((static_cast<std::size_t>(w) % 3) * length, length);
      losses.push_back(pretrain_masked_patches(state, window, length, cpu, 0.01, 0.001));
    }
    std::uint64_t h = 0xcbf29ce484222325ULL;
    h = digest_of(h, losses);
    h = digest_of(h, state.parameters);
    h = digest_of(h, state.first_moment);
    h = digest_of(h, state.second_moment);
    const double steps = static_cast<double>(state.steps);
    h = digest_of(h, std::span<const double>(&steps, 1));
    return std::make_pair(h, losses.back());
  };
  const auto one = tbb::task_arena(1).execute(train);
  const auto all = train();
  std::printf("{\"bench\": \"digest\", \"one_thread\": \"%016llx\", \"all_threads\": \"%016llx\", \"last_loss\": %.17g}\n",
              static_cast<unsigned long long>(one.first), static_cast<unsigned long long>(all.first), one.second);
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

GraphTemporalFrame fit_frame(std::size_t nodes, std::size_t rows) {
  GraphTemporalFrame frame;
  std::uint64_t seed = 3;
  for (std::size_t n = 0; n < nodes; ++n) frame.node_ids.push_back("n" + std::to_string(n));
  for (std::size_t t = 0; t < rows; ++t) frame.timestamps.push_back(static_cast<std::int64_t>(t));
  frame.target.assign(rows, std::vector<double>(nodes));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      frame.target[t][n] = 10.0 + std::sin(6.283185307179586 * double(t % 24) / 24.0 + double(n % 5)) +
                           0.1 * vantrel::bench::uniform(seed);
    }
  }
  // A ring in both directions.
  frame.adjacency.indptr.push_back(0);
  for (std::size_t n = 0; n < nodes; ++n) {
    frame.adjacency.indices.push_back((n + nodes - 1) % nodes);
    frame.adjacency.indices.push_back((n + 1) % nodes);
    frame.adjacency.data.insert(frame.adjacency.data.end(), {1.0, 1.0});
    frame.adjacency.indptr.push_back(frame.adjacency.indices.size());
  }
  frame.horizon = 12;
  frame.frequency = "weekly";
  return frame;
}

void run_fit(const std::string& folder, std::size_t nodes, std::size_t rows) {
  const GraphTemporalFrame frame = fit_frame(nodes, rows);
  const char* names[] = {"heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
                         "spatial_shift_graphon_moe"};
  for (int p = 0; p < 5; ++p) {
    PaperGraphTransformerConfig config;
    config.profile = static_cast<GraphTransformerProfile>(p);
    config.lookback = 48;
    config.backend = ComputeBackendSelection{"cpu", "cpu", {"cpu"}};
    auto fit_ms = [&](std::uint64_t epochs, const std::optional<std::string>& checkpoint) {
      config.epochs = epochs;
      PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(config);
      if (checkpoint) std::remove(checkpoint->c_str());
      const auto t0 = std::chrono::steady_clock::now();
      GraphTransformerFitOptions options;
      options.checkpoint_path = checkpoint;
      fit_paper_graph_transformer(model, frame, std::move(options));
      return vantrel::bench::since_ms(t0);
    };
    const double one = fit_ms(1, std::nullopt);
    const double before = status_mb("VmRSS:");
    reset_peak();
    const double two = fit_ms(2, std::nullopt);
    const double peak = status_mb("VmHWM:") - before;
    const double checkpointed = fit_ms(2, folder + "/fit.ckpt");
    std::printf("{\"bench\": \"fit\", \"profile\": \"%s\", \"nodes\": %zu, \"rows\": %zu, \"first_epoch_ms\": %.1f, "
                "\"epoch_ms\": %.1f, \"peak_mb\": %.1f, \"checkpoint_ms\": %.1f}\n",
                names[p], nodes, rows, one, two - one, peak, checkpointed - two);
  }
}

void run_reduce(std::size_t nodes, std::uint64_t hidden, int rounds) {
  std::vector<std::string> texts;
  double arrays = 0.0;
  for (int r = 0; r < rounds; ++r) {
    TrainableGraphTransformerState state = init_parameters(nodes, hidden, 4, 24, 12, 48, 12, 4, 2);
    state.parameters[static_cast<std::size_t>(r)] += 1.0;
    LsttnSharedRound round;
    round.shard_id = "shard" + std::to_string(r);
    round.objective_weight = 1.0 + r;
    round.shared = extract_lsttn_shared_state(state, 0.0, 1.0);
    arrays = 0.0;
    for (const auto& segment : round.shared.segments) arrays += 3.0 * 8.0 * double(segment.parameters.size());
    texts.push_back(write_lsttn_shared_round_json(round));
  }
  double text_bytes = 0.0;
  for (const auto& t : texts) text_bytes += double(t.capacity());
  // The heap, not the resident size: freed blocks the allocator keeps would hide a peak.
  const std::size_t before = vantrel::bench::live_bytes.load();
  vantrel::bench::reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string reduced = reduce_lsttn_shared_rounds(texts, 0);
  const double ms = vantrel::bench::since_ms(t0);
  const double peak = double(vantrel::bench::peak_bytes.load() - before) / 1048576.0;
  std::printf("{\"bench\": \"reduce\", \"rounds\": %d, \"hidden\": %llu, \"reduce_ms\": %.1f, \"peak_extra_mb\": %.1f, "
              "\"two_rounds_arrays_mb\": %.1f, \"texts_mb\": %.1f, \"result_mb\": %.1f}\n",
              rounds, static_cast<unsigned long long>(hidden), ms, peak, 2.0 * arrays / 1048576.0, text_bytes / 1048576.0,
              double(reduced.size()) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pretrain" && argc == 7) {
    run_pretrain(argv[2], std::stoul(argv[3]), std::stoull(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    return 0;
  }
  if (mode == "digest" && argc == 11) {
    run_digest(std::stoul(argv[2]), std::stoull(argv[3]), std::stoull(argv[4]), std::stoull(argv[5]),
               std::stoull(argv[6]), std::stoul(argv[7]), std::stoi(argv[8]), std::stod(argv[9]), std::stoul(argv[10]));
    return 0;
  }
  if (mode == "adamw" && argc == 4) {
    run_adamw(std::stoul(argv[2]), std::stoi(argv[3]));
    return 0;
  }
  if (mode == "fit" && argc == 5) {
    run_fit(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
    return 0;
  }
  if (mode == "reduce" && argc == 5) {
    run_reduce(std::stoul(argv[2]), std::stoull(argv[3]), std::stoi(argv[4]));
    return 0;
  }
  std::fprintf(stderr,
               "usage: geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <windows> <repeats>\n"
               "       geo_st_graph_transformer_training_bench digest <nodes> <hidden> <heads> <periodicity> <context> "
               "<length> <windows> <spread> <gap>\n"
               "       geo_st_graph_transformer_training_bench adamw <parameters> <repeats>\n"
               "       geo_st_graph_transformer_training_bench fit <folder> <nodes> <rows>\n"
               "       geo_st_graph_transformer_training_bench reduce <nodes> <hidden> <rounds>\n");
  return 2;
}
