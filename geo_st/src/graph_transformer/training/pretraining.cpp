#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "graph_transformer/training/masked_subseries.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/tape_step.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::uint64_t mask_salt = 0x9e3779b97f4a7c15ULL;

bool observed(double value, double zero) { return std::fabs(value - zero) > 1e-12; }

}  // namespace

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
      for (std::uint64_t k = 0; k < width; ++k) count += observed(rows[v * width + k][n], zero) ? 1 : 0;
    }
  }
  const double share = 1.0 / static_cast<double>(std::max<std::uint64_t>(count, 1));

  // The accelerator knows nothing of split step counters: split mode trains on the CPU.
  const bool accelerated = !is_cpu_selection(backend) && !state.split_step_counters;
  const std::uint64_t chunk = pretraining_chunk_size(nodes, accelerated);
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const std::size_t parameter_count = state.parameters.size();
  std::vector<double> gradient;
  std::vector<double> adjoint;
  if (!accelerated) gradient.assign(parameter_count, 0.0);
  double loss = 0.0;
  // One tape serves every chunk: the first (largest) chunk sizes it, later ones reuse its room.
  ScalarTape tape(accelerated);
  const std::uint64_t per_node = MaskedSubseriesNetwork::node_bound(state, mask.visible.size(), mask.masked.size(), true) +
                                 10 * mask.masked.size() * width;
  tape.reserve(parameter_count + 2 + chunk * per_node);
  if (!accelerated) adjoint.reserve(tape.capacity());
  for (std::size_t first = 0; first < nodes; first += chunk) {
    const std::size_t last = std::min<std::size_t>(first + chunk, nodes);
    tape.clear();
    for (std::size_t p = 0; p < parameter_count; ++p) tape.leaf(TapeOp::Parameter, p, state.parameters[p]);
    std::uint64_t acc = tape_constant(tape, 0.0);
    const std::uint64_t weight = tape_constant(tape, share);
    MaskedSubseriesNetwork network(tape, state, layout);
    for (std::size_t n = first; n < last; ++n) {
      const std::vector<TapeNodes> out = network.reconstruct(rows, n, mask.visible, mask.masked, state.steps, true);
      for (std::size_t rank = 0; rank < mask.masked.size(); ++rank) {
        for (std::uint64_t k = 0; k < width; ++k) {
          const double y = rows[mask.masked[rank] * width + k][n];
          if (!observed(y, zero)) continue;
          const std::uint64_t d = tape_add(tape, out[rank][k], tape_constant(tape, -y));
          const std::uint64_t scaled = tape_mul(tape, d, tape_constant(tape, state.target_scale));
          const std::uint64_t squared = tape_mul(tape, scaled, scaled);
          const std::uint64_t smoothed = tape_add(tape, squared, tape_constant(tape, 1e-12));
          acc = tape_add(tape, acc, tape_mul(tape, weight, tape_sqrt(tape, smoothed)));
        }
      }
    }
    if (accelerated) {
      loss += accelerated_tape_step(tape, backend, acc, state.parameters, learning_rate, weight_decay,
                                    state.first_moment, state.second_moment, state.steps + 1);
      state.steps += 1;
      continue;
    }
    loss += tape.value(acc);
    // One leaf per parameter: adding the sweep's adjoints into the sum equals adding the chunk's
    // own gradient.
    tape_gradients_add(tape, acc, gradient, adjoint);
  }
  if (!accelerated) adamw_step(state, gradient, backend, learning_rate, weight_decay);
  return loss;
}

}  // namespace vantrel::geo_st
