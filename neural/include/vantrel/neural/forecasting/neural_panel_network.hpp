#pragma once

// The two small networks of the neural panel model: ReLU hidden layers and a linear output layer,
// created deterministically from a seed, trained by per-sample Adam on one of four losses in double
// precision (the forward step through the accelerator only for large layers on a backend other
// than "cpu"), and evaluated for forecasts through the accelerator's dense layer in single
// precision whatever the backend.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/forecasting/neural_panel_config.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

// Training samples produced on demand: input i (cut or zero-padded to the input width when used),
// targets i (step-major, one slot per step and quantile level) and the weight of its gradient.
class PanelTrainingSamples {
 public:
  virtual ~PanelTrainingSamples() = default;
  virtual std::size_t size() const = 0;
  virtual std::span<const double> inputs(std::size_t index, std::vector<double>& scratch) const = 0;
  virtual std::span<const double> targets(std::size_t index, std::vector<double>& scratch) const = 0;
  virtual double weight(std::size_t index) const = 0;
};

struct PanelTrainingSample {
  std::vector<double> inputs;
  std::vector<double> targets;
  double weight = 1.0;
};

class PanelTrainingSampleList final : public PanelTrainingSamples {
 public:
  explicit PanelTrainingSampleList(std::vector<PanelTrainingSample> samples) : samples_(std::move(samples)) {}
  std::size_t size() const override { return samples_.size(); }
  std::span<const double> inputs(std::size_t index, std::vector<double>&) const override {
    return samples_[index].inputs;
  }
  std::span<const double> targets(std::size_t index, std::vector<double>&) const override {
    return samples_[index].targets;
  }
  double weight(std::size_t index) const override { return samples_[index].weight; }

 private:
  std::vector<PanelTrainingSample> samples_;
};

// A network of widths [input_width, hidden..., output_width] from build_mlp_layers with `seed`,
// trained on the samples with the configuration's epochs, learning rate, weight decay and loss; the
// initial network when there are no samples, no outputs or no epochs. NeuralError (invalid
// argument) with the accelerator's message when a forward step sent to it fails.
MlpState train_panel_mlp(std::uint64_t input_width, std::uint64_t output_width, std::span<const std::uint64_t> hidden,
                         const PanelTrainingSamples& samples, const NeuralPanelConfig& config, std::uint64_t seed,
                         const accel::BackendSelection& backend);

// The double-precision CPU evaluation: the input cut or padded to input_width, ReLU on every layer
// but the last.
std::vector<double> panel_mlp_forward(const MlpState& network, std::span<const double> input);

// Evaluations through the dense layer in single precision: on the given backend when the largest
// layer (times the inputs, for a batch) reaches 16384 multiply-adds, otherwise on its "cpu" kernel.
// NeuralError (invalid argument) with the accelerator's message, or "network layer {} does not match
// its widths" for a network whose layers do not chain.
std::vector<double> forward_panel_mlp_row(const MlpState& network, std::span<const double> input,
                                          const accel::BackendSelection& backend);
std::vector<std::vector<double>> forward_panel_mlp_batch(const MlpState& network,
                                                         std::span<const std::vector<double>> inputs,
                                                         const accel::BackendSelection& backend);

// Whether the layers chain from input_width to output_width through hidden_layers.
bool mlp_state_is_consistent(const MlpState& network);

}  // namespace vantrel::neural
