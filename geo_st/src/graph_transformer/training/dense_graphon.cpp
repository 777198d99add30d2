// The spatial-shift graphon mixture's supervised step: temporal attention, hop-biased spatial
// attention, then per node every expert's messages along soft edges sampled from its graphon, a
// gate over the experts and each expert's head. While an environment is held out the messages are
// detached (no gradient reaches the graphons or the spatial attention) and the held-out expert's
// gate logit is lowered by 30.

#include <algorithm>

#include "graph_transformer/graphon_noise.hpp"
#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

double spatial_shift_graphon_dense(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, H = w.horizons, E = w.state.experts;
  const std::uint64_t steps = w.state.steps;
  const double* p = w.p;
  const std::optional<std::uint64_t> held_out = w.environment;
  const bool detached = held_out.has_value();
  w.embed();
  NodeTemporalAttention temporal;
  temporal.forward(w);
  if (!w.finite()) return 0.0;
  const std::vector<std::uint64_t> biases = hop_bias_indices(w);
  SpatialAttentionRow spatial;
  spatial.forward(w, 0, temporal.out.data(), hop_bias_values(w, biases).data());
  spatial.note(w);
  if (!w.finite()) return 0.0;
  const double* ts = temporal.out.data();
  const double* ss = spatial.out.data();

  // Soft edges: weight[i][x][j][u] = sigmoid(2 (c_i c_j + offset_u + T_i[u] + noise)).
  DenseScratch weights(n * E * n * h);
  DenseVector messages(n * E * h, 0.0);
  // A sampled edge costs a logarithm and an exponential: some twenty operations.
  dense_for(n, dense_grain(20 * E * n * h), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      for (std::size_t x = 0; x < E; ++x) {
        const double coordinate = p[w.e[28] + x * n + i];
        const double* offset = p + w.e[29] + x * h;
        double* message = &messages[(i * E + x) * h];
        for (std::size_t j = 0; j < n; ++j) {
          const double other = p[w.e[28] + x * n + j];
          double* weight = &weights[((i * E + x) * n + j) * h];
          for (std::size_t u = 0; u < h; ++u) {
            const double logit = (coordinate * other + offset[u]) + ts[i * h + u];
            const double noise = graphon_logistic_noise(graphon_noise_bits(x, i, j, u, steps));
            weight[u] = sigmoid_value(2.0 * (logit + noise));
            message[u] = message[u] + weight[u] * ss[j * h + u];
          }
        }
      }
    }
  });
  // Each expert's input T_i + m[i][x] is recorded anew by the gate and by every horizon's head; the
  // values are the same.
  DenseVector inputs(n * E * h), gate_exps(n * E), gates(n * E), gate_totals(n), forecasts(n * H * E),
      predictions(n * H), logits(E);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t x = 0; x < E; ++x) {
      double* input = &inputs[(i * E + x) * h];
      for (std::size_t u = 0; u < h; ++u) input[u] = ts[i * h + u] + messages[(i * E + x) * h + u];
      logits[x] = w.output_row(w.e[12] + (h + 1) * x, input);
      if (held_out == x) logits[x] = logits[x] + -30.0;
    }
    gate_totals[i] = tape_softmax_values(logits.data(), E, &gate_exps[i * E], &gates[i * E]);
    for (std::size_t k = 0; k < H; ++k) {
      double acc = 0.0;
      for (std::size_t x = 0; x < E; ++x) {
        const double forecast = w.output_row(w.e[15] + (h + 1) * (x * H + k), &inputs[(i * E + x) * h]);
        forecasts[(i * H + k) * E + x] = forecast;
        acc = acc + gates[i * E + x] * forecast;
      }
      predictions[i * H + k] = acc;
    }
  }
  w.note(weights);
  for (const DenseVector* v : {&messages, &inputs, &gate_exps, &gates, &forecasts}) w.note(*v);
  DenseVector prediction_adjoint(n * H);
  const double loss = squared_error_loss(w, predictions.data(), prediction_adjoint.data());
  if (!w.finite()) return loss;

  // Node blocks, last first: the heads, the gate, then the messages. A node's block reads its own
  // state and every node's spatial state; the sums that gather over nodes (the spatial states', the
  // graphon leaves', the heads' rows) are taken afterwards, each whole, in the blocks' reverse order.
  double* gradient = w.gradient.data();
  DenseVector ts_adjoint(n * h, 0.0), ss_adjoint(n * h, 0.0), message_adjoint(n * E * h, 0.0);
  DenseVector forecast_adjoint(n * H * E), logit_adjoint(n * E);
  dense_for(n, dense_grain(6 * E * (H + n) * h), [&](std::size_t first, std::size_t last) {
    DenseVector gate_adjoint(E), input_adjoint(h);
    for (std::size_t i = first; i < last; ++i) {
      double* t_adjoint = &ts_adjoint[i * h];
      double* m_adjoint = &message_adjoint[i * E * h];
      std::fill(gate_adjoint.begin(), gate_adjoint.end(), 0.0);
      auto expert_input_reverse = [&](std::size_t x, std::uint64_t row, double g) {
        for (std::size_t u = 0; u < h; ++u) input_adjoint[u] = g * p[row + u];
        for (std::size_t u = h; u-- > 0;) {
          t_adjoint[u] = t_adjoint[u] + input_adjoint[u];
          if (!detached) m_adjoint[x * h + u] = m_adjoint[x * h + u] + input_adjoint[u];
        }
      };
      for (std::size_t k = H; k-- > 0;) {
        const double g = prediction_adjoint[i * H + k];
        for (std::size_t x = E; x-- > 0;) {
          gate_adjoint[x] = gate_adjoint[x] + g * forecasts[(i * H + k) * E + x];
          const double a = g * gates[i * E + x];
          forecast_adjoint[(i * H + k) * E + x] = a;
          expert_input_reverse(x, w.e[15] + (h + 1) * (x * H + k), a);
        }
      }
      tape_softmax_reverse(gate_adjoint.data(), E, &gate_exps[i * E], gate_totals[i], &logit_adjoint[i * E]);
      for (std::size_t x = E; x-- > 0;) expert_input_reverse(x, w.e[12] + (h + 1) * x, logit_adjoint[i * E + x]);
      if (detached) continue;
      // The messages' terms into the node's own state.
      for (std::size_t x = E; x-- > 0;) {
        const double* a = &m_adjoint[x * h];
        for (std::size_t j = n; j-- > 0;) {
          const double* weight = &weights[((i * E + x) * n + j) * h];
          for (std::size_t u = h; u-- > 0;) {
            t_adjoint[u] = t_adjoint[u] + (((a[u] * ss[j * h + u]) * weight[u]) * (1.0 - weight[u])) * 2.0;
          }
        }
      }
    }
  });
  // The heads' rows, the last node first.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t k = H; k-- > 0;) {
      for (std::size_t x = E; x-- > 0;) {
        const std::uint64_t row = w.e[15] + (h + 1) * (x * H + k);
        const double a = forecast_adjoint[(i * H + k) * E + x];
        const double* input = &inputs[(i * E + x) * h];
        for (std::size_t u = h; u-- > 0;) gradient[row + u] = gradient[row + u] + a * input[u];
        gradient[row + h] = gradient[row + h] + a;
      }
    }
    for (std::size_t x = E; x-- > 0;) {
      const std::uint64_t row = w.e[12] + (h + 1) * x;
      const double a = logit_adjoint[i * E + x];
      const double* input = &inputs[(i * E + x) * h];
      for (std::size_t u = h; u-- > 0;) gradient[row + u] = gradient[row + u] + a * input[u];
      gradient[row + h] = gradient[row + h] + a;
    }
  }
  if (!detached) {
    // Each edge's logit adjoint, recomputed where a sum needs it.
    auto edge = [&](std::size_t i, std::size_t x, std::size_t j, std::size_t u) {
      const double weight = weights[((i * E + x) * n + j) * h + u];
      return (((message_adjoint[(i * E + x) * h + u] * ss[j * h + u]) * weight) * (1.0 - weight)) * 2.0;
    };
    // The spatial states: every node's messages, the last node and expert first.
    dense_for(n, dense_grain(2 * n * E * h), [&](std::size_t first, std::size_t last) {
      for (std::size_t j = first; j < last; ++j) {
        double* s_adjoint = &ss_adjoint[j * h];
        for (std::size_t i = n; i-- > 0;) {
          for (std::size_t x = E; x-- > 0;) {
            const double* a = &message_adjoint[(i * E + x) * h];
            const double* weight = &weights[((i * E + x) * n + j) * h];
            for (std::size_t u = 0; u < h; ++u) s_adjoint[u] = s_adjoint[u] + a[u] * weight[u];
          }
        }
      }
    });
    // The unit offsets, per expert: nodes, then other nodes, last first.
    dense_for(E, dense_grain(6 * n * n * h), [&](std::size_t first, std::size_t last) {
      for (std::size_t x = first; x < last; ++x) {
        double* offset = gradient + w.e[29] + x * h;
        for (std::size_t i = n; i-- > 0;) {
          for (std::size_t j = n; j-- > 0;) {
            for (std::size_t u = 0; u < h; ++u) offset[u] = offset[u] + edge(i, x, j, u);
          }
        }
      }
    });
    // The coordinates: a leaf is the product's first factor in its own node's block and the second
    // in every block's edge to it (both, first factor first, on its own edge).
    dense_for(E * n, dense_grain(12 * n * h), [&](std::size_t first, std::size_t last) {
      for (std::size_t leaf = first; leaf < last; ++leaf) {
        const std::size_t x = leaf / n, m = leaf % n;
        const std::uint64_t row = w.e[28] + x * n;
        double acc = gradient[row + m];
        for (std::size_t i = n; i-- > 0;) {
          const double coordinate = p[row + i];
          if (i == m) {
            for (std::size_t j = n; j-- > 0;) {
              const double other = p[row + j];
              for (std::size_t u = h; u-- > 0;) {
                const double a = edge(i, x, j, u);
                acc = acc + a * other;
                if (j == m) acc = acc + a * coordinate;
              }
            }
          } else {
            for (std::size_t u = h; u-- > 0;) acc = acc + edge(i, x, m, u) * coordinate;
          }
        }
        gradient[row + m] = acc;
      }
    });
  }

  // Detached messages pass nothing back to the spatial attention.
  if (!detached) {
    std::vector<SpatialAdjoints> adjoints(1);
    spatial.reverse(w, 0, ss_adjoint.data(), ts_adjoint.data(), adjoints[0]);
    spatial_parameters_reverse(w, 0, ts, 1, adjoints);
    std::vector<DenseScratch> scores(1, std::move(adjoints[0].scores));
    hop_bias_reverse(w, biases, scores);
  }
  DenseVector embedded_adjoint(w.rows * n * h, 0.0);
  temporal.reverse(w, ts_adjoint.data(), embedded_adjoint.data());
  w.embed_reverse(embedded_adjoint.data());
  return loss;
}

}  // namespace vantrel::geo_st
