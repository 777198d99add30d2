#pragma once

// The small records every neural forecaster shares: the fitted standardisation of a target and the
// layers of a small fully connected network, with the deterministic rule that fills a fresh one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::neural {

struct StandardScaler {
  double mean = 0.0;
  // Population standard deviation, at least 1e-12 when fitted.
  double scale = 1.0;

  double standardize(double value) const { return (value - mean) / scale; }
  double restore(double standardized) const { return standardized * scale + mean; }

  friend bool operator==(const StandardScaler&, const StandardScaler&) = default;
};

// NeuralError (invalid argument): "scaler requires at least one value", "scaler values must be
// finite" (every value is checked before any arithmetic). Sums run in index order; the variance
// divides by n.
StandardScaler fit_standard_scaler(std::span<const double> values);

// One fully connected layer: row o of `weights` holds the weights from every input into output o.
struct DenseLayer {
  std::vector<std::vector<double>> weights;
  std::vector<double> biases;

  friend bool operator==(const DenseLayer&, const DenseLayer&) = default;
};

// A small perceptron: widths [input_width, hidden_layers..., output_width], layer k mapping width k
// to width k + 1.
struct MlpState {
  std::uint64_t input_width = 0;
  std::uint64_t output_width = 0;
  std::vector<std::uint64_t> hidden_layers;
  std::vector<DenseLayer> layers;

  friend bool operator==(const MlpState&, const MlpState&) = default;
};

// The deterministic weights of layer `layer` (from 0): fan_out rows of fan_in values, the value at
// row r, column j being sin((m + 1) * (r * fan_in + j + 1) * 0.071) * 0.01 * factor * 100 with
// m = seed XOR ((layer + 1) << 32). Throws std::bad_alloc when fan_out * fan_in cannot be held.
std::vector<std::vector<double>> panel_weight_rows(std::uint64_t seed, std::uint64_t layer, std::uint64_t fan_in,
                                                   std::uint64_t fan_out, double factor);

// The layers of a fresh network over consecutive widths: He factor sqrt(2 / max(fan_in, 1)), the
// weights of panel_weight_rows, zero biases. Fewer than two widths give no layers.
std::vector<DenseLayer> build_mlp_layers(std::span<const std::uint64_t> widths, std::uint64_t seed);

// The mean of each consecutive chunk of `chunk` values, the last chunk averaged over its own length
// (each chunk summed in order, then divided). A chunk of 0 is refused with NeuralError (invalid
// argument) "pooling_size must be between 1 and input_size", the only caller's own check.
std::vector<double> pool_average(std::span<const double> values, std::size_t chunk);

}  // namespace vantrel::neural
