#pragma once

// A small gated-graph-temporal model built by hand (as a fit would leave it) and a plain
// double-precision forward pass of that profile written out from its definition.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_panels.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st::testing {

// Six nodes on a symmetric ring: a six-step cycle plus half the neighbours' mean of the previous
// step, noise 0.2, shifted by `offset`; a weekly frame of horizon 2.
inline GraphTemporalFrame cycle_ring_frame(std::size_t rows, std::uint64_t seed, double offset = 0.0) {
  const CsrAdjacency graph = symmetric_ring(6);
  Noise noise(seed);
  Rows x(rows, std::vector<double>(6));
  for (double& v : x[0]) v = noise.next();
  for (std::size_t t = 0; t + 1 < rows; ++t) {
    for (std::size_t n = 0; n < 6; ++n) {
      const double neighbours = 0.5 * (x[t][(n + 5) % 6] + x[t][(n + 1) % 6]);
      x[t + 1][n] = 0.5 * neighbours + 2.0 * std::sin(6.283185307179586 * double(t + 1) / 6.0) + 0.2 * noise.next();
    }
  }
  for (auto& row : x) {
    for (double& v : row) v += offset;
  }
  GraphTemporalFrame frame = frame_of(std::move(x), graph, 2);
  frame.frequency = "weekly";
  return frame;
}

// SipHash-1-3 under a zero key written byte by byte, for the row hashes.
inline std::uint64_t reference_siphash13(const std::vector<std::uint8_t>& m) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  const std::size_t whole = m.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t block = 0;
    for (int b = 7; b >= 0; --b) block = (block << 8) | m[i + b];
    v3 ^= block, round(), v0 ^= block;
  }
  std::uint64_t last = static_cast<std::uint64_t>(m.size() & 0xff) << 56;
  for (std::size_t i = whole; i < m.size(); ++i) last |= static_cast<std::uint64_t>(m[i]) << (8 * (i - whole));
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

inline PaperGraphTransformerConfig small_gt_config() {
  PaperGraphTransformerConfig config;
  config.profile = GraphTransformerProfile::GatedGraphTemporal;
  config.lookback = 4;
  config.hidden_size = 4;
  config.attention_heads = 2;
  config.graph_order = 2;
  config.experts = 2;
  config.periodicity = 24;
  config.recent_window = 3;
  config.epochs = 2;
  config.backend = cpu();
  return config;
}

// The small configuration fitted to cycle_ring_frame: its six-step period, eight rows back.
inline PaperGraphTransformerConfig cycle_ring_config(GraphTransformerProfile profile, std::uint64_t epochs) {
  PaperGraphTransformerConfig config = small_gt_config();
  config.profile = profile;
  config.periodicity = 6;
  config.lookback = 8;
  config.recent_window = 4;
  config.epochs = epochs;
  config.batch_size = 8;
  return config;
}

// Four nodes: 0 -> 1 (0.5), 0 -> 3 (-1.5), 1 -> 1 (self-loop, 2.0), 2 -> 0 (1.0), 2 -> 1 (0.25);
// node 3 has no out-edges.
inline CsrAdjacency gt_graph() {
  return graph_of(4, {{0, 1, 0.5}, {0, 3, -1.5}, {1, 1, 2.0}, {2, 0, 1.0}, {2, 1, 0.25}});
}

inline TrainableGraphTransformerState gt_state(std::size_t nodes, const PaperGraphTransformerConfig& config,
                                               std::uint64_t horizons, std::uint64_t seed = 7) {
  TrainableGraphTransformerState state;
  state.nodes = nodes;
  state.hidden = config.hidden_size;
  state.attention_heads = config.attention_heads;
  state.periodicity = config.periodicity;
  state.recent_window = config.recent_window;
  state.context_window = config.lookback;
  state.horizons = horizons;
  state.experts = config.experts;
  state.graph_order = config.graph_order;
  const std::uint64_t total = state_parameter_layout(state).total();
  Noise noise(seed);
  state.parameters.resize(total);
  for (double& p : state.parameters) p = 0.4 * noise.next();
  state.first_moment.resize(total);
  for (double& m : state.first_moment) m = 0.01 * noise.next();
  state.second_moment.resize(total);
  for (double& m : state.second_moment) m = 0.001 * (1.0 + noise.next());
  state.steps = 5;
  state.target_scale = 2.0;
  state.normalized_zero = -0.25;
  return state;
}

// A fitted model of the small configuration: `rows` history rows, horizon 3.
inline PaperGraphTransformerForecaster gt_model(std::size_t rows = 10, std::uint64_t horizon = 3) {
  PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(small_gt_config());
  model.node_ids = {"a", "b", "c", "d"};
  model.frequency = "H";
  model.horizon = horizon;
  model.adjacency = gt_graph();
  model.trainable_state = gt_state(4, model.config, horizon);
  Noise noise(3);
  model.history.assign(rows, std::vector<double>(4));
  for (auto& row : model.history) {
    for (double& v : row) v = noise.next();
  }
  model.owner_mask = {true, true, true, true};
  model.fit_activation_tape_bytes = 16 * 32 * 4 * 4 * 4;
  model.target_mean = 0.5;
  model.target_scale = 2.0;
  return model;
}

// The gated graph temporal forward pass in plain doubles, operation by operation as the tape
// records it: [node][horizon] normalised forecasts.
inline Rows reference_gated_forward(const TrainableGraphTransformerState& state, const Rows& window,
                                    std::uint64_t origin, const CsrAdjacency& graph) {
  const std::vector<double>& p = state.parameters;
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const std::size_t n = state.nodes, h = state.hidden, H = state.horizons, T = window.size();
  const std::size_t heads = state.attention_heads;
  auto affine = [&](std::uint64_t block, const std::vector<double>& x) {
    std::vector<double> out(h);
    for (std::size_t c = 0; c < h; ++c) {
      double acc = p[block + h * h + c];
      for (std::size_t k = 0; k < h; ++k) acc = acc + p[block + k * h + c] * x[k];
      out[c] = acc;
    }
    return out;
  };
  std::vector<std::size_t> in_degree(n, 0);
  for (const auto j : graph.indices) ++in_degree[j];
  const double two_pi = 6.283185307179586;
  const std::uint64_t period = std::max<std::uint64_t>(1, state.periodicity);
  const std::uint64_t short_period =
      std::max<std::uint64_t>(1, state.periodic_short_lag != 0 ? state.periodic_short_lag : state.periodicity);
  std::vector<Rows> embedded(T, Rows(n, std::vector<double>(h)));
  for (std::size_t t = 0; t < T; ++t) {
    const double r = double(t + 1) / double(T);
    const double step = double(t + 1 + origin);
    const double f3 = std::sin(two_pi * step / double(short_period));
    const double f4 = std::sin(two_pi * step / double(period));
    for (std::size_t i = 0; i < n; ++i) {
      double d = 0.0;
      for (auto k = graph.indptr[i]; k < graph.indptr[i + 1]; ++k) d = d + graph.data[k] * window[t][graph.indices[k]];
      const std::size_t out_degree = graph.indptr[i + 1] - graph.indptr[i];
      for (std::size_t u = 0; u < h; ++u) {
        const double s = std::sin(p[e[1] + u] * r + p[e[2] + u]);
        const double f[7] = {window[t][i], d, s, f3, f4, double(in_degree[i]) / double(n), double(out_degree) / double(n)};
        double a = p[e[0] + 7 * h + u];
        for (std::size_t k = 0; k < 7; ++k) a = a + p[e[0] + k * h + u] * f[k];
        a = a + p[e[3] + std::min(n, in_degree[i]) * h + u];
        a = a + p[e[4] + std::min(n, out_degree) * h + u];
        embedded[t][i][u] = std::tanh(a);
      }
    }
  }
  Rows temporal(n, std::vector<double>(h));
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double> q = affine(e[5], embedded[T - 1][i]);
    Rows keys, values;
    for (std::size_t t = 0; t < T; ++t) {
      keys.push_back(affine(e[6], embedded[t][i]));
      values.push_back(affine(e[7], embedded[t][i]));
    }
    for (std::size_t c = 0; c < heads; ++c) {
      const std::size_t lo = c * h / heads, hi = (c + 1) * h / heads;
      std::vector<double> score(T);
      for (std::size_t t = 0; t < T; ++t) {
        double acc = 0.0;
        for (std::size_t u = lo; u < hi; ++u) acc = acc + q[u] * keys[t][u];
        score[t] = acc;
      }
      double top = score[0];
      for (std::size_t t = 1; t < T; ++t) top = std::isnan(top) ? score[t] : (std::isnan(score[t]) || top >= score[t] ? top : score[t]);
      double z = 0.0;
      std::vector<double> ex(T);
      for (std::size_t t = 0; t < T; ++t) ex[t] = std::exp(score[t] + -1.0 * top);
      for (std::size_t t = 0; t < T; ++t) z = z + ex[t];
      for (std::size_t u = lo; u < hi; ++u) {
        double acc = 0.0;
        for (std::size_t t = 0; t < T; ++t) acc = acc + ex[t] / (z > 1e-12 ? z : 1e-12) * values[t][u];
        temporal[i][u] = acc;
      }
    }
  }
  Rows out(n, std::vector<double>(H));
  Rows convolved(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> sum(h, 0.0);
    for (auto k = graph.indptr[i]; k < graph.indptr[i + 1]; ++k) {
      for (std::size_t u = 0; u < h; ++u) sum[u] = sum[u] + graph.data[k] * temporal[graph.indices[k]][u];
    }
    convolved[i] = affine(e[10], sum);
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> z(h);
    for (std::size_t u = 0; u < h; ++u) {
      const double t = temporal[i][u], g = convolved[i][u];
      const double reset = 1.0 / (1.0 + std::exp(-(t + p[e[16] + 1 + u] * g)));
      const double update = 1.0 / (1.0 + std::exp(-(g + p[e[16] + h + 1 + u])));
      const double candidate = std::tanh(t + reset * g);
      z[u] = update * t + (1.0 + -1.0 * update) * candidate;
    }
    for (std::size_t k = 0; k < H; ++k) {
      const std::uint64_t row = e[30] + (h + 1) * k;
      double acc = p[row + h];
      for (std::size_t u = 0; u < h; ++u) acc = acc + p[row + u] * z[u];
      out[i][k] = acc;
    }
  }
  return out;
}

}  // namespace vantrel::geo_st::testing
