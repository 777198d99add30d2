// Training of the block network: per-sample gradient descent on the squared error, samples in the
// given order, no shuffling, batching, momentum or decay.

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/block_network.hpp"

namespace vantrel::neural {

namespace {

// The CPU loop keeps the hidden weights input-major (row k holds the weights of input k into every
// unit), so the per-unit sums and updates run across units in contiguous memory; each unit still
// sums its inputs in increasing order from zero, so the results are those of the row-per-unit form.
void train_on_cpu(BlockNetwork& network, const BlockSamples& samples, std::size_t epochs, double learning_rate) {
  const std::size_t width = network.input_width;
  const std::size_t hidden = network.hidden_width;
  std::vector<double> w1t(width * hidden);
  for (std::size_t i = 0; i < hidden; ++i) {
    for (std::size_t k = 0; k < width; ++k) w1t[k * hidden + i] = network.w1[i * width + k];
  }
  std::vector<double> b1 = network.b1;
  std::vector<double> w2 = network.w2;
  double b2 = network.b2;
  std::vector<double> h(hidden);
  std::vector<double> d(hidden);
  std::vector<double> scratch;

  for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
    accel::check_interrupt();
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const std::span<const double> x = samples.inputs(s, scratch);
      const double target = samples.target(s);
      const std::size_t used = std::min(width, x.size());
      std::fill(h.begin(), h.end(), 0.0);
      for (std::size_t k = 0; k < used; ++k) {
        const double xk = x[k];
        const double* row = w1t.data() + k * hidden;
        for (std::size_t i = 0; i < hidden; ++i) h[i] += row[i] * xk;
      }
      for (std::size_t i = 0; i < hidden; ++i) h[i] = std::tanh(b1[i] + h[i]);
      double g = 0.0;
      for (std::size_t i = 0; i < hidden; ++i) g += h[i] * w2[i];
      const double e = (b2 + g - target) * 2.0;
      const double v = learning_rate * e;
      // The hidden deltas use the output weights as they were before this sample's update.
      for (std::size_t i = 0; i < hidden; ++i) d[i] = e * w2[i] * (1.0 - h[i] * h[i]) * learning_rate;
      for (std::size_t i = 0; i < hidden; ++i) w2[i] -= h[i] * v;
      b2 -= v;
      for (std::size_t i = 0; i < hidden; ++i) b1[i] -= d[i];
      for (std::size_t k = 0; k < used; ++k) {
        const double xk = x[k];
        double* row = w1t.data() + k * hidden;
        for (std::size_t i = 0; i < hidden; ++i) row[i] -= xk * d[i];
      }
    }
  }

  for (std::size_t i = 0; i < hidden; ++i) {
    for (std::size_t k = 0; k < width; ++k) network.w1[i * width + k] = w1t[k * hidden + i];
  }
  network.b1 = std::move(b1);
  network.w2 = std::move(w2);
  network.b2 = b2;
}

void train_on_accelerator(BlockNetwork& network, const BlockSamples& samples, std::size_t epochs,
                          double learning_rate) {
  const std::size_t width = network.input_width;
  const std::size_t hidden = network.hidden_width;
  accel::Matrix<float> rows = accel::Matrix<float>::filled(samples.size(), width);
  std::vector<float> targets(samples.size());
  std::vector<double> scratch;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const std::span<const double> x = samples.inputs(s, scratch);
    std::span<float> row = rows.row(s);
    if (x.size() < width) {
      // A short row reaches the accelerator as a ragged one, which it refuses with its own message.
      std::fill(row.begin(), row.end(), std::numeric_limits<float>::quiet_NaN());
    } else {
      for (std::size_t k = 0; k < width; ++k) row[k] = static_cast<float>(x[k]);
    }
    targets[s] = static_cast<float>(samples.target(s));
  }
  std::vector<float> parameters;
  parameters.reserve(network.w1.size() + 2 * hidden + 1);
  for (const double v : network.w1) parameters.push_back(static_cast<float>(v));
  for (const double v : network.b1) parameters.push_back(static_cast<float>(v));
  for (const double v : network.w2) parameters.push_back(static_cast<float>(v));
  parameters.push_back(static_cast<float>(network.b2));
  try {
    accel::accelerator_train_tanh_mlp(network.backend, rows.view(), targets, hidden, epochs,
                                      static_cast<float>(learning_rate), parameters);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
  std::size_t p = 0;
  for (double& v : network.w1) v = static_cast<double>(parameters[p++]);
  for (double& v : network.b1) v = static_cast<double>(parameters[p++]);
  for (double& v : network.w2) v = static_cast<double>(parameters[p++]);
  network.b2 = static_cast<double>(parameters[p]);
}

}  // namespace

void train_block_mlp(BlockNetwork& network, const BlockSamples& samples, std::size_t epochs, double learning_rate) {
  if (network.backend.selected == "cpu") {
    if (epochs == 0 || samples.size() == 0) return;
    train_on_cpu(network, samples, epochs, learning_rate);
    return;
  }
  train_on_accelerator(network, samples, epochs, learning_rate);
}

}  // namespace vantrel::neural
