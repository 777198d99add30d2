#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Noise;

TrainableGraphTransformerState vectors_state(std::size_t count, std::uint64_t seed) {
  TrainableGraphTransformerState state;
  Noise noise(seed);
  for (std::size_t i = 0; i < count; ++i) {
    state.parameters.push_back(noise.next());
    state.first_moment.push_back(0.01 * noise.next());
    state.second_moment.push_back(0.001 * (1.0 + noise.next()));
  }
  state.steps = 3;
  return state;
}

std::vector<double> gradient_of(std::size_t count, std::uint64_t seed) {
  Noise noise(seed);
  std::vector<double> g(count);
  for (double& v : g) v = noise.next();
  return g;
}

// The textbook update in extended precision, the decay added to the gradient or decoupled.
struct Reference {
  long double p, m = 0, v = 0;
  void step(long double g, long double lr, long double wd, int t, WeightDecayForm form) {
    long double d = g + wd * p;
    if (form == WeightDecayForm::Decoupled) {
      p -= lr * wd * p;
      d = g;
    }
    m = 0.9L * m + 0.1L * d;
    v = 0.999L * v + 0.001L * d * d;
    const long double mh = m / (1.0L - std::pow(0.9L, t));
    const long double vh = v / (1.0L - std::pow(0.999L, t));
    p -= lr * mh / (std::sqrt(vh) + 1e-8L);
  }
};

TEST(AdamStep, AgreesWithTheUpdateComputedByHand) {
  using enum WeightDecayForm;
  struct Case {
    double g1, g2, wd;
    WeightDecayForm form;
  };
  for (const Case c : {Case{0.2, -0.05, 0.0, InGradient}, Case{0.2, -0.05, 0.1, InGradient},
                       Case{-3.0, 4.0, 0.01, InGradient}, Case{0.2, -0.05, 0.1, Decoupled},
                       Case{-3.0, 4.0, 0.01, Decoupled}, Case{0.0, 0.0, 0.1, Decoupled}}) {
    TrainableGraphTransformerState state;
    state.parameters = {0.5};
    state.first_moment = {0.0};
    state.second_moment = {0.0};
    Reference ref{0.5L};
    const double gradients[2] = {c.g1, c.g2};
    for (int t = 1; t <= 2; ++t) {
      adamw_step(state, std::vector<double>{gradients[t - 1]}, testing::cpu(), 0.01, c.wd, {}, c.form);
      ref.step(gradients[t - 1], 0.01L, c.wd, t, c.form);
      EXPECT_EQ(state.steps, static_cast<std::uint64_t>(t));
      EXPECT_NEAR(state.parameters[0], static_cast<double>(ref.p), 1e-15);
      EXPECT_NEAR(state.first_moment[0], static_cast<double>(ref.m), 1e-16);
      EXPECT_NEAR(state.second_moment[0], static_cast<double>(ref.v), 1e-17);
    }
  }
  // The first step moves by nearly the learning rate against the gradient.
  TrainableGraphTransformerState state;
  state.parameters = {1.0, 1.0};
  state.first_moment = state.second_moment = {0.0, 0.0};
  adamw_step(state, std::vector<double>{2.5, -1e-3}, testing::cpu(), 0.1, 0.0);
  EXPECT_NEAR(state.parameters[0], 1.0 - 0.1 * 2.5 / (2.5 + 1e-8), 1e-15);
  EXPECT_NEAR(state.parameters[1], 1.0 + 0.1 * 1e-3 / (1e-3 + 1e-8), 1e-15);
}

// A state of the small shape with moments, split into its shared segments and local ranges.
TrainableGraphTransformerState shaped_state() {
  TrainableGraphTransformerState state = init_parameters(3, 2, 1, 24, 2, 4, 2, 2, 1);
  Noise noise(5);
  for (double& m : state.first_moment) m = 0.01 * noise.next();
  for (double& v : state.second_moment) v = 0.001 * (1.0 + noise.next());
  state.steps = 7;
  state.shared_steps = 4;
  state.local_steps = 6;
  return state;
}

TEST(AdamStep, CountersAndSkipsOfEachMode) {
  const TrainableGraphTransformerState start = shaped_state();
  const std::size_t count = start.parameters.size();
  std::vector<bool> shared(count, false);
  for (const ParameterSegment& s : shared_parameter_segments(start)) {
    for (std::uint64_t i = s.start; i < s.end; ++i) shared[i] = true;
  }
  const std::vector<double> zero(count, 0.0);
  std::vector<double> some = gradient_of(count, 11);
  for (std::size_t i = 0; i < count; i += 3) some[i] = 0.0;

  struct Case {
    const char* name;
    bool split, freeze;
    const std::vector<double>* gradient;
    std::uint64_t steps, shared_steps, local_steps;
  };
  const std::vector<Case> cases = {
      {"plain, zero gradient", false, false, &zero, 8, 4, 6},
      {"plain", false, false, &some, 8, 4, 6},
      {"split, zero gradient", true, false, &zero, 7, 5, 7},
      {"split", true, false, &some, 7, 5, 7},
      {"local adaptation", true, true, &some, 7, 4, 7},
  };
  for (const Case& c : cases) {
    TrainableGraphTransformerState state = start;
    state.split_step_counters = c.split;
    state.freeze_shared = c.freeze;
    adamw_step(state, *c.gradient, testing::cpu(), 0.01, 0.0);
    EXPECT_EQ(state.steps, c.steps) << c.name;
    EXPECT_EQ(state.shared_steps, c.shared_steps) << c.name;
    EXPECT_EQ(state.local_steps, c.local_steps) << c.name;
    for (std::size_t i = 0; i < count; ++i) {
      const bool skipped = c.split && ((*c.gradient)[i] == 0.0 || (c.freeze && shared[i]));
      const bool same = state.parameters[i] == start.parameters[i] && state.first_moment[i] == start.first_moment[i] &&
                        state.second_moment[i] == start.second_moment[i];
      // Plain mode moves every parameter: a zero gradient still meets its decaying momentum.
      EXPECT_EQ(same, skipped) << c.name << " " << i;
    }
  }
  // Split mode steps the shared and the local parameters with their own counters.
  TrainableGraphTransformerState split = start;
  split.split_step_counters = true;
  adamw_step(split, some, testing::cpu(), 0.01, 0.0);
  for (std::size_t i = 0; i < count; ++i) {
    if (some[i] == 0.0) continue;
    TrainableGraphTransformerState one;
    one.parameters = {start.parameters[i]};
    one.first_moment = {start.first_moment[i]};
    one.second_moment = {start.second_moment[i]};
    one.steps = shared[i] ? start.shared_steps : start.local_steps;
    adamw_step(one, std::vector<double>{some[i]}, testing::cpu(), 0.01, 0.0);
    EXPECT_EQ(split.parameters[i], one.parameters[0]) << i;
  }
  // A NaN gradient is not zero: it reaches its parameter.
  TrainableGraphTransformerState poisoned = start;
  poisoned.split_step_counters = true;
  std::vector<double> nan_gradient = zero;
  nan_gradient[count - 1] = std::numeric_limits<double>::quiet_NaN();
  adamw_step(poisoned, nan_gradient, testing::cpu(), 0.01, 0.0);
  EXPECT_TRUE(std::isnan(poisoned.parameters[count - 1]));
}

TEST(AdamStep, FrozenEntriesStayBitForBit) {
  const TrainableGraphTransformerState start = shaped_state();
  const GraphTransformerParameterLayout e = state_parameter_layout(start);
  const std::vector<ParameterRange> frozen = frozen_lsttn_ranges(e);
  using enum WeightDecayForm;
  using Mode = std::pair<bool, WeightDecayForm>;  // split counters, decay form
  for (const auto& [split, form] : {Mode(false, InGradient), Mode(true, InGradient), Mode(false, Decoupled),
                                    Mode(true, Decoupled)}) {
    TrainableGraphTransformerState state = start;
    state.split_step_counters = split;
    for (int step = 0; step < 25; ++step) {
      std::vector<double> g = gradient_of(start.parameters.size(), 100 + step);
      zero_frozen_lsttn_gradients(e, g);
      adamw_step(state, g, testing::cpu(), 0.05, 0.01, frozen, form);
    }
    std::size_t moved = 0;
    for (std::size_t i = 0; i < start.parameters.size(); ++i) {
      const bool is_frozen = i < e[8] || i >= e[31];
      if (is_frozen) {
        EXPECT_EQ(state.parameters[i], start.parameters[i]) << i;
        EXPECT_EQ(state.first_moment[i], start.first_moment[i]) << i;
        EXPECT_EQ(state.second_moment[i], start.second_moment[i]) << i;
      } else {
        moved += state.parameters[i] != start.parameters[i] ? 1 : 0;
      }
    }
    EXPECT_EQ(moved, e[31] - e[8]) << split << " " << int(form);
  }
}

bool single_precision(double v) { return static_cast<double>(static_cast<float>(v)) == v; }

TEST(AdamStep, LargeVectorsOnWebGpuInSinglePrecision) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  const ComputeBackendSelection webgpu = accel::resolve_backend_selection("webgpu");
  // 16384 parameters run on the device: every value comes back single-precision.
  TrainableGraphTransformerState state = vectors_state(16384, 1);
  const TrainableGraphTransformerState start = state;
  const std::vector<double> g = gradient_of(16384, 2);
  adamw_step(state, g, webgpu, 0.01, 0.001);
  EXPECT_EQ(state.steps, 4u);
  TrainableGraphTransformerState host = start;
  adamw_step(host, g, testing::cpu(), 0.01, 0.001);
  for (std::size_t i = 0; i < 16384; ++i) {
    ASSERT_TRUE(single_precision(state.parameters[i]) && single_precision(state.first_moment[i]) &&
                single_precision(state.second_moment[i]))
        << i;
    EXPECT_NEAR(state.parameters[i], host.parameters[i], 1e-5) << i;
  }
  // A NaN is refused and the state is as it was.
  std::vector<double> poisoned = g;
  poisoned[77] = std::numeric_limits<double>::quiet_NaN();
  TrainableGraphTransformerState refused = start;
  EXPECT_EQ(testing::refusal([&] { adamw_step(refused, poisoned, webgpu, 0.01, 0.001); }),
            "invalid compute backend: invalid AdamW tensor state");
  EXPECT_EQ(refused, start);
  // One parameter fewer stays on the CPU in double precision.
  TrainableGraphTransformerState small = vectors_state(16383, 1);
  TrainableGraphTransformerState small_host = small;
  const std::vector<double> h = gradient_of(16383, 2);
  adamw_step(small, h, webgpu, 0.01, 0.001);
  adamw_step(small_host, h, testing::cpu(), 0.01, 0.001);
  EXPECT_EQ(small, small_host);
  // A decoupled decay reaches the device: the parameter shrinks by learning_rate x decay of
  // itself before the step, and the moments see the gradient alone.
  TrainableGraphTransformerState decoupled = start;
  TrainableGraphTransformerState decoupled_host = start;
  TrainableGraphTransformerState in_gradient_host = start;
  adamw_step(decoupled, g, webgpu, 0.01, 1.0, {}, WeightDecayForm::Decoupled);
  adamw_step(decoupled_host, g, testing::cpu(), 0.01, 1.0, {}, WeightDecayForm::Decoupled);
  adamw_step(in_gradient_host, g, testing::cpu(), 0.01, 1.0);
  std::size_t apart = 0;
  for (std::size_t i = 0; i < 16384; ++i) {
    EXPECT_NEAR(decoupled.parameters[i], decoupled_host.parameters[i], 1e-5) << i;
    EXPECT_NEAR(decoupled.first_moment[i], decoupled_host.first_moment[i], 1e-6) << i;
    apart += std::fabs(decoupled_host.parameters[i] - in_gradient_host.parameters[i]) > 1e-4 ? 1 : 0;
  }
  EXPECT_GT(apart, 16384u / 2);
  // Frozen entries stay as they were on the device too.
  TrainableGraphTransformerState frozen = start;
  const std::vector<ParameterRange> ranges = {{100, 200}};
  adamw_step(frozen, g, webgpu, 0.01, 0.001, ranges);
  for (std::size_t i = 100; i < 200; ++i) EXPECT_EQ(frozen.parameters[i], start.parameters[i]);
  EXPECT_EQ(frozen.parameters[99], state.parameters[99]);
}


// The step as its formula gives it in plain doubles, decay in the gradient.
void formula_step(std::vector<double>& p, std::vector<double>& m, std::vector<double>& v, const std::vector<double>& g,
                  std::uint64_t t, double learning_rate, double weight_decay) {
  const double first = 1.0 - std::pow(0.9, double(t)), second = 1.0 - std::pow(0.999, double(t));
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double seen = g[i] + weight_decay * p[i];
    m[i] = 0.9 * m[i] + 0.1 * seen;
    v[i] = 0.999 * v[i] + 0.001 * seen * seen;
    p[i] = p[i] - ((m[i] / first) * learning_rate) / (std::sqrt(v[i] / second) + 1e-8);
  }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Entries no pass reads (gradient +0) shrink under the decay into the subnormal numbers and circle
// there; the steps keep the formula's bits all the way, beside entries with gradients.
TEST(AdamStep, EntriesDecayingThroughTheSubnormalsKeepTheFormulasBits) {
  const std::size_t count = 2048, read = 256;
  TrainableGraphTransformerState state = vectors_state(count, 5);
  state.steps = 0;
  for (std::size_t i = read; i < count; ++i) {
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    const double starts[] = {0.04, 1e-290, 1e-300, 1e-306, 2.2e-308, 1e-312, 5e-324, 0.0};
    state.parameters[i] = sign * starts[i % 8] * double(1 + i % 5);
    state.first_moment[i] = i % 3 == 0 ? 0.0 : -sign * 1e-312 * double(i % 7);
    state.second_moment[i] = i % 11 == 0 ? 0.0 : 1e-20 * double(1 + i % 3);
  }
  std::vector<double> p = state.parameters, m = state.first_moment, v = state.second_moment, g(count, 0.0);
  Noise noise(9);
  std::size_t most_subnormal = 0;
  for (std::uint64_t t = 1; t <= 3000; ++t) {
    for (std::size_t i = 0; i < read; ++i) g[i] = noise.next();
    const double learning_rate = t < 2000 ? 0.01 : 0.005;
    adamw_step(state, g, testing::cpu(), learning_rate, 0.00001);
    formula_step(p, m, v, g, t, learning_rate, 0.00001);
    std::size_t subnormal = 0;
    for (std::size_t i = read; i < count; ++i) subnormal += std::fpclassify(p[i]) == FP_SUBNORMAL ? 1 : 0;
    most_subnormal = std::max(most_subnormal, subnormal);
    if (t % 100 == 0 || t > 2990) {
      ASSERT_TRUE(same_bits(state.parameters, p) && same_bits(state.first_moment, m) && same_bits(state.second_moment, v))
          << t;
    }
  }
  EXPECT_GT(most_subnormal, (count - read) / 2);
}

// Single steps of subnormal and zero entries at the edges: the largest and smallest subnormals,
// both zeros, results leaving the subnormals, second moments of 0 and large, learning rates and
// decays up to 1, with random ones beside.
TEST(AdamStep, SubnormalEntriesAtTheEdgesKeepTheFormulasBits) {
  const double edges[] = {0.0, -0.0, 4.9406564584124654e-324, -4.9406564584124654e-324, 2.2250738585072009e-308,
                          -2.2250738585072009e-308, 1.5e-310, -3e-315, 9.9e-321};
  const double seconds[] = {0.0, 1e-30, 1e-12, 1.0, 1e300};
  const double rates[][2] = {{0.01, 0.00001}, {1.0, 1.0}, {1e-6, 0.5}, {0.5, 1e-7}};
  testing::Noise noise(3);
  for (const auto& [learning_rate, weight_decay] : rates) {
    std::vector<double> p, m, v;
    for (const double a : edges) {
      for (const double b : edges) {
        for (const double s : seconds) p.push_back(a), m.push_back(b), v.push_back(s);
      }
    }
    for (int k = 0; k < 4096; ++k) {
      const std::uint64_t bits = std::uint64_t(noise.next() * 1e15) & 0x800FFFFFFFFFFFFFULL;
      p.push_back(std::bit_cast<double>(bits >> (k % 40)));
      m.push_back(std::bit_cast<double>((bits * 7) & 0x800FFFFFFFFFFFFFULL));
      v.push_back(k % 9 == 0 ? 0.0 : 1e-25 * double(1 + k % 13));
    }
    TrainableGraphTransformerState state;
    state.parameters = p, state.first_moment = m, state.second_moment = v;
    state.steps = 999;
    const std::vector<double> g(p.size(), 0.0);
    adamw_step(state, g, testing::cpu(), learning_rate, weight_decay);
    formula_step(p, m, v, g, 1000, learning_rate, weight_decay);
    EXPECT_TRUE(same_bits(state.parameters, p)) << learning_rate;
    EXPECT_TRUE(same_bits(state.first_moment, m)) << learning_rate;
    EXPECT_TRUE(same_bits(state.second_moment, v)) << learning_rate;
  }
}

}  // namespace
}  // namespace vantrel::geo_st
