// Timings of the graph transformer engine, printed as one JSON object per line so that
// bench/geo_st_conformal_peer_bench.py can set them beside its peer.
//
//   geo_st_graph_transformer_bench conformal <folder> <repeats>
//       reads meta.txt (origins steps nodes alpha) and actual.bin, median.bin (origins x steps x
//       nodes f64) and forecast.bin (steps x nodes f64); times the conformal intervals (best of
//       <repeats>) and writes the radii to radius.bin.
//   geo_st_graph_transformer_bench forecast <nodes> <history rows>
//       a gated graph temporal model with the default options and parameters drawn at random on a
//       road-like graph; times a 12-step forecast and prints the peak resident memory.
//   geo_st_graph_transformer_bench encoder <folder> <nodes> <rows> <repeats>
//       the frozen patch encoder (hidden 16, 4 heads, five-minute rows: hourly patches) of random
//       parameters over random rows; writes meta.txt, layout.txt, params.bin, window.bin and the
//       double-precision patch states (node x patch x unit) to states.bin, and times the encoding
//       of all nodes (best of <repeats>) on all threads and on one.
//   geo_st_graph_transformer_bench forward <profile> <nodes>
//       one CPU forward pass of the profile with the default options (the long-short fusion
//       profile's encoding made first): tape nodes, time and the peak resident memory.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include <tbb/task_arena.h>

#include "vantrel/geo_st/graph_transformer/conformal.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"

namespace {

using namespace vantrel::geo_st;

std::vector<double> read_doubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = in.tellg();
  in.seekg(0);
  std::vector<double> values(static_cast<std::size_t>(bytes) / 8);
  in.read(reinterpret_cast<char*>(values.data()), bytes);
  return values;
}

// The high-water mark of this process image's resident memory.
double peak_resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

CalibrationArray nested(const std::vector<double>& flat, std::size_t origins, std::size_t steps, std::size_t nodes) {
  CalibrationArray out(origins, std::vector<std::vector<double>>(steps));
  for (std::size_t o = 0; o < origins; ++o) {
    for (std::size_t h = 0; h < steps; ++h) {
      const auto first = flat.begin() + static_cast<std::ptrdiff_t>((o * steps + h) * nodes);
      out[o][h].assign(first, first + static_cast<std::ptrdiff_t>(nodes));
    }
  }
  return out;
}

void run_conformal(const std::string& folder, int repeats) {
  std::ifstream meta(folder + "/meta.txt");
  std::size_t origins = 0, steps = 0, nodes = 0;
  double alpha = 0.1;
  meta >> origins >> steps >> nodes >> alpha;
  const CalibrationArray actual = nested(read_doubles(folder + "/actual.bin"), origins, steps, nodes);
  const CalibrationArray median = nested(read_doubles(folder + "/median.bin"), origins, steps, nodes);
  const std::vector<double> flat = read_doubles(folder + "/forecast.bin");
  std::vector<std::vector<double>> forecast(steps);
  for (std::size_t h = 0; h < steps; ++h) {
    forecast[h].assign(flat.begin() + static_cast<std::ptrdiff_t>(h * nodes),
                       flat.begin() + static_cast<std::ptrdiff_t>((h + 1) * nodes));
  }
  double best = INFINITY;
  GraphTransformerConformalForecast result;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    result = predict_conformal(actual, median, forecast, alpha);
    best = std::min(best, vantrel::bench::since_ms(t0) / 1000.0);
  }
  std::ofstream out(folder + "/radius.bin", std::ios::binary);
  out.write(reinterpret_cast<const char*>(result.radius_by_horizon.data()), std::streamsize(steps * 8));
  std::printf("{\"conformal_s\":%.6f}\n", best);
}

// Two out-edges per node (to the next node and to the seventh after it), random weights.
CsrAdjacency road_graph(std::size_t nodes, std::uint64_t& seed) {
  CsrAdjacency graph;
  graph.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (const std::size_t j : {(i + 1) % nodes, (i + 7) % nodes}) {
      graph.indices.push_back(j);
      graph.data.push_back(0.5 + vantrel::bench::uniform(seed));
    }
    graph.indptr.push_back(graph.indices.size());
  }
  return graph;
}

TrainableGraphTransformerState random_state(const PaperGraphTransformerConfig& config, std::size_t nodes,
                                            std::uint64_t horizon, std::uint64_t context, std::uint64_t& seed) {
  TrainableGraphTransformerState state;
  state.nodes = nodes;
  state.hidden = config.hidden_size;
  state.attention_heads = config.attention_heads;
  state.periodicity = config.periodicity;
  state.recent_window = config.recent_window;
  state.context_window = context;
  state.horizons = horizon;
  state.experts = config.experts;
  state.graph_order = config.graph_order;
  const std::uint64_t total = state_parameter_layout(state).total();
  state.parameters.resize(total);
  for (double& p : state.parameters) p = 0.2 * (vantrel::bench::uniform(seed) - 0.5);
  state.first_moment.assign(total, 0.0);
  state.second_moment.assign(total, 0.0);
  return state;
}

std::vector<std::vector<double>> random_rows(std::size_t rows, std::size_t nodes, std::uint64_t& seed) {
  std::vector<std::vector<double>> out(rows, std::vector<double>(nodes));
  for (auto& row : out) {
    for (double& v : row) v = vantrel::bench::uniform(seed) - 0.5;
  }
  return out;
}

void run_forecast(std::size_t nodes, std::size_t rows) {
  PaperGraphTransformerConfig config;
  config.profile = GraphTransformerProfile::GatedGraphTemporal;
  config.backend = resolve_compute_backend("cpu", graph_transformer_operations);
  PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(config);
  const std::uint64_t horizon = 12;
  std::uint64_t seed = 11;
  model.adjacency = road_graph(nodes, seed);
  for (std::size_t i = 0; i < nodes; ++i) model.node_ids.push_back("s" + std::to_string(i));
  model.horizon = horizon;
  model.owner_mask.assign(nodes, true);
  model.trainable_state = random_state(config, nodes, horizon, config.lookback, seed);
  const std::uint64_t total = model.trainable_state->parameters.size();
  model.history = random_rows(rows, nodes, seed);
  const auto t0 = std::chrono::steady_clock::now();
  const auto forecast = predict_paper_graph_transformer(model, horizon);
  const double seconds = vantrel::bench::since_ms(t0) / 1000.0;
  std::printf("{\"nodes\":%zu,\"parameters\":%llu,\"forecast_s\":%.3f,\"peak_rss_mb\":%.1f,\"rows\":%zu}\n", nodes,
              static_cast<unsigned long long>(total), seconds, peak_resident_mb(), forecast.size());
}

template <class T>
void write_values(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

void run_encoder(const std::string& folder, std::size_t nodes, std::size_t rows, int repeats) {
  PaperGraphTransformerConfig config;
  config.hidden_size = 16;
  config.attention_heads = 4;
  config.periodicity = 288;
  std::uint64_t seed = 23;
  const TrainableGraphTransformerState state = random_state(config, nodes, 12, rows, seed);
  const std::vector<std::vector<double>> window = random_rows(rows, nodes, seed);
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  {
    std::ofstream meta(folder + "/meta.txt");
    meta << nodes << " " << rows << " " << state.hidden << " " << state.attention_heads << " " << state.periodicity
         << " " << state.context_window << "\n";
    std::ofstream offsets(folder + "/layout.txt");
    for (const std::uint64_t e : layout.e) offsets << e << "\n";
  }
  write_values(folder + "/params.bin", state.parameters);
  std::vector<double> flat;
  for (const auto& row : window) flat.insert(flat.end(), row.begin(), row.end());
  write_values(folder + "/window.bin", flat);
  std::vector<double> states;
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::vector<double> node = encode_node_patch_states(state, window, i, nullptr);
    states.insert(states.end(), node.begin(), node.end());
  }
  write_values(folder + "/states.bin", states);

  auto best_of = [&](int threads) {
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    double best = INFINITY;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const FrozenPatchEncoding encoding =
          arena.execute([&] { return encode_frozen_mst_patches(state, window, rows, nullptr); });
      best = std::min(best, vantrel::bench::since_ms(t0) / 1000.0);
      if (encoding.values.empty()) std::abort();
    }
    return best;
  };
  const double all = best_of(0);
  const double one = best_of(1);
  std::printf("{\"nodes\":%zu,\"patches\":%llu,\"encoder_s\":%.6f,\"encoder_one_thread_s\":%.6f}\n", nodes,
              static_cast<unsigned long long>(frozen_patch_count(rows, state.periodicity)), all, one);
}

void run_forward(const std::string& profile_option, std::size_t nodes) {
  PaperGraphTransformerConfig config;
  config.profile = parse_graph_transformer_profile(profile_option);
  const std::uint64_t horizon = 12;
  std::uint64_t seed = 31;
  const CsrAdjacency graph = road_graph(nodes, seed);
  const TrainableGraphTransformerState state = random_state(config, nodes, horizon, config.lookback, seed);
  const std::vector<std::vector<double>> window = random_rows(config.lookback, nodes, seed);
  GraphTransformerForwardInput input;
  input.profile = config.profile;
  input.window = window;
  input.window_origin_steps = 100;
  input.adjacency = &graph;
  double encoder_s = 0.0;
  FrozenPatchEncoding encoding;
  if (config.profile == GraphTransformerProfile::LongShortFusion) {
    const auto t0 = std::chrono::steady_clock::now();
    encoding = encode_frozen_mst_patches(state, window, window.size(), nullptr);
    encoder_s = vantrel::bench::since_ms(t0) / 1000.0;
    input.lsttn_encoding = std::span<const float>(encoding.values);
    input.lsttn_encoding_count = encoding.patches;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const GraphTransformerForwardOutput out = graph_transformer_forward(state, input);
  const double seconds = vantrel::bench::since_ms(t0) / 1000.0;
  std::printf("{\"profile\":\"%s\",\"nodes\":%zu,\"tape_nodes\":%llu,\"forward_s\":%.3f,\"encoder_s\":%.3f,"
              "\"peak_rss_mb\":%.1f}\n",
              profile_option.c_str(), nodes, static_cast<unsigned long long>(out.tape.size()), seconds, encoder_s,
              peak_resident_mb());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "conformal" && argc >= 3) {
    run_conformal(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    return 0;
  }
  if (mode == "forecast") {
    run_forecast(argc > 2 ? std::stoul(argv[2]) : 207, argc > 3 ? std::stoul(argv[3]) : 48);
    return 0;
  }
  if (mode == "encoder" && argc >= 3) {
    run_encoder(argv[2], argc > 3 ? std::stoul(argv[3]) : 207, argc > 4 ? std::stoul(argv[4]) : 2016,
                argc > 5 ? std::atoi(argv[5]) : 3);
    return 0;
  }
  if (mode == "forward" && argc >= 3) {
    run_forward(argv[2], argc > 3 ? std::stoul(argv[3]) : 50);
    return 0;
  }
  std::fprintf(stderr,
               "usage: geo_st_graph_transformer_bench conformal <folder> [repeats] | forecast [nodes] [rows] | "
               "encoder <folder> [nodes] [rows] [repeats] | forward <profile> [nodes]\n");
  return 2;
}
