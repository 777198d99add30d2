// The accelerated skip-gram: every batch of up to 128 examples is one scalar expression graph
// whose loss, the mean of (sigmoid(u_c . v_x) - label)^2, the accelerator differentiates and
// steps with AdamW over all input and context vectors at once.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "accel_bridge.hpp"
#include "node2vec/alias.hpp"
#include "node2vec/skipgram.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/scalar_graph.hpp"

namespace vantrel::neural::detail {

namespace {

constexpr std::size_t batch_limit = 128;

struct Example {
  std::uint32_t center;
  std::uint64_t other;
  float label;
};

std::uint32_t push_node(ScalarGraphBatch& batch, accel::ScalarOpcode opcode, std::uint32_t left, std::uint32_t right,
                        float value) {
  const auto index = static_cast<std::uint32_t>(batch.values.size());
  batch.values.push_back(value);
  batch.opcodes.push_back(static_cast<std::uint8_t>(opcode));
  batch.left.push_back(left);
  batch.right.push_back(right);
  batch.parameter_slots.push_back(0);
  return index;
}

void build_batch(const std::vector<Example>& examples, std::size_t node_count, std::size_t dim,
                 ScalarGraphBatch& batch) {
  using Op = accel::ScalarOpcode;
  batch.clear();
  const std::uint32_t zero = push_node(batch, Op::Constant, 0, 0, 0.0f);
  std::uint32_t loss = zero;
  for (const Example& example : examples) {
    std::uint32_t dot = zero;
    for (std::size_t k = 0; k < dim; ++k) {
      const std::uint32_t input = push_node(batch, Op::Parameter, 0, 0, 0.0f);
      batch.parameter_slots[input] = static_cast<std::uint32_t>(example.center * dim + k);
      const std::uint32_t context = push_node(batch, Op::Parameter, 0, 0, 0.0f);
      batch.parameter_slots[context] = static_cast<std::uint32_t>((node_count + example.other) * dim + k);
      const std::uint32_t product = push_node(batch, Op::Multiply, input, context, 0.0f);
      dot = push_node(batch, Op::Add, dot, product, 0.0f);
    }
    const std::uint32_t sigmoid = push_node(batch, Op::Sigmoid, dot, dot, 0.0f);
    const std::uint32_t target = push_node(batch, Op::Constant, 0, 0, -example.label);
    const std::uint32_t error = push_node(batch, Op::Add, sigmoid, target, 0.0f);
    const std::uint32_t square = push_node(batch, Op::Multiply, error, error, 0.0f);
    loss = push_node(batch, Op::Add, loss, square, 0.0f);
  }
  const std::uint32_t size = push_node(batch, Op::Constant, 0, 0, static_cast<float>(examples.size()));
  batch.loss_index = push_node(batch, Op::Divide, loss, size, 0.0f);
}

void run_epochs(const SkipGramProblem& problem, const accel::BackendSelection& selection, SplitMix64& stream,
                SkipGramState& state) {
  const Node2VecConfig& config = *problem.config;
  std::vector<NodePairU32>& order = *problem.pairs;
  const std::size_t n = problem.node_count;
  const std::size_t dim = config.dim;
  const std::size_t block = n * dim;

  std::vector<float> parameters(2 * block);
  std::copy(state.input.begin(), state.input.end(), parameters.begin());
  std::copy(state.context.begin(), state.context.end(), parameters.begin() + static_cast<std::ptrdiff_t>(block));
  std::vector<float> first_moments(parameters.size(), 0.0f);
  std::vector<float> second_moments(parameters.size(), 0.0f);

  const std::uint64_t examples_per_epoch = saturating_mul(order.size(), saturating_add(config.negative_samples, 1));
  const std::uint64_t batches_per_epoch = examples_per_epoch / batch_limit + (examples_per_epoch % batch_limit != 0);
  const float total_steps = static_cast<float>(std::max<std::uint64_t>(1, saturating_mul(config.epochs, batches_per_epoch)));
  std::uint64_t t = 0;

  std::vector<Example> batch_examples;
  batch_examples.reserve(batch_limit);
  ScalarGraphBatch batch;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    // The vectors trained so far are the run's own: the encoder changes only when training ends.
    accel::check_interrupt();
    shuffle_order(order, stream);
    float loss_sum = 0.0f;
    std::uint64_t example_count = 0;
    const auto flush = [&] {
      accel::check_interrupt();
      build_batch(batch_examples, n, dim, batch);
      const float rate = decayed_rate(static_cast<float>(t), total_steps, config.learning_rate, config.min_learning_rate);
      const float loss = scalar_graph_train_step(selection, batch, parameters, first_moments, second_moments, rate,
                                                 config.l2_regularization, t + 1);
      loss_sum = loss_sum + loss * static_cast<float>(batch_examples.size());
      example_count += batch_examples.size();
      ++t;
      batch_examples.clear();
    };
    // The examples of the epoch in order (each pair, then its negatives other than the context),
    // drawn as the batches fill: no draw depends on a training step, so the stream is consumed as
    // if the whole list were built first.
    for (const auto& [center, context] : order) {
      batch_examples.push_back(Example{center, context, 1.0f});
      if (batch_examples.size() == batch_limit) flush();
      for (std::size_t attempt = 0; attempt < config.negative_samples; ++attempt) {
        const std::uint64_t noise = alias_draw(*problem.noise, stream);
        if (noise == context) continue;
        batch_examples.push_back(Example{center, noise, 0.0f});
        if (batch_examples.size() == batch_limit) flush();
      }
    }
    if (!batch_examples.empty()) flush();
    state.loss_curve.push_back(example_count == 0 ? 0.0f : loss_sum / static_cast<float>(example_count));
  }
  std::copy(parameters.begin(), parameters.begin() + static_cast<std::ptrdiff_t>(block), state.input.begin());
  std::copy(parameters.begin() + static_cast<std::ptrdiff_t>(block), parameters.end(), state.context.begin());
}

}  // namespace

void train_skipgram_accelerated(const SkipGramProblem& problem, const accel::BackendSelection& selection,
                                SplitMix64& stream, SkipGramState& state) {
  run_epochs(problem, selection, stream, state);
}

}  // namespace vantrel::neural::detail
