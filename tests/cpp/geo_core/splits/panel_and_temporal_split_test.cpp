#include <limits>

#include "test_support.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {
namespace {

using testing::FoldView;
using testing::folds_of;
using testing::geo_error;
using testing::metadata;

const std::vector<std::string> kEntities = {"A", "B", "A", "B", "A", "B", "A", "B", "B"};

TEST(RollingOriginPanelSplit, GrowsEachEntitysTrainingWindow) {
  const PanelIndex panel = panel_index_new(kEntities, std::nullopt);
  const SplitManifest m = rolling_origin_panel_split(panel, 2, 1, 1, metadata(9), "panel");
  EXPECT_EQ(m.split_kind, "rolling_origin_panel_split");
  EXPECT_EQ(m.row_count, 9u);
  // Row 8 (B's fifth row) is never used: A has only four rows.
  EXPECT_EQ(folds_of(m), (std::vector<FoldView>{{"origin_2", {0, 1, 2, 3}, {4, 5}},
                                                {"origin_3", {0, 1, 2, 3, 4, 5}, {6, 7}}}));
  EXPECT_EQ(folds_of(rolling_origin_panel_split(panel, 1, 2, 2, metadata(9), "p")),
            (std::vector<FoldView>{{"origin_1", {0, 1}, {2, 3, 4, 5}}}));
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(folds_of(rolling_origin_panel_split(panel, 3, 1, kMax, metadata(9), "p")),
            (std::vector<FoldView>{{"origin_3", {0, 1, 2, 3, 4, 5}, {6, 7}}}));

  const std::vector<std::pair<std::array<std::size_t, 4>, std::string>> failures = {
      {{2, 3, 1, 9}, "not enough panel rows for requested horizon"},
      {{kMax, 1, 1, 9}, "not enough panel rows for requested horizon"},
      {{2, kMax, 1, 9}, "not enough panel rows for requested horizon"},
      {{2, 1, 0, 9}, "invalid rolling panel split sizes"},
      {{0, 1, 1, 9}, "invalid rolling panel split sizes"},
      {{2, 0, 1, 9}, "invalid rolling panel split sizes"},
      {{2, 1, 1, 8}, "invalid rolling panel split sizes"},
  };
  for (const auto& [sizes, message] : failures) {
    EXPECT_EQ(geo_error([&] { rolling_origin_panel_split(panel, sizes[0], sizes[1], sizes[2], metadata(sizes[3]), "p"); }),
              message);
  }
}

TEST(RollingOriginPanelSplit, RefusesRowsOutOfTimeOrderWithinAnEntity) {
  std::vector<std::string> times = {"2024-01-01", "2024-01-01", "2024-01-02", "2024-01-02", "2024-01-03",
                                    "2024-01-03", "2024-01-04", "2024-01-04", "2024-01-05"};
  const PanelIndex ordered = panel_index_new(kEntities, time_index_new(times, std::nullopt, std::nullopt));
  const PanelIndex untimed = panel_index_new(kEntities, std::nullopt);
  EXPECT_EQ(rolling_origin_panel_split(ordered, 2, 1, 1, metadata(9), "p").folds,
            rolling_origin_panel_split(untimed, 2, 1, 1, metadata(9), "p").folds);

  // Equal times are not out of order; B's rows 5 and 7 swapped in time are.
  times[7] = "2024-01-03";
  EXPECT_EQ(geo_error([&] {
              rolling_origin_panel_split(panel_index_new(kEntities, time_index_new(times, std::nullopt, std::nullopt)),
                                         2, 1, 1, metadata(9), "p");
            }),
            "<no error>");
  times[7] = "2024-01-02T23:59:59";
  EXPECT_EQ(geo_error([&] {
              rolling_origin_panel_split(panel_index_new(kEntities, time_index_new(times, std::nullopt, std::nullopt)),
                                         2, 1, 1, metadata(9), "p");
            }),
            "panel rows must be in time order within each entity");
}

TEST(SpatialTemporalBlockedSplit, CrossesSpatialBlocksWithTimeWindows) {
  // Points on a line; in time order the rows are 3, 1, 2, 0.
  const CoordinateMatrix line = coordinate_matrix_new({0, 1, 2, 3}, {0, 0, 0, 0}, std::nullopt, std::nullopt);
  const TimeIndex time =
      time_index_new({"2024-01-04", "2024-01-02", "2024-01-03", "2024-01-01"}, std::nullopt, std::nullopt);
  const SplitManifest m = spatial_temporal_blocked_split(line, time, 2, 2, 2, metadata(4), "st");
  EXPECT_EQ(m.split_kind, "spatial_temporal_blocked_split");
  EXPECT_EQ(folds_of(m), (std::vector<FoldView>{{"block_0", {3}, {0}}, {"block_1", {1}, {2}}}));

  // Equal timestamps keep their row order: in time order the rows are 2, 0, 1, 3.
  const TimeIndex ties =
      time_index_new({"2024-01-02", "2024-01-02", "2024-01-01", "2024-01-03"}, std::nullopt, std::nullopt);
  EXPECT_EQ(folds_of(spatial_temporal_blocked_split(line, ties, 2, 2, 2, metadata(4), "st")),
            (std::vector<FoldView>{{"block_0", {2}, {1}}, {"block_1", {0}, {3}}}));

  const char* sizes = "coordinate, time, and temporal split sizes are inconsistent";
  EXPECT_EQ(geo_error([&] { spatial_temporal_blocked_split(line, time, 2, 3, 2, metadata(4), "st"); }), sizes);
  EXPECT_EQ(geo_error([&] { spatial_temporal_blocked_split(line, time, 2, 2, 2, metadata(5), "st"); }), sizes);
  EXPECT_EQ(geo_error([&] {
              spatial_temporal_blocked_split(line, time, 2, 1, std::numeric_limits<std::size_t>::max(), metadata(4), "st");
            }),
            sizes);
  const TimeIndex short_time = time_index_new({"2024-01-01"}, std::nullopt, std::nullopt);
  EXPECT_EQ(geo_error([&] { spatial_temporal_blocked_split(line, short_time, 2, 0, 0, metadata(4), "st"); }), sizes);
  EXPECT_EQ(geo_error([&] { spatial_temporal_blocked_split(line, time, 5, 2, 2, metadata(4), "st"); }),
            "n_folds must be between 2 and row count");
  // A zero horizon passes the size check; its empty test lists are refused by the manifest.
  EXPECT_EQ(geo_error([&] { spatial_temporal_blocked_split(line, time, 2, 2, 0, metadata(4), "st"); }),
            "invalid split fold");
}

}  // namespace
}  // namespace vantrel::geo_core
