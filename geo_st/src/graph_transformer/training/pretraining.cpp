#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include <tbb/task_arena.h>

#include "engine_support.hpp"
#include "graph_transformer/training/masked_subseries.hpp"
#include "graph_transformer/training/masked_subseries_sweep.hpp"
#include "graph_transformer/training/pretraining_chunk.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/tape_step.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::uint64_t mask_salt = 0x9e3779b97f4a7c15ULL;

// The rest of the parameter vector, ascending.
std::vector<ParameterRange> unread_parameter_ranges(const GraphTransformerParameterLayout& layout) {
  std::vector<ParameterRange> unread;
  std::uint64_t cursor = 0;
  for (const auto& [from, to] : pretraining_parameter_ranges(layout)) {
    if (cursor < from) unread.emplace_back(cursor, from);
    cursor = to;
  }
  if (cursor < layout.total()) unread.emplace_back(cursor, layout.total());
  return unread;
}

}  // namespace

std::array<ParameterRange, 2> pretraining_parameter_ranges(const GraphTransformerParameterLayout& layout) {
  return {ParameterRange{layout[5], layout[8]}, ParameterRange{layout[31], layout[45]}};
}

PretrainingMask pretraining_mask(std::uint64_t steps, std::uint64_t patches) {
  std::vector<std::uint64_t> order(patches);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::uint64_t x = steps ^ mask_salt;
  for (std::uint64_t k = patches; k-- > 1;) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(order[k], order[x % (k + 1)]);
  }
  const std::uint64_t hidden = patches == 0 ? 0 : std::min((3 * patches + 3) / 4, patches - 1);
  PretrainingMask mask;
  mask.masked.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(hidden));
  mask.visible.assign(order.begin() + static_cast<std::ptrdiff_t>(hidden), order.end());
  std::sort(mask.masked.begin(), mask.masked.end());
  std::sort(mask.visible.begin(), mask.visible.end());
  return mask;
}

std::uint64_t pretraining_chunk_size(std::uint64_t nodes, bool accelerated) {
  return std::max<std::uint64_t>(std::min<std::uint64_t>(accelerated ? 32 : 16, nodes), 1);
}

bool pretraining_observed(double value, double zero) { return std::fabs(value - zero) > 1e-12; }

std::uint64_t record_pretraining_chunk(ScalarTape& tape, const TrainableGraphTransformerState& state,
                                       const GraphTransformerParameterLayout& layout, const PretrainingWindow& window,
                                       std::size_t first, std::size_t last) {
  const std::uint64_t width = patch_length(state.periodicity);
  std::uint64_t acc = tape_constant(tape, 0.0);
  const std::uint64_t weight = tape_constant(tape, window.share);
  MaskedSubseriesNetwork network(tape, state, layout);
  for (std::size_t n = first; n < last; ++n) {
    const std::vector<TapeNodes> out = network.reconstruct(window.rows, n, window.visible, window.masked, window.steps, true);
    for (std::size_t rank = 0; rank < window.masked.size(); ++rank) {
      for (std::uint64_t k = 0; k < width; ++k) {
        const double y = window.rows[window.masked[rank] * width + k][n];
        if (!pretraining_observed(y, window.zero)) continue;
        const std::uint64_t d = tape_add(tape, out[rank][k], tape_constant(tape, -y));
        const std::uint64_t scaled = tape_mul(tape, d, tape_constant(tape, window.target_scale));
        const std::uint64_t squared = tape_mul(tape, scaled, scaled);
        const std::uint64_t smoothed = tape_add(tape, squared, tape_constant(tape, 1e-12));
        acc = tape_add(tape, acc, tape_mul(tape, weight, tape_sqrt(tape, smoothed)));
      }
    }
  }
  return acc;
}

namespace {

// Each chunk takes its own tape step on the accelerator, which counts `steps`, so the next chunk
// draws its dropout from the new count. The device steps every parameter; the entries pretraining
// does not read get their values and moments back after each step.
double pretrain_on_accelerator(TrainableGraphTransformerState& state, PretrainingWindow window, std::uint64_t chunk,
                               const ComputeBackendSelection& backend, double learning_rate, double weight_decay) {
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const std::size_t nodes = state.nodes;
  const std::size_t parameter_count = state.parameters.size();
  const std::vector<ParameterRange> unread = unread_parameter_ranges(layout);
  const std::array<std::vector<double>, 3> before = {state.parameters, state.first_moment, state.second_moment};
  const std::array<std::vector<double>*, 3> after = {&state.parameters, &state.first_moment, &state.second_moment};
  auto restore_unread = [&] {
    for (std::size_t k = 0; k < 3; ++k) {
      for (const auto& [from, to] : unread) {
        std::copy(before[k].begin() + from, before[k].begin() + to, after[k]->begin() + from);
      }
    }
  };
  const std::uint64_t width = patch_length(state.periodicity);
  ScalarTape tape(true);
  // The first (largest) chunk sizes the tape; later ones reuse its room.
  const std::uint64_t per_node =
      MaskedSubseriesNetwork::node_bound(state, window.visible.size(), window.masked.size(), true) +
      10 * window.masked.size() * width;
  tape.reserve(parameter_count + 2 + chunk * per_node);
  double loss = 0.0;
  for (std::size_t first = 0; first < nodes; first += chunk) {
    tape.clear();
    for (std::size_t p = 0; p < parameter_count; ++p) tape.leaf(TapeOp::Parameter, p, state.parameters[p]);
    window.steps = state.steps;
    const std::uint64_t acc =
        record_pretraining_chunk(tape, state, layout, window, first, std::min<std::size_t>(first + chunk, nodes));
    loss += accelerated_tape_step(tape, backend, acc, state.parameters, learning_rate, weight_decay,
                                  state.first_moment, state.second_moment, state.steps + 1);
    restore_unread();
    state.steps += 1;
  }
  return loss;
}

// The chunks run side by side on the pool, a wave of them at a time, each into adjoints of its
// own; the window adds them chunk after chunk, as one sweep after another would have, so the sum
// does not depend on the number of threads.
double pretrain_on_cpu(TrainableGraphTransformerState& state, const PretrainingWindow& window, std::uint64_t chunk,
                       const ComputeBackendSelection& backend, double learning_rate, double weight_decay) {
  const std::size_t nodes = state.nodes;
  const std::size_t parameter_count = state.parameters.size();
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const MaskedSubseriesSweep sweep(state, layout);
  const std::array<ParameterRange, 2> written = sweep.written_ranges();
  const std::size_t chunks = (nodes + chunk - 1) / chunk;
  const std::size_t wave =
      std::min<std::size_t>(chunks, static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1)));
  std::vector<double> gradient = sized_vector<double>(parameter_count);
  std::vector<std::vector<double>> adjoints(wave);
  std::vector<double> losses(wave);
  double loss = 0.0;
  for (std::size_t start = 0; start < chunks; start += wave) {
    const std::size_t count = std::min(wave, chunks - start);
    run_indexed_tasks(count, [&](std::size_t i) {
      std::vector<double>& adjoint = adjoints[i];
      if (adjoint.empty()) {
        adjoint = sized_vector<double>(parameter_count);
      } else {
        for (const auto& [from, to] : written) std::fill(adjoint.begin() + from, adjoint.begin() + to, 0.0);
      }
      const std::size_t first = (start + i) * chunk;
      losses[i] = sweep.chunk(window, first, std::min<std::size_t>(first + chunk, nodes), adjoint);
    });
    for (std::size_t i = 0; i < count; ++i) {
      loss += losses[i];
      // A parameter leaf of adjoint 0 adds nothing to the gradient.
      for (const auto& [from, to] : written) {
        for (std::uint64_t p = from; p < to; ++p) {
          if (adjoints[i][p] != 0.0) gradient[p] += adjoints[i][p];
        }
      }
    }
  }
  adamw_step(state, gradient, backend, learning_rate, weight_decay, unread_parameter_ranges(layout));
  return loss;
}

}  // namespace

double pretrain_masked_patches(TrainableGraphTransformerState& state, std::span<const std::vector<double>> window,
                               std::uint64_t length, const ComputeBackendSelection& backend, double learning_rate,
                               double weight_decay) {
  const std::uint64_t width = patch_length(state.periodicity);
  if (length % width != 0) {
    throw GeoStError::invalid_frame("LSTTN long-history window length " + std::to_string(length) +
                                    " must be divisible by patch width " + std::to_string(width));
  }
  const std::uint64_t patches = length / width;
  if (patches < 2) throw GeoStError::invalid_frame("LSTTN masked-subseries pretraining requires at least two patches");
  const std::span<const std::vector<double>> rows = window.first(length);
  const PretrainingMask mask = pretraining_mask(state.steps, patches);
  const std::size_t nodes = state.nodes;
  const double zero = state.normalized_zero;
  std::uint64_t count = 0;
  for (const std::uint64_t v : mask.masked) {
    for (std::size_t n = 0; n < nodes; ++n) {
      for (std::uint64_t k = 0; k < width; ++k) count += pretraining_observed(rows[v * width + k][n], zero) ? 1 : 0;
    }
  }
  PretrainingWindow shared;
  shared.rows = rows;
  shared.visible = mask.visible;
  shared.masked = mask.masked;
  shared.steps = state.steps;
  shared.zero = zero;
  shared.share = 1.0 / static_cast<double>(std::max<std::uint64_t>(count, 1));
  shared.target_scale = state.target_scale;

  // The accelerator knows nothing of split step counters: split mode trains on the CPU.
  const bool accelerated = !is_cpu_selection(backend) && !state.split_step_counters;
  const std::uint64_t chunk = pretraining_chunk_size(nodes, accelerated);
  if (accelerated) return pretrain_on_accelerator(state, shared, chunk, backend, learning_rate, weight_decay);
  return pretrain_on_cpu(state, shared, chunk, backend, learning_rate, weight_decay);
}

}  // namespace vantrel::geo_st
