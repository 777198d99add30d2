#include "graph_transformer/training/dense_window.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace {

constexpr double dense_two_pi = 6.283185307179586;

}  // namespace

DenseWindow::DenseWindow(const TrainableGraphTransformerState& s, std::span<const std::vector<double>> rows_in,
                         const CsrAdjacency& adjacency, std::uint64_t window_origin)
    : state(s),
      window(rows_in),
      origin(window_origin),
      p(s.parameters.data()),
      e(state_parameter_layout(s)),
      graph(adjacency),
      n(s.nodes),
      h(s.hidden),
      horizons(s.horizons),
      rows(rows_in.size()),
      heads(s.attention_heads),
      gradient(s.parameters.size(), 0.0) {
  note(s.parameters);
}

void DenseWindow::note(std::span<const double> values) {
  if (finite_) finite_ = finite_values(values.data(), values.size());
}

void DenseWindow::embed() {
  std::vector<std::uint64_t> in_degree(n, 0);
  for (const std::uint64_t j : graph.indices) ++in_degree[j];
  in_row_.resize(n);
  out_row_.resize(n);
  degree_.resize(2 * n);
  const double degree_scale = static_cast<double>(std::max<std::size_t>(1, n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t out_degree = graph.indptr[i + 1] - graph.indptr[i];
    in_row_[i] = std::min<std::uint64_t>(n, in_degree[i]);
    out_row_[i] = std::min<std::uint64_t>(n, out_degree);
    degree_[2 * i] = static_cast<double>(in_degree[i]) / degree_scale;
    degree_[2 * i + 1] = static_cast<double>(out_degree) / degree_scale;
  }
  const std::uint64_t periodicity = state.periodicity;
  const std::uint64_t long_period = std::max<std::uint64_t>(1, periodicity);
  const std::uint64_t short_lag = state.periodic_short_lag != 0 ? state.periodic_short_lag : periodicity;
  const std::uint64_t short_period = std::max<std::uint64_t>(1, short_lag);
  position_.resize(rows);
  periodic_.resize(2 * rows);
  for (std::size_t t = 0; t < rows; ++t) {
    position_[t] = static_cast<double>(t + 1) / static_cast<double>(rows);
    const double at = static_cast<double>(t + 1 + origin);
    periodic_[2 * t] = std::sin(dense_two_pi * at / static_cast<double>(short_period));
    periodic_[2 * t + 1] = std::sin(dense_two_pi * at / static_cast<double>(long_period));
  }
  // A unit's sine depends on its row only; the tape records it for every node, with equal values.
  angle_.resize(rows * h);
  unit_.resize(rows * h);
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t u = 0; u < h; ++u) {
      angle_[t * h + u] = p[e[1] + u] * position_[t] + p[e[2] + u];
      unit_[t * h + u] = std::sin(angle_[t * h + u]);
    }
  }
  features_.resize(rows * n * 2);
  embedded_.resize(rows * n * h);
  // A unit costs a hyperbolic tangent and its seven features: some forty operations.
  dense_for(rows * n, dense_grain(40 * h), [&](std::size_t first, std::size_t last) {
    for (std::size_t at = first; at < last; ++at) {
      const std::size_t t = at / n, i = at % n;
      const std::vector<double>& x = window[t];
      const double* unit = &unit_[t * h];
      double diffusion = 0.0;
      for (std::uint64_t k = graph.indptr[i]; k < graph.indptr[i + 1]; ++k) {
        diffusion = diffusion + graph.data[k] * x[graph.indices[k]];
      }
      features_[(t * n + i) * 2] = x[i];
      features_[(t * n + i) * 2 + 1] = diffusion;
      const double f[7] = {x[i], diffusion, 0.0, periodic_[2 * t], periodic_[2 * t + 1], degree_[2 * i],
                           degree_[2 * i + 1]};
      const double* in_embedding = p + e[3] + in_row_[i] * h;
      const double* out_embedding = p + e[4] + out_row_[i] * h;
      double* y = &embedded_[(t * n + i) * h];
      for (std::size_t u = 0; u < h; ++u) {
        double a = p[e[0] + 7 * h + u];
        for (std::size_t k = 0; k < 7; ++k) a = a + p[e[0] + k * h + u] * (k == 2 ? unit[u] : f[k]);
        a = a + in_embedding[u];
        a = a + out_embedding[u];
        y[u] = std::tanh(a);
      }
    }
  });
  note(features_);
  note(unit_);
  note(embedded_);
}

void DenseWindow::embed_reverse(const double* adjoint) {
  double* g = gradient.data();
  DenseVector cosine(h), a(h);
  for (std::size_t t = rows; t-- > 0;) {
    for (std::size_t u = 0; u < h; ++u) cosine[u] = std::cos(angle_[t * h + u]);
    const double* unit = &unit_[t * h];
    const double position = position_[t];
    for (std::size_t i = n; i-- > 0;) {
      const double* y = &embedded_[(t * n + i) * h];
      const double* gy = adjoint + (t * n + i) * h;
      const double f[7] = {features_[(t * n + i) * 2], features_[(t * n + i) * 2 + 1], 0.0, periodic_[2 * t],
                           periodic_[2 * t + 1], degree_[2 * i], degree_[2 * i + 1]};
      double* out_embedding = g + e[4] + out_row_[i] * h;
      double* in_embedding = g + e[3] + in_row_[i] * h;
      for (std::size_t u = 0; u < h; ++u) a[u] = gy[u] * (1.0 - y[u] * y[u]);
      for (std::size_t u = 0; u < h; ++u) out_embedding[u] = out_embedding[u] + a[u];
      for (std::size_t u = 0; u < h; ++u) in_embedding[u] = in_embedding[u] + a[u];
      for (std::size_t k = 7; k-- > 0;) {
        double* w = g + e[0] + k * h;
        if (k == 2) {
          for (std::size_t u = 0; u < h; ++u) w[u] = w[u] + a[u] * unit[u];
        } else {
          for (std::size_t u = 0; u < h; ++u) w[u] = w[u] + a[u] * f[k];
        }
      }
      double* bias = g + e[0] + 7 * h;
      for (std::size_t u = 0; u < h; ++u) bias[u] = bias[u] + a[u];
      // The sine's chain: its adjoint, the angle's, then the phase's two parameters.
      for (std::size_t u = 0; u < h; ++u) {
        const double angle = (a[u] * p[e[0] + 2 * h + u]) * cosine[u];
        g[e[2] + u] = g[e[2] + u] + angle;
        g[e[1] + u] = g[e[1] + u] + angle * position;
      }
    }
  }
}

double DenseWindow::output_row(std::uint64_t row, const double* x) const {
  double acc = p[row + h];
  for (std::size_t u = 0; u < h; ++u) acc = acc + p[row + u] * x[u];
  return acc;
}

void DenseWindow::output_row_reverse(std::uint64_t row, const double* x, double g, double* x_adjoint) {
  double* w = gradient.data() + row;
  for (std::size_t u = h; u-- > 0;) {
    w[u] = w[u] + g * x[u];
    x_adjoint[u] = x_adjoint[u] + g * p[row + u];
  }
  w[h] = w[h] + g;
}

namespace {

std::size_t row_grain(std::size_t in, std::size_t out) { return dense_grain(2 * in * out); }

}  // namespace

void DenseWindow::affine(std::uint64_t block, const double* x, std::size_t count, double* y, std::size_t in) const {
  const std::size_t width = in == 0 ? h : in;
  dense_for(count, row_grain(width, h), [&](std::size_t first, std::size_t last) {
    sweep_dense(p + block, width, h, x + first * width, last - first, y + first * h);
  });
}

void DenseWindow::affine_parameters(std::uint64_t block, const double* x, std::size_t count, const double* g,
                                    std::size_t in) {
  const std::size_t width = in == 0 ? h : in;
  double* w = gradient.data() + block;
  if (2 * count * width * h < (std::size_t{1} << 17)) {
    sweep_dense_parameters(x, count, width, h, g, w);
    return;
  }
  // Each weight sums its rows alone: input ranges (and the biases, with the first) side by side.
  dense_for((width + 3) / 4, 1, [&](std::size_t first, std::size_t last) {
    dense_parameters_range(x, count, width, h, g, 4 * first, std::min(width, 4 * last), first == 0, w);
  });
}

void DenseWindow::affine_inputs(std::uint64_t block, const double* g, std::size_t count, double* x_adjoint,
                                std::size_t in) const {
  const std::size_t width = in == 0 ? h : in;
  DenseVector transposed(width * h);
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t j = 0; j < h; ++j) transposed[j * width + k] = p[block + k * h + j];
  }
  dense_for(count, row_grain(width, h), [&](std::size_t first, std::size_t last) {
    sweep_dense_inputs(transposed.data(), width, h, g + first * h, last - first, true, x_adjoint + first * width);
  });
}

void direct_head(const DenseWindow& w, const double* z, double* predictions) {
  for (std::size_t i = 0; i < w.n; ++i) {
    for (std::size_t k = 0; k < w.horizons; ++k) {
      predictions[i * w.horizons + k] = w.output_row(w.e[30] + (w.h + 1) * k, z + i * w.h);
    }
  }
}

void direct_head_reverse(DenseWindow& w, const double* z, const double* prediction_adjoint, double* z_adjoint) {
  std::fill(z_adjoint, z_adjoint + w.n * w.h, 0.0);
  for (std::size_t i = w.n; i-- > 0;) {
    for (std::size_t k = w.horizons; k-- > 0;) {
      w.output_row_reverse(w.e[30] + (w.h + 1) * k, z + i * w.h, prediction_adjoint[i * w.horizons + k],
                           z_adjoint + i * w.h);
    }
  }
}

double squared_error_loss(const DenseWindow& w, const double* predictions, double* prediction_adjoint) {
  const std::span<const std::vector<double>> targets = w.targets;
  std::size_t values = 0;
  for (const auto& row : targets) values += row.size();
  const double share = 1.0 / static_cast<double>(std::max<std::size_t>(values, 1));
  const std::size_t horizon_count = std::min<std::size_t>(w.horizons, targets.size());
  std::fill(prediction_adjoint, prediction_adjoint + w.n * w.horizons, 0.0);
  double acc = 0.0;
  for (std::size_t i = 0; i < w.n; ++i) {
    for (std::size_t k = 0; k < horizon_count; ++k) {
      const double d = predictions[i * w.horizons + k] + -targets[k][i];
      acc = acc + (d * d) * share;
      // The square's two operands are one node: two uses, added one after the other.
      prediction_adjoint[i * w.horizons + k] = share * d + share * d;
    }
  }
  return acc;
}

}  // namespace vantrel::geo_st
