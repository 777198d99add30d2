#pragma once

// Small synthetic graph panels shared by the graph-model tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st::testing {

using Rows = std::vector<std::vector<double>>;

// Edges (source, target, weight) in CSR order.
inline CsrAdjacency graph_of(std::size_t nodes, const std::vector<std::tuple<std::size_t, std::size_t, double>>& edges) {
  CsrAdjacency g;
  g.indptr.assign(nodes + 1, 0);
  for (const auto& [s, t, w] : edges) ++g.indptr[s + 1];
  for (std::size_t i = 0; i < nodes; ++i) g.indptr[i + 1] += g.indptr[i];
  std::vector<std::uint64_t> next(g.indptr.begin(), g.indptr.end() - 1);
  g.indices.resize(edges.size());
  g.data.resize(edges.size());
  for (const auto& [s, t, w] : edges) {
    const std::size_t slot = next[s]++;
    g.indices[slot] = t;
    g.data[slot] = w;
  }
  return g;
}

// A ring of `nodes` nodes with both directions of every link (a symmetric graph).
inline CsrAdjacency symmetric_ring(std::size_t nodes) {
  std::vector<std::tuple<std::size_t, std::size_t, double>> edges;
  for (std::size_t i = 0; i < nodes; ++i) {
    edges.emplace_back(i, (i + nodes - 1) % nodes, 1.0);
    edges.emplace_back(i, (i + 1) % nodes, 1.0);
  }
  return graph_of(nodes, edges);
}

// The path 0 -> 1 -> ... -> n - 1.
inline CsrAdjacency one_way_path(std::size_t nodes) {
  std::vector<std::tuple<std::size_t, std::size_t, double>> edges;
  for (std::size_t i = 0; i + 1 < nodes; ++i) edges.emplace_back(i, i + 1, 1.0);
  return graph_of(nodes, edges);
}

inline std::vector<std::string> node_names(std::size_t nodes) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < nodes; ++i) ids.push_back("n" + std::to_string(i));
  return ids;
}

inline GraphTemporalFrame frame_of(Rows target, CsrAdjacency graph, std::uint64_t horizon) {
  GraphTemporalFrame frame;
  frame.node_ids = node_names(target.front().size());
  for (std::size_t t = 0; t < target.size(); ++t) frame.timestamps.push_back(static_cast<std::int64_t>(t));
  frame.target = std::move(target);
  frame.adjacency = std::move(graph);
  frame.horizon = horizon;
  frame.frequency = "5min";
  return frame;
}

// Deterministic noise in [-1, 1).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) * 0x1p-53 * 2.0 - 1.0;
  }

 private:
  std::uint64_t state_;
};

// x[t + 1][n] = a x[t][n] + b (sum over the entries of row n of weight * x[t][col]) + noise, the
// graph term averaged over the row's entries, so that values travel against the stored direction
// of the rows. A start of random values.
inline Rows autoregressive_panel(const CsrAdjacency& graph, std::size_t times, double a, double b, double noise,
                                 std::uint64_t seed) {
  const std::size_t nodes = graph.node_count();
  Noise rng(seed);
  Rows x(times, std::vector<double>(nodes));
  for (double& v : x[0]) v = rng.next();
  for (std::size_t t = 0; t + 1 < times; ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      double s = 0.0;
      double k = 0.0;
      for (std::uint64_t e = graph.indptr[n]; e < graph.indptr[n + 1]; ++e) {
        s += graph.data[e] * x[t][graph.indices[e]];
        k += std::fabs(graph.data[e]);
      }
      x[t + 1][n] = a * x[t][n] + (k > 0 ? b * s / k : 0.0) + noise * rng.next();
    }
  }
  return x;
}

// The seeded weight generator written out, for references rebuilt in the tests.
inline Rows reference_weight_rows(std::size_t rows, std::size_t width, std::uint64_t seed, double scale) {
  Rows out(rows, std::vector<double>(width));
  std::uint64_t state = seed;
  for (auto& row : out) {
    for (double& v : row) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      v = (static_cast<double>(state >> 11) * 0x1p-53 * 2.0 - 1.0) * scale;
    }
  }
  return out;
}

// The row product written out.
inline std::vector<double> reference_product(const CsrAdjacency& g, const std::vector<double>& x) {
  std::vector<double> out(g.node_count(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::uint64_t e = g.indptr[i]; e < g.indptr[i + 1]; ++e) out[i] += g.data[e] * x[g.indices[e]];
  }
  return out;
}

// The CPU selection a Python constructor gives without a backend option.
inline ComputeBackendSelection cpu() { return resolve_compute_backend(std::nullopt, dcrnn_operations); }

// Runs `work` in an arena of `threads` workers.
template <class F>
auto in_arena(int threads, F&& work) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<F>(work));
}

inline bool webgpu_available() {
  for (const auto& name : available_graph_backends()) {
    if (name == "webgpu") return true;
  }
  return false;
}

inline double root_mean_square(const Rows& a, const Rows& b) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < a.size(); ++t) {
    for (std::size_t n = 0; n < a[t].size(); ++n) {
      const double d = a[t][n] - b[t][n];
      sum += d * d;
      ++count;
    }
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// The display text of the GeoStError a call throws; empty when it succeeds.
inline std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeoStError& error) {
    return error.what();
  }
  return "";
}

// A reader's message without its " at line {} column {}".
inline std::string without_position(const std::string& text) { return text.substr(0, text.find(" at line ")); }

// The text with the first occurrence of `from` replaced (a test failure when there is none).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A folder of its own for a test's files, removed afterwards.
struct TempFolder {
  std::filesystem::path dir;
  explicit TempFolder(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~TempFolder() { std::filesystem::remove_all(dir); }
  std::string path(const std::string& file) const { return (dir / file).string(); }
};

// A folder of the running test's own, so that tests writing files of the same name never meet.
struct TestFolder : TempFolder {
  TestFolder() : TempFolder(std::string("vantrel_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantrel::geo_st::testing
