#include "vantrel/neural/forecasting/neural_panel_network.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

// 1 - 0.9 and 1 - 0.999 as doubles compute them.
constexpr double kFirstMomentStep = 0.09999999999999998;
constexpr double kSecondMomentStep = 0.0010000000000000009;

double relu(double v) { return v > 0.0 ? v : 0.0; }

std::uint64_t largest_layer(const MlpState& network) {
  std::uint64_t work = 0;
  for (const DenseLayer& layer : network.layers) {
    const std::uint64_t width = layer.weights.empty() ? 0 : layer.weights.front().size();
    work = std::max(work, detail::saturating_mul(layer.weights.size(), width));
  }
  return work;
}

accel::BackendSelection cpu_dense_selection() {
  try {
    return accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Dense);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
}

// The layer's weights as the dense operation takes them: input-major, the first `n` inputs.
std::vector<float> flattened(const DenseLayer& layer, std::size_t n) {
  const std::size_t out = layer.weights.size();
  std::vector<float> flat(n * out);
  for (std::size_t j = 0; j < out; ++j) {
    const std::vector<double>& row = layer.weights[j];
    for (std::size_t i = 0; i < n; ++i) flat[i * out + j] = static_cast<float>(row[i]);
  }
  return flat;
}

std::vector<double> fitted_input(std::span<const double> input, std::uint64_t width) {
  std::vector<double> out(detail::allocatable<double>(width), 0.0);
  std::copy_n(input.begin(), std::min<std::size_t>(width, input.size()), out.begin());
  return out;
}

// One layer of one row through the dense operation.
std::vector<double> dense_row(const accel::BackendSelection& backend, const DenseLayer& layer,
                              std::span<const double> activation, std::span<const float> weights) {
  std::vector<float> row(activation.begin(), activation.end());
  const std::vector<float> biases(layer.biases.begin(), layer.biases.end());
  try {
    const accel::Matrix<float> z = accel::accelerator_dense_layer(
        backend, accel::MatrixView<float>{row, 1, row.size()}, weights, biases);
    if (z.rows == 0) throw_invalid_argument("backend dense layer returns one row");
    return std::vector<double>(z.values.begin(), z.values.begin() + static_cast<std::ptrdiff_t>(z.cols));
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
}

double output_gradient(NeuralPanelLoss loss, double r) {
  switch (loss) {
    case NeuralPanelLoss::SmoothL1:
      if (std::isnan(r) || std::abs(r) < 1.0) return r;
      return r > 0.0 ? 1.0 : -1.0;
    case NeuralPanelLoss::Mse:
      return 2.0 * r;
    case NeuralPanelLoss::Mae:
      return std::isnan(r) ? r : std::copysign(1.0, r);
    case NeuralPanelLoss::Pinball:
      // The median's gradient for every output, whatever the configured levels.
      return r >= 0.0 ? 0.5 : -0.5;
  }
  return r;
}

struct AdamStep {
  double c1;
  double c2;
  double learning_rate;
  double weight_decay;

  // Updates one parameter with gradient g and its two moments.
  void apply(double& parameter, double& m, double& v, double g) const {
    m = g * kFirstMomentStep + m * 0.9;
    v = (g * kSecondMomentStep) * g + v * 0.999;
    parameter = parameter - (m / c1 * learning_rate) / (std::sqrt(v / c2) + 1e-8);
  }
};

}  // namespace

bool mlp_state_is_consistent(const MlpState& network) {
  if (network.layers.size() != network.hidden_layers.size() + 1) return false;
  std::uint64_t fan_in = network.input_width;
  for (std::size_t k = 0; k < network.layers.size(); ++k) {
    const std::uint64_t fan_out = k < network.hidden_layers.size() ? network.hidden_layers[k] : network.output_width;
    const DenseLayer& layer = network.layers[k];
    if (layer.weights.size() != fan_out || layer.biases.size() != fan_out) return false;
    for (const std::vector<double>& row : layer.weights) {
      if (row.size() != fan_in) return false;
    }
    fan_in = fan_out;
  }
  return true;
}

std::vector<double> panel_mlp_forward(const MlpState& network, std::span<const double> input) {
  std::vector<double> a = fitted_input(input, network.input_width);
  for (std::size_t l = 0; l < network.layers.size(); ++l) {
    const DenseLayer& layer = network.layers[l];
    const bool last = l + 1 == network.layers.size();
    const std::size_t outputs = std::min(layer.weights.size(), layer.biases.size());
    std::vector<double> z(outputs);
    for (std::size_t j = 0; j < outputs; ++j) {
      const std::vector<double>& row = layer.weights[j];
      double sum = -0.0;
      const std::size_t n = std::min(row.size(), a.size());
      for (std::size_t i = 0; i < n; ++i) sum += row[i] * a[i];
      z[j] = last ? sum + layer.biases[j] : relu(sum + layer.biases[j]);
    }
    a = std::move(z);
  }
  return a;
}

MlpState train_panel_mlp(std::uint64_t input_width, std::uint64_t output_width, std::span<const std::uint64_t> hidden,
                         const PanelTrainingSamples& samples, const NeuralPanelConfig& config, std::uint64_t seed,
                         const accel::BackendSelection& backend) {
  std::vector<std::uint64_t> widths;
  widths.push_back(input_width);
  widths.insert(widths.end(), hidden.begin(), hidden.end());
  widths.push_back(output_width);
  MlpState network{input_width, output_width, std::vector<std::uint64_t>(hidden.begin(), hidden.end()),
                   build_mlp_layers(widths, seed)};
  if (samples.size() == 0 || output_width == 0 || config.epochs == 0) return network;

  const bool forward_on_cpu = backend.selected == "cpu" || largest_layer(network) < detail::accelerated_threshold;
  if (backend.selected != "cpu" && forward_on_cpu) cpu_dense_selection();

  std::vector<DenseLayer>& layers = network.layers;
  std::vector<DenseLayer> first_moments = layers;
  std::vector<DenseLayer> second_moments = layers;
  for (std::vector<DenseLayer>* moments : {&first_moments, &second_moments}) {
    for (DenseLayer& layer : *moments) {
      for (std::vector<double>& row : layer.weights) std::fill(row.begin(), row.end(), 0.0);
      std::fill(layer.biases.begin(), layer.biases.end(), 0.0);
    }
  }
  const std::size_t depth = layers.size();
  std::vector<std::vector<double>> z(depth);
  std::vector<std::vector<double>> activations(depth);
  std::vector<double> input;
  std::vector<double> delta;
  std::vector<double> prev;
  std::vector<double> input_scratch;
  std::vector<double> target_scratch;
  const double rate = config.learning_rate;
  const double decay = config.weight_decay;
  double t = 0.0;

  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    accel::check_interrupt();
    for (std::size_t s = 0; s < samples.size(); ++s) {
      t += 1.0;
      input = fitted_input(samples.inputs(s, input_scratch), input_width);
      for (std::size_t l = 0; l < depth; ++l) {
        const DenseLayer& layer = layers[l];
        const std::vector<double>& a = l == 0 ? input : activations[l - 1];
        const bool last = l + 1 == depth;
        if (forward_on_cpu) {
          const std::size_t outputs = std::min(layer.weights.size(), layer.biases.size());
          z[l].resize(outputs);
          for (std::size_t j = 0; j < outputs; ++j) {
            const std::vector<double>& row = layer.weights[j];
            double sum = -0.0;
            const std::size_t n = std::min(row.size(), a.size());
            for (std::size_t i = 0; i < n; ++i) sum += row[i] * a[i];
            z[l][j] = sum + layer.biases[j];
          }
        } else {
          z[l] = dense_row(backend, layer, a, flattened(layer, a.size()));
        }
        activations[l] = z[l];
        if (!last) {
          for (double& v : activations[l]) v = relu(v);
        }
      }

      const std::span<const double> target = samples.targets(s, target_scratch);
      const std::vector<double>& prediction = activations[depth - 1];
      const double weight = samples.weight(s);
      delta.resize(std::min(prediction.size(), target.size()));
      for (std::size_t k = 0; k < delta.size(); ++k) {
        delta[k] = output_gradient(config.loss, prediction[k] - target[k]) * weight / static_cast<double>(output_width);
      }

      const AdamStep step{1.0 - std::pow(0.9, t), 1.0 - std::pow(0.999, t), rate, decay};
      for (std::size_t l = depth; l-- > 0;) {
        DenseLayer& layer = layers[l];
        DenseLayer& m = first_moments[l];
        DenseLayer& v = second_moments[l];
        const std::vector<double>& a = l == 0 ? input : activations[l - 1];
        prev.assign(a.size(), 0.0);
        const std::size_t outputs = std::min(delta.size(), layer.biases.size());
        for (std::size_t j = 0; j < outputs; ++j) {
          std::vector<double>& row = layer.weights[j];
          std::vector<double>& row_m = m.weights[j];
          std::vector<double>& row_v = v.weights[j];
          const double d = delta[j];
          const std::size_t n = std::min(row.size(), a.size());
          for (std::size_t i = 0; i < n; ++i) {
            step.apply(row[i], row_m[i], row_v[i], decay * row[i] + a[i] * d);
            // The weight as just updated carries the gradient back.
            prev[i] = prev[i] + row[i] * d;
          }
          step.apply(layer.biases[j], m.biases[j], v.biases[j], d);
        }
        if (l > 0) {
          const std::vector<double>& below = z[l - 1];
          const std::size_t n = std::min(below.size(), prev.size());
          for (std::size_t i = 0; i < n; ++i) {
            if (!(below[i] > 0.0)) prev[i] = 0.0;
          }
          delta.swap(prev);
        }
      }
    }
  }
  return network;
}

std::vector<double> forward_panel_mlp_row(const MlpState& network, std::span<const double> input,
                                          const accel::BackendSelection& backend) {
  std::vector<std::vector<double>> one{std::vector<double>(input.begin(), input.end())};
  std::vector<std::vector<double>> out = forward_panel_mlp_batch(network, one, backend);
  return std::move(out.front());
}

std::vector<std::vector<double>> forward_panel_mlp_batch(const MlpState& network,
                                                         std::span<const std::vector<double>> inputs,
                                                         const accel::BackendSelection& backend) {
  if (inputs.empty()) return {};
  if (!mlp_state_is_consistent(network)) {
    // Report the first layer that breaks the chain.
    std::uint64_t fan_in = network.input_width;
    for (std::size_t k = 0; k < network.layers.size(); ++k) {
      const DenseLayer& layer = network.layers[k];
      bool fits = layer.weights.size() == layer.biases.size();
      for (const std::vector<double>& row : layer.weights) fits = fits && row.size() == fan_in;
      if (!fits) throw_invalid_argument("network layer " + std::to_string(k) + " does not match its widths");
      fan_in = layer.weights.size();
    }
    throw_invalid_argument("network layer " + std::to_string(network.layers.size()) + " does not match its widths");
  }
  const std::uint64_t work = detail::saturating_mul(largest_layer(network), inputs.size());
  const accel::BackendSelection selection =
      backend.selected != "cpu" && work < detail::accelerated_threshold ? cpu_dense_selection() : backend;

  std::vector<std::vector<float>> weights;
  weights.reserve(network.layers.size());
  std::uint64_t width = network.input_width;
  for (const DenseLayer& layer : network.layers) {
    weights.push_back(flattened(layer, width));
    width = layer.weights.size();
  }
  const auto activate = [&](std::vector<double>& values, std::size_t l) {
    if (l + 1 == network.layers.size()) return;
    for (double& v : values) v = relu(v);
  };

  std::vector<std::vector<double>> out;
  out.reserve(inputs.size());
  if (selection.selected == "cpu") {
    for (const std::vector<double>& input : inputs) {
      std::vector<double> a = fitted_input(input, network.input_width);
      for (std::size_t l = 0; l < network.layers.size(); ++l) {
        a = dense_row(selection, network.layers[l], a, weights[l]);
        activate(a, l);
      }
      out.push_back(std::move(a));
    }
    return out;
  }
  std::size_t cols = network.input_width;
  accel::Matrix<float> rows = accel::Matrix<float>::filled(inputs.size(), cols);
  for (std::size_t r = 0; r < inputs.size(); ++r) {
    const std::vector<double> a = fitted_input(inputs[r], cols);
    for (std::size_t i = 0; i < cols; ++i) rows.values[r * cols + i] = static_cast<float>(a[i]);
  }
  try {
    for (std::size_t l = 0; l < network.layers.size(); ++l) {
      const std::vector<float> biases(network.layers[l].biases.begin(), network.layers[l].biases.end());
      accel::Matrix<float> z = accel::accelerator_dense_layer(selection, rows.view(), weights[l], biases);
      if (l + 1 < network.layers.size()) {
        for (float& v : z.values) v = static_cast<float>(relu(static_cast<double>(v)));
      }
      rows = std::move(z);
    }
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
  for (std::size_t r = 0; r < rows.rows; ++r) {
    out.emplace_back(rows.values.begin() + static_cast<std::ptrdiff_t>(r * rows.cols),
                     rows.values.begin() + static_cast<std::ptrdiff_t>((r + 1) * rows.cols));
  }
  return out;
}

}  // namespace vantrel::neural
