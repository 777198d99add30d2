// The spatial-shift graphon mixture's supervised step: temporal attention, hop-biased spatial
// attention, then per node every expert's messages along soft edges sampled from its graphon, a
// gate over the experts and each expert's head. While an environment is held out the messages are
// detached (no gradient reaches the graphons or the spatial attention) and the held-out expert's
// gate logit is lowered by 30.

#include <algorithm>

#include "graph_transformer/graphon_noise.hpp"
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
  std::vector<double> weights(n * E * n * h), messages(n * E * h, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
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
  // Each expert's input T_i + m[i][x] is recorded anew by the gate and by every horizon's head; the
  // values are the same.
  std::vector<double> inputs(n * E * h), gate_exps(n * E), gates(n * E), gate_totals(n), forecasts(n * H * E),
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
  for (const std::vector<double>* v : {&weights, &messages, &inputs, &gate_exps, &gates, &forecasts}) w.note(*v);
  std::vector<double> prediction_adjoint(n * H);
  const double loss = squared_error_loss(w, predictions.data(), prediction_adjoint.data());
  if (!w.finite()) return loss;

  // Node blocks, last first: the heads, the gate, then the messages.
  double* gradient = w.gradient.data();
  std::vector<double> ts_adjoint(n * h, 0.0), ss_adjoint(n * h, 0.0);
  std::vector<double> gate_adjoint(E), logit_adjoint(E), input_adjoint(h), message_adjoint(E * h);
  for (std::size_t i = n; i-- > 0;) {
    double* t_adjoint = &ts_adjoint[i * h];
    std::fill(gate_adjoint.begin(), gate_adjoint.end(), 0.0);
    std::fill(message_adjoint.begin(), message_adjoint.end(), 0.0);
    auto expert_input_reverse = [&](std::size_t x) {
      for (std::size_t u = h; u-- > 0;) {
        t_adjoint[u] = t_adjoint[u] + input_adjoint[u];
        if (!detached) message_adjoint[x * h + u] = message_adjoint[x * h + u] + input_adjoint[u];
      }
    };
    for (std::size_t k = H; k-- > 0;) {
      const double g = prediction_adjoint[i * H + k];
      for (std::size_t x = E; x-- > 0;) {
        gate_adjoint[x] = gate_adjoint[x] + g * forecasts[(i * H + k) * E + x];
        std::fill(input_adjoint.begin(), input_adjoint.end(), 0.0);
        w.output_row_reverse(w.e[15] + (h + 1) * (x * H + k), &inputs[(i * E + x) * h], g * gates[i * E + x],
                             input_adjoint.data());
        expert_input_reverse(x);
      }
    }
    tape_softmax_reverse(gate_adjoint.data(), E, &gate_exps[i * E], gate_totals[i], logit_adjoint.data());
    for (std::size_t x = E; x-- > 0;) {
      std::fill(input_adjoint.begin(), input_adjoint.end(), 0.0);
      w.output_row_reverse(w.e[12] + (h + 1) * x, &inputs[(i * E + x) * h], logit_adjoint[x], input_adjoint.data());
      expert_input_reverse(x);
    }
    if (detached) continue;
    for (std::size_t x = E; x-- > 0;) {
      const std::uint64_t row = w.e[28] + x * n;
      const double coordinate = p[row + i];
      double* offset = gradient + w.e[29] + x * h;
      const double* a = &message_adjoint[x * h];
      for (std::size_t j = n; j-- > 0;) {
        const double* weight = &weights[((i * E + x) * n + j) * h];
        double* s_adjoint = &ss_adjoint[j * h];
        const double other = p[row + j];
        for (std::size_t u = h; u-- > 0;) {
          s_adjoint[u] = s_adjoint[u] + a[u] * weight[u];
          const double logit = (((a[u] * ss[j * h + u]) * weight[u]) * (1.0 - weight[u])) * 2.0;
          t_adjoint[u] = t_adjoint[u] + logit;
          offset[u] = offset[u] + logit;
          // The product's two leaves, node i's coordinate then node j's (one leaf when i = j).
          gradient[row + i] = gradient[row + i] + logit * other;
          gradient[row + j] = gradient[row + j] + logit * coordinate;
        }
      }
    }
  }

  // Detached messages pass nothing back to the spatial attention.
  if (!detached) {
    std::vector<SpatialAdjoints> adjoints(1);
    spatial.reverse(w, 0, ss_adjoint.data(), ts_adjoint.data(), adjoints[0]);
    spatial_parameters_reverse(w, 0, ts, 1, adjoints);
    std::vector<std::vector<double>> scores(1, std::move(adjoints[0].scores));
    hop_bias_reverse(w, biases, scores);
  }
  std::vector<double> embedded_adjoint(w.rows * n * h, 0.0);
  temporal.reverse(w, ts_adjoint.data(), embedded_adjoint.data());
  w.embed_reverse(embedded_adjoint.data());
  return loss;
}

}  // namespace vantrel::geo_st
