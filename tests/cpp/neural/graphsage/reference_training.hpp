#pragma once

// Literal, sequential transcriptions of the GraphSAGE training definitions (node by node, output
// by output, in the stated orders of accumulation). The engine computes the same quantities in
// parallel and in other loop orders; these references pin that every float comes out bit for bit
// the same.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "vantrel/neural/graphsage/hetero_encoder.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural::reference {

using Rows = std::vector<std::vector<float>>;
using Lists = std::vector<std::vector<std::uint64_t>>;

inline Rows rows_from(const FloatMatrix& m) {
  Rows rows(m.rows, std::vector<float>(m.cols));
  for (std::size_t i = 0; i < m.rows; ++i) std::copy_n(m.values.begin() + i * m.cols, m.cols, rows[i].begin());
  return rows;
}

inline float sigmoid(float p) {
  if (p >= 0.0f) return 1.0f / (1.0f + std::exp(-p));
  return std::exp(p) / (1.0f + std::exp(p));
}

inline float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0.0f;
  for (std::size_t k = 0; k < a.size(); ++k) s = s + a[k] * b[k];
  return s;
}

// The loss terms and output gradient of every edge and its negatives.
inline float link_terms(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& edges,
                        const std::vector<std::set<std::uint64_t>>& known, std::size_t n, std::size_t K, float s,
                        SplitMix64& stream, const Rows& z, Rows& g) {
  float loss = 0.0f;
  const std::size_t width = z.empty() ? 0 : z[0].size();
  for (const auto& [u, v] : edges) {
    const float q = sigmoid(dot(z[u], z[v]));
    loss = loss - std::log(std::min(std::max(q, 1.1920929e-7f), 0.9999999f));
    const float c = (q - 1.0f) * s;
    for (std::size_t k = 0; k < width; ++k) {
      g[u][k] += z[v][k] * c;
      g[v][k] += z[u][k] * c;
    }
    if (known[u].size() >= n) continue;
    for (std::size_t j = 0; j < K; ++j) {
      std::int64_t negative = -1;
      for (int draw = 0; draw < 32 && negative < 0; ++draw) {
        const auto candidate = static_cast<std::uint64_t>(std::fmod(static_cast<double>(stream.next()), double(n)));
        if (!known[u].count(candidate)) negative = static_cast<std::int64_t>(candidate);
      }
      if (negative < 0) {
        for (std::uint64_t c2 = 0; c2 < n; ++c2) {
          if (!known[u].count(c2)) {
            negative = static_cast<std::int64_t>(c2);
            break;
          }
        }
      }
      const auto m = static_cast<std::uint64_t>(negative);
      const float qn = sigmoid(dot(z[u], z[m]));
      loss = loss - std::log(std::max(1.0f - qn, 1.1920929e-7f));
      const float cn = qn * s;
      for (std::size_t k = 0; k < width; ++k) {
        g[u][k] += z[m][k] * cn;
        g[m][k] += z[u][k] * cn;
      }
    }
  }
  return loss;
}

// ---- homogeneous ----

struct HomogeneousCache {
  std::vector<Rows> activations;
  std::vector<Rows> pre;
  std::vector<Rows> means;
};

inline HomogeneousCache homogeneous_forward(const Rows& rows, const std::vector<GraphSageLayer>& layers,
                                            const Lists& adj) {
  HomogeneousCache cache;
  cache.activations.push_back(rows);
  const std::size_t n = rows.size();
  for (const auto& layer : layers) {
    const Rows& x = cache.activations.back();
    const std::size_t in = layer.in_dim, out = layer.out_dim;
    Rows m(n, std::vector<float>(in, 0.0f)), p(n, std::vector<float>(out)), a(n, std::vector<float>(out));
    for (std::size_t i = 0; i < n; ++i) {
      const float inv = 1.0f / static_cast<float>(adj[i].size());
      for (const auto j : adj[i]) {
        for (std::size_t k = 0; k < in; ++k) m[i][k] += x[j][k] * inv;
      }
      for (std::size_t o = 0; o < out; ++o) {
        float acc = layer.bias[o];
        for (std::size_t k = 0; k < in; ++k) acc = acc + x[i][k] * layer.self_weight[k * out + o];
        for (std::size_t k = 0; k < in; ++k) acc = acc + m[i][k] * layer.neigh_weight[k * out + o];
        p[i][o] = acc;
        a[i][o] = acc > 0.0f ? acc : 0.0f;
      }
    }
    cache.pre.push_back(p);
    cache.means.push_back(m);
    cache.activations.push_back(a);
  }
  return cache;
}

// `epochs` epochs of homogeneous training on `layers` (changed in place); returns the loss curve.
inline std::vector<float> homogeneous_train(std::vector<GraphSageLayer>& layers, const HomogeneousGraph& graph,
                                            const Rows& rows, const GraphSageConfig& config) {
  const std::size_t n = graph.node_count;
  Lists adj(n);
  for (std::size_t i = 0; i < n; ++i) {
    adj[i].assign(graph.adjacency.list(i).begin(), graph.adjacency.list(i).end());
    if (config.add_self_loop && !std::binary_search(adj[i].begin(), adj[i].end(), i)) {
      adj[i].push_back(i);
      std::sort(adj[i].begin(), adj[i].end());
    }
  }
  std::vector<std::set<std::uint64_t>> known(n);
  for (const auto& [u, v] : graph.edges) known[u].insert(v);
  const std::size_t K = n < 2 ? 0 : config.negative_samples;
  const float s = 1.0f / static_cast<float>(graph.edges.size() * (K + 1));
  SplitMix64 stream(config.seed);
  std::vector<float> curve;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    const auto cache = homogeneous_forward(rows, layers, adj);
    const Rows& z = cache.activations.back();
    Rows g(n, std::vector<float>(z[0].size(), 0.0f));
    curve.push_back(link_terms(graph.edges, known, n, K, s, stream, z, g));
    for (std::size_t l = layers.size(); l-- > 0;) {
      auto& layer = layers[l];
      const std::size_t in = layer.in_dim, out = layer.out_dim;
      const Rows& x = cache.activations[l];
      std::vector<float> gs(in * out, 0.0f), gn(in * out, 0.0f), gb(out, 0.0f);
      Rows h(n, std::vector<float>(in, 0.0f));
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t o = 0; o < out; ++o) {
          if (cache.pre[l][i][o] <= 0.0f) continue;
          const float d = g[i][o];
          gb[o] += d;
          for (std::size_t k = 0; k < in; ++k) {
            gs[k * out + o] += x[i][k] * d;
            gn[k * out + o] += cache.means[l][i][k] * d;
            h[i][k] += layer.self_weight[k * out + o] * d;
          }
          const float inv = 1.0f / static_cast<float>(adj[i].size());
          for (const auto j : adj[i]) {
            for (std::size_t k = 0; k < in; ++k) h[j][k] += (layer.neigh_weight[k * out + o] * d) * inv;
          }
        }
      }
      for (std::size_t k = 0; k < in * out; ++k) {
        layer.self_weight[k] = layer.self_weight[k] -
                               (config.l2_regularization * layer.self_weight[k] + gs[k]) * config.learning_rate;
      }
      for (std::size_t k = 0; k < in * out; ++k) {
        layer.neigh_weight[k] = layer.neigh_weight[k] -
                                (config.l2_regularization * layer.neigh_weight[k] + gn[k]) * config.learning_rate;
      }
      for (std::size_t o = 0; o < out; ++o) layer.bias[o] = layer.bias[o] - gb[o] * config.learning_rate;
      g = h;
    }
  }
  return curve;
}

// ---- relation-typed ----

struct HeteroCache {
  std::vector<Rows> activations;
  std::vector<Rows> pre;
  std::vector<std::vector<Rows>> means;  // [layer][relation][node]
};

inline HeteroCache hetero_forward(const Rows& rows, const std::vector<HeteroGraphSageLayer>& layers,
                                  const RelationNeighborLists& adj) {
  HeteroCache cache;
  cache.activations.push_back(rows);
  const std::size_t n = rows.size();
  const std::size_t R = adj.relation_count;
  for (const auto& layer : layers) {
    const Rows& x = cache.activations.back();
    const std::size_t in = layer.in_dim, out = layer.out_dim;
    std::vector<Rows> m(R, Rows(n, std::vector<float>(in, 0.0f)));
    Rows p(n, std::vector<float>(out)), a(n, std::vector<float>(out));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t r = 0; r < R; ++r) {
        const auto list = adj.list(i, r);
        const float inv = 1.0f / static_cast<float>(list.size());
        for (const auto j : list) {
          for (std::size_t k = 0; k < in; ++k) m[r][i][k] += x[j][k] * inv;
        }
      }
      for (std::size_t o = 0; o < out; ++o) {
        float acc = layer.bias[o];
        for (std::size_t k = 0; k < in; ++k) acc = acc + x[i][k] * layer.self_weight[k * out + o];
        for (std::size_t r = 0; r < R; ++r) {
          for (std::size_t k = 0; k < in; ++k) acc = acc + m[r][i][k] * layer.relation_weights[r][k * out + o];
        }
        p[i][o] = acc;
        a[i][o] = acc > 0.0f ? acc : 0.0f;
      }
    }
    cache.pre.push_back(p);
    cache.means.push_back(m);
    cache.activations.push_back(a);
  }
  return cache;
}

inline std::vector<float> hetero_train(std::vector<HeteroGraphSageLayer>& layers, const HeteroGraph& graph,
                                       const Rows& rows, const HeteroGraphSageConfig& config) {
  const std::size_t n = graph.node_count;
  const std::size_t R = graph.relation_count;
  const RelationNeighborLists& adj = graph.adjacency;
  std::vector<std::set<std::uint64_t>> known(n);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const auto& e : graph.edges) {
    known[e.source].insert(e.target);
    pairs.emplace_back(e.source, e.target);
  }
  const std::size_t K = n >= 2 ? config.negative_samples : 0;
  const float norm = 1.0f / static_cast<float>(graph.edges.size() * (K + 1));
  SplitMix64 stream(config.seed);
  std::vector<float> curve;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    const auto cache = hetero_forward(rows, layers, adj);
    const Rows& z = cache.activations.back();
    Rows g(n, std::vector<float>(z[0].size(), 0.0f));
    curve.push_back(link_terms(pairs, known, n, K, norm, stream, z, g));
    for (std::size_t l = layers.size(); l-- > 0;) {
      auto& layer = layers[l];
      const std::size_t in = layer.in_dim, out = layer.out_dim;
      const Rows& h = cache.activations[l];
      std::vector<float> gS(in * out, 0.0f), gb(out, 0.0f);
      std::vector<std::vector<float>> gR(R, std::vector<float>(in * out, 0.0f));
      Rows dH(n, std::vector<float>(in, 0.0f));
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < out; ++j) {
          if (!(cache.pre[l][i][j] > 0.0f)) continue;
          const float delta = g[i][j];
          gb[j] += delta;
          for (std::size_t k = 0; k < in; ++k) {
            gS[k * out + j] += h[i][k] * delta;
            dH[i][k] += layer.self_weight[k * out + j] * delta;
          }
          for (std::size_t r = 0; r < R; ++r) {
            const auto list = adj.list(i, r);
            if (list.empty()) continue;
            const float inv = 1.0f / static_cast<float>(list.size());
            for (std::size_t k = 0; k < in; ++k) {
              gR[r][k * out + j] += cache.means[l][r][i][k] * delta;
              for (const auto t : list) dH[t][k] += layer.relation_weights[r][k * out + j] * delta * inv;
            }
          }
        }
      }
      const auto step = [&](std::vector<float>& w, const std::vector<float>& grad) {
        for (std::size_t k = 0; k < w.size(); ++k) {
          w[k] = w[k] - config.learning_rate * (grad[k] + config.l2_regularization * w[k]);
        }
      };
      step(layer.self_weight, gS);
      for (std::size_t r = 0; r < R; ++r) step(layer.relation_weights[r], gR[r]);
      for (std::size_t j = 0; j < out; ++j) layer.bias[j] = layer.bias[j] - config.learning_rate * gb[j];
      g = dH;
    }
  }
  return curve;
}

}  // namespace vantrel::neural::reference
