#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

constexpr P stepped_profiles[] = {P::HeterogeneousMoe, P::EfficientHighOrder, P::GatedGraphTemporal,
                                  P::SpatialShiftGraphonMoe};

// Per horizon, per node: the change from the window's last row.
Rows change_targets(const Rows& history, std::size_t origin, std::size_t lookback, std::size_t horizon) {
  Rows out(horizon, std::vector<double>(history[0].size()));
  for (std::size_t k = 0; k < horizon; ++k) {
    for (std::size_t n = 0; n < out[k].size(); ++n) {
      out[k][n] = history[origin + lookback + k][n] - history[origin + lookback - 1][n];
    }
  }
  return out;
}

SupervisedStep step_of(P profile, const Rows& history, const CsrAdjacency& graph, const Rows& targets,
                       std::size_t origin, std::size_t lookback) {
  SupervisedStep step;
  step.profile = profile;
  step.window = std::span<const std::vector<double>>(history).subspan(origin, lookback);
  step.adjacency = &graph;
  step.targets = targets;
  step.origin = origin;
  step.learning_rate = 0.01;
  step.weight_decay = 0.00001;
  return step;
}

// The loss of the state's forecast, no parameter changed.
double evaluated_loss(const TrainableGraphTransformerState& state, const SupervisedStep& step) {
  testing::ProfilePass pass;
  pass.profile = step.profile;
  pass.origin = step.origin;
  const Rows window(step.window.begin(), step.window.end());
  GraphTransformerForwardOutput out = testing::run_pass(state, window, *step.adjacency, pass);
  const std::uint64_t loss = append_supervised_loss(out.tape, step.profile, out.predictions, out.routing, step.targets,
                                                    state.nodes, state.horizons, state.experts);
  return out.tape.value(loss);
}

TEST(SupervisedLoss, MeanSquaredErrorOverNodesAndHorizons) {
  const TrainableGraphTransformerState state = testing::profile_state(P::GatedGraphTemporal, 3);
  const Rows history = testing::gt_model(12).history;
  const CsrAdjacency graph = testing::gt_graph();
  const Rows targets = change_targets(history, 2, 4, 3);
  const SupervisedStep step = step_of(P::GatedGraphTemporal, history, graph, targets, 2, 4);
  testing::ProfilePass pass;
  pass.origin = 2;
  const Rows window(history.begin() + 2, history.begin() + 6);
  const Rows predicted = testing::prediction_values(testing::run_pass(state, window, graph, pass));
  double sum = 0.0;
  for (std::size_t n = 0; n < 4; ++n) {
    for (std::size_t k = 0; k < 3; ++k) sum += (predicted[n][k] - targets[k][n]) * (predicted[n][k] - targets[k][n]);
  }
  EXPECT_NEAR(evaluated_loss(state, step), sum / 12.0, 1e-15);
}

// Zero errors and every routing list uniform: the balance term alone, 0.01 whatever the number of
// experts; profiles without routing add nothing whatever routing they are given.
TEST(SupervisedLoss, UniformRoutingAddsOneHundredth) {
  for (const std::uint64_t experts : {1u, 2u, 5u}) {
    for (const P profile : stepped_profiles) {
      ScalarTape tape;
      const Rows targets = {{0.5, -1.0}, {2.0, 0.25}};
      std::vector<std::vector<std::uint64_t>> predictions(2);
      for (std::size_t n = 0; n < 2; ++n) {
        for (std::size_t k = 0; k < 2; ++k) predictions[n].push_back(tape_constant(tape, targets[k][n]));
      }
      std::vector<std::vector<std::uint64_t>> routing(4);
      for (auto& row : routing) {
        for (std::uint64_t e = 0; e < experts; ++e) row.push_back(tape_constant(tape, 1.0 / double(experts)));
      }
      const std::uint64_t loss = append_supervised_loss(tape, profile, predictions, routing, targets, 2, 2, experts);
      EXPECT_NEAR(tape.value(loss), profile == P::HeterogeneousMoe ? 0.01 : 0.0, 1e-16) << experts;
    }
  }
}

TEST(SupervisedStep, OneUpdateOnTheCpuAndItsLoss) {
  const Rows history = testing::gt_model(12).history;
  const CsrAdjacency graph = testing::gt_graph();
  const Rows targets = change_targets(history, 1, 4, 3);
  for (const P profile : stepped_profiles) {
    TrainableGraphTransformerState state = testing::profile_state(profile, 3);
    const TrainableGraphTransformerState start = state;
    const SupervisedStep step = step_of(profile, history, graph, targets, 1, 4);
    const double expected = evaluated_loss(state, step);
    EXPECT_EQ(supervised_train_step(state, step, testing::cpu()), expected);
    EXPECT_EQ(state.steps, start.steps + 1);
    EXPECT_NE(state.parameters, start.parameters);
  }
}

bool single_precision(const std::vector<double>& values) {
  for (const double v : values) {
    if (static_cast<double>(static_cast<float>(v)) != v) return false;
  }
  return true;
}

TEST(SupervisedStep, WebGpuTrainsTheTapeAndLeavesSplitModeAndHeldOutEnvironmentsToTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  const ComputeBackendSelection webgpu = accel::resolve_backend_selection("webgpu");
  const Rows history = testing::gt_model(12).history;
  const CsrAdjacency graph = testing::gt_graph();
  const Rows targets = change_targets(history, 1, 4, 3);
  for (const P profile : stepped_profiles) {
    TrainableGraphTransformerState state = testing::profile_state(profile, 3);
    const SupervisedStep step = step_of(profile, history, graph, targets, 1, 4);
    const double expected = evaluated_loss(state, step);
    const double loss = supervised_train_step(state, step, webgpu);
    EXPECT_NEAR(loss, expected, 1e-4 * (1.0 + expected)) << int(profile);
    EXPECT_EQ(static_cast<double>(static_cast<float>(loss)), loss);
    EXPECT_EQ(state.steps, 6u);
    EXPECT_TRUE(single_precision(state.parameters) && single_precision(state.first_moment) &&
                single_precision(state.second_moment));

    TrainableGraphTransformerState broken = testing::profile_state(profile, 3);
    broken.parameters.back() = std::numeric_limits<double>::infinity();
    const TrainableGraphTransformerState before = broken;
    EXPECT_EQ(testing::refusal([&] { supervised_train_step(broken, step, webgpu); }),
              "invalid compute backend: scalar graph leaves must be finite");
    EXPECT_EQ(broken, before);

    // Split step counters and held-out environments run the CPU sweep: the same bits as on the CPU.
    for (const bool held_out : {false, true}) {
      if (held_out && profile != P::SpatialShiftGraphonMoe) continue;
      TrainableGraphTransformerState device = testing::profile_state(profile, 3);
      device.split_step_counters = !held_out;
      TrainableGraphTransformerState host = device;
      SupervisedStep special = step;
      if (held_out) special.environment = 1;
      EXPECT_EQ(supervised_train_step(device, special, webgpu), supervised_train_step(host, special, testing::cpu()));
      EXPECT_EQ(device, host) << int(profile) << held_out;
    }
  }
}

// x[t + 1][n] = 0.5 (mean of n's neighbours at t) + sin(2 pi (t + 1) / 6) + noise.
Rows seasonal_neighbour_panel(const CsrAdjacency& graph, std::size_t times, std::uint64_t seed) {
  const std::size_t nodes = graph.node_count();
  testing::Noise noise(seed);
  Rows x(times, std::vector<double>(nodes));
  for (double& v : x[0]) v = noise.next();
  for (std::size_t t = 0; t + 1 < times; ++t) {
    const std::vector<double> neighbours = testing::reference_product(row_normalize_adjacency(graph), x[t]);
    for (std::size_t n = 0; n < nodes; ++n) {
      x[t + 1][n] = 0.5 * neighbours[n] + std::sin(6.283185307179586 * double(t + 1) / 6.0) + 0.2 * noise.next();
    }
  }
  return x;
}

// Every profile's steps learn most of the change from the last row.
TEST(SupervisedStep, EveryProfileLearnsASeasonalLaggedNeighbourPanel) {
  const CsrAdjacency graph = testing::symmetric_ring(5);
  const CsrAdjacency normalised = row_normalize_adjacency(graph);
  const Rows history = seasonal_neighbour_panel(graph, 60, 17);
  const std::size_t lookback = 4, horizon = 2;
  for (const P profile : stepped_profiles) {
    TrainableGraphTransformerState state = init_parameters(5, 4, 2, 6, 3, lookback, horizon, 2, 2);
    auto mean_loss = [&] {
      double sum = 0.0;
      std::size_t count = 0;
      for (std::size_t s = 0; s + lookback + horizon <= history.size(); s += 3) {
        const Rows targets = change_targets(history, s, lookback, horizon);
        sum += evaluated_loss(state, step_of(profile, history, normalised, targets, s, lookback));
        ++count;
      }
      return sum / double(count);
    };
    const double before = mean_loss();
    for (int epoch = 0; epoch < 15; ++epoch) {
      for (std::size_t s = 0; s + lookback + horizon <= history.size(); ++s) {
        const Rows targets = change_targets(history, s, lookback, horizon);
        SupervisedStep step = step_of(profile, history, normalised, targets, s, lookback);
        if (profile == P::SpatialShiftGraphonMoe) {
          step.learning_rate = 0.005;
          supervised_train_step(state, step, testing::cpu());
          step.environment = (s + lookback) % 2;
        }
        supervised_train_step(state, step, testing::cpu());
      }
    }
    const double after = mean_loss();
    EXPECT_LT(after, 0.1 * before) << int(profile) << ": " << before << " -> " << after;
  }
}

}  // namespace
}  // namespace vantrel::geo_st
