#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"

namespace vantrel::geo_st {
namespace {

TrainableGraphTransformerState sharded_state(std::size_t nodes = 4, std::uint64_t seed = 7) {
  TrainableGraphTransformerState state = testing::gt_state(nodes, testing::small_gt_config(), 3, seed);
  state.architecture_fingerprint = 21;
  state.backbone_fingerprint = 22;
  state.steps = 3;
  state.shared_steps = 9;
  state.local_steps = 4;
  return state;
}

std::string refusal(TrainableGraphTransformerState state, const LsttnSharedState& shared) {
  try {
    apply_lsttn_shared_state(state, shared);
  } catch (const GeoStError& error) {
    return error.message();
  }
  return "";
}

TEST(SharedState, ExtractThenApplyChangesOnlyTheStepCount) {
  const TrainableGraphTransformerState state = sharded_state();
  const LsttnSharedState shared = extract_lsttn_shared_state(state, 1.5, 2.5);
  ASSERT_EQ(shared.segments.size(), 5u);
  const char* names[] = {"input_time", "attention", "routing_temporal", "periodic_fusion", "decoder"};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(shared.segments[k].name, names[k]);
  EXPECT_EQ(shared.steps, 9u);
  EXPECT_EQ(shared.target_mean, 1.5);
  EXPECT_EQ(shared.target_scale, 2.5);
  TrainableGraphTransformerState applied = state;
  apply_lsttn_shared_state(applied, shared);
  TrainableGraphTransformerState expected = state;
  expected.steps = 9;
  EXPECT_EQ(applied, expected);

  // Another node count is not compared: the shared segments of a six-node state fit a four-node one.
  const LsttnSharedState wider = extract_lsttn_shared_state(sharded_state(6, 9), 0.0, 1.0);
  TrainableGraphTransformerState narrow = state;
  apply_lsttn_shared_state(narrow, wider);
  const std::vector<ParameterSegment> segments = shared_parameter_segments(narrow);
  for (std::size_t k = 0; k < segments.size(); ++k) {
    EXPECT_TRUE(std::equal(wider.segments[k].parameters.begin(), wider.segments[k].parameters.end(),
                           narrow.parameters.begin() + static_cast<std::ptrdiff_t>(segments[k].start)))
        << segments[k].name;
  }
  EXPECT_EQ(narrow.parameters[0], wider.segments[0].parameters[0]);
}

TEST(SharedState, Refusals) {
  const TrainableGraphTransformerState state = sharded_state();
  const LsttnSharedState shared = extract_lsttn_shared_state(state, 0.0, 1.0);
  const std::string architecture = "shared LSTTN state is incompatible with the shard architecture";
  struct Case {
    const char* what;
    std::function<void(LsttnSharedState&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"version 1", [](LsttnSharedState& s) { s.version = 1; }, architecture},
      {"architecture", [](LsttnSharedState& s) { s.architecture_fingerprint = 1; }, architecture},
      {"backbone", [](LsttnSharedState& s) { s.backbone_fingerprint = 1; }, architecture},
      {"hidden", [](LsttnSharedState& s) { s.hidden += 1; }, architecture},
      {"graph order", [](LsttnSharedState& s) { s.graph_order += 1; }, architecture},
      {"four segments", [](LsttnSharedState& s) { s.segments.pop_back(); }, "shared LSTTN state has an invalid segment count"},
      {"order", [](LsttnSharedState& s) { std::swap(s.segments[0], s.segments[1]); },
       "shared LSTTN segment input_time is incompatible"},
      {"short moment", [](LsttnSharedState& s) { s.segments[3].second_moment.pop_back(); },
       "shared LSTTN segment periodic_fusion is incompatible"},
  };
  for (const Case& c : cases) {
    LsttnSharedState changed = shared;
    c.change(changed);
    EXPECT_EQ(refusal(state, changed), c.message) << c.what;
  }
}

TEST(SharedState, CompactionKeepsTheLocalRanges) {
  TrainableGraphTransformerState state = sharded_state();
  const std::size_t total = state.parameters.size();
  std::size_t shared = 0;
  for (const ParameterSegment& segment : shared_parameter_segments(state)) shared += segment.end - segment.start;
  const std::vector<ParameterRange> ranges = compute_local_parameter_ranges(state);
  const TrainableGraphTransformerState full = state;
  compact_to_local_parameters(state);
  ASSERT_EQ(state.parameters.size(), total - shared);
  EXPECT_EQ(state.first_moment.size(), total - shared);
  EXPECT_EQ(state.local_parameter_ranges, ranges);
  EXPECT_EQ(state.parameters.front(), full.parameters[ranges.front().first]);
  EXPECT_EQ(state.second_moment.back(), full.second_moment[ranges.back().second - 1]);
  EXPECT_EQ(state.steps, full.steps);
  EXPECT_EQ(state.architecture_fingerprint, full.architecture_fingerprint);
}

}  // namespace
}  // namespace vantrel::geo_st
