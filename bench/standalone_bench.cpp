// The standalone embedding models on data written by bench/standalone_peer_bench.py, timed and
// with their outputs written back for the script to score beside its peers. Each command prints
// one JSON object with its timings in seconds (best of `repeats`).
//
//   standalone_bench trainer <dir> <dim> <threads> <repeats>
//       reads ids_train.u64, y_train.f64, dense_train.f64, ids_test.u64, dense_test.f64 (one dense
//       column); times the embedding-table trainer alone, then fits the embedding regressor (80
//       trees, learning rate 0.07, depth 4, 2 per leaf) and writes pred_test.f64.
//   standalone_bench table <dir> <dim> <threads> <repeats>
//       the trainer alone on ids_train.u64 and y_train.f64 (its own process, for its peak memory).
//   standalone_bench graphsage <dir> <hidden> <epochs> <learning_rate> <threads> <repeats>
//       reads features.f32 (nodes x width; shape in shape.u64), edges.u64 (pairs, both directions),
//       pairs.u64 (pairs to score); fits the GraphSAGE link predictor (one layer, one negative per
//       edge) and writes scores.f64.
//   standalone_bench node2vec <dir> <dim> <epochs> <threads>
//       reads shape.u64 (nodes), edges.u64 and pairs.u64; writes the walks the predictor trains on
//       to walks.txt (one walk per line), fits the Node2Vec link predictor and writes scores.f64.

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/node2vec/walks.hpp"
#include "vantrel/neural/standalone/embedding_regressor.hpp"
#include "vantrel/neural/standalone/link_predictors.hpp"
#include "vantrel/neural/trainer/embedding_trainer.hpp"

using namespace vantrel::neural;

namespace {

template <class T>
std::vector<T> read_array(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> out(bytes.size() / sizeof(T));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(out.size() * sizeof(T)),
            reinterpret_cast<char*>(out.data()));
  return out;
}

template <class T>
void write_array(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

std::vector<NodeEdge> read_pairs(const std::string& path) {
  const auto flat = read_array<std::uint64_t>(path);
  std::vector<NodeEdge> pairs(flat.size() / 2);
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {flat[2 * i], flat[2 * i + 1]};
  return pairs;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best of `repeats` runs of `run`, in seconds of wall time; the processor time of that run (all
// threads) in `cpu` when given: on a shared machine, the steadier figure of the two.
double best_seconds(int repeats, const std::function<void()>& run, double* cpu = nullptr) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wall < best) {
      best = wall;
      if (cpu) *cpu = process_cpu_seconds() - cpu_start;
    }
  }
  return best;
}

void trainer(const std::string& dir, std::size_t dim, int repeats) {
  const auto ids = read_array<std::uint64_t>(dir + "/ids_train.u64");
  const auto y = read_array<double>(dir + "/y_train.f64");
  const auto dense_train = read_array<double>(dir + "/dense_train.f64");
  const auto ids_test = read_array<std::uint64_t>(dir + "/ids_test.u64");
  const auto dense_test = read_array<double>(dir + "/dense_test.f64");
  const std::vector<float> target(y.begin(), y.end());
  std::size_t rows = 0;
  const double train_s = best_seconds(repeats, [&] {
    rows = train_embedding_table(ids, target, dim, GlobalMeanVector{}, std::nullopt, 1.0, "cpu").row_count();
  });
  StandaloneNeuralEmbeddingRegressor regressor;
  const double fit_s = best_seconds(repeats, [&] {
    regressor = new_standalone_embedding_regressor(dim, GlobalMeanVector{}, std::nullopt, 1.0, StandaloneBoosterConfig{});
    standalone_embedding_regressor_fit(regressor, ids, y,
                                       DenseRows(vantrel::accel::MatrixView<double>{dense_train, ids.size(), 1}));
  });
  std::vector<double> predictions;
  const double predict_s = best_seconds(repeats, [&] {
    predictions = standalone_embedding_regressor_predict(
        regressor, ids_test, DenseRows(vantrel::accel::MatrixView<double>{dense_test, ids_test.size(), 1}));
  });
  write_array(dir + "/pred_test.f64", predictions);
  std::printf("{\"trainer_s\": %.4f, \"fit_s\": %.4f, \"predict_s\": %.4f, \"ids\": %zu}\n", train_s, fit_s, predict_s,
              rows);
}

void table(const std::string& dir, std::size_t dim, int repeats) {
  const auto ids = read_array<std::uint64_t>(dir + "/ids_train.u64");
  const auto y = read_array<double>(dir + "/y_train.f64");
  const std::vector<float> target(y.begin(), y.end());
  std::size_t rows = 0;
  std::string checksum;
  double cpu_s = 0.0;
  const double train_s = best_seconds(
      repeats,
      [&] {
        const EmbeddingTable table = train_embedding_table(ids, target, dim, GlobalMeanVector{}, std::nullopt, 1.0, "cpu");
        rows = table.row_count();
        checksum = table.metadata().checksum;
      },
      &cpu_s);
  // The checksum covers every value's bits, so speed work can show it changed no result.
  std::printf("{\"trainer_s\": %.4f, \"trainer_cpu_s\": %.4f, \"ids\": %zu, \"checksum\": \"%s\"}\n", train_s,
              cpu_s, rows, checksum.c_str());
}

void graphsage(const std::string& dir, std::size_t hidden, std::size_t epochs, float learning_rate, int repeats) {
  const auto shape = read_array<std::uint64_t>(dir + "/shape.u64");
  const auto features = read_array<float>(dir + "/features.f32");
  const auto edges = read_pairs(dir + "/edges.u64");
  const auto pairs = read_pairs(dir + "/pairs.u64");
  const FloatMatrixView x{features, shape[0], shape[1]};
  GraphSageConfig config;
  config.hidden_dims = {hidden};
  config.epochs = epochs;
  config.learning_rate = learning_rate;
  config.negative_samples = 1;
  config.backend = vantrel::accel::select_backend_for_operation("cpu", vantrel::accel::AcceleratorOperation::Dense);
  StandaloneGraphSageLinkPredictor predictor;
  const double fit_s = best_seconds(repeats, [&] {
    predictor = new_standalone_graphsage_link_predictor(config, shape[1]);
    standalone_graphsage_link_predictor_fit(predictor, x, edges);
  });
  std::vector<double> scores;
  const double score_s =
      best_seconds(repeats, [&] { scores = standalone_graphsage_link_predictor_predict_scores(predictor, x, pairs); });
  write_array(dir + "/scores.f64", scores);
  std::printf("{\"fit_s\": %.4f, \"score_s\": %.4f}\n", fit_s, score_s);
}

void node2vec(const std::string& dir, std::size_t dim, std::size_t epochs) {
  const auto shape = read_array<std::uint64_t>(dir + "/shape.u64");
  const auto edges = read_pairs(dir + "/edges.u64");
  const auto pairs = read_pairs(dir + "/pairs.u64");
  Node2VecConfig config;
  config.dim = dim;
  config.walk_length = 20;
  config.walks_per_node = 10;
  config.window_size = 5;
  config.epochs = epochs;
  config.negative_samples = 5;
  config.q = 0.5f;
  {
    const std::vector<float> weights = resolve_edge_weights(edges.size(), std::nullopt);
    const WeightedDirectedGraph graph = build_weighted_directed_graph(shape[0], edges, weights);
    const WalkContext context{shape[0], &config, &graph};
    std::ofstream out(dir + "/walks.txt");
    for (std::uint64_t w = 0; w < shape[0] * config.walks_per_node; ++w) {
      const std::vector<std::uint64_t> walk = node2vec_random_walk(context, w);
      for (std::size_t k = 0; k < walk.size(); ++k) out << (k ? " " : "") << walk[k];
      out << '\n';
    }
  }
  StandaloneNode2VecLinkPredictor predictor = new_standalone_node2vec_link_predictor(config, "cpu");
  const auto start = std::chrono::steady_clock::now();
  standalone_node2vec_link_predictor_fit(predictor, shape[0], edges, std::nullopt);
  const double fit_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  write_array(dir + "/scores.f64", standalone_node2vec_link_predictor_predict_scores(predictor, pairs));
  std::printf("{\"fit_s\": %.4f}\n", fit_s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: standalone_bench trainer|table|graphsage|node2vec <dir> ...\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::string dir = argv[2];
  const auto arg = [&](int i, const char* fallback) { return std::string(argc > i ? argv[i] : fallback); };
  int threads = 0;
  if (command == "trainer" || command == "table") threads = std::stoi(arg(4, "0"));
  if (command == "graphsage") threads = std::stoi(arg(6, "0"));
  if (command == "node2vec") threads = std::stoi(arg(5, "0"));
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    if (command == "trainer") {
      trainer(dir, std::stoul(arg(3, "8")), std::stoi(arg(5, "3")));
    } else if (command == "table") {
      table(dir, std::stoul(arg(3, "8")), std::stoi(arg(5, "3")));
    } else if (command == "graphsage") {
      graphsage(dir, std::stoul(arg(3, "64")), std::stoul(arg(4, "100")), std::stof(arg(5, "5")),
                std::stoi(arg(7, "1")));
    } else {
      node2vec(dir, std::stoul(arg(3, "32")), std::stoul(arg(4, "1")));
    }
  });
  return 0;
}
