// Timings of the graph-embedding engines on synthetic graphs, printed as one JSON object per line
// so that bench/graph_embeddings_peer_bench.py can set them beside its peers.
//
//   graph_embeddings_bench [graphsage|node2vec|edges] [nodes] [average degree] [threads (0: all)]
//
// "edges" prints the graph the other two train on, {"edges": [[source, target], ...]}, so that
// bench/accelerator_python_bench.py can time the same fits from Python.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"

namespace {

using namespace vantrel::neural;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A random graph with `degree` out-edges per node, both directions of each.
std::vector<NodeEdge> random_graph(std::size_t nodes, std::size_t degree) {
  std::mt19937_64 engine(17);
  std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1);
  std::vector<NodeEdge> edges;
  edges.reserve(nodes * degree);
  for (std::uint64_t u = 0; u < nodes; ++u) {
    for (std::size_t k = 0; k < degree / 2; ++k) {
      const std::uint64_t v = node(engine);
      edges.emplace_back(u, v);
      edges.emplace_back(v, u);
    }
  }
  return edges;
}

void graphsage(std::size_t nodes, std::size_t degree) {
  const auto edges = random_graph(nodes, degree);
  const HomogeneousGraph graph = build_homogeneous_graph(nodes, edges);
  std::mt19937 engine(3);
  std::normal_distribution<float> normal;
  FloatMatrix rows = zero_matrix(nodes, 64);
  for (float& v : rows.values) v = normal(engine);
  GraphSageConfig config;
  config.hidden_dims = {64, 32};
  config.epochs = 5;
  config.negative_samples = 1;
  config.backend = vantrel::accel::select_backend_for_operation("cpu", vantrel::accel::AcceleratorOperation::Dense);
  GraphSageEncoder encoder = new_graphsage_encoder(config, 64);
  const auto start = Clock::now();
  train_graphsage_encoder(encoder, graph, view_of(rows));
  const double train = seconds_since(start);
  const auto encode_start = Clock::now();
  graphsage_encoder_encode_graph(encoder, graph, view_of(rows));
  const double encode = seconds_since(encode_start);
  std::printf(
      "{\"engine\": \"graphsage\", \"nodes\": %zu, \"edges\": %zu, \"epochs\": 5, \"train_s\": %.4f, "
      "\"epoch_s\": %.4f, \"encode_s\": %.4f}\n",
      nodes, edges.size(), train, train / 5, encode);
}

void node2vec(std::size_t nodes, std::size_t degree) {
  const auto edges = random_graph(nodes, degree);
  Node2VecConfig config;
  config.dim = 64;
  config.walk_length = 20;
  config.walks_per_node = 10;
  config.window_size = 5;
  config.epochs = 1;
  config.negative_samples = 5;
  config.p = 1.0f;
  config.q = 0.5f;
  Node2VecEncoder encoder = new_node2vec_encoder(config, "cpu");
  const auto start = Clock::now();
  train_node2vec_encoder(encoder, nodes, edges, std::nullopt);
  const double total = seconds_since(start);
  std::printf(
      "{\"engine\": \"node2vec\", \"nodes\": %zu, \"edges\": %zu, \"walks\": %zu, \"walk_length\": 20, "
      "\"window\": 5, \"dim\": 64, \"negative\": 5, \"train_s\": %.4f}\n",
      nodes, edges.size(), nodes * 10, total);
}

void print_edges(std::size_t nodes, std::size_t degree) {
  const auto edges = random_graph(nodes, degree);
  std::string out = "{\"edges\": [";
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (e != 0) out += ", ";
    out += "[" + std::to_string(edges[e].first) + ", " + std::to_string(edges[e].second) + "]";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string engine = argc > 1 ? argv[1] : "graphsage";
  const std::size_t nodes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
  const std::size_t degree = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 0;
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    if (engine == "node2vec") {
      node2vec(nodes, degree);
    } else if (engine == "edges") {
      print_edges(nodes, degree);
    } else {
      graphsage(nodes, degree);
    }
  });
  return 0;
}
