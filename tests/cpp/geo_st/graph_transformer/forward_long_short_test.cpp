// The long-short fusion profile against its definition written out, and its worked examples:
// which encoding entries the periodic view reads, the short branch's padded window, the computed
// time-of-day channel and dropout only while training.

#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/gt_reference_profiles.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using P = GraphTransformerProfile;

struct FusionCase {
  std::size_t rows;
  std::uint64_t periodicity;
  std::uint64_t short_lag;
  std::uint64_t recent;
  bool training;
  bool phases;
};

TrainableGraphTransformerState fusion_state(const FusionCase& c) {
  PaperGraphTransformerConfig config = testing::profile_config(P::LongShortFusion);
  config.periodicity = c.periodicity;
  config.recent_window = c.recent;
  config.lookback = c.rows;
  TrainableGraphTransformerState state = testing::gt_state(4, config, 3);
  state.periodic_short_lag = c.short_lag;
  return state;
}

Rows phase_rows(std::size_t rows, std::uint64_t origin, std::uint64_t period) {
  Rows out(rows, std::vector<double>(4));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t i = 0; i < 4; ++i) out[t][i] = double((origin + t) % period) / double(period);
  }
  return out;
}

GraphTransformerForwardOutput fusion_pass(const TrainableGraphTransformerState& state, const Rows& window,
                                          const CsrAdjacency& graph, const FrozenPatchEncoding& encoding,
                                          std::uint64_t origin, bool training, const Rows* phases = nullptr) {
  testing::ProfilePass pass;
  pass.profile = P::LongShortFusion;
  pass.origin = origin;
  pass.training = training;
  pass.encoding = &encoding;
  pass.phases = phases;
  return testing::run_pass(state, window, graph, pass);
}

// Both periodic states (short lag 2 and one day back); none (a history shorter than a day); one
// (short lag 3); the padded short window of 20 rows with a recent window of 12 (rows 8..19 at
// positions 1..12 of 13); given phases; dropout while training. The fixture graph has an empty
// row (node 3), an empty reverse row (node 2) and a node whose adaptive row is its lone self loop.
TEST(LongShortFusionForward, EqualsThePassWrittenOut) {
  const std::vector<FusionCase> cases = {
      {26, 24, 2, 3, false, false}, {26, 24, 2, 3, true, false}, {20, 24, 0, 12, false, false},
      {6, 24, 3, 3, false, true},   {6, 24, 3, 3, true, true},   {5, 48, 2, 4, false, false},
  };
  const CsrAdjacency graph = testing::gt_graph();
  for (const FusionCase& c : cases) {
    const TrainableGraphTransformerState state = fusion_state(c);
    const Rows window = testing::fixture_window(c.rows);
    const FrozenPatchEncoding encoding = encode_frozen_mst_patches(state, window, window.size(), nullptr);
    const Rows phases = phase_rows(c.rows, 3, 11);
    const GraphTransformerForwardOutput out =
        fusion_pass(state, window, graph, encoding, 31, c.training, c.phases ? &phases : nullptr);
    testing::FusionInputs inputs{encoding, c.phases ? &phases : nullptr, c.training};
    EXPECT_EQ(testing::prediction_values(out),
              testing::reference_fusion(testing::ReferencePass{state, window, 31, graph}, inputs))
        << c.rows << " rows, lag " << c.short_lag << (c.training ? ", training" : "");
  }
}

// Five-minute steps (288 a day) and a week of history: hourly patches, 168 of them; both lags
// are one day, 24 patches, and read entry 143. The long trend runs 168 -> 84/42 -> 21/11 -> 6/3
// -> 2/1 positions.
TEST(LongShortFusionForward, DailyLagOfAWeekOfFiveMinuteRows) {
  FusionCase c{2016, 288, 0, 12, false, false};
  TrainableGraphTransformerState state = fusion_state(c);
  state.context_window = 2016;
  state.parameters.resize(state_parameter_layout(state).total(), 0.25);
  FrozenPatchEncoding encoding{168, 4, 4, {}};
  testing::Noise noise(17);
  for (std::size_t k = 0; k < 168 * 16; ++k) encoding.values.push_back(static_cast<float>(noise.next()));
  const Rows window = testing::fixture_window(20);
  const CsrAdjacency graph = testing::gt_graph();
  const Rows base = testing::prediction_values(fusion_pass(state, window, graph, encoding, 0, false));
  EXPECT_EQ(base, testing::reference_fusion(testing::ReferencePass{state, window, 0, graph},
                                            testing::FusionInputs{encoding}));

  // With the trend's weights silenced the encoding reaches the forecast only through the periodic
  // states: entry 143 matters, its neighbours do not.
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  for (std::uint64_t k = e[17]; k < e[18]; ++k) state.parameters[k] = 0.0;
  const Rows quiet = testing::prediction_values(fusion_pass(state, window, graph, encoding, 0, false));
  for (const std::uint64_t entry : {142u, 143u, 144u}) {
    FrozenPatchEncoding moved = encoding;
    for (std::size_t k = 0; k < 16; ++k) moved.values[entry * 16 + k] += 0.5f;
    const Rows out = testing::prediction_values(fusion_pass(state, window, graph, moved, 0, false));
    if (entry == 143) {
      EXPECT_NE(out, quiet);
    } else {
      EXPECT_EQ(out, quiet) << entry;
    }
  }
}

// Without phases the time channel of row t is ((origin + t) mod P) / P: origin 100, period 24 and
// row 3 give 7/24.
TEST(LongShortFusionForward, ComputedTimeOfDayChannel) {
  const FusionCase c{6, 24, 0, 6, false, false};
  const TrainableGraphTransformerState state = fusion_state(c);
  const Rows window = testing::fixture_window(6);
  const CsrAdjacency graph = testing::gt_graph();
  const FrozenPatchEncoding encoding = encode_frozen_mst_patches(state, window, 6, nullptr);
  const Rows phases = phase_rows(6, 100, 24);
  EXPECT_EQ(phases[3][0], 7.0 / 24.0);
  EXPECT_EQ(testing::prediction_values(fusion_pass(state, window, graph, encoding, 100, false)),
            testing::prediction_values(fusion_pass(state, window, graph, encoding, 0, false, &phases)));
}

// Dropout draws from the step counter only while training; otherwise no dropout node exists and
// the forecast is a function of the parameters and inputs alone.
TEST(LongShortFusionForward, DropoutOnlyWhileTraining) {
  const FusionCase c{26, 24, 2, 3, false, false};
  TrainableGraphTransformerState state = fusion_state(c);
  const Rows window = testing::fixture_window(26);
  const CsrAdjacency graph = testing::gt_graph();
  const FrozenPatchEncoding encoding = encode_frozen_mst_patches(state, window, 26, nullptr);
  const GraphTransformerForwardOutput plain = fusion_pass(state, window, graph, encoding, 0, false);
  const GraphTransformerForwardOutput dropped = fusion_pass(state, window, graph, encoding, 0, true);
  EXPECT_GT(dropped.tape.size(), plain.tape.size());
  ++state.steps;
  EXPECT_EQ(testing::prediction_values(fusion_pass(state, window, graph, encoding, 0, false)),
            testing::prediction_values(plain));
  EXPECT_NE(testing::prediction_values(fusion_pass(state, window, graph, encoding, 0, true)),
            testing::prediction_values(dropped));
}

}  // namespace
}  // namespace vantrel::geo_st
