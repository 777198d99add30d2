// Timings of the graph transformer's training steps, printed as one JSON object per line so that
// bench/geo_st_graph_transformer_training_peer_bench.py can set them beside torch.
//
//   geo_st_graph_transformer_training_bench supervised <folder> <profile> <nodes> <graph> <horizon> <lookback>
//                                              <batch> <repeats> <threads>
//       one supervised training step of the profile (hidden 16, 4 heads, graph order 2, 4 experts,
//       periodicity 24, recent window 12) on a "ring" (node i feeds i + 1, weight 1: the README's
//       sensors) or a "road" graph (two out-edges per node), from parameters spread around their
//       initial draws and a step count of 37. The step is what a fit runs per unit of work: for
//       the long-short fusion profile a batch of <batch> origins (their frozen encodings cached
//       beforehand, as a fit caches them) with its gradient conditioning and Adam step; for the
//       graphon profile the plain step and the held-out environment step of one origin; for the
//       others one origin's step. Writes what the torch transcription needs (meta.json,
//       layout.txt, params.bin, history.bin, the row-normalised graph and its normalised reverse,
//       hop.bin, the encodings as encoding.bin) and the gradients of the step's losses
//       (gradient.bin, gradient_environment.bin), taken from the first moment of an Adam step
//       without weight decay from zero moments (0.1 times the gradient). Then times the step, best
//       of <repeats>, on all threads and on one (<threads>: both, all, one, or none to skip; files
//       writes the problem and runs no step at all).
//   geo_st_graph_transformer_training_bench ring <folder> <profile> <epochs>
//       the fit of the README's ring, as a user runs it (default options but <epochs>, the
//       long-short fusion profile with lookback 192, since its lookback must exceed a week of
//       hourly patches), on the CPU on all threads: reads meta.txt (nodes rows horizon) and
//       ring.bin (rows x nodes), prints the fit's wall time (and for the long-short fusion
//       profile the time its pretraining and its frozen cache took, from its progress lines) and
//       writes the forecast to forecast.bin.
//   geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <patches> <windows> <repeats>
//       masked-patch pretraining with 4 heads and windows of <patches> hourly patches on a planted
//       daily cycle: writes meta.txt, layout.txt, params.bin (the fresh state) and history.bin
//       (days x <patches> rows x nodes); times one window on a fresh state (best of <repeats>, all
//       threads and one; 0 repeats times nothing), measures the window's peak memory beside the
//       bound of its largest chunk tape (which the accelerator records; the CPU computes the same
//       values without one), then trains <windows> windows (window w on day w mod days) and
//       prints the first and last losses.
//       For the torch transcription's check it also writes probe.bin (parameters spread around
//       the fresh ones, at step count 3 and target scale 1.3) with the loss and gradient of
//       window 0 from them (probe_gradient.bin, taken from the first moment as above).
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
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "allocation_counter.hpp"
#include "bench_support.hpp"
#include "graph_transformer/training/masked_subseries.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"
#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace {

using namespace vantrel::geo_st;
using Rows = std::vector<std::vector<double>>;

constexpr std::uint64_t heads = 4;
constexpr double learning_rate = 0.001;
constexpr double weight_decay = 0.00001;

template <class T>
void write_values(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

void write_doubles(const std::string& path, const std::vector<double>& values) { write_values(path, values); }

void write_rows(const std::string& path, const Rows& rows) {
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  write_values(path, flat);
}

std::vector<double> read_doubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = in.tellg();
  in.seekg(0);
  std::vector<double> values(static_cast<std::size_t>(std::max<std::streamsize>(bytes, 0)) / 8);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
  return values;
}

void write_layout(const std::string& path, const GraphTransformerParameterLayout& e) {
  std::ofstream layout(path);
  for (std::size_t k = 0; k <= 45; ++k) layout << e[k] << " ";
}

// Every parameter moved by up to +-spread from where it is, so that no unit sits in the narrow
// band around zero of the initial draws.
void spread_parameters(TrainableGraphTransformerState& state, double spread, std::uint64_t seed) {
  for (double& p : state.parameters) p += spread * (2.0 * vantrel::bench::uniform(seed) - 1.0);
}

// The gradient of one Adam step from zero moments without weight decay: its first moment is 0.1
// times the gradient the step was given.
std::vector<double> gradient_from_first_moment(const TrainableGraphTransformerState& stepped) {
  std::vector<double> gradient(stepped.first_moment.size());
  for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = stepped.first_moment[i] / 0.1;
  return gradient;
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

// Nodes of the tape of the first chunk of a window (the largest one), bounded as pretraining
// bounds it when it reserves a tape on the accelerator: the parameter leaves, two constants and
// every node's bound with its loss terms, for the CPU's chunk of nodes. (Recording the tape to
// count it would take gigabytes with long windows.)
std::uint64_t first_chunk_tape_nodes(const TrainableGraphTransformerState& state, std::uint64_t patches) {
  const PretrainingMask mask = pretraining_mask(state.steps, patches);
  const std::uint64_t per_node =
      MaskedSubseriesNetwork::node_bound(state, mask.visible.size(), mask.masked.size(), true) +
      10 * mask.masked.size();
  return state.parameters.size() + 2 + pretraining_chunk_size(state.nodes, false) * per_node;
}

void run_pretrain(const std::string& folder, std::size_t nodes, std::uint64_t hidden, std::uint64_t patches,
                  int windows, int repeats) {
  const std::size_t days = 20;
  Rows history(days * patches, std::vector<double>(nodes));
  std::uint64_t seed = 11;
  for (std::size_t t = 0; t < history.size(); ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      const double phase = 6.283185307179586 * double(n % 7) / 7.0;
      history[t][n] = std::sin(6.283185307179586 * double(t % 24) / 24.0 + phase) +
                      0.1 * (2.0 * vantrel::bench::uniform(seed) - 1.0);
    }
  }
  TrainableGraphTransformerState fresh = init_parameters(nodes, hidden, heads, 24, 12, patches, 12, 4, 2);
  fresh.normalized_zero = -100.0;  // every value is observed
  const GraphTransformerParameterLayout e = state_parameter_layout(fresh);
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  auto window_of = [&](int w) {
    return std::span<const std::vector<double>>(history).subspan((static_cast<std::size_t>(w) % days) * patches, patches);
  };
  // The check's state: spread parameters, a step count that moves the mask and the dropout, a
  // target scale that is not 1.
  TrainableGraphTransformerState probe = fresh;
  spread_parameters(probe, 0.05, 29);
  probe.steps = 3;
  probe.target_scale = 1.3;
  const std::vector<double> probe_parameters = probe.parameters;
  const double probe_loss = pretrain_masked_patches(probe, window_of(0), patches, cpu, learning_rate, 0.0);
  {
    std::ofstream meta(folder + "/meta.txt");
    meta << nodes << " " << hidden << " " << heads << " " << patches << " " << windows << " " << days << " "
         << learning_rate << " " << weight_decay << "\n";
    write_layout(folder + "/layout.txt", e);
    write_doubles(folder + "/params.bin", fresh.parameters);
    write_rows(folder + "/history.bin", history);
    write_doubles(folder + "/probe.bin", probe_parameters);
    write_doubles(folder + "/probe_gradient.bin", gradient_from_first_moment(probe));
  }
  auto time_window = [&] {
    if (repeats <= 0) return -1.0;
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

  const double tape_nodes = static_cast<double>(first_chunk_tape_nodes(fresh, patches));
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
      "{\"bench\": \"pretrain\", \"nodes\": %zu, \"hidden\": %llu, \"patches\": %llu, \"parameters\": %llu, "
      "\"window_ms\": %.3f, \"window_ms_one_thread\": %.3f, \"chunk_tape_nodes\": %.0f, \"window_peak_mb\": %.1f, "
      "\"allowance_mb\": %.1f, \"first_loss\": %.6f, \"last10_loss\": %.6f, \"probe_loss\": %.17g, "
      "\"probe_steps\": 3, \"probe_target_scale\": 1.3}\n",
      nodes, static_cast<unsigned long long>(hidden), static_cast<unsigned long long>(patches),
      static_cast<unsigned long long>(e.total()), all_threads, one_thread, tape_nodes, peak, allowance, losses.front(),
      last10, probe_loss);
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

// A "ring" (node i feeds node i + 1 with weight 1, as in the README) or a "road" graph (node i
// feeds i + 1 and i + 7, weights drawn in [0.5, 1.5)).
CsrAdjacency bench_graph(const std::string& kind, std::size_t nodes) {
  CsrAdjacency graph;
  std::uint64_t seed = 41;
  graph.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    if (kind == "ring") {
      graph.indices.push_back((i + 1) % nodes);
      graph.data.push_back(1.0);
    } else {
      for (const std::size_t j : {(i + 1) % nodes, (i + 7) % nodes}) {
        graph.indices.push_back(j);
        graph.data.push_back(0.5 + vantrel::bench::uniform(seed));
      }
    }
    graph.indptr.push_back(graph.indices.size());
  }
  return graph;
}

void write_graph(const std::string& folder, const std::string& name, const CsrAdjacency& graph) {
  write_values(folder + "/" + name + "_indptr.bin", graph.indptr);
  write_values(folder + "/" + name + "_indices.bin", graph.indices);
  write_values(folder + "/" + name + "_data.bin", graph.data);
}

// Each node passes 0.8 of its value along its row-normalised edges, plus uniform noise; the rows are
// then normalised as a fit normalises them (mean 0, population deviation 1).
Rows bench_history(const CsrAdjacency& graph, std::size_t rows, std::size_t nodes) {
  Rows history(rows, std::vector<double>(nodes, 0.0));
  std::uint64_t seed = 7;
  for (std::size_t t = 1; t < rows; ++t) {
    for (std::size_t i = 0; i < nodes; ++i) {
      for (std::uint64_t edge = graph.indptr[i]; edge < graph.indptr[i + 1]; ++edge) {
        history[t][graph.indices[edge]] += 0.8 * graph.data[edge] * history[t - 1][i];
      }
    }
    for (double& v : history[t]) v += vantrel::bench::uniform(seed) - 0.5;
  }
  double sum = 0.0;
  for (const auto& row : history) {
    for (const double v : row) sum += v;
  }
  const double mean = sum / double(rows * nodes);
  double squares = 0.0;
  for (const auto& row : history) {
    for (const double v : row) squares += (v - mean) * (v - mean);
  }
  const double scale = std::sqrt(squares / double(rows * nodes));
  for (auto& row : history) {
    for (double& v : row) v = (v - mean) / scale;
  }
  return history;
}

void run_supervised(const std::string& folder, const std::string& profile_option, std::size_t nodes,
                    const std::string& graph_kind, std::uint64_t horizon, std::uint64_t lookback, std::size_t batch,
                    int repeats, const std::string& threads) {
  const GraphTransformerProfile profile = parse_graph_transformer_profile(profile_option);
  const PaperGraphTransformerConfig config;  // the defaults but the lookback
  const bool lsttn = profile == GraphTransformerProfile::LongShortFusion;
  const bool graphon = profile == GraphTransformerProfile::SpatialShiftGraphonMoe;
  if (!lsttn) batch = 1;
  const std::uint64_t first_origin = 5;
  const std::uint64_t environment = 1;
  const std::size_t rows = first_origin + batch - 1 + lookback + horizon;
  const CsrAdjacency raw = bench_graph(graph_kind, nodes);
  // What a fit hands every step: the row-normalised graph and the normalised history.
  const CsrAdjacency adjacency = row_normalize_adjacency(raw);
  const Rows history = bench_history(adjacency, rows, nodes);

  TrainableGraphTransformerState fresh =
      init_parameters(nodes, config.hidden_size, config.attention_heads, config.periodicity, config.recent_window,
                      lookback, horizon, config.experts, config.graph_order);
  spread_parameters(fresh, 0.1, 13);
  fresh.steps = 37;
  fresh.target_scale = 1.3;
  fresh.normalized_zero = -100.0;
  const GraphTransformerParameterLayout e = state_parameter_layout(fresh);
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};

  std::vector<std::uint64_t> origins(batch);
  for (std::size_t b = 0; b < batch; ++b) origins[b] = first_origin + b;

  // The long-short fusion profile: the batch's frozen encodings, cached before the step as a fit
  // caches them.
  GraphTemporalFrame frame;
  frame.horizon = horizon;
  std::vector<FrozenPatchEncoding> cache;
  LsttnSampleContext context;
  if (lsttn) {
    cache = build_frozen_mst_cache(origins, lookback, fresh, history);
    context.lookback = lookback;
    context.origins = origins;
    context.history = history;
    context.adjacency = &adjacency;
    context.targets = history;
    context.frame = &frame;
    context.cache = &cache;
  }
  // Every other profile: one origin, the targets the changes from its last input row.
  Rows targets(horizon, std::vector<double>(nodes));
  for (std::uint64_t k = 0; k < horizon; ++k) {
    for (std::size_t n = 0; n < nodes; ++n) {
      targets[k][n] = history[first_origin + lookback + k][n] - history[first_origin + lookback - 1][n];
    }
  }
  SupervisedStep step;
  step.profile = profile;
  step.window = std::span<const std::vector<double>>(history).subspan(first_origin, lookback);
  step.adjacency = &adjacency;
  step.targets = targets;
  step.origin = first_origin;
  step.weight_decay = config.weight_decay;
  step.learning_rate = graphon ? config.learning_rate * 0.5 : config.learning_rate;

  // The unit of work of a fit.
  const std::vector<ParameterRange> frozen = frozen_lsttn_ranges(e);
  auto unit = [&](TrainableGraphTransformerState& state) {
    if (lsttn) {
      LsttnGradient sum = evaluate_lsttn_batch(context, origins);
      zero_frozen_lsttn_gradients(e, sum.gradient);
      clip_gradient_norm(sum.gradient);
      adamw_step(state, sum.gradient, cpu, config.learning_rate, config.weight_decay, frozen);
      return;
    }
    supervised_train_step(state, step, cpu);
    if (graphon) {
      SupervisedStep held_out = step;
      held_out.environment = environment;
      supervised_train_step(state, held_out, cpu);
    }
  };

  // The check: the step's losses and gradients at the fresh parameters.
  double loss = 0.0;
  double environment_loss = 0.0;
  if (threads == "files") {
    // No step: the losses stay 0 and no gradient is written.
  } else if (lsttn) {
    context.state = &fresh;
    const LsttnGradient sum = evaluate_lsttn_batch(context, origins);
    loss = sum.loss;
    write_doubles(folder + "/gradient.bin", sum.gradient);
  } else {
    SupervisedStep probe = step;
    probe.weight_decay = 0.0;
    TrainableGraphTransformerState stepped = fresh;
    loss = supervised_train_step(stepped, probe, cpu);
    write_doubles(folder + "/gradient.bin", gradient_from_first_moment(stepped));
    if (graphon) {
      probe.environment = environment;
      stepped = fresh;
      environment_loss = supervised_train_step(stepped, probe, cpu);
      write_doubles(folder + "/gradient_environment.bin", gradient_from_first_moment(stepped));
    }
  }
  {
    std::ofstream meta(folder + "/meta.json");
    meta << "{\"profile\": \"" << profile_option << "\", \"nodes\": " << nodes << ", \"hidden\": " << fresh.hidden
         << ", \"heads\": " << fresh.attention_heads << ", \"horizon\": " << horizon << ", \"lookback\": " << lookback
         << ", \"experts\": " << fresh.experts << ", \"graph_order\": " << fresh.graph_order
         << ", \"periodicity\": " << fresh.periodicity << ", \"recent_window\": " << fresh.recent_window
         << ", \"steps\": " << fresh.steps << ", \"target_scale\": " << fresh.target_scale
         << ", \"first_origin\": " << first_origin << ", \"batch\": " << batch << ", \"rows\": " << rows
         << ", \"environment\": " << environment << ", \"learning_rate\": " << config.learning_rate
         << ", \"weight_decay\": " << config.weight_decay << ", \"patches\": "
         << (lsttn ? cache.front().patches : 0) << "}\n";
    write_layout(folder + "/layout.txt", e);
    write_doubles(folder + "/params.bin", fresh.parameters);
    write_rows(folder + "/history.bin", history);
    write_graph(folder, "graph", adjacency);
    write_graph(folder, "reverse", row_normalize_adjacency(reverse_normalized_adjacency(adjacency, nodes)));
    std::vector<std::uint64_t> hop(nodes * nodes);
    const auto hops = graph_hop_distances(adjacency, nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      for (std::size_t j = 0; j < nodes; ++j) hop[i * nodes + j] = std::min<std::uint64_t>(nodes, hops[i][j]);
    }
    write_values(folder + "/hop.bin", hop);
    if (lsttn) {
      std::vector<float> encodings;
      for (const FrozenPatchEncoding& encoding : cache) {
        encodings.insert(encodings.end(), encoding.values.begin(), encoding.values.end());
      }
      write_values(folder + "/encoding.bin", encodings);
    }
  }

  TrainableGraphTransformerState state;
  auto time_unit = [&] {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      state = fresh;
      context.state = &state;
      const auto t0 = std::chrono::steady_clock::now();
      unit(state);
      best = std::min(best, vantrel::bench::since_ms(t0));
    }
    return best;
  };
  const double all_threads = threads == "both" || threads == "all" ? time_unit() : -1.0;
  const double one_thread = threads == "both" || threads == "one" ? tbb::task_arena(1).execute(time_unit) : -1.0;
  std::printf("{\"bench\": \"supervised\", \"profile\": \"%s\", \"nodes\": %zu, \"parameters\": %llu, \"batch\": %zu, "
              "\"step_ms\": %.3f, \"step_ms_one_thread\": %.3f, \"loss\": %.17g, \"environment_loss\": %.17g}\n",
              profile_option.c_str(), nodes, static_cast<unsigned long long>(e.total()), batch, all_threads, one_thread,
              loss, environment_loss);
}

// Keeps the lines written to it with the time each one ended, for the fit's progress lines.
class TimedLines : public std::streambuf {
 public:
  explicit TimedLines(std::chrono::steady_clock::time_point t0) : t0_(t0) {}
  std::vector<std::pair<double, std::string>> lines;

 protected:
  int overflow(int c) override {
    if (c == '\n') {
      lines.emplace_back(vantrel::bench::since_ms(t0_) / 1000.0, line_);
      line_.clear();
    } else if (c != traits_type::eof()) {
      line_ += static_cast<char>(c);
    }
    return c == traits_type::eof() ? 0 : c;
  }

 private:
  std::chrono::steady_clock::time_point t0_;
  std::string line_;
};

void run_ring(const std::string& folder, const std::string& profile_option, std::uint64_t epochs) {
  std::ifstream meta(folder + "/meta.txt");
  std::size_t nodes = 0, rows = 0;
  std::uint64_t horizon = 0;
  meta >> nodes >> rows >> horizon;
  const std::vector<double> values = read_doubles(folder + "/ring.bin");
  if (nodes == 0 || values.size() != nodes * rows) {
    std::fprintf(stderr, "ring.bin does not hold %zu rows of %zu values\n", rows, nodes);
    std::exit(2);
  }
  GraphTemporalFrame frame;
  for (std::size_t n = 0; n < nodes; ++n) frame.node_ids.push_back("s" + std::to_string(n));
  for (std::size_t t = 0; t < rows; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t));
    frame.target.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(t * nodes),
                              values.begin() + static_cast<std::ptrdiff_t>((t + 1) * nodes));
  }
  frame.adjacency = bench_graph("ring", nodes);
  frame.horizon = horizon;
  frame.frequency = "5min";
  PaperGraphTransformerConfig config;
  config.profile = parse_graph_transformer_profile(profile_option);
  config.epochs = epochs;
  config.backend = ComputeBackendSelection{"cpu", "cpu", {"cpu"}};
  const bool lsttn = config.profile == GraphTransformerProfile::LongShortFusion;
  if (lsttn) config.lookback = 192;
  PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(config);
  const auto t0 = std::chrono::steady_clock::now();
  // The long-short fusion profile's progress lines time its three parts: pretraining ends with
  // the last pretraining line, the cache is built after the caching line, and every supervised
  // line ends a batch.
  TimedLines progress(t0);
  std::streambuf* const standard_error = std::cerr.rdbuf(&progress);
  try {
    fit_graph_transformer_plain(model, frame);
  } catch (...) {
    std::cerr.rdbuf(standard_error);
    throw;
  }
  const double seconds = vantrel::bench::since_ms(t0) / 1000.0;
  std::cerr.rdbuf(standard_error);
  double pretrained = 0.0, caching = -1.0, first_batch = -1.0;
  std::size_t batches = 0;
  for (const auto& [at, line] : progress.lines) {
    if (line.rfind("LSTTN pretrain", 0) == 0) pretrained = at;
    if (line.rfind("LSTTN caching", 0) == 0) caching = at;
    if (line.rfind("LSTTN supervised", 0) == 0) {
      if (batches++ == 0) first_batch = at;
    }
  }
  // The first batch took what the others took on average; the rest of its time is the cache's.
  double cache = 0.0;
  if (lsttn && batches > 1 && caching >= 0.0) {
    const double batch = (seconds - first_batch) / double(batches - 1);
    cache = std::max(0.0, first_batch - caching - batch);
  }
  write_rows(folder + "/forecast.bin", predict_paper_graph_transformer(model, horizon));
  std::printf("{\"bench\": \"ring\", \"profile\": \"%s\", \"epochs\": %llu, \"lookback\": %llu, \"fit_s\": %.3f, "
              "\"pretraining_s\": %.3f, \"pretraining_passes\": %llu, \"cache_s\": %.3f}\n",
              profile_option.c_str(), static_cast<unsigned long long>(epochs),
              static_cast<unsigned long long>(config.lookback), seconds, lsttn ? pretrained : 0.0,
              static_cast<unsigned long long>(lsttn ? std::max<std::uint64_t>(epochs / 4, 1) : 0), cache);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "supervised" && argc == 11) {
    run_supervised(argv[2], argv[3], std::stoul(argv[4]), argv[5], std::stoull(argv[6]), std::stoull(argv[7]),
                   std::max<std::size_t>(std::stoul(argv[8]), 1), std::stoi(argv[9]), argv[10]);
    return 0;
  }
  if (mode == "ring" && argc == 5) {
    run_ring(argv[2], argv[3], std::stoull(argv[4]));
    return 0;
  }
  if (mode == "pretrain" && argc == 8) {
    run_pretrain(argv[2], std::stoul(argv[3]), std::stoull(argv[4]), std::stoull(argv[5]),
                 std::max(std::stoi(argv[6]), 1), std::stoi(argv[7]));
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
               "usage: geo_st_graph_transformer_training_bench supervised <folder> <profile> <nodes> ring|road "
               "<horizon> <lookback> <batch> <repeats> both|all|one|none|files\n"
               "       geo_st_graph_transformer_training_bench ring <folder> <profile> <epochs>\n"
               "       geo_st_graph_transformer_training_bench pretrain <folder> <nodes> <hidden> <patches> <windows> "
               "<repeats>\n"
               "       geo_st_graph_transformer_training_bench digest <nodes> <hidden> <heads> <periodicity> <context> "
               "<length> <windows> <spread> <gap>\n"
               "       geo_st_graph_transformer_training_bench adamw <parameters> <repeats>\n"
               "       geo_st_graph_transformer_training_bench fit <folder> <nodes> <rows>\n"
               "       geo_st_graph_transformer_training_bench reduce <nodes> <hidden> <rounds>\n");
  return 2;
}
