#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "engine_support.hpp"
#include "graph_transformer/training/dense_long_short.hpp"
#include "graph_transformer/training/dense_step.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {

// The weight of target row `row`, node `node` in the loss.
double cell_weight(const GraphTemporalFrame& frame, std::size_t row, std::size_t node) {
  if (frame.target_mask && !(*frame.target_mask)[row][node]) return 0.0;
  if (frame.imputed_mask && (*frame.imputed_mask)[row][node]) return 0.0;
  if (frame.owner_mask && !(*frame.owner_mask)[node]) return 0.0;
  return frame.target_weights ? (*frame.target_weights)[row][node] : 1.0;
}

// A sample's loss and gradient, the gradient kept in the dense step's pool.
struct PooledSample {
  double loss = 0.0;
  DenseVector gradient;
};

std::optional<PooledSample> dense_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin,
                                                  const FrozenPatchEncoding& encoding, double total);

LsttnGradient unpooled(PooledSample sample) {
  return LsttnGradient{sample.loss, std::vector<double>(sample.gradient.begin(), sample.gradient.end())};
}

}  // namespace

std::vector<FrozenPatchEncoding> build_frozen_mst_cache(std::span<const std::uint64_t> origins,
                                                        std::uint64_t lookback,
                                                        const TrainableGraphTransformerState& state,
                                                        std::span<const std::vector<double>> history) {
  std::vector<FrozenPatchEncoding> cache(origins.size());
  run_indexed_tasks(origins.size(), [&](std::size_t k) {
    cache[k] = encode_frozen_mst_patches(state, history.subspan(origins[k], lookback), lookback, nullptr);
  });
  return cache;
}

std::uint64_t frozen_cache_values(std::uint64_t origins, std::uint64_t lookback, std::uint64_t periodicity,
                                  std::uint64_t nodes, std::uint64_t hidden) {
  const std::uint64_t patches = lookback / patch_length(periodicity);
  return saturating_product(saturating_product(saturating_product(origins, patches), nodes), hidden);
}

namespace {

// The origin's frozen encoding: the cached one, or one computed into `computed`.
const FrozenPatchEncoding& sample_encoding(const LsttnSampleContext& context, std::uint64_t origin,
                                           FrozenPatchEncoding& computed) {
  const auto found = std::lower_bound(context.origins.begin(), context.origins.end(), origin);
  if (found == context.origins.end() || *found != origin) {
    throw std::logic_error("LSTTN sample origin is not a supervised origin");
  }
  if (context.cache != nullptr) return (*context.cache)[static_cast<std::size_t>(found - context.origins.begin())];
  computed = encode_frozen_mst_patches(*context.state, context.history.subspan(origin, context.lookback),
                                       context.lookback, nullptr);
  return computed;
}

double counted_weight(const LsttnSampleContext& context, std::uint64_t origin) {
  const std::size_t first = origin + context.lookback;
  double total = 0.0;
  for (std::uint64_t k = 0; k < context.state->horizons; ++k) {
    for (std::size_t n = 0; n < context.state->nodes; ++n) total += cell_weight(*context.frame, first + k, n);
  }
  return total;
}

LsttnGradient recorded_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin,
                                       const FrozenPatchEncoding& encoding, double total) {
  const TrainableGraphTransformerState& state = *context.state;
  const std::uint64_t lookback = context.lookback;
  GraphTransformerForwardInput input;
  input.profile = GraphTransformerProfile::LongShortFusion;
  input.window = context.history.subspan(origin, lookback);
  input.window_origin_steps = origin;
  input.adjacency = context.adjacency;
  input.lsttn_encoding = std::span<const float>(encoding.values);
  input.lsttn_encoding_count = encoding.patches;
  if (context.time_of_day) input.time_of_day_rows = context.time_of_day->subspan(origin, lookback);
  input.training = true;
  GraphTransformerForwardOutput pass = graph_transformer_forward(state, input);

  const GraphTemporalFrame& frame = *context.frame;
  const std::size_t first = origin + lookback;
  const std::size_t nodes = state.nodes;
  ScalarTape& tape = pass.tape;
  std::uint64_t acc = tape_constant(tape, 0.0);
  const std::uint64_t share = tape_constant(tape, 1.0 / std::max(total, 1.0));
  const std::size_t node_count = std::min<std::size_t>(nodes, pass.predictions.size());
  for (std::size_t n = 0; n < node_count; ++n) {
    for (std::uint64_t k = 0; k < frame.horizon; ++k) {
      const double w = cell_weight(frame, first + k, n);
      if (w == 0.0) continue;
      const std::uint64_t d = tape_add(tape, pass.predictions[n][k], tape_constant(tape, -context.targets[first + k][n]));
      const std::uint64_t scaled = tape_mul(tape, d, tape_constant(tape, state.target_scale));
      const std::uint64_t squared = tape_mul(tape, scaled, scaled);
      const std::uint64_t error = tape_sqrt(tape, tape_add(tape, squared, tape_constant(tape, 1e-12)));
      const std::uint64_t weight = tape_mul(tape, share, tape_constant(tape, w));
      acc = tape_add(tape, acc, tape_mul(tape, error, weight));
    }
  }
  LsttnGradient out;
  out.loss = tape.value(acc);
  out.gradient = tape_gradients(tape, acc, state.parameters.size());
  return out;
}

std::optional<PooledSample> dense_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin,
                                                  const FrozenPatchEncoding& encoding, double total) {
  const TrainableGraphTransformerState& state = *context.state;
  const GraphTemporalFrame& frame = *context.frame;
  if (!dense_training_enabled() || frame.horizon > state.horizons || encoding.patches == 0) return std::nullopt;
  const std::span<const std::vector<double>> window = context.history.subspan(origin, context.lookback);
  DenseWindow w(state, window, *context.adjacency, origin);
  for (const std::vector<double>& row : window) w.note(row);
  LsttnLossCells cells;
  cells.horizon = frame.horizon;
  cells.share = 1.0 / std::max(total, 1.0);
  const std::size_t first = origin + context.lookback;
  const std::size_t nodes = state.nodes;
  cells.weights.resize(nodes * cells.horizon);
  cells.targets.resize(nodes * cells.horizon);
  for (std::size_t n = 0; n < nodes; ++n) {
    for (std::size_t k = 0; k < cells.horizon; ++k) {
      cells.weights[n * cells.horizon + k] = cell_weight(frame, first + k, n);
      if (cells.weights[n * cells.horizon + k] != 0.0) cells.targets[n * cells.horizon + k] = context.targets[first + k][n];
    }
  }
  w.note(cells.targets);
  if (!w.finite()) return std::nullopt;
  LongShortSample sample;
  sample.encoding = encoding.values;
  sample.patches = encoding.patches;
  if (context.time_of_day) sample.time_of_day = context.time_of_day->subspan(origin, context.lookback);
  const double loss = long_short_fusion_dense(w, sample, cells);
  if (!w.finite()) return std::nullopt;
  return PooledSample{loss, std::move(w.gradient)};
}

// The dense pass's result, else the tape's.
PooledSample pooled_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin) {
  FrozenPatchEncoding computed;
  const FrozenPatchEncoding& encoding = sample_encoding(context, origin, computed);
  const double total = counted_weight(context, origin);
  if (std::optional<PooledSample> dense = dense_sample_gradient(context, origin, encoding, total)) return std::move(*dense);
  LsttnGradient recorded = recorded_sample_gradient(context, origin, encoding, total);
  return PooledSample{recorded.loss, DenseVector(recorded.gradient.begin(), recorded.gradient.end())};
}

}  // namespace

std::optional<LsttnGradient> dense_lsttn_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin) {
  FrozenPatchEncoding computed;
  const FrozenPatchEncoding& encoding = sample_encoding(context, origin, computed);
  std::optional<PooledSample> dense = dense_sample_gradient(context, origin, encoding, counted_weight(context, origin));
  if (!dense) return std::nullopt;
  return unpooled(std::move(*dense));
}

LsttnGradient lsttn_sample_gradient(const LsttnSampleContext& context, std::uint64_t origin) {
  return unpooled(pooled_sample_gradient(context, origin));
}

LsttnGradient lsttn_sample_gradient_on_tape(const LsttnSampleContext& context, std::uint64_t origin) {
  FrozenPatchEncoding computed;
  const FrozenPatchEncoding& encoding = sample_encoding(context, origin, computed);
  return recorded_sample_gradient(context, origin, encoding, counted_weight(context, origin));
}

LsttnGradient evaluate_lsttn_batch(const LsttnSampleContext& context, std::span<const std::uint64_t> batch) {
  LsttnGradient sum;
  sum.gradient = sized_vector<double>(context.state->parameters.size());
  // Results are added in origin order as soon as their predecessors are in, so at most the
  // origins still out of order hold a gradient of their own.
  std::vector<std::optional<PooledSample>> pending(batch.size());
  std::size_t next = 0;
  std::mutex adding;
  run_indexed_tasks(batch.size(), [&](std::size_t k) {
    PooledSample sample = pooled_sample_gradient(context, batch[k]);
    std::lock_guard<std::mutex> lock(adding);
    pending[k] = std::move(sample);
    while (next < pending.size() && pending[next]) {
      sum.loss += pending[next]->loss;
      const DenseVector& g = pending[next]->gradient;
      for (std::size_t i = 0; i < g.size(); ++i) sum.gradient[i] += g[i];
      pending[next].reset();
      ++next;
    }
  });
  const double factor = 1.0 / static_cast<double>(batch.size());
  for (double& g : sum.gradient) g *= factor;
  sum.loss *= factor;
  return sum;
}

}  // namespace vantrel::geo_st
