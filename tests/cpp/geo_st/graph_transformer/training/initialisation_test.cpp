#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"

namespace vantrel::geo_st {
namespace {

struct Shape {
  std::uint64_t nodes, hidden, heads, periodicity, recent, lookback, horizon, experts, order;
};

TrainableGraphTransformerState fresh(const Shape& s) {
  return init_parameters(s.nodes, s.hidden, s.heads, s.periodicity, s.recent, s.lookback, s.horizon, s.experts,
                         s.order);
}

TEST(ParameterInitialisation, SameDrawsForEveryFitAndShape) {
  for (const Shape& s : {Shape{4, 2, 1, 24, 3, 4, 3, 2, 2}, Shape{7, 8, 4, 96, 12, 100, 5, 3, 1},
                         Shape{1, 1, 1, 1, 1, 2, 1, 1, 1}}) {
    const TrainableGraphTransformerState state = fresh(s);
    const GraphTransformerParameterLayout e = state_parameter_layout(state);
    ASSERT_EQ(state.parameters.size(), e.total());
    EXPECT_EQ(state.parameters[0], -0.032994208412979266);
    EXPECT_EQ(state.parameters[1], -0.0307709582881283);
    EXPECT_EQ(state.parameters[2], 0.021172445739641763);
    EXPECT_EQ(state, fresh(s));
    EXPECT_EQ(state.first_moment, std::vector<double>(e.total(), 0.0));
    EXPECT_EQ(state.second_moment, std::vector<double>(e.total(), 0.0));
    for (const double p : state.parameters) {
      EXPECT_TRUE(p == 1.0 || (p >= -0.04 && p < 0.04));
    }
    EXPECT_EQ(state.steps + state.shared_steps + state.local_steps, 0u);
    EXPECT_EQ(state.architecture_fingerprint + state.backbone_fingerprint + state.shard_data_fingerprint +
                  state.warm_start_policy_fingerprint,
              0u);
    EXPECT_EQ(state.context_window, s.lookback);
    EXPECT_EQ(state.horizons, s.horizon);
    EXPECT_EQ(state.periodic_short_lag, 0u);
    EXPECT_EQ(state.target_scale, 1.0);
    EXPECT_EQ(state.normalized_zero, 0.0);
    EXPECT_FALSE(state.local_parameter_ranges);
    EXPECT_FALSE(state.split_step_counters || state.freeze_shared);
  }
}

// With h = 2 every other run of two in the encoder's and decoder's norm blocks is 1 (the gains),
// and so is each short-branch layer's normalisation gain.
TEST(ParameterInitialisation, LayerNormGainsStartAtOne) {
  const TrainableGraphTransformerState state = fresh(Shape{4, 2, 1, 24, 3, 4, 3, 2, 2});
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const std::vector<double>& p = state.parameters;
  const std::uint64_t h = 2;
  auto run_is_one = [&](std::uint64_t start) { return p[start] == 1.0 && p[start + 1] == 1.0; };
  for (std::uint64_t k = 0; k < 8; ++k) {
    EXPECT_TRUE(run_is_one(e[36] + 2 * k * h)) << k;
    EXPECT_FALSE(run_is_one(e[36] + (2 * k + 1) * h)) << k;
  }
  EXPECT_TRUE(run_is_one(e[44]) && run_is_one(e[44] + 2 * h));
  EXPECT_FALSE(run_is_one(e[44] + h) || run_is_one(e[44] + 3 * h));
  for (std::uint64_t k = 0; k < 8; ++k) {
    const std::uint64_t gain = e[18] + h * (12 * h + 7) + k * h * (12 * h + 6);
    EXPECT_TRUE(run_is_one(gain)) << k;
    EXPECT_FALSE(run_is_one(gain + h)) << k;  // the beta run keeps its draw
  }
  std::size_t ones = 0;
  for (const double v : p) ones += v == 1.0 ? 1 : 0;
  EXPECT_EQ(ones, (8 + 2 + 8) * h);
}

TEST(GradientConditioning, ClippingByGlobalNorm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> gradient;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"norm exactly 3", {3.0, 0.0}, {3.0, 0.0}},
      {"norm 5", {3.0, 4.0}, {3.0 * (3.0 / 5.0), 4.0 * (3.0 / 5.0)}},
      {"zero", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
      {"below", {1.0, -2.0}, {1.0, -2.0}},
  };
  for (const Case& c : cases) {
    std::vector<double> g = c.gradient;
    clip_gradient_norm(g);
    EXPECT_EQ(g, c.expected) << c.name;
  }
  std::vector<double> g = {3.0, 4.0};
  clip_gradient_norm(g);
  EXPECT_DOUBLE_EQ(g[0], 1.8);
  EXPECT_DOUBLE_EQ(g[1], 2.4);
  std::vector<double> with_nan = {30.0, nan};
  clip_gradient_norm(with_nan);
  EXPECT_EQ(with_nan[0], 30.0);
  EXPECT_TRUE(std::isnan(with_nan[1]));
}

TEST(GradientConditioning, FrozenAndSharedRangesAreZeroed) {
  const TrainableGraphTransformerState state = fresh(Shape{3, 2, 1, 48, 3, 6, 2, 2, 2});
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const std::vector<double> ones(e.total(), 1.0);
  std::vector<double> frozen = ones;
  zero_frozen_lsttn_gradients(e, frozen);
  std::vector<double> shared = ones;
  zero_shared_segment_gradients(state, shared);
  std::vector<bool> in_shared(e.total(), false);
  for (const ParameterSegment& s : shared_parameter_segments(e)) {
    for (std::uint64_t i = s.start; i < s.end; ++i) in_shared[i] = true;
  }
  for (std::uint64_t i = 0; i < e.total(); ++i) {
    const bool in_frozen = i < e[8] || i >= e[31];
    EXPECT_EQ(frozen[i], in_frozen ? 0.0 : 1.0) << i;
    EXPECT_EQ(shared[i], in_shared[i] ? 0.0 : 1.0) << i;
  }
}

}  // namespace
}  // namespace vantrel::geo_st
