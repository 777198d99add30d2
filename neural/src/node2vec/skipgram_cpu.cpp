#include <algorithm>
#include <cmath>
#include <limits>

#include "node2vec/alias.hpp"
#include "node2vec/skipgram.hpp"
#include "numeric.hpp"

namespace vantrel::neural::detail {

namespace {

// The log loss of one example after updating its input row and context row from copies u and v.
float sgd_pair_update(float* __restrict input_row, float* __restrict context_row, float* __restrict u,
                      float* __restrict v, std::size_t dim, float label, float rate, float l2_regularization) {
  for (std::size_t k = 0; k < dim; ++k) u[k] = input_row[k];
  for (std::size_t k = 0; k < dim; ++k) v[k] = context_row[k];
  const float sigma = stable_sigmoid(dot_f32(u, v, dim));
  const float g = (label - sigma) * rate;
  for (std::size_t k = 0; k < dim; ++k) {
    input_row[k] = input_row[k] + g * v[k];
    context_row[k] = context_row[k] + g * u[k];
  }
  if (l2_regularization > 0.0f) {
    const float decay = 1.0f - rate * l2_regularization;
    for (std::size_t k = 0; k < dim; ++k) {
      input_row[k] = input_row[k] * decay;
      context_row[k] = context_row[k] * decay;
    }
  }
  const float q = label == 1.0f ? sigma : 1.0f - sigma;
  return -::logf(std::max(q, loss_floor));
}

template <class Index>
void run_epochs(const SkipGramProblem& problem, SplitMix64& stream, SkipGramState& state) {
  const Node2VecConfig& config = *problem.config;
  const std::vector<NodePairU32>& pairs = *problem.pairs;
  const std::size_t dim = config.dim;
  std::vector<Index> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<Index>(i);
  const std::uint64_t steps = saturating_mul(pairs.size(), config.epochs);
  const float total = steps == 0 ? 1.0f : static_cast<float>(steps);
  const float pair_count = static_cast<float>(pairs.size());
  std::vector<float> u(dim);
  std::vector<float> v(dim);
  std::uint64_t step = 0;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    shuffle_order(order, stream);
    float loss_sum = 0.0f;
    for (const Index index : order) {
      const auto [center, context] = pairs[index];
      const float rate = decayed_rate(static_cast<float>(step), total, config.learning_rate, config.min_learning_rate);
      float* input_row = state.input.data() + std::size_t{center} * dim;
      loss_sum = loss_sum + sgd_pair_update(input_row, state.context.data() + std::size_t{context} * dim, u.data(),
                                            v.data(), dim, 1.0f, rate, config.l2_regularization);
      for (std::size_t attempt = 0; attempt < config.negative_samples; ++attempt) {
        const std::uint64_t noise = alias_draw(*problem.noise, stream);
        if (noise == context) continue;
        loss_sum = loss_sum + sgd_pair_update(input_row, state.context.data() + noise * dim, u.data(), v.data(), dim,
                                              0.0f, rate, config.l2_regularization);
      }
      ++step;
    }
    state.loss_curve.push_back(loss_sum / pair_count);
  }
}

}  // namespace

void train_skipgram_cpu(const SkipGramProblem& problem, SplitMix64& stream, SkipGramState& state) {
  if (problem.pairs->empty()) {
    state.loss_curve.assign(problem.config->epochs, 0.0f);
    return;
  }
  if (problem.pairs->size() <= std::numeric_limits<std::uint32_t>::max()) {
    run_epochs<std::uint32_t>(problem, stream, state);
  } else {
    run_epochs<std::uint64_t>(problem, stream, state);
  }
}

}  // namespace vantrel::neural::detail
