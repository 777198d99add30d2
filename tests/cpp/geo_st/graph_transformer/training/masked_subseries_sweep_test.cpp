#include <bit>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "graph_transformer/training/masked_subseries_sweep.hpp"
#include "graph_transformer/training/pretraining_chunk.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

struct SweepCase {
  std::size_t nodes;
  std::uint64_t hidden, heads, periodicity, context, rows;
  double spread;    // noise added to the fresh parameters
  std::size_t gap;  // every gap-th window value sits at the normalised zero (0: none)
  std::uint64_t steps;
};

TrainableGraphTransformerState sweep_state(const SweepCase& c) {
  TrainableGraphTransformerState state = init_parameters(c.nodes, c.hidden, c.heads, c.periodicity, 2, c.context, 2, 2, 1);
  testing::Noise noise(21);
  for (double& p : state.parameters) p += c.spread * noise.next();
  state.steps = c.steps;
  state.normalized_zero = -0.25;
  state.target_scale = 1.5;
  return state;
}

Rows sweep_rows(const SweepCase& c) {
  testing::Noise noise(5);
  Rows rows(c.rows, std::vector<double>(c.nodes));
  std::size_t cell = 0;
  for (auto& row : rows) {
    for (double& v : row) v = (c.gap != 0 && ++cell % c.gap == 0) ? -0.25 : noise.next();
  }
  return rows;
}

// The window's shared pieces as pretraining draws them.
struct SweepWindow {
  PretrainingMask mask;
  PretrainingWindow window;

  SweepWindow(const TrainableGraphTransformerState& state, const Rows& rows) {
    const std::uint64_t width = patch_length(state.periodicity);
    mask = pretraining_mask(state.steps, rows.size() / width);
    std::uint64_t count = 0;
    for (const std::uint64_t v : mask.masked) {
      for (std::uint64_t k = 0; k < width; ++k) {
        for (const double y : rows[v * width + k]) count += pretraining_observed(y, state.normalized_zero) ? 1 : 0;
      }
    }
    window = {rows, mask.visible, mask.masked, state.steps, state.normalized_zero,
              1.0 / double(std::max<std::uint64_t>(count, 1)), state.target_scale};
  }
};

// Loss and adjoints of every parameter, over odd shapes, dropped and unobserved values and
// parameters large enough to overflow into infinities and NaNs.
TEST(MaskedSubseriesSweep, AChunkEqualsItsTapeBitForBit) {
  for (const SweepCase& c : {
           SweepCase{3, 4, 2, 48, 12, 16, 0.3, 0, 5},    // patches of two rows; positions wrap after six
           SweepCase{5, 6, 3, 24, 24, 8, 0.2, 4, 12},    // some values unobserved
           SweepCase{2, 1, 1, 72, 6, 6, 0.5, 0, 1},      // hidden 1, two patches of three rows
           SweepCase{4, 8, 8, 24, 3, 12, 0.1, 0, 7},     // one unit per head; 12 patches on 3 positions
           SweepCase{3, 4, 1, 24, 8, 8, 0.0, 2, 3},      // half the values unobserved, fresh parameters
           SweepCase{2, 4, 2, 24, 8, 8, 1e155, 0, 2},    // overflow
       }) {
    const TrainableGraphTransformerState state = sweep_state(c);
    const Rows rows = sweep_rows(c);
    const SweepWindow shared(state, rows);
    const GraphTransformerParameterLayout layout = state_parameter_layout(state);
    const MaskedSubseriesSweep sweep(state, layout);
    const std::size_t count = state.parameters.size();
    // The whole window, and a chunk that does not start at node 0.
    for (const std::size_t first : {std::size_t{0}, std::size_t{1}}) {
      ScalarTape tape;
      tape_parameter_leaves(tape, state.parameters, 0);
      const std::uint64_t acc = record_pretraining_chunk(tape, state, layout, shared.window, first, c.nodes);
      const std::vector<double> expected = tape_gradients(tape, acc, count);

      std::vector<double> adjoint(count, 0.0);
      const double loss = sweep.chunk(shared.window, first, c.nodes, adjoint);
      EXPECT_TRUE(same_bits(loss, tape.value(acc))) << c.hidden << " " << first << ": " << loss;
      std::size_t differing = 0, moved = 0;
      for (std::size_t p = 0; p < count; ++p) {
        const double g = adjoint[p] != 0.0 ? 0.0 + adjoint[p] : 0.0;
        differing += same_bits(g, expected[p]) ? 0 : 1;
        moved += expected[p] != 0.0 ? 1 : 0;
      }
      EXPECT_EQ(differing, 0u) << c.nodes << " nodes, hidden " << c.hidden << ", from node " << first;
      EXPECT_GT(moved, 0u);
    }
  }
}

// 70 nodes make five chunks of the CPU: on one thread and on eight they add up to what the five
// chunk tapes' sweeps add up to, and one Adam step of the entries pretraining reads follows.
TEST(MaskedPatchPretraining, AWindowOnOneAndEightThreadsEqualsItsChunkTapes) {
  const SweepCase c{70, 4, 2, 48, 16, 16, 0.2, 5, 9};
  const TrainableGraphTransformerState state = sweep_state(c);
  const Rows rows = sweep_rows(c);

  const SweepWindow shared(state, rows);
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  std::vector<double> gradient(state.parameters.size(), 0.0), scratch;
  double loss = 0.0;
  for (std::size_t first = 0; first < c.nodes; first += 16) {
    ScalarTape tape;
    tape_parameter_leaves(tape, state.parameters, 0);
    const std::uint64_t acc =
        record_pretraining_chunk(tape, state, layout, shared.window, first, std::min<std::size_t>(first + 16, c.nodes));
    loss += tape.value(acc);
    tape_gradients_add(tape, acc, gradient, scratch);
  }
  // The entries pretraining does not read keep their values and moments.
  TrainableGraphTransformerState expected = state;
  const std::vector<ParameterRange> unread = {{0, layout[5]}, {layout[8], layout[31]}};
  adamw_step(expected, gradient, testing::cpu(), 0.01, 0.001, unread);
  for (const int threads : {1, 8}) {
    TrainableGraphTransformerState trained = state;
    const double got = testing::in_arena(
        threads, [&] { return pretrain_masked_patches(trained, rows, c.rows, testing::cpu(), 0.01, 0.001); });
    EXPECT_TRUE(same_bits(got, loss)) << threads;
    EXPECT_EQ(trained, expected) << threads;
  }
}

}  // namespace
}  // namespace vantrel::geo_st
