#pragma once

// A planted-partition graph for the standalone models: communities (four by default) dense
// inside, sparse across; two node types alternating by id, every edge joining different types (so HinSAGE's
// triples [(0, 0, 1), (1, 1, 0)] hold with the source's type as the relation); node features a
// noisy one-hot of the community. Edges are listed both ways; a fifth of the undirected edges is
// held out for link scoring.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "vantrel/neural/graphsage/hetero_graph.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural::testing {

// HinSAGE's relation triples on the typed planted graph.
inline const std::vector<RelationTypeTriple> planted_triples{{0, 0, 1}, {1, 1, 0}};

struct PlantedGraph {
  std::size_t communities = 4;
  std::size_t node_count = 0;
  std::vector<std::size_t> community;      // per node
  std::vector<std::uint64_t> node_types;   // per node
  std::vector<NodeEdge> training_edges;    // both directions
  std::vector<NodeEdge> held_out;          // one direction each
  std::vector<NodeEdge> non_edges;         // random pairs never joined
  FloatMatrix features;                    // node_count x communities

  std::vector<HeteroTypedEdge> typed_edges() const {
    std::vector<HeteroTypedEdge> out;
    for (const auto& [u, v] : training_edges) out.push_back({u, v, node_types[u]});
    return out;
  }
};

inline PlantedGraph planted_graph(std::size_t per_community = 40, std::uint32_t seed = 5, float feature_noise = 0.6f,
                                  bool typed = true, std::size_t communities = 4) {
  PlantedGraph g;
  g.communities = communities;
  g.node_count = per_community * communities;
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<float> noise(0.0f, feature_noise);
  for (std::size_t u = 0; u < g.node_count; ++u) {
    g.community.push_back(u % communities);
    g.node_types.push_back((u / communities) % 2);
  }
  std::set<std::pair<std::uint64_t, std::uint64_t>> joined;
  for (std::uint64_t u = 0; u < g.node_count; ++u) {
    for (std::uint64_t v = u + 1; v < g.node_count; ++v) {
      if (typed && g.node_types[u] == g.node_types[v]) continue;
      const double p = g.community[u] == g.community[v] ? 0.3 : 0.006;
      if (unit(engine) >= p) continue;
      joined.insert({u, v});
      if (unit(engine) < 0.2) {
        g.held_out.emplace_back(u, v);
      } else {
        g.training_edges.emplace_back(u, v);
        g.training_edges.emplace_back(v, u);
      }
    }
  }
  std::uniform_int_distribution<std::uint64_t> node(0, g.node_count - 1);
  while (g.non_edges.size() < g.held_out.size()) {
    const std::uint64_t u = node(engine), v = node(engine);
    if (u == v || joined.count({std::min(u, v), std::max(u, v)}) != 0) continue;
    g.non_edges.emplace_back(u, v);
  }
  g.features = zero_matrix(g.node_count, g.communities);
  for (std::size_t u = 0; u < g.node_count; ++u) {
    for (std::size_t c = 0; c < g.communities; ++c) {
      g.features.values[u * g.communities + c] = (c == g.community[u] ? 1.0f : 0.0f) + noise(engine);
    }
  }
  return g;
}

// The area under the ROC curve of positive scores against negative ones (ties count half).
inline double auc(const std::vector<double>& positive, const std::vector<double>& negative) {
  double wins = 0.0;
  for (const double p : positive) {
    for (const double n : negative) wins += p > n ? 1.0 : (p == n ? 0.5 : 0.0);
  }
  return wins / (static_cast<double>(positive.size()) * static_cast<double>(negative.size()));
}

// 1 - SSE / SST of predictions against targets.
inline double r_squared(const std::vector<double>& predicted, const std::vector<double>& actual) {
  double mean = 0.0;
  for (const double y : actual) mean += y;
  mean /= static_cast<double>(actual.size());
  double sse = 0.0, sst = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    sse += (predicted[i] - actual[i]) * (predicted[i] - actual[i]);
    sst += (actual[i] - mean) * (actual[i] - mean);
  }
  return 1.0 - sse / sst;
}

}  // namespace vantrel::neural::testing
