#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "graph_transformer/training/masked_subseries.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

Rows noise_rows(std::size_t rows, std::size_t nodes, std::uint64_t seed) {
  testing::Noise noise(seed);
  Rows out(rows, std::vector<double>(nodes));
  for (auto& row : out) {
    for (double& v : row) v = noise.next();
  }
  return out;
}

// An LSTTN-shaped state: patches of periodicity / 24 rows, `context` rows of history.
TrainableGraphTransformerState lsttn_state(std::size_t nodes, std::uint64_t hidden, std::uint64_t heads,
                                           std::uint64_t periodicity, std::uint64_t context) {
  return init_parameters(nodes, hidden, heads, periodicity, 2, context, 2, 2, 1);
}

// The shuffle written out: x = steps ^ golden ratio, xorshift, swap k with x mod (k + 1).
std::vector<std::uint64_t> reference_order(std::uint64_t steps, std::uint64_t g) {
  std::vector<std::uint64_t> order(g);
  std::iota(order.begin(), order.end(), 0);
  std::uint64_t x = steps ^ 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t k = g - 1; k >= 1; --k) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(order[k], order[x % (k + 1)]);
  }
  return order;
}

TEST(PretrainingMask, ThreeQuartersHiddenAndDrawnFromTheStepCount) {
  struct Case {
    std::uint64_t patches, masked;
  };
  for (const Case c : {Case{2, 1}, Case{3, 2}, Case{4, 3}, Case{8, 6}, Case{24, 18}}) {
    for (const std::uint64_t steps : {0u, 1u, 41u, 1000003u}) {
      const PretrainingMask mask = pretraining_mask(steps, c.patches);
      EXPECT_EQ(mask.masked.size(), c.masked);
      EXPECT_EQ(mask.masked.size() + mask.visible.size(), c.patches);
      EXPECT_TRUE(std::is_sorted(mask.masked.begin(), mask.masked.end()));
      EXPECT_TRUE(std::is_sorted(mask.visible.begin(), mask.visible.end()));
      std::vector<std::uint64_t> first = reference_order(steps, c.patches);
      first.resize(c.masked);
      std::sort(first.begin(), first.end());
      EXPECT_EQ(mask.masked, first) << c.patches << " " << steps;
      EXPECT_EQ(pretraining_mask(steps, c.patches).masked, mask.masked);
    }
  }
  EXPECT_NE(pretraining_mask(0, 24).masked, pretraining_mask(1, 24).masked);
}

// With dropout off the encoder half of the tape network computes what the frozen encoder computes
// (its own arithmetic, so to rounding).
TEST(MaskedSubseriesNetwork, WithoutDropoutTheEncoderEqualsTheFrozenEncoder) {
  struct Case {
    std::size_t nodes;
    std::uint64_t hidden, heads, periodicity, rows;
  };
  for (const Case c : {Case{2, 4, 2, 48, 12}, Case{3, 6, 3, 24, 5}, Case{1, 8, 4, 72, 9}}) {
    TrainableGraphTransformerState state = lsttn_state(c.nodes, c.hidden, c.heads, c.periodicity, c.rows);
    testing::Noise noise(8);
    for (double& p : state.parameters) p += 0.3 * noise.next();
    const Rows window = noise_rows(c.rows, c.nodes, 4);
    const std::uint64_t patches = c.rows / patch_length(c.periodicity);
    std::vector<std::uint64_t> all(patches);
    std::iota(all.begin(), all.end(), 0);
    for (std::size_t node = 0; node < c.nodes; ++node) {
      ScalarTape tape;
      tape_parameter_leaves(tape, state.parameters, 0);
      MaskedSubseriesNetwork network(tape, state, state_parameter_layout(state));
      const std::vector<TapeNodes> tokens = network.encode(window, node, all, 9, false);
      const std::vector<double> frozen = encode_node_patch_states(state, window, node, nullptr);
      ASSERT_EQ(tokens.size(), patches);
      for (std::size_t p = 0; p < patches; ++p) {
        for (std::size_t u = 0; u < c.hidden; ++u) {
          EXPECT_NEAR(tape.value(tokens[p][u]), frozen[p * c.hidden + u], 1e-10) << p << " " << u;
        }
      }
    }
  }
}

// The loss a window reports, rebuilt node by node from the network's reconstructions.
TEST(MaskedPatchPretraining, LossIsTheMeanSmoothedErrorOfTheObservedMaskedValues) {
  TrainableGraphTransformerState state = lsttn_state(3, 4, 2, 48, 16);
  state.steps = 12;
  state.target_scale = 2.5;
  state.normalized_zero = -0.5;
  Rows window = noise_rows(16, 3, 6);
  // Values at the normalised zero are not observed.
  for (std::size_t t = 0; t < 16; t += 3) window[t][1] = -0.5;
  const PretrainingMask mask = pretraining_mask(12, 8);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t node = 0; node < 3; ++node) {
    ScalarTape tape;
    tape_parameter_leaves(tape, state.parameters, 0);
    MaskedSubseriesNetwork network(tape, state, state_parameter_layout(state));
    const std::vector<TapeNodes> out = network.reconstruct(window, node, mask.visible, mask.masked, 12, true);
    for (std::size_t rank = 0; rank < mask.masked.size(); ++rank) {
      for (std::size_t k = 0; k < 2; ++k) {
        const double y = window[mask.masked[rank] * 2 + k][node];
        if (y == -0.5) continue;
        const double d = 2.5 * (tape.value(out[rank][k]) - y);
        sum += std::sqrt(d * d + 1e-12);
        ++count;
      }
    }
  }
  TrainableGraphTransformerState trained = state;
  const double loss = pretrain_masked_patches(trained, window, 16, testing::cpu(), 0.01, 0.0);
  EXPECT_NEAR(loss, sum / double(count), 1e-12);
  EXPECT_EQ(trained.steps, 13u);

  // Nothing observed: loss 0, and the step still runs (weight decay moves the parameters).
  Rows unobserved(16, std::vector<double>(3, -0.5));
  TrainableGraphTransformerState idle = state;
  EXPECT_EQ(pretrain_masked_patches(idle, unobserved, 16, testing::cpu(), 0.01, 0.1), 0.0);
  EXPECT_EQ(idle.steps, 13u);
  EXPECT_NE(idle.parameters, state.parameters);
}

TEST(MaskedPatchPretraining, WindowRefusals) {
  TrainableGraphTransformerState five_minutes = lsttn_state(2, 4, 2, 288, 120);
  const Rows rows = noise_rows(120, 2, 1);
  EXPECT_EQ(testing::refusal([&] { pretrain_masked_patches(five_minutes, rows, 100, testing::cpu(), 0.01, 0.0); }),
            "invalid graph temporal frame: LSTTN long-history window length 100 must be divisible by patch width 12");
  EXPECT_EQ(testing::refusal([&] { pretrain_masked_patches(five_minutes, rows, 12, testing::cpu(), 0.01, 0.0); }),
            "invalid graph temporal frame: LSTTN masked-subseries pretraining requires at least two patches");
  EXPECT_EQ(five_minutes.steps, 0u);
}

TEST(MaskedPatchPretraining, ChunksOfNodesAndTheirSteps) {
  EXPECT_EQ(pretraining_chunk_size(70, false), 16u);  // five tapes: 16, 16, 16, 16, 6
  EXPECT_EQ(pretraining_chunk_size(70, true), 32u);   // three tapes: 32, 32, 6
  EXPECT_EQ(pretraining_chunk_size(5, true), 5u);
  EXPECT_EQ(pretraining_chunk_size(0, false), 1u);
  const Rows window = noise_rows(4, 70, 3);
  TrainableGraphTransformerState cpu_state = lsttn_state(70, 2, 1, 24, 4);
  pretrain_masked_patches(cpu_state, window, 4, testing::cpu(), 0.01, 0.0);
  EXPECT_EQ(cpu_state.steps, 1u);
  // Chunks of the CPU sum into one gradient: the same as one chunk of every node would give.
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  TrainableGraphTransformerState device = lsttn_state(70, 2, 1, 24, 4);
  const double loss = pretrain_masked_patches(device, window, 4, accel::resolve_backend_selection("webgpu"), 0.01, 0.0);
  EXPECT_EQ(device.steps, 3u);
  EXPECT_GT(loss, 0.0);
  // The device's steps leave the entries pretraining reads in single precision.
  for (const auto& [from, to] : pretraining_parameter_ranges(state_parameter_layout(device))) {
    for (std::uint64_t i = from; i < to; ++i) ASSERT_EQ(double(float(device.parameters[i])), device.parameters[i]) << i;
  }
  // Split mode stays on the CPU even there: the same bits as the CPU's.
  TrainableGraphTransformerState split = lsttn_state(70, 2, 1, 24, 4);
  split.split_step_counters = true;
  TrainableGraphTransformerState host = split;
  EXPECT_EQ(pretrain_masked_patches(split, window, 4, accel::resolve_backend_selection("webgpu"), 0.01, 0.0),
            pretrain_masked_patches(host, window, 4, testing::cpu(), 0.01, 0.0));
  EXPECT_EQ(split, host);
}

// A pass over three windows of 16 one-row patches (four visible) with the configured decay, from
// moments of an earlier fit: the entries pretraining does not read (the supervised blocks above
// all) keep their bits, moments included, and the entries it reads move: every one of them in
// plain mode, where the decay reaches a zero gradient too; split counters leave an entry of
// gradient exactly 0 alone (a feed-forward unit no input of these windows reaches). The counters
// count one step per window on the CPU and one per chunk on a device.
TEST(MaskedPatchPretraining, StepsOnlyTheEntriesItReads) {
  struct Case {
    const char* name;
    bool split, device;
    std::uint64_t steps, local_steps;
  };
  const Case cases[] = {
      {"cpu", false, false, 3, 0},
      {"cpu, split counters", true, false, 3, 3},
      {"webgpu, a chunk of 32 and one of 6", false, true, 6, 0},
  };
  const Rows history = noise_rows(48, 38, 21);
  for (const Case& c : cases) {
    if (c.device && !testing::webgpu_available()) continue;
    TrainableGraphTransformerState start = lsttn_state(38, 4, 2, 24, 16);
    testing::Noise noise(17);
    for (double& m : start.first_moment) m = 0.001 * noise.next();
    for (double& v : start.second_moment) v = 1e-6 * (1.0 + noise.next());
    start.split_step_counters = c.split;
    TrainableGraphTransformerState state = start;
    const ComputeBackendSelection backend = c.device ? accel::resolve_backend_selection("webgpu") : testing::cpu();
    for (std::size_t w = 0; w < 3; ++w) {
      pretrain_masked_patches(state, std::span<const std::vector<double>>(history).subspan(16 * w, 16), 16, backend,
                              0.01, 0.00001);
    }
    EXPECT_EQ(state.steps, c.steps) << c.name;
    EXPECT_EQ(state.local_steps, c.local_steps) << c.name;
    const auto [encoder, own] = pretraining_parameter_ranges(state_parameter_layout(state));
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    std::size_t read = 0, moved = 0;
    for (std::size_t i = 0; i < start.parameters.size(); ++i) {
      if ((i >= encoder.first && i < encoder.second) || (i >= own.first && i < own.second)) {
        ++read;
        moved += state.parameters[i] != start.parameters[i] ? 1 : 0;
        continue;
      }
      ASSERT_EQ(bits(state.parameters[i]), bits(start.parameters[i])) << c.name << " " << i;
      ASSERT_EQ(bits(state.first_moment[i]), bits(start.first_moment[i])) << c.name << " " << i;
      ASSERT_EQ(bits(state.second_moment[i]), bits(start.second_moment[i])) << c.name << " " << i;
    }
    if (c.split) {
      EXPECT_GT(moved, read * 9 / 10) << c.name;
    } else {
      EXPECT_EQ(moved, read) << c.name;
    }
  }
}

// A daily cycle of 48 steps, windows of one day: pretraining learns to fill in the hidden hours.
TEST(MaskedPatchPretraining, LearnsAPlantedDailyCycle) {
  const std::size_t nodes = 3, length = 48;
  Rows history(480, std::vector<double>(nodes));
  testing::Noise noise(12);
  for (std::size_t t = 0; t < history.size(); ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      history[t][n] = (1.0 + 0.3 * double(n)) * std::sin(6.283185307179586 * double(t) / 48.0) + 0.05 * noise.next();
    }
  }
  TrainableGraphTransformerState state = lsttn_state(nodes, 8, 2, 48, length);
  auto window_at = [&](std::size_t start) { return std::span<const std::vector<double>>(history).subspan(start, length); };
  auto mean_loss = [&] {
    double sum = 0.0;
    for (const std::size_t start : {0u, 96u, 240u, 432u}) {
      TrainableGraphTransformerState probe = state;
      sum += pretrain_masked_patches(probe, window_at(start), length, testing::cpu(), 0.0001, 0.0);
    }
    return sum / 4.0;
  };
  const double before = mean_loss();
  for (int pass = 0; pass < 10; ++pass) {
    for (std::size_t start = 0; start + length <= history.size(); start += length) {
      pretrain_masked_patches(state, window_at(start), length, testing::cpu(), 0.003, 0.00001);
    }
  }
  const double after = mean_loss();
  EXPECT_LT(after, 0.35 * before) << before << " -> " << after;
}

}  // namespace
}  // namespace vantrel::geo_st
