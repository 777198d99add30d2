// What every profile's forward pass shares: reverse-sweep gradients equal to central differences
// of the CPU forecast (training on and off), no gradient into blocks the profile never reads, the
// same node count when recorded for the accelerator, and an exported tape that evaluates to the
// CPU forecast.

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"

namespace vantrel::geo_st {
namespace {

using testing::ProfilePass;
using testing::Rows;
using P = GraphTransformerProfile;

constexpr P all_profiles[] = {P::HeterogeneousMoe, P::EfficientHighOrder, P::LongShortFusion, P::GatedGraphTemporal,
                              P::SpatialShiftGraphonMoe};

struct ProfileSetup {
  TrainableGraphTransformerState state;
  Rows window = testing::fixture_window();
  CsrAdjacency graph = testing::gt_graph();
  FrozenPatchEncoding encoding;
  ProfilePass pass;
};

// For the long-short fusion profile a window of 26 hourly rows (26 patches) and a short lag of 2,
// so that both periodic states (2 and 24 patches back) exist.
ProfileSetup profile_setup(P profile, bool training = false) {
  ProfileSetup s;
  s.state = testing::profile_state(profile);
  s.pass.profile = profile;
  s.pass.origin = 5;
  s.pass.training = training;
  if (profile == P::LongShortFusion) {
    s.window = testing::fixture_window(26);
    s.state.periodic_short_lag = 2;
    s.encoding = encode_frozen_mst_patches(s.state, s.window, s.window.size(), nullptr);
    s.pass.encoding = &s.encoding;
  }
  return s;
}

// Central differences of every forecast in one parameter. One pair of passes serves every forecast
// probed at that parameter, so the passes are kept per parameter.
class NumericDerivatives {
 public:
  explicit NumericDerivatives(const ProfileSetup& s) : s_(s) {}

  double at(std::uint64_t p, std::size_t node, std::size_t horizon) {
    auto found = passes_.find(p);
    if (found == passes_.end()) {
      TrainableGraphTransformerState up = s_.state, down = s_.state;
      up.parameters[p] += 1e-6;
      down.parameters[p] -= 1e-6;
      found = passes_
                  .emplace(p, std::pair{testing::prediction_values(testing::run_pass(up, s_.window, s_.graph, s_.pass)),
                                        testing::prediction_values(testing::run_pass(down, s_.window, s_.graph, s_.pass))})
                  .first;
    }
    return (found->second.first[node][horizon] - found->second.second[node][horizon]) / 2e-6;
  }

 private:
  const ProfileSetup& s_;
  std::map<std::uint64_t, std::pair<Rows, Rows>> passes_;
};

// Which layout blocks each profile reads (a gradient reaches them from some forecast), and
// reverse-sweep gradients equal to central differences of the CPU forecast: for every block
// its first reached parameter and one parameter picked blindly.
TEST(ProfileForward, TapeGradientsEqualCentralDifferencesAndReachTheProfilesBlocks) {
  struct Case {
    P profile;
    std::optional<std::uint64_t> held_out;
    std::vector<std::size_t> blocks;
  };
  const std::vector<std::size_t> embedding = {0, 1, 2, 3, 4};
  auto with = [&](std::vector<std::size_t> more) {
    std::vector<std::size_t> out = embedding;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const std::vector<Case> cases = {
      {P::HeterogeneousMoe, std::nullopt, with({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
      {P::EfficientHighOrder, std::nullopt, with({5, 6, 7, 19, 30})},
      {P::LongShortFusion, std::nullopt, {17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 30}},
      {P::GatedGraphTemporal, std::nullopt, with({5, 6, 7, 10, 16, 30})},
      {P::SpatialShiftGraphonMoe, std::nullopt, with({5, 6, 7, 8, 9, 10, 11, 12, 15, 28, 29})},
      // A held-out environment stops every gradient through the graphon messages.
      {P::SpatialShiftGraphonMoe, 1, with({5, 6, 7, 12, 15})},
  };
  for (const Case& c : cases) {
    for (const bool training : {false, true}) {
      ProfileSetup s = profile_setup(c.profile, training);
      s.pass.held_out = c.held_out;
      const GraphTransformerParameterLayout e = state_parameter_layout(s.state);
      const GraphTransformerForwardOutput out = testing::run_pass(s.state, s.window, s.graph, s.pass);
      const std::string name = std::string(graph_transformer_profile_spelling(c.profile)) +
                               (c.held_out ? " held out" : "") + (training ? " training" : "");
      NumericDerivatives numeric_derivative(s);
      std::vector<bool> reached(45, false);
      for (std::size_t node = 0; node < 4; ++node) {
        for (std::size_t horizon = 0; horizon < 3; ++horizon) {
          const std::vector<double> gradient =
              tape_gradients(out.tape, out.predictions[node][horizon], s.state.parameters.size());
          for (std::size_t b = 0; b < 45; ++b) {
            for (std::uint64_t p = e[b]; p < e[b + 1]; ++p) reached[b] = reached[b] || gradient[p] != 0.0;
          }
          // Central differences for four of the forecasts; a held-out environment's detached
          // messages differ from the derivative by design.
          if ((node + horizon) % 3 != 0 || c.held_out) continue;
          for (std::size_t b = 0; b < 45; ++b) {
            const std::uint64_t size = e[b + 1] - e[b];
            if (size == 0) continue;
            std::vector<std::uint64_t> probes = {e[b] + (7 * b + 3) % size};
            for (std::uint64_t p = e[b]; p < e[b + 1]; ++p) {
              if (gradient[p] != 0.0) {
                probes.push_back(p);
                break;
              }
            }
            for (const std::uint64_t p : probes) {
              const double numeric = numeric_derivative.at(p, node, horizon);
              EXPECT_NEAR(gradient[p], numeric, 1e-7 + 1e-6 * std::fabs(numeric)) << name << " parameter " << p;
            }
          }
        }
      }
      std::vector<std::size_t> blocks;
      for (std::size_t b = 0; b < 45; ++b) {
        if (reached[b]) blocks.push_back(b);
      }
      EXPECT_EQ(blocks, c.blocks) << name;
    }
  }
}

TEST(ProfileForward, RecordOnlyTapeEvaluatesToTheCpuForecast) {
  std::vector<std::string> backends = {"cpu"};
  if (testing::webgpu_available()) backends.push_back("webgpu");
  for (const P profile : all_profiles) {
    ProfileSetup s = profile_setup(profile);
    const GraphTransformerForwardOutput host = testing::run_pass(s.state, s.window, s.graph, s.pass);
    s.pass.record_only = true;
    const GraphTransformerForwardOutput recorded = testing::run_pass(s.state, s.window, s.graph, s.pass);
    ASSERT_EQ(recorded.tape.size(), host.tape.size());
    EXPECT_EQ(recorded.predictions, host.predictions);
    const ExportedScalarGraph graph = export_tape_arrays(recorded.tape);
    const Rows expected = read_tape_predictions(host.tape, host.predictions, 3, 4);
    for (const auto& name : backends) {
      const std::vector<float> values = accel::accelerator_scalar_graph(
          accel::resolve_backend_selection(name),
          accel::ScalarGraphNodes{graph.initial_values, graph.opcodes, graph.left, graph.right});
      const Rows device = read_accelerator_predictions(values, recorded.predictions, 3, 4);
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 4; ++i) {
          EXPECT_NEAR(device[k][i], expected[k][i], 1e-4 * (1 + std::fabs(expected[k][i])))
              << graph_transformer_profile_spelling(profile) << " on " << name;
        }
      }
    }
  }
}

// The pass depends on nothing but its arguments: two passes record identical tapes.
TEST(ProfileForward, RepeatedPassesRecordTheSameTape) {
  for (const P profile : all_profiles) {
    ProfileSetup s = profile_setup(profile, true);
    const GraphTransformerForwardOutput a = testing::run_pass(s.state, s.window, s.graph, s.pass);
    const GraphTransformerForwardOutput b = testing::run_pass(s.state, s.window, s.graph, s.pass);
    ASSERT_EQ(a.tape.size(), b.tape.size());
    for (std::uint64_t k = 0; k < a.tape.size(); ++k) {
      const TapeNode& x = a.tape.nodes()[k];
      const TapeNode& y = b.tape.nodes()[k];
      ASSERT_TRUE(x.op == y.op && x.lhs == y.lhs && x.rhs == y.rhs &&
                  (x.value == y.value || (std::isnan(x.value) && std::isnan(y.value))))
          << graph_transformer_profile_spelling(profile) << " node " << k;
    }
    EXPECT_EQ(a.node_states.size(), 4u);
    EXPECT_EQ(a.routing.size(), profile == P::HeterogeneousMoe ? 8u : 0u);
  }
}

}  // namespace
}  // namespace vantrel::geo_st
