// Training of the deep models' tanh network: the double-precision loop on the calling thread and
// the accelerator's single-precision kernel.
#include <algorithm>
#include <array>
#include <cmath>

#include "accel_bridge.hpp"
#include "deep/accelerator_calls.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr std::size_t epochs = 240;

// The fixed start: a small periodic pattern instead of random draws, so a fit depends on its data
// alone.
double initial_hidden_weight(std::size_t k, std::size_t j) {
  const auto pattern = static_cast<long long>(((k + 1) * (j + 3)) % 7) - 3;
  return static_cast<double>(pattern) * 0.03;
}
double initial_output_weight(std::size_t k) { return k % 2 == 0 ? 0.05 : -0.05; }

void check_targets(FeatureRows rows, std::span<const double> targets) {
  validate_feature_matrix(rows);
  if (targets.size() != rows.size()) throw_invalid_argument("labels must match feature row count");
}

double mean_at(std::span<const double> means, std::size_t i) { return i < means.size() ? means[i] : 0.0; }

}  // namespace

TanhMlpParameters train_tanh_mlp_cpu(FeatureRows rows, std::span<const double> targets, double initial_output_bias,
                                     std::span<const double> means, bool binary) {
  check_targets(rows, targets);
  const std::size_t n = rows.size();
  const std::size_t width = rows.front().size();
  const std::size_t hidden = tanh_hidden_width(width);

  // Flat hidden weights, unit k at [k * width, (k + 1) * width).
  std::vector<double> w(detail::allocatable<double>(hidden * width));
  for (std::size_t k = 0; k < hidden; ++k) {
    for (std::size_t j = 0; j < width; ++j) w[k * width + j] = initial_hidden_weight(k, j);
  }
  std::vector<double> b(hidden, 0.0);
  std::vector<double> v(hidden);
  for (std::size_t k = 0; k < hidden; ++k) v[k] = initial_output_weight(k);
  double bias = initial_output_bias;

  // Centred once: every epoch sees the same centred rows.
  std::vector<double> centred(n * width);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < width; ++j) centred[i * width + j] = rows[i][j] - mean_at(means, j);
  }

  const double lr = binary ? 0.05 : 0.02;
  constexpr double decay = 0.0001;
  std::array<double, 8> h{};
  for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t i = 0; i < n; ++i) {
      accel::check_interrupt_every(i, 1024);
      const double* x = centred.data() + i * width;
      for (std::size_t k = 0; k < hidden; ++k) {
        const double* wk = w.data() + k * width;
        double a = 0.0;
        for (std::size_t l = 0; l < width; ++l) a = a + wk[l] * x[l];
        h[k] = std::tanh(a + b[k]);
      }
      double z = bias;
      for (std::size_t k = 0; k < hidden; ++k) z = z + h[k] * v[k];
      const double e = binary ? 1.0 / (1.0 + std::exp(-z)) - targets[i] : 2.0 * (z - targets[i]);
      bias = bias - lr * e;
      for (std::size_t k = 0; k < hidden; ++k) {
        const double old = v[k];
        v[k] = old - (old * decay + e * h[k]) * lr;
        const double delta = (1.0 - h[k] * h[k]) * (e * old);
        b[k] = b[k] - lr * delta;
        double* wk = w.data() + k * width;
        for (std::size_t l = 0; l < width; ++l) wk[l] = wk[l] - (wk[l] * decay + x[l] * delta) * lr;
      }
    }
  }

  TanhMlpParameters out;
  out.hidden_weights.resize(hidden);
  for (std::size_t k = 0; k < hidden; ++k) out.hidden_weights[k].assign(w.begin() + k * width, w.begin() + (k + 1) * width);
  out.hidden_biases = std::move(b);
  out.output_weights = std::move(v);
  out.output_bias = bias;
  return out;
}

TanhMlpParameters train_tanh_regressor(FeatureRows rows, std::span<const double> targets, double initial_output_bias,
                                       std::span<const double> means, const accel::BackendSelection& selection) {
  if (detail::is_cpu(selection)) return train_tanh_mlp_cpu(rows, targets, initial_output_bias, means, false);
  check_targets(rows, targets);
  const std::size_t n = rows.size();
  const std::size_t width = rows.front().size();
  const std::size_t hidden = tanh_hidden_width(width);

  // The accelerator's layout: hidden weights unit by unit, hidden biases, output weights, bias.
  std::vector<float> parameters(detail::allocatable<float>(hidden * (width + 2) + 1), 0.0f);
  for (std::size_t k = 0; k < hidden; ++k) {
    for (std::size_t j = 0; j < width; ++j) parameters[k * width + j] = static_cast<float>(initial_hidden_weight(k, j));
    parameters[hidden * (width + 1) + k] = static_cast<float>(initial_output_weight(k));
  }
  parameters.back() = static_cast<float>(initial_output_bias);

  accel::Matrix<float> inputs = accel::Matrix<float>::filled(n, width);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < width; ++j) inputs.values[i * width + j] = static_cast<float>(rows[i][j] - mean_at(means, j));
  }
  std::vector<float> narrowed(n);
  for (std::size_t i = 0; i < n; ++i) narrowed[i] = static_cast<float>(targets[i]);
  detail::train_tanh_mlp(selection, inputs.view(), narrowed, hidden, epochs, 0.02f, parameters);

  TanhMlpParameters out;
  out.hidden_weights.assign(hidden, std::vector<double>(width));
  for (std::size_t k = 0; k < hidden; ++k) {
    for (std::size_t j = 0; j < width; ++j) out.hidden_weights[k][j] = parameters[k * width + j];
  }
  out.hidden_biases.resize(hidden);
  out.output_weights.resize(hidden);
  for (std::size_t k = 0; k < hidden; ++k) {
    out.hidden_biases[k] = parameters[hidden * width + k];
    out.output_weights[k] = parameters[hidden * (width + 1) + k];
  }
  out.output_bias = parameters.back();
  return out;
}

TanhMlpParameters train_tanh_classifier(FeatureRows rows, std::span<const double> labels, double base_rate,
                                        std::span<const double> means, const accel::BackendSelection& selection) {
  const double p = std::clamp(base_rate, 1e-6, 0.999999);
  const double initial = std::log(p / (1.0 - p));
  if (detail::is_cpu(selection)) return train_tanh_mlp_cpu(rows, labels, initial, means, true);
  std::vector<double> targets(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const double q = std::min(0.95, std::max(0.05, 0.9 * labels[i] + 0.05));
    targets[i] = std::log(q / (1.0 - q));
  }
  return train_tanh_regressor(rows, targets, initial, means, selection);
}

}  // namespace vantrel::neural
