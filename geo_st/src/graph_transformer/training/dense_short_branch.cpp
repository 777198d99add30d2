#include <algorithm>
#include <cmath>

#include "graph_transformer/training/dense_long_short.hpp"
#include "graph_transformer/training/dense_profiles.hpp"
#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t short_layers = 8;
// With dilations summing to 12, thirteen positions leave at least one after the last layer.
constexpr std::size_t short_minimum_positions = 13;

}  // namespace

void ShortBranch::forward(DenseWindow& w, const DenseSupport& forward, const DenseSupport& backward,
                          const std::optional<std::span<const std::vector<double>>>& time_of_day) {
  const std::size_t n = w.n, h = w.h, T = w.rows;
  const std::uint64_t block = w.e[18];
  forward_ = &forward;
  backward_ = &backward;
  recent_ = std::min<std::size_t>(T, w.state.recent_window);
  const std::size_t first_row = T - recent_;
  const std::size_t positions = std::max(short_minimum_positions, recent_ + 1);
  const std::uint64_t long_period = std::max<std::uint64_t>(1, w.state.periodicity);
  // Each recent row's signal and time of day: the given phases, else the row's place in the long
  // period.
  channels_.resize(recent_ * n * 2);
  for (std::size_t k = 0; k < recent_; ++k) {
    const std::size_t t = first_row + k;
    for (std::size_t node = 0; node < n; ++node) {
      double phase = 0.0;
      if (time_of_day) {
        phase = (*time_of_day)[t][node];
      } else {
        const std::uint64_t step = (w.origin + t) % long_period;
        phase = static_cast<double>(step) / static_cast<double>(long_period);
      }
      channels_[(k * n + node) * 2] = w.window[t][node];
      channels_[(k * n + node) * 2 + 1] = phase;
    }
  }
  w.note(channels_);
  inputs_.assign(short_layers + 1, {});
  inputs_[0].assign(positions * n * h, 0.0);
  w.affine(block, channels_.data(), recent_ * n, &inputs_[0][(positions - recent_) * n * h], 2);
  adaptive_.forward(w, w.e[24], w.e[25]);

  skip_.assign(n * h, 0.0);
  std::size_t p = positions;
  for (std::size_t l = 0; l < short_layers; ++l) {
    Layer& layer = layers_[l];
    layer.dilation = l % 2 == 0 ? 1 : 2;
    layer.positions = p;
    layer.outputs = p - layer.dilation;
    layer.first = l + 1 == short_layers ? layer.outputs - 1 : 0;
    layer.base = block + 3 * h + l * (12 * h * h + 6 * h);
    layer_forward(w, l, inputs_[l], inputs_[l + 1]);
    if (!w.finite()) return;
    p = layer.outputs;
  }
  const std::uint64_t first_output = block + 96 * h * h + 51 * h;
  const std::uint64_t second_output = block + 97 * h * h + 52 * h;
  rectified_skip_.resize(n * h);
  for (std::size_t k = 0; k < n * h; ++k) rectified_skip_[k] = rectified_value(skip_[k]);
  first_.resize(n * h);
  w.affine(first_output, rectified_skip_.data(), n, first_.data());
  rectified_first_.resize(n * h);
  for (std::size_t k = 0; k < n * h; ++k) rectified_first_[k] = rectified_value(first_[k]);
  out.resize(n * h);
  w.affine(second_output, rectified_first_.data(), n, out.data());
  for (const DenseVector* v : {&skip_, &first_, &out}) w.note(*v);
}

void ShortBranch::layer_forward(DenseWindow& w, std::size_t l, const DenseVector& x,
                                DenseVector& next) {
  Layer& layer = layers_[l];
  const std::size_t n = w.n, h = w.h;
  const std::size_t dilation = layer.dilation, outputs = layer.outputs, first = layer.first;
  const std::uint64_t base = layer.base;
  const double* p = w.p;
  // Filter and gate as one map of the early and late rows, their outputs interleaved (filter c,
  // gate c), so that an input's adjoint gathers them in the order the tape visits them.
  layer.combined.resize(2 * h * 2 * h + 2 * h);
  for (std::size_t k = 0; k < 2 * h; ++k) {
    for (std::size_t c = 0; c < h; ++c) {
      layer.combined[k * 2 * h + 2 * c] = p[base + k * h + c];
      layer.combined[k * 2 * h + 2 * c + 1] = p[base + 2 * h * h + k * h + c];
    }
  }
  for (std::size_t c = 0; c < h; ++c) {
    layer.combined[4 * h * h + 2 * c] = p[base + 4 * h * h + c];
    layer.combined[4 * h * h + 2 * c + 1] = p[base + 4 * h * h + h + c];
  }
  const std::size_t count = (outputs - first) * n;
  layer.rows.resize(count * 2 * h);
  for (std::size_t q = first; q < outputs; ++q) {
    for (std::size_t node = 0; node < n; ++node) {
      double* row = &layer.rows[((q - first) * n + node) * 2 * h];
      std::copy_n(&x[(q * n + node) * h], h, row);
      std::copy_n(&x[((q + dilation) * n + node) * h], h, row + h);
    }
  }
  DenseVector filter_gate(count * 2 * h);
  sweep_dense(layer.combined.data(), 2 * h, 2 * h, layer.rows.data(), count, filter_gate.data());
  layer.squashed.resize(count * h);
  layer.sigmoid.resize(count * h);
  layer.gated.resize(count * h);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t c = 0; c < h; ++c) {
      const std::size_t at = r * h + c;
      layer.squashed[at] = std::tanh(filter_gate[r * 2 * h + 2 * c]);
      layer.sigmoid[at] = sigmoid_value(filter_gate[r * 2 * h + 2 * c + 1]);
      layer.gated[at] = layer.squashed[at] * layer.sigmoid[at];
    }
  }
  // The skip sum reaches the output at the last position only.
  DenseVector projected(n * h);
  w.affine(base + 11 * h * h + 3 * h, &layer.gated[(outputs - 1 - first) * n * h], n, projected.data());
  for (std::size_t k = 0; k < n * h; ++k) skip_[k] = skip_[k] + projected[k];
  for (const DenseVector* v : {&layer.squashed, &layer.sigmoid, &layer.gated}) w.note(*v);
  // The last layer's convolution, residual and normalisation reach nothing.
  if (l + 1 == short_layers) return;

  const ConvolutionSupports supports{forward_, backward_, &adaptive_.support};
  layer.inputs.resize(outputs * n * 7 * h);
  layer.diffused.resize(outputs * 6 * n * h);
  for (std::size_t q = 0; q < outputs; ++q) {
    convolution_inputs(supports, &layer.gated[q * n * h], n, h, &layer.diffused[q * 6 * n * h],
                       &layer.inputs[q * n * 7 * h]);
  }
  layer.convolved.resize(outputs * n * h);
  w.affine(base + 4 * h * h + 2 * h, layer.inputs.data(), outputs * n, layer.convolved.data(), 7 * h);
  // Dropout (its decision hashed from the step count, layer and element) and the residual.
  const std::uint64_t seed = (static_cast<std::uint64_t>(l) << 48) ^ w.state.steps;
  const std::uint64_t threshold = dropout_threshold(long_short_dropout);
  const double keep = 1.0 / (1.0 - long_short_dropout);
  const std::size_t rows = outputs * n;
  DenseVector y(rows * h);
  layer.kept.resize(rows * h);
  for (std::size_t r = 0; r < rows; ++r) {
    const double* residual = &x[(dilation * n + r) * h];
    for (std::size_t u = 0; u < h; ++u) {
      const bool kept = dropout_hash(seed, u + r * h) % 10000 >= threshold;
      layer.kept[r * h + u] = kept;
      y[r * h + u] = (kept ? layer.convolved[r * h + u] * keep : 0.0) + residual[u];
    }
  }
  // Per unit, over every position and node: (y - mean) / sqrt(variance + 1e-5) * gamma + beta.
  const double* gamma = p + base + 12 * h * h + 4 * h;
  const double* beta = gamma + h;
  const double share = 1.0 / static_cast<double>(rows);
  layer.mean.assign(h, 0.0);
  layer.deviation.resize(h);
  DenseVector variance(h, 0.0), divisor(h);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t u = 0; u < h; ++u) layer.mean[u] = layer.mean[u] + y[r * h + u] * share;
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t u = 0; u < h; ++u) {
      const double d = y[r * h + u] + layer.mean[u] * -1.0;
      variance[u] = variance[u] + (d * d) * share;
    }
  }
  for (std::size_t u = 0; u < h; ++u) {
    layer.deviation[u] = std::sqrt(tape_floor(variance[u] + 1e-5));
    divisor[u] = tape_floor(layer.deviation[u]);
  }
  layer.centred.resize(rows * h);
  layer.quotient.resize(rows * h);
  next.resize(rows * h);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t u = 0; u < h; ++u) {
      const std::size_t at = r * h + u;
      layer.centred[at] = y[at] + layer.mean[u] * -1.0;
      layer.quotient[at] = layer.centred[at] / divisor[u];
      next[at] = layer.quotient[at] * gamma[u] + beta[u];
    }
  }
  for (const DenseVector* v : {&layer.inputs, &layer.convolved, &y, &layer.mean, &layer.deviation,
                                       &layer.quotient, &next}) {
    w.note(*v);
  }
}

void ShortBranch::reverse(DenseWindow& w, const double* out_adjoint) {
  const std::size_t n = w.n, h = w.h;
  const std::uint64_t block = w.e[18];
  const std::uint64_t first_output = block + 96 * h * h + 51 * h;
  const std::uint64_t second_output = block + 97 * h * h + 52 * h;
  // Node by node the first map, then the second: each block gathers the last node first.
  w.affine_parameters(second_output, rectified_first_.data(), n, out_adjoint);
  DenseVector first_adjoint(n * h, 0.0);
  w.affine_inputs(second_output, out_adjoint, n, first_adjoint.data());
  for (std::size_t k = 0; k < n * h; ++k) first_adjoint[k] = first_[k] >= 0.0 ? first_adjoint[k] : 0.0;
  w.affine_parameters(first_output, rectified_skip_.data(), n, first_adjoint.data());
  DenseVector skip_adjoint(n * h, 0.0);
  w.affine_inputs(first_output, first_adjoint.data(), n, skip_adjoint.data());
  for (std::size_t k = 0; k < n * h; ++k) skip_adjoint[k] = skip_[k] >= 0.0 ? skip_adjoint[k] : 0.0;

  adaptive_adjoint_.assign(adaptive_.support.indices.size(), 0.0);
  DenseVector next_adjoint, x_adjoint;
  for (std::size_t l = short_layers; l-- > 0;) {
    const Layer& layer = layers_[l];
    // Every layer's skip term at its last position passes the skip sum's adjoint on unchanged.
    DenseVector gated_adjoint(layer.gated.size(), 0.0);
    const std::uint64_t projection = layer.base + 11 * h * h + 3 * h;
    const std::size_t last = (layer.outputs - 1 - layer.first) * n * h;
    x_adjoint.assign(layer.positions * n * h, 0.0);
    if (l + 1 < short_layers) layer_reverse(w, l, next_adjoint, gated_adjoint, x_adjoint);
    w.affine_parameters(projection, &layer.gated[last], n, skip_adjoint.data());
    w.affine_inputs(projection, skip_adjoint.data(), n, &gated_adjoint[last]);
    // The gates, then the filter and gate map: the rows' early inputs take their share before
    // the late inputs (recorded a dilation earlier) take theirs.
    const std::size_t count = (layer.outputs - layer.first) * n;
    DenseVector filter_gate_adjoint(count * 2 * h);
    for (std::size_t r = 0; r < count; ++r) {
      for (std::size_t c = 0; c < h; ++c) {
        const std::size_t at = r * h + c;
        const double g = gated_adjoint[at];
        const double squashed = layer.squashed[at], sigmoid = layer.sigmoid[at];
        const double squashed_adjoint = g * sigmoid;
        const double sigmoid_adjoint = g * squashed;
        filter_gate_adjoint[r * 2 * h + 2 * c + 1] = (sigmoid_adjoint * sigmoid) * (1.0 - sigmoid);
        filter_gate_adjoint[r * 2 * h + 2 * c] = squashed_adjoint * (1.0 - squashed * squashed);
      }
    }
    DenseVector combined_gradient(layer.combined.size(), 0.0);
    sweep_dense_parameters(layer.rows.data(), count, 2 * h, 2 * h, filter_gate_adjoint.data(),
                           combined_gradient.data());
    double* gradient = w.gradient.data();
    const std::uint64_t base = layer.base;
    for (std::size_t k = 0; k < 2 * h; ++k) {
      for (std::size_t c = 0; c < h; ++c) {
        gradient[base + k * h + c] = gradient[base + k * h + c] + combined_gradient[k * 2 * h + 2 * c];
        gradient[base + 2 * h * h + k * h + c] =
            gradient[base + 2 * h * h + k * h + c] + combined_gradient[k * 2 * h + 2 * c + 1];
      }
    }
    for (std::size_t c = 0; c < h; ++c) {
      gradient[base + 4 * h * h + c] = gradient[base + 4 * h * h + c] + combined_gradient[4 * h * h + 2 * c];
      gradient[base + 4 * h * h + h + c] =
          gradient[base + 4 * h * h + h + c] + combined_gradient[4 * h * h + 2 * c + 1];
    }
    DenseVector early_t(2 * h * h), late_t(2 * h * h);
    for (std::size_t o = 0; o < 2 * h; ++o) {
      for (std::size_t k = 0; k < h; ++k) {
        early_t[o * h + k] = layer.combined[k * 2 * h + o];
        late_t[o * h + k] = layer.combined[(h + k) * 2 * h + o];
      }
    }
    // x_adjoint already holds the residuals' shares (the layer's latest use of its input).
    sweep_dense_inputs(early_t.data(), h, 2 * h, filter_gate_adjoint.data(), count, true,
                       &x_adjoint[layer.first * n * h]);
    sweep_dense_inputs(late_t.data(), h, 2 * h, filter_gate_adjoint.data(), count, true,
                       &x_adjoint[(layer.first + layer.dilation) * n * h]);
    next_adjoint.swap(x_adjoint);
  }
  // The input rows' projection of signal and time of day, row after row, node after node.
  const std::size_t positions = layers_[0].positions;
  w.affine_parameters(block, channels_.data(), recent_ * n, &next_adjoint[(positions - recent_) * n * h], 2);
  adaptive_.reverse(w, adaptive_adjoint_.data());
}

void ShortBranch::layer_reverse(DenseWindow& w, std::size_t l, const DenseVector& out_adjoint,
                                DenseVector& gated_adjoint, DenseVector& x_adjoint) {
  const Layer& layer = layers_[l];
  const std::size_t n = w.n, h = w.h;
  const std::size_t outputs = layer.outputs, rows = outputs * n, dilation = layer.dilation;
  const std::uint64_t base = layer.base;
  double* gradient = w.gradient.data();
  const double* gamma = w.p + base + 12 * h * h + 4 * h;
  double* gamma_gradient = gradient + base + 12 * h * h + 4 * h;
  double* beta_gradient = gamma_gradient + h;
  const double share = 1.0 / static_cast<double>(rows);
  // The normalisation, per unit: its outputs last first, the shift, the deviation, the variance's
  // terms, then the mean's.
  DenseVector y_adjoint(rows * h), mean_adjoint(h), deviation_adjoint(h, 0.0), shift_adjoint(h, 0.0);
  DenseVector divisor(h);
  for (std::size_t u = 0; u < h; ++u) divisor[u] = tape_floor(layer.deviation[u]);
  for (std::size_t r = rows; r-- > 0;) {
    for (std::size_t u = 0; u < h; ++u) {
      const std::size_t at = r * h + u;
      const double g = out_adjoint[at];
      beta_gradient[u] = beta_gradient[u] + g;
      gamma_gradient[u] = gamma_gradient[u] + g * layer.quotient[at];
      const double quotient = g * gamma[u];
      const double centred = quotient / divisor[u];
      deviation_adjoint[u] = deviation_adjoint[u] - (quotient * layer.centred[at]) / (divisor[u] * divisor[u]);
      y_adjoint[at] = centred;
      shift_adjoint[u] = shift_adjoint[u] + centred;
    }
  }
  DenseVector square(h);
  for (std::size_t u = 0; u < h; ++u) {
    mean_adjoint[u] = shift_adjoint[u] * -1.0;
    const double d = layer.deviation[u];
    square[u] = (deviation_adjoint[u] / (2.0 * (d > 1e-12 ? d : 1e-12))) * share;
  }
  for (std::size_t r = rows; r-- > 0;) {
    for (std::size_t u = 0; u < h; ++u) {
      const std::size_t at = r * h + u;
      const double d = layer.centred[at];
      const double centred = square[u] * d + square[u] * d;
      y_adjoint[at] = y_adjoint[at] + centred;
      mean_adjoint[u] = mean_adjoint[u] + centred * -1.0;
    }
  }
  for (std::size_t r = rows; r-- > 0;) {
    for (std::size_t u = 0; u < h; ++u) y_adjoint[r * h + u] = y_adjoint[r * h + u] + mean_adjoint[u] * share;
  }
  // The residuals, the layer input's latest use; the dropped convolutions pass nothing.
  std::copy(y_adjoint.begin(), y_adjoint.end(), &x_adjoint[dilation * n * h]);
  const double keep = 1.0 / (1.0 - long_short_dropout);
  DenseVector convolved_adjoint(rows * h);
  for (std::size_t k = 0; k < rows * h; ++k) convolved_adjoint[k] = layer.kept[k] ? y_adjoint[k] * keep : 0.0;
  const std::uint64_t convolution = base + 4 * h * h + 2 * h;
  w.affine_parameters(convolution, layer.inputs.data(), rows, convolved_adjoint.data(), 7 * h);
  DenseVector inputs_adjoint(rows * 7 * h, 0.0);
  w.affine_inputs(convolution, convolved_adjoint.data(), rows, inputs_adjoint.data(), 7 * h);
  const ConvolutionSupports supports{forward_, backward_, &adaptive_.support};
  for (std::size_t q = outputs; q-- > 0;) {
    convolution_inputs_reverse(supports, &layer.gated[q * n * h], n, h, &layer.diffused[q * 6 * n * h],
                               &inputs_adjoint[q * n * 7 * h], &gated_adjoint[q * n * h], adaptive_adjoint_.data());
  }
}

}  // namespace vantrel::geo_st
