// The heterogeneous mixture of experts' supervised step: three stages of causal temporal attention
// and hop-biased spatial attention over the whole window, then two softly routed expert banks (one
// reading the temporal state, one the spatial state) whose mean is the forecast, and the loss's
// balancing term over the routing.

#include <algorithm>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t heterogeneous_stages = 3;
constexpr double routing_balance_weight = 0.01;

// One stage's causal attention: every node attends over its own rows up to and including the
// query's. Keys and values of every row serve later queries; `first_query` leaves out the queries
// whose outputs nothing reads (the last stage's, but for the last row).
struct CausalAttention {
  std::size_t first_query = 0;
  DenseVector query;              // [t][i][u], rows from first_query
  DenseVector keys, values;       // [t][i][u]
  DenseVector node_keys, node_values;  // [i][t][u]
  DenseVector keys_t, values_t;   // [i][u][t]
  DenseVector exps, totals;       // [t][i][head][T], [t][i][head]
  DenseVector out;                // [t][i][u]

  AttentionRows rows_of(std::size_t i, std::size_t t, std::size_t h, std::size_t T) const {
    return {&node_keys[i * T * h], &keys_t[i * h * T], &node_values[i * T * h], &values_t[i * h * T], t + 1, T};
  }

  void forward(DenseWindow& w, std::uint64_t slot, const DenseVector& x, std::size_t first) {
    const std::size_t n = w.n, h = w.h, T = w.rows, heads = w.heads;
    first_query = first;
    query.resize((T - first) * n * h);
    keys.resize(T * n * h);
    values.resize(T * n * h);
    w.affine(w.e[5] + slot, &x[first * n * h], (T - first) * n, query.data());
    w.affine(w.e[6] + slot, x.data(), T * n, keys.data());
    w.affine(w.e[7] + slot, x.data(), T * n, values.data());
    node_keys.resize(n * T * h);
    node_values.resize(n * T * h);
    keys_t.resize(n * h * T);
    values_t.resize(n * h * T);
    for (std::size_t t = 0; t < T; ++t) {
      for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(&keys[(t * n + i) * h], h, &node_keys[(i * T + t) * h]);
        std::copy_n(&values[(t * n + i) * h], h, &node_values[(i * T + t) * h]);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      transpose_into(&node_keys[i * T * h], T, h, T, &keys_t[i * h * T]);
      transpose_into(&node_values[i * T * h], T, h, T, &values_t[i * h * T]);
    }
    exps.resize(T * n * heads * T);
    totals.resize(T * n * heads);
    out.resize(T * n * h);
    dense_for(n, node_grain(h, T), [&](std::size_t begin, std::size_t end) {
      AttentionScratch scratch;
      scratch.shape(h, heads, T);
      for (std::size_t i = begin; i < end; ++i) {
        for (std::size_t t = first; t < T; ++t) {
          const std::size_t at = t * n + i;
          tape_attention(&query[(at - first * n) * h], rows_of(i, t, h, T), h, heads, nullptr, &exps[at * heads * T],
                         &totals[at * heads], &out[at * h], scratch);
        }
      }
    });
    for (const DenseVector* v : {&query, &keys, &values, &exps, &out}) w.note(*v);
  }

  // x_adjoint (rows x n x h) is overwritten: the stage input's only uses are its projections.
  void reverse(DenseWindow& w, std::uint64_t slot, const DenseVector& x, const double* out_adjoint,
               double* x_adjoint) const {
    const std::size_t n = w.n, h = w.h, T = w.rows, heads = w.heads;
    const std::size_t first = first_query;
    DenseVector query_adjoint((T - first) * n * h), keys_adjoint(T * n * h), values_adjoint(T * n * h);
    dense_for(n, node_grain(h, T), [&](std::size_t begin, std::size_t end) {
      DenseVector keys_t_adjoint(h * T), values_t_adjoint(h * T), score_adjoint(heads * T);
      DenseVector node_adjoint(T * h);
      AttentionScratch scratch;
      scratch.shape(h, heads, T);
      for (std::size_t i = begin; i < end; ++i) {
        std::fill(keys_t_adjoint.begin(), keys_t_adjoint.end(), 0.0);
        std::fill(values_t_adjoint.begin(), values_t_adjoint.end(), 0.0);
        for (std::size_t t = T; t-- > first;) {
          const std::size_t at = t * n + i;
          tape_attention_reverse(out_adjoint + at * h, &query[(at - first * n) * h], rows_of(i, t, h, T), h, heads,
                                 &exps[at * heads * T], &totals[at * heads], &query_adjoint[(at - first * n) * h],
                                 keys_t_adjoint.data(), values_t_adjoint.data(), score_adjoint.data(), scratch);
        }
        transpose_back(keys_t_adjoint.data(), T, h, T, node_adjoint.data());
        for (std::size_t t = 0; t < T; ++t) std::copy_n(&node_adjoint[t * h], h, &keys_adjoint[(t * n + i) * h]);
        transpose_back(values_t_adjoint.data(), T, h, T, node_adjoint.data());
        for (std::size_t t = 0; t < T; ++t) std::copy_n(&node_adjoint[t * h], h, &values_adjoint[(t * n + i) * h]);
      }
    });
    // Row after row, node after node: query, key, value, so every block gathers the last row's
    // last node first, and an input adds its value's use, its key's, then its query's.
    w.affine_parameters(w.e[7] + slot, x.data(), T * n, values_adjoint.data());
    w.affine_parameters(w.e[6] + slot, x.data(), T * n, keys_adjoint.data());
    w.affine_parameters(w.e[5] + slot, &x[first * n * h], (T - first) * n, query_adjoint.data());
    std::fill(x_adjoint, x_adjoint + T * n * h, 0.0);
    w.affine_inputs(w.e[7] + slot, values_adjoint.data(), T * n, x_adjoint);
    w.affine_inputs(w.e[6] + slot, keys_adjoint.data(), T * n, x_adjoint);
    w.affine_inputs(w.e[5] + slot, query_adjoint.data(), (T - first) * n, x_adjoint + first * n * h);
  }
};

}  // namespace

double heterogeneous_moe_dense(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, T = w.rows, H = w.horizons, E = w.state.experts;
  const std::uint64_t slot_size = h * (h + 1);
  w.embed();
  if (!w.finite()) return 0.0;
  const std::vector<std::uint64_t> biases = hop_bias_indices(w);
  const DenseVector bias_t = hop_bias_values(w, biases);

  // Stage inputs: the embedding, then each stage's temporal plus spatial states. The last stage's
  // outputs reach the heads only at the last row.
  std::vector<DenseVector> x(heterogeneous_stages);
  x[0] = w.embedded();
  std::vector<CausalAttention> temporal(heterogeneous_stages);
  std::vector<std::vector<SpatialAttentionRow>> spatial(heterogeneous_stages, std::vector<SpatialAttentionRow>(T));
  for (std::size_t s = 0; s < heterogeneous_stages; ++s) {
    const bool last = s + 1 == heterogeneous_stages;
    temporal[s].forward(w, s * slot_size, x[s], last ? T - 1 : 0);
    const std::size_t first = last ? T - 1 : 0;
    dense_for(T - first, dense_grain(16 * n * n * h), [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = first + begin; t < first + end; ++t) {
        spatial[s][t].forward(w, s * slot_size, &temporal[s].out[t * n * h], bias_t.data());
      }
    });
    for (std::size_t t = first; t < T; ++t) spatial[s][t].note(w);
    if (!w.finite()) return 0.0;
    if (last) break;
    x[s + 1].resize(T * n * h);
    for (std::size_t t = 0; t < T; ++t) {
      for (std::size_t k = 0; k < n * h; ++k) x[s + 1][t * n * h + k] = temporal[s].out[t * n * h + k] + spatial[s][t].out[k];
    }
  }
  const double* ts = &temporal[heterogeneous_stages - 1].out[(T - 1) * n * h];
  const double* ss = spatial[heterogeneous_stages - 1][T - 1].out.data();

  // Soft routing of each state over the experts, then every expert's head for every horizon.
  DenseVector logits(E), temporal_exps(n * E), temporal_routes(n * E), spatial_exps(n * E),
      spatial_routes(n * E), temporal_totals(n), spatial_totals(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < E; ++k) logits[k] = w.output_row(w.e[12] + (h + 1) * k, ts + i * h);
    temporal_totals[i] = tape_softmax_values(logits.data(), E, &temporal_exps[i * E], &temporal_routes[i * E]);
    for (std::size_t k = 0; k < E; ++k) logits[k] = w.output_row(w.e[13] + (h + 1) * k, ss + i * h);
    spatial_totals[i] = tape_softmax_values(logits.data(), E, &spatial_exps[i * E], &spatial_routes[i * E]);
  }
  DenseVector temporal_outputs(n * H * E), spatial_outputs(n * H * E), predictions(n * H);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < H; ++k) {
      double temporal_mix = 0.0, spatial_mix = 0.0;
      for (std::size_t ex = 0; ex < E; ++ex) {
        const std::uint64_t row = (h + 1) * (ex * H + k);
        const std::size_t at = (i * H + k) * E + ex;
        temporal_outputs[at] = w.output_row(w.e[15] + row, ts + i * h);
        spatial_outputs[at] = w.output_row(w.e[14] + row, ss + i * h);
        temporal_mix = temporal_mix + temporal_routes[i * E + ex] * temporal_outputs[at];
        spatial_mix = spatial_mix + spatial_routes[i * E + ex] * spatial_outputs[at];
      }
      predictions[i * H + k] = 0.5 * (temporal_mix + spatial_mix);
    }
  }
  for (const DenseVector* v : {&temporal_exps, &temporal_routes, &spatial_exps, &spatial_routes,
                                       &temporal_outputs, &spatial_outputs}) {
    w.note(*v);
  }
  DenseVector prediction_adjoint(n * H);
  double loss = squared_error_loss(w, predictions.data(), prediction_adjoint.data());
  // The balancing term, smallest when every expert receives the same mean probability; the
  // routing lists alternate temporal and spatial, node by node.
  DenseVector balance(E);
  const double lists = static_cast<double>(2 * n);
  for (std::size_t ex = 0; ex < E; ++ex) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sum = sum + temporal_routes[i * E + ex];
      sum = sum + spatial_routes[i * E + ex];
    }
    const double mean = sum / lists;
    loss = loss + routing_balance_weight * (static_cast<double>(E) * (mean * mean));
    const double square = routing_balance_weight * static_cast<double>(E);
    balance[ex] = (square * mean + square * mean) / lists;
  }
  if (!w.finite()) return loss;

  // The heads, last node and horizon first; each routing probability starts from its balance term.
  DenseVector temporal_route_adjoint(n * E), spatial_route_adjoint(n * E);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(balance.begin(), balance.end(), &temporal_route_adjoint[i * E]);
    std::copy(balance.begin(), balance.end(), &spatial_route_adjoint[i * E]);
  }
  DenseVector ts_adjoint(n * h, 0.0), ss_adjoint(n * h, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t k = H; k-- > 0;) {
      const double mix = prediction_adjoint[i * H + k] * 0.5;
      for (std::size_t ex = E; ex-- > 0;) {
        const std::uint64_t row = (h + 1) * (ex * H + k);
        const std::size_t at = (i * H + k) * E + ex;
        spatial_route_adjoint[i * E + ex] = spatial_route_adjoint[i * E + ex] + mix * spatial_outputs[at];
        const double spatial_output = mix * spatial_routes[i * E + ex];
        temporal_route_adjoint[i * E + ex] = temporal_route_adjoint[i * E + ex] + mix * temporal_outputs[at];
        const double temporal_output = mix * temporal_routes[i * E + ex];
        w.output_row_reverse(w.e[14] + row, ss + i * h, spatial_output, &ss_adjoint[i * h]);
        w.output_row_reverse(w.e[15] + row, ts + i * h, temporal_output, &ts_adjoint[i * h]);
      }
    }
  }
  DenseVector logit_adjoint(E);
  for (std::size_t i = n; i-- > 0;) {
    tape_softmax_reverse(&spatial_route_adjoint[i * E], E, &spatial_exps[i * E], spatial_totals[i], logit_adjoint.data());
    DenseVector spatial_logit_adjoint = logit_adjoint;
    tape_softmax_reverse(&temporal_route_adjoint[i * E], E, &temporal_exps[i * E], temporal_totals[i],
                         logit_adjoint.data());
    for (std::size_t k = E; k-- > 0;) {
      w.output_row_reverse(w.e[13] + (h + 1) * k, ss + i * h, spatial_logit_adjoint[k], &ss_adjoint[i * h]);
    }
    for (std::size_t k = E; k-- > 0;) {
      w.output_row_reverse(w.e[12] + (h + 1) * k, ts + i * h, logit_adjoint[k], &ts_adjoint[i * h]);
    }
  }

  // The stages, last first. A stage's temporal output is read by its spatial attention and then by
  // the sum that feeds the next stage (the last stage's, at its last row, by the heads).
  DenseVector temporal_adjoint(T * n * h), input_adjoint(T * n * h);
  for (std::size_t s = heterogeneous_stages; s-- > 0;) {
    const bool last = s + 1 == heterogeneous_stages;
    const std::uint64_t slot = s * slot_size;
    std::vector<SpatialAdjoints> adjoints(T);
    const std::size_t first = last ? T - 1 : 0;
    if (last) {
      std::fill(temporal_adjoint.begin(), temporal_adjoint.end(), 0.0);
      std::copy(ts_adjoint.begin(), ts_adjoint.end(), temporal_adjoint.begin() + static_cast<std::ptrdiff_t>((T - 1) * n * h));
      spatial[s][T - 1].reverse(w, slot, ss_adjoint.data(), &temporal_adjoint[(T - 1) * n * h], adjoints[T - 1]);
    } else {
      // The next stage's input adjoint reaches both states of the sum.
      temporal_adjoint = input_adjoint;
      dense_for(T, dense_grain(24 * n * n * h), [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
          spatial[s][t].reverse(w, slot, &input_adjoint[t * n * h], &temporal_adjoint[t * n * h], adjoints[t]);
        }
      });
    }
    const std::span<const SpatialAdjoints> rows = std::span<const SpatialAdjoints>(adjoints).subspan(first);
    spatial_parameters_reverse(w, slot, &temporal[s].out[first * n * h], T - first, rows);
    std::vector<DenseScratch> scores(T - first);
    for (std::size_t t = first; t < T; ++t) scores[t - first] = std::move(adjoints[t].scores);
    hop_bias_reverse(w, biases, scores);
    temporal[s].reverse(w, slot, x[s], temporal_adjoint.data(), input_adjoint.data());
  }
  w.embed_reverse(input_adjoint.data());
  return loss;
}

}  // namespace vantrel::geo_st
