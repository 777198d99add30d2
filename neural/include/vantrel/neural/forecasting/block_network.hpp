#pragma once

// The network of the block forecasters: one hidden layer of tanh units and one linear output,
// mapping a standardised (for N-HiTS also pooled) input window to the standardised next value.
// Trained by plain per-sample gradient descent on the squared error, on the CPU in double
// precision, or by the accelerator's tanh-MLP training in single precision for any backend other
// than "cpu". Failures are NeuralError (invalid argument); accelerator messages pass unchanged.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct BlockNetwork {
  std::vector<double> w1;  // hidden_width rows of input_width: w1[i * input_width + k], input k -> unit i
  std::vector<double> b1;  // hidden_width
  std::vector<double> w2;  // hidden_width
  double b2 = 0.0;
  accel::BackendSelection backend;
  std::size_t input_width = 0;
  std::size_t hidden_width = 0;

  friend bool operator==(const BlockNetwork&, const BlockNetwork&) = default;
};

// The selection of a block network for a backend name (absent: "auto"): a backend serving both
// tanh_mlp_training and dense. Throws accel::AcceleratorError with the resolution's message.
accel::BackendSelection block_network_backend(std::optional<std::string_view> name);

// w1[k] = sin((k + 1) * s) / input_width, w2[k] = cos((k + 3) * s) / hidden_width, zero biases.
// Throws std::bad_alloc when the hidden layer (or the accelerator's parameter vector) cannot be held.
BlockNetwork init_block_network(std::size_t input_width, std::size_t hidden_width, accel::BackendSelection backend,
                                double s);

// One input on the CPU in double precision. Values beyond input_width are ignored; fewer fail with
// "NBEATS input is shorter than input_size".
double block_network_predict_one(const BlockNetwork& network, std::span<const double> inputs);

// Whether block_network_forward sends `input_count` inputs to the accelerator: the backend is not
// "cpu" and the hidden layer needs at least 16384 multiply-adds (input_count * input_width *
// hidden_width, an overflowing product counting as large).
bool block_forward_accelerated(const BlockNetwork& network, std::size_t input_count);

// One output per input, in input order: on the accelerator by two dense-layer calls in single
// precision when block_forward_accelerated says so, otherwise one input after another on the CPU.
std::vector<double> block_network_forward(const BlockNetwork& network, std::span<const std::vector<double>> inputs);

// The training samples, sample i being (inputs(i), target(i)), both standardised by the caller.
class BlockSamples {
 public:
  virtual ~BlockSamples() = default;
  virtual std::size_t size() const = 0;
  // The inputs of sample i: a view of stored values, or of `scratch` when they are computed.
  virtual std::span<const double> inputs(std::size_t index, std::vector<double>& scratch) const = 0;
  virtual double target(std::size_t index) const = 0;
};

struct BlockSample {
  std::vector<double> inputs;
  double target = 0.0;
};

// Samples held as a list.
class BlockSampleList final : public BlockSamples {
 public:
  explicit BlockSampleList(std::vector<BlockSample> samples) : samples_(std::move(samples)) {}
  std::size_t size() const override { return samples_.size(); }
  std::span<const double> inputs(std::size_t index, std::vector<double>&) const override {
    return samples_[index].inputs;
  }
  double target(std::size_t index) const override { return samples_[index].target; }

 private:
  std::vector<BlockSample> samples_;
};

// Trains `network` in place, samples in the given order, `epochs` passes. "cpu": double precision,
// nothing changes without samples or epochs. Any other backend: the accelerator's tanh-MLP
// training on single-precision copies (built once), the parameters left as they were when it fails.
void train_block_mlp(BlockNetwork& network, const BlockSamples& samples, std::size_t epochs, double learning_rate);

}  // namespace vantrel::neural
