// The spatial-shift graphon mixture profile against its definition written out, its noise, and
// the held-out environment of its training.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/graphon_noise.hpp"
#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/gt_reference_profiles.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

Rows graphon_forecast(const TrainableGraphTransformerState& state, const Rows& window, const CsrAdjacency& graph,
                      std::optional<std::uint64_t> held_out = std::nullopt) {
  testing::ProfilePass pass;
  pass.profile = P::SpatialShiftGraphonMoe;
  pass.origin = 4;
  pass.held_out = held_out;
  return testing::prediction_values(testing::run_pass(state, window, graph, pass));
}

TEST(GraphonForward, EqualsThePassWrittenOut) {
  const Rows window = testing::fixture_window(4);
  for (const std::uint64_t experts : {1u, 2u, 3u}) {
    PaperGraphTransformerConfig config = testing::profile_config(P::SpatialShiftGraphonMoe);
    config.experts = experts;
    TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
    for (const CsrAdjacency& graph : {testing::gt_graph(), testing::symmetric_ring(4)}) {
      const testing::ReferencePass reference{state, window, 4, graph};
      EXPECT_EQ(graphon_forecast(state, window, graph), testing::reference_graphon(reference)) << experts;
      // Held out: the same values (detached messages keep theirs), the expert's gate logit
      // lowered by 30; an index not below the expert count suppresses nothing.
      for (const std::uint64_t held : {std::uint64_t{0}, experts - 1, experts, std::uint64_t{99}}) {
        EXPECT_EQ(graphon_forecast(state, window, graph, held), testing::reference_graphon(reference, held))
            << experts << " held out " << held;
      }
    }
  }
}

// With one expert its gate probability is 1 whether or not it is held out.
TEST(GraphonForward, OneExpertHeldOutStillForecasts) {
  PaperGraphTransformerConfig config = testing::profile_config(P::SpatialShiftGraphonMoe);
  config.experts = 1;
  const TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
  const Rows window = testing::fixture_window(4);
  const CsrAdjacency graph = testing::gt_graph();
  EXPECT_EQ(graphon_forecast(state, window, graph, 0), graphon_forecast(state, window, graph));
}

// The noise is drawn from (expert, node pair, unit, steps): fixed while `steps` is, new after one
// optimiser step.
TEST(GraphonForward, NoiseFollowsTheStepCounter) {
  TrainableGraphTransformerState state = testing::profile_state(P::SpatialShiftGraphonMoe);
  const Rows window = testing::fixture_window(4);
  const CsrAdjacency graph = testing::gt_graph();
  const Rows first = graphon_forecast(state, window, graph);
  EXPECT_EQ(graphon_forecast(state, window, graph), first);
  ++state.steps;
  const Rows next = graphon_forecast(state, window, graph);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(next[i][k], first[i][k]);
  }
  EXPECT_NE(graphon_noise_bits(1, 2, 3, 0, 5), graphon_noise_bits(1, 2, 3, 0, 6));
  EXPECT_EQ(graphon_logistic_noise(graphon_noise_bits(1, 2, 3, 0, 5)),
            testing::reference_graphon_noise(1, 2, 3, 0, 5));
}

// U = (bits + 0.5) 2^-53 stays strictly inside (0, 1); the largest draw would round to 1 and is
// held at the largest double below it, so g stays finite.
TEST(GraphonNoise, UniformStaysInsideTheUnitInterval) {
  const std::uint64_t largest = (std::uint64_t{1} << 53) - 1;
  struct Case {
    std::uint64_t bits;
    double uniform;
  };
  for (const Case c : {Case{0, 0x1p-54}, Case{1, 1.5 * 0x1p-53}, Case{largest - 1, (0x1p53 - 2.0) * 0x1p-53},
                       Case{largest, std::nextafter(1.0, 0.0)}}) {
    EXPECT_EQ(graphon_uniform(c.bits), c.uniform) << c.bits;
    EXPECT_TRUE(std::isfinite(graphon_logistic_noise(c.bits))) << c.bits;
  }
  EXPECT_NEAR(graphon_logistic_noise(largest), std::log(0x1p53 - 1.0), 1e-9);
  EXPECT_NEAR(graphon_logistic_noise(0), -std::log(0x1p54 - 1.0), 1e-9);
  EXPECT_EQ(graphon_logistic_noise(std::uint64_t{1} << 52), 0.0);  // 2^52 + 0.5 rounds to 2^52: U = 1/2
}

}  // namespace
}  // namespace vantrel::geo_st
