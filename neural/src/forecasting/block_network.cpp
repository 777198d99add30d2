#include "vantrel/neural/forecasting/block_network.hpp"

#include <array>
#include <cmath>
#include <new>

#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr const char* kShortInput = "NBEATS input is shorter than input_size";

bool on_cpu(const accel::BackendSelection& backend) { return backend.selected == "cpu"; }

std::vector<double> accelerated_forward(const BlockNetwork& network, std::span<const std::vector<double>> inputs) {
  const std::size_t width = network.input_width;
  const std::size_t hidden = network.hidden_width;
  for (const std::vector<double>& x : inputs) {
    if (x.size() < width) throw_invalid_argument(kShortInput);
  }
  accel::Matrix<float> rows = accel::Matrix<float>::filled(inputs.size(), width);
  for (std::size_t r = 0; r < inputs.size(); ++r) {
    for (std::size_t k = 0; k < width; ++k) rows.values[r * width + k] = static_cast<float>(inputs[r][k]);
  }
  // The dense layer takes one row per input feature: the transpose of w1.
  std::vector<float> hidden_weights(width * hidden);
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t i = 0; i < hidden; ++i) hidden_weights[k * hidden + i] = static_cast<float>(network.w1[i * width + k]);
  }
  std::vector<float> hidden_biases(network.b1.begin(), network.b1.end());
  std::vector<float> output_weights(network.w2.begin(), network.w2.end());
  const std::array<float, 1> output_bias{static_cast<float>(network.b2)};
  try {
    accel::Matrix<float> h = accel::accelerator_dense_layer(network.backend, rows.view(), hidden_weights, hidden_biases);
    for (float& v : h.values) v = std::tanh(v);
    const accel::Matrix<float> y = accel::accelerator_dense_layer(network.backend, h.view(), output_weights, output_bias);
    std::vector<double> out(inputs.size());
    for (std::size_t r = 0; r < out.size(); ++r) out[r] = static_cast<double>(y.values[r * y.cols]);
    return out;
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
}

}  // namespace

accel::BackendSelection block_network_backend(std::optional<std::string_view> name) {
  const std::array<accel::AcceleratorOperation, 2> operations{accel::AcceleratorOperation::TanhMlpTraining,
                                                              accel::AcceleratorOperation::Dense};
  return accel::select_backend_for_operations(name, operations);
}

BlockNetwork init_block_network(std::size_t input_width, std::size_t hidden_width, accel::BackendSelection backend,
                                double s) {
  // The accelerator's parameter vector holds hidden * (input + 2) + 1 values; a network whose
  // vector could not exist is refused before anything is allocated.
  const std::optional<std::size_t> weights = detail::checked_mul(hidden_width, input_width);
  const std::optional<std::size_t> extra = detail::checked_mul(hidden_width, 2);
  if (!weights || !extra || *weights > std::vector<double>().max_size() - *extra - 1) throw std::bad_alloc();
  BlockNetwork network;
  network.w1.resize(*weights);
  for (std::size_t k = 0; k < network.w1.size(); ++k) {
    network.w1[k] = std::sin(static_cast<double>(k + 1) * s) / static_cast<double>(input_width);
  }
  network.b1.assign(hidden_width, 0.0);
  network.w2.resize(hidden_width);
  for (std::size_t k = 0; k < hidden_width; ++k) {
    network.w2[k] = std::cos(static_cast<double>(k + 3) * s) / static_cast<double>(hidden_width);
  }
  network.backend = std::move(backend);
  network.input_width = input_width;
  network.hidden_width = hidden_width;
  return network;
}

double block_network_predict_one(const BlockNetwork& network, std::span<const double> inputs) {
  const std::size_t width = network.input_width;
  if (inputs.size() < width) throw_invalid_argument(kShortInput);
  double y = 0.0;
  for (std::size_t i = 0; i < network.hidden_width; ++i) {
    const double* w = network.w1.data() + i * width;
    double sum = 0.0;
    for (std::size_t k = 0; k < width; ++k) sum += w[k] * inputs[k];
    y += std::tanh(network.b1[i] + sum) * network.w2[i];
  }
  return y + network.b2;
}

bool block_forward_accelerated(const BlockNetwork& network, std::size_t input_count) {
  const std::uint64_t workload =
      detail::saturating_mul(detail::saturating_mul(input_count, network.input_width), network.hidden_width);
  return !on_cpu(network.backend) && workload >= detail::accelerated_threshold;
}

std::vector<double> block_network_forward(const BlockNetwork& network, std::span<const std::vector<double>> inputs) {
  if (!block_forward_accelerated(network, inputs.size())) {
    std::vector<double> out;
    out.reserve(inputs.size());
    for (const std::vector<double>& x : inputs) out.push_back(block_network_predict_one(network, x));
    return out;
  }
  return accelerated_forward(network, inputs);
}

}  // namespace vantrel::neural
