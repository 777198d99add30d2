#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "node2vec/alias.hpp"
#include "node2vec/skipgram.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::neural::detail {

namespace {

// The pairs are trained in their shuffled order, but the dot products, which are chains of
// additions in a fixed order and so cannot be vectorised, are computed for several pairs side by
// side. A pair joins a group only when it shares no input row and no context row with the pairs
// already in it: such pairs touch disjoint rows, so training them interleaved gives every row the
// same sequence of updates, and every example the same inputs, as training them one after another.
// The group ends at the first pair that conflicts, which then opens the next group.
constexpr std::size_t lanes = 8;

struct PairTask {
  std::uint32_t center = 0;
  std::uint32_t context = 0;
  float rate = 0.0f;
  std::vector<std::uint64_t> negatives;  // the drawn negatives other than the context node
};

bool conflicts(const PairTask& task, const std::array<PairTask, lanes>& group, std::size_t size) {
  for (std::size_t l = 0; l < size; ++l) {
    const PairTask& other = group[l];
    if (other.center == task.center) return true;
    const auto shares = [&](std::uint64_t row) {
      if (row == other.context) return true;
      return std::find(other.negatives.begin(), other.negatives.end(), row) != other.negatives.end();
    };
    if (shares(task.context)) return true;
    for (const std::uint64_t row : task.negatives) {
      if (shares(row)) return true;
    }
  }
  return false;
}

// Trains the examples of `size` independent pairs (positive first, then the negatives), one
// example of every pair per step; returns each example's loss in `losses[lane]`.
void train_group(std::array<PairTask, lanes>& group, std::size_t size, SkipGramState& state, std::size_t dim,
                 float l2_regularization, std::array<std::vector<float>, lanes>& losses,
                 std::vector<float>& copies, const std::vector<float>& zeros) {
  std::size_t steps = 0;
  for (std::size_t l = 0; l < size; ++l) {
    losses[l].clear();
    steps = std::max(steps, 1 + group[l].negatives.size());
  }
  float* const u = copies.data();             // lanes rows of input copies
  float* const v = copies.data() + lanes * dim;  // lanes rows of context copies
  for (std::size_t j = 0; j < steps; ++j) {
    std::array<const float*, lanes> a{};
    std::array<const float*, lanes> b{};
    std::array<float*, lanes> input_rows{};
    std::array<float*, lanes> context_rows{};
    for (std::size_t l = 0; l < lanes; ++l) {
      const bool active = l < size && j < 1 + group[l].negatives.size();
      if (!active) {
        a[l] = zeros.data();
        b[l] = zeros.data();
        continue;
      }
      const std::uint64_t other = j == 0 ? group[l].context : group[l].negatives[j - 1];
      input_rows[l] = state.input.data() + std::size_t{group[l].center} * dim;
      context_rows[l] = state.context.data() + other * dim;
      float* ul = u + l * dim;
      float* vl = v + l * dim;
      for (std::size_t k = 0; k < dim; ++k) ul[k] = input_rows[l][k];
      for (std::size_t k = 0; k < dim; ++k) vl[k] = context_rows[l][k];
      a[l] = ul;
      b[l] = vl;
    }
    // Eight independent chains in registers, each summing in coordinate order.
    static_assert(lanes == 8);
    float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f, d3 = 0.0f, d4 = 0.0f, d5 = 0.0f, d6 = 0.0f, d7 = 0.0f;
    const float *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3], *a4 = a[4], *a5 = a[5], *a6 = a[6], *a7 = a[7];
    const float *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3], *b4 = b[4], *b5 = b[5], *b6 = b[6], *b7 = b[7];
    for (std::size_t k = 0; k < dim; ++k) {
      d0 = d0 + a0[k] * b0[k];
      d1 = d1 + a1[k] * b1[k];
      d2 = d2 + a2[k] * b2[k];
      d3 = d3 + a3[k] * b3[k];
      d4 = d4 + a4[k] * b4[k];
      d5 = d5 + a5[k] * b5[k];
      d6 = d6 + a6[k] * b6[k];
      d7 = d7 + a7[k] * b7[k];
    }
    const std::array<float, lanes> dot{d0, d1, d2, d3, d4, d5, d6, d7};
    for (std::size_t l = 0; l < size; ++l) {
      if (input_rows[l] == nullptr) continue;
      const float label = j == 0 ? 1.0f : 0.0f;
      const float rate = group[l].rate;
      const float sigma = stable_sigmoid(dot[l]);
      const float g = (label - sigma) * rate;
      float* __restrict input_row = input_rows[l];
      float* __restrict context_row = context_rows[l];
      const float* __restrict ul = u + l * dim;
      const float* __restrict vl = v + l * dim;
      for (std::size_t k = 0; k < dim; ++k) {
        input_row[k] = input_row[k] + g * vl[k];
        context_row[k] = context_row[k] + g * ul[k];
      }
      if (l2_regularization > 0.0f) {
        const float decay = 1.0f - rate * l2_regularization;
        for (std::size_t k = 0; k < dim; ++k) {
          input_row[k] = input_row[k] * decay;
          context_row[k] = context_row[k] * decay;
        }
      }
      const float q = j == 0 ? sigma : 1.0f - sigma;
      losses[l].push_back(-::logf(std::max(q, loss_floor)));
    }
  }
}

void run_epochs(const SkipGramProblem& problem, SplitMix64& stream, SkipGramState& state) {
  const Node2VecConfig& config = *problem.config;
  std::vector<NodePairU32>& order = *problem.pairs;
  const std::size_t dim = config.dim;
  const std::uint64_t steps = saturating_mul(order.size(), config.epochs);
  const float total = steps == 0 ? 1.0f : static_cast<float>(steps);
  const float pair_count = static_cast<float>(order.size());

  // Room for the usual negative counts up front; a count beyond any sane use grows as it is drawn
  // instead of being reserved (and refused) whole.
  const std::size_t reserved = std::min<std::size_t>(config.negative_samples, 1024);
  std::array<PairTask, lanes> group;
  std::array<std::vector<float>, lanes> losses;
  for (std::size_t l = 0; l < lanes; ++l) {
    group[l].negatives.reserve(reserved);
    losses[l].reserve(reserved + 1);
  }
  PairTask pending;
  pending.negatives.reserve(reserved);
  std::vector<float> copies(2 * lanes * dim);
  const std::vector<float> zeros(dim, 0.0f);
  std::uint64_t step = 0;
  for (std::size_t epoch = 0; epoch < config.epochs; ++epoch) {
    // The vectors trained so far are the run's own: the encoder changes only when training ends.
    accel::check_interrupt();
    shuffle_order(order, stream);
    float loss_sum = 0.0f;
    std::size_t next = 0;
    bool has_pending = false;
    for (std::size_t groups = 0; has_pending || next < order.size(); ++groups) {
      accel::check_interrupt_every(groups, 1024);
      std::size_t size = 0;
      while (size < lanes) {
        PairTask& slot = group[size];
        if (has_pending) {
          std::swap(slot, pending);
          has_pending = false;
        } else if (next < order.size()) {
          // Every pair's negatives are drawn when it is reached in order, as they would be when
          // it is trained: no draw depends on a training step.
          const auto [center, context] = order[next++];
          slot.center = center;
          slot.context = context;
          slot.rate = decayed_rate(static_cast<float>(step++), total, config.learning_rate, config.min_learning_rate);
          slot.negatives.clear();
          for (std::size_t attempt = 0; attempt < config.negative_samples; ++attempt) {
            const std::uint64_t noise = alias_draw(*problem.noise, stream);
            if (noise != context) slot.negatives.push_back(noise);
          }
        } else {
          break;
        }
        if (conflicts(slot, group, size)) {
          std::swap(slot, pending);
          has_pending = true;
          break;
        }
        ++size;
      }
      train_group(group, size, state, dim, config.l2_regularization, losses, copies, zeros);
      for (std::size_t l = 0; l < size; ++l) {
        for (const float loss : losses[l]) loss_sum = loss_sum + loss;
      }
    }
    state.loss_curve.push_back(loss_sum / pair_count);
  }
}

}  // namespace

void train_skipgram_cpu(const SkipGramProblem& problem, SplitMix64& stream, SkipGramState& state) {
  if (problem.pairs->empty()) {
    state.loss_curve.assign(allocatable<float>(problem.config->epochs), 0.0f);
    return;
  }
  run_epochs(problem, stream, state);
}

}  // namespace vantrel::neural::detail
