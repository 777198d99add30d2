#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {
namespace {

TEST(ParameterLayout, OffsetsOfTheWorkedExample) {
  const GraphTransformerParameterLayout layout = graph_transformer_parameter_layout(5, 4, 3, 2, 2, 24, 24);
  const std::vector<std::uint64_t> expected = {
      0,    32,   36,   40,   64,   88,   168,  248,  328,  408,  488,  568,  574,  584,  594,  624,
      654,  686,  894,  2674, 2714, 2764, 2814, 2864, 2914, 2964, 3014, 3246, 3354, 3364, 3372, 3387,
      3391, 3487, 3492, 3500, 4092, 4156, 4236, 4256, 4276, 4296, 4316, 4336, 4484, 4500};
  EXPECT_EQ(std::vector<std::uint64_t>(layout.e.begin(), layout.e.end()), expected);
  EXPECT_EQ(graph_transformer_parameter_layout(3, 16, 2, 4, 2, 24, 12).total(), 56127u);
  EXPECT_EQ(graph_transformer_parameter_layout(3, 16, 2, 4, 2, 168, 336).total(), 56901u);
}

TEST(ParameterLayout, PatchShapes) {
  struct Case {
    std::uint64_t periodicity, context, length, rows;
  };
  for (const Case c : {Case{47, 10, 1, 10}, Case{48, 10, 2, 5}, Case{0, 3, 1, 3}, Case{168, 0, 7, 1}, Case{168, 15, 7, 3}}) {
    EXPECT_EQ(patch_length(c.periodicity), c.length);
    EXPECT_EQ(patch_rows(c.context, c.periodicity), c.rows);
  }
}

TEST(ParameterLayout, SegmentsAndLocalRangesTileTheVector) {
  struct Shape {
    std::uint64_t n, h, t, e, k, p, c;
  };
  const std::vector<Shape> shapes = {{5, 4, 3, 2, 2, 24, 24}, {1, 1, 1, 1, 1, 1, 1}, {2, 3, 2, 1, 3, 168, 336},
                                     {40, 16, 12, 4, 2, 24, 12}, {7, 2, 5, 3, 1, 100, 9}};
  for (const Shape& s : shapes) {
    const GraphTransformerParameterLayout layout = graph_transformer_parameter_layout(s.n, s.h, s.t, s.e, s.k, s.p, s.c);
    const auto segments = shared_parameter_segments(layout);
    const auto local = compute_local_parameter_ranges(layout);
    ASSERT_EQ(segments.size(), 5u);
    ASSERT_EQ(local.size(), 4u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
    for (const auto& seg : segments) all.emplace_back(seg.start, seg.end);
    all.insert(all.end(), local.begin(), local.end());
    std::sort(all.begin(), all.end());
    std::uint64_t cursor = 0;
    for (const auto& [start, end] : all) {
      EXPECT_EQ(start, cursor);
      EXPECT_LT(start, end);
      cursor = end;
    }
    EXPECT_EQ(cursor, layout.total());
    // One node more moves only the local ranges.
    const auto grown = shared_parameter_segments(graph_transformer_parameter_layout(s.n + 1, s.h, s.t, s.e, s.k, s.p, s.c));
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(grown[i].name, shared_segment_names[i]);
      EXPECT_EQ(grown[i].end - grown[i].start, segments[i].end - segments[i].start);
    }
    const std::uint64_t h = s.h, t = s.t, e = s.e, k = s.k, l = patch_length(s.p), w = patch_rows(s.c, s.p);
    EXPECT_EQ(segments[0].end - segments[0].start, 10 * h);
    EXPECT_EQ(segments[1].end - segments[1].start, 24 * h * h + 24 * h);
    EXPECT_EQ(segments[2].end - segments[2].start,
              110 * h * h + 2 * t * e * h + k * h * h + 2 * e * h + 2 * k * h + 63 * h + 2 * t * e + 2 * e);
    EXPECT_EQ(segments[3].end - segments[3].start, 20 * h * h + 5 * h);
    EXPECT_EQ(segments[4].end - segments[4].start, 49 * h * h + e * h + t * h + 2 * l * h + w * h + 56 * h + t + l);
  }
}

TEST(ParameterLayout, TotalsBeyondSixtyFourBitsAreRefused) {
  EXPECT_FALSE(checked_parameter_layout(1, std::uint64_t(1) << 32, 1, 1, 1, 24, 1).has_value());
  EXPECT_FALSE(checked_parameter_layout(std::uint64_t(-1), 1, 1, 1, 1, 24, 1).has_value());
  EXPECT_EQ(testing::refusal([] { graph_transformer_parameter_layout(1, 1, std::uint64_t(1) << 62, 8, 1, 24, 1); }),
            "invalid graph temporal frame: paper graph-transformer artifact is incompatible with the current native "
            "architecture; refit and save the model with this Vantrel version");
  TrainableGraphTransformerState state = testing::gt_state(3, testing::small_gt_config(), 2);
  state.local_parameter_ranges = std::vector<ParameterRange>{{0, 4}};
  EXPECT_EQ(clone_trainable_state(state), state);
}

}  // namespace
}  // namespace vantrel::geo_st
