// The gated graph temporal profile's supervised step: temporal attention, a one-hop convolution of
// its states over the stored edge weights, then reset and update gates per node and unit.

#include <cmath>

#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

double gated_graph_temporal_dense(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, H = w.horizons;
  const double* p = w.p;
  const std::uint64_t reset_scale = w.e[16] + 1;
  const std::uint64_t update_bias = w.e[16] + h + 1;
  w.embed();
  NodeTemporalAttention temporal;
  temporal.forward(w);
  if (!w.finite()) return 0.0;
  const DenseVector& t = temporal.out;

  DenseVector sum(n * h), g(n * h);
  edge_convolution(w, t.data(), sum.data());
  w.affine(w.e[10], sum.data(), n, g.data());
  DenseVector reset(n * h), update(n * h), candidate(n * h), rest(n * h), z(n * h);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t u = 0; u < h; ++u) {
      const std::size_t at = i * h + u;
      reset[at] = sigmoid_value(t[at] + p[reset_scale + u] * g[at]);
      update[at] = sigmoid_value(g[at] + p[update_bias + u]);
      candidate[at] = std::tanh(t[at] + reset[at] * g[at]);
      rest[at] = 1.0 + -1.0 * update[at];
      z[at] = update[at] * t[at] + rest[at] * candidate[at];
    }
  }
  DenseVector predictions(n * H), prediction_adjoint(n * H);
  direct_head(w, z.data(), predictions.data());
  for (const DenseVector* v : {&sum, &g, &reset, &update, &candidate, &rest, &z}) w.note(*v);
  const double loss = squared_error_loss(w, predictions.data(), prediction_adjoint.data());
  if (!w.finite()) return loss;

  DenseVector z_adjoint(n * h);
  direct_head_reverse(w, z.data(), prediction_adjoint.data(), z_adjoint.data());
  // The gates, last node first; within a unit the nodes the tape visits, latest first.
  DenseVector t_adjoint(n * h), g_adjoint(n * h);
  double* gradient = w.gradient.data();
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t u = h; u-- > 0;) {
      const std::size_t at = i * h + u;
      const double gz = z_adjoint[at];
      const double r = reset[at], up = update[at], c = candidate[at];
      const double rest_adjoint = gz * c;
      const double candidate_adjoint = gz * rest[at];
      const double update_adjoint = rest_adjoint * -1.0 + gz * t[at];
      double ta = gz * up;
      const double inner = candidate_adjoint * (1.0 - c * c);
      ta = ta + inner;
      const double reset_adjoint = inner * g[at];
      double ga = inner * r;
      const double update_sum = (update_adjoint * up) * (1.0 - up);
      ga = ga + update_sum;
      gradient[update_bias + u] = gradient[update_bias + u] + update_sum;
      const double reset_sum = (reset_adjoint * r) * (1.0 - r);
      ta = ta + reset_sum;
      gradient[reset_scale + u] = gradient[reset_scale + u] + reset_sum * g[at];
      ga = ga + reset_sum * p[reset_scale + u];
      t_adjoint[at] = ta;
      g_adjoint[at] = ga;
    }
  }
  DenseVector sum_adjoint(n * h, 0.0);
  w.affine_parameters(w.e[10], sum.data(), n, g_adjoint.data());
  w.affine_inputs(w.e[10], g_adjoint.data(), n, sum_adjoint.data());
  edge_convolution_reverse(w, sum_adjoint.data(), t_adjoint.data());

  DenseVector embedded_adjoint(w.rows * n * h, 0.0);
  temporal.reverse(w, t_adjoint.data(), embedded_adjoint.data());
  w.embed_reverse(embedded_adjoint.data());
  return loss;
}

}  // namespace vantrel::geo_st
