#include "test_support.hpp"
#include "vantrel/geo_core/splits.hpp"

namespace vantrel::geo_core {
namespace {

using testing::FoldView;
using testing::folds_of;
using testing::geo_error;
using testing::metadata;
using testing::points;

TEST(GroupSpatialCv, DealsSortedGroupsToFoldsInTurn) {
  const std::vector<std::string> groups = {"b", "a", "b", "c"};
  const SplitManifest m = group_spatial_cv(groups, 2, metadata(4), "groups");
  EXPECT_EQ(m.split_kind, "group_spatial_cv");
  EXPECT_EQ(m.split_id, "groups");
  EXPECT_EQ(m.row_count, 4u);
  EXPECT_EQ(m.random_seed, std::optional<std::uint64_t>(7));
  EXPECT_EQ(folds_of(m), (std::vector<FoldView>{{"group_0", {0, 2}, {1, 3}}, {"group_1", {1, 3}, {0, 2}}}));

  // Byte order: "B" < "a" < "\xc3\xa9" (non-ASCII bytes sort after ASCII).
  const std::vector<std::string> bytes = {"\xc3\xa9", "a", "B", "a"};
  EXPECT_EQ(folds_of(group_spatial_cv(bytes, 3, metadata(4), "bytes")),
            (std::vector<FoldView>{{"group_0", {0, 1, 3}, {2}}, {"group_1", {0, 2}, {1, 3}}, {"group_2", {1, 2, 3}, {0}}}));

  EXPECT_EQ(geo_error([&] { group_spatial_cv(groups, 4, metadata(4), "g"); }), "n_folds must fit the number of groups");
  EXPECT_EQ(geo_error([&] { group_spatial_cv(groups, 1, metadata(4), "g"); }), "n_folds must fit the number of groups");
  EXPECT_EQ(geo_error([&] { group_spatial_cv(groups, 2, metadata(5), "g"); }), "groups length must match row_count");
  EXPECT_EQ(geo_error([&] { group_spatial_cv(groups, 2, metadata(4), " "); }),
            "split manifests require ids and at least one fold");
}

TEST(SpatialBlockCv, CutsTheSpatialOrderIntoBlocks) {
  const CoordinateMatrix four = points({2, 1, 1, 0}, {0, 5, 1, 0});
  const SplitManifest m = spatial_block_cv(four, 2, metadata(4), "blocks");
  EXPECT_EQ(m.split_kind, "spatial_block_cv");
  EXPECT_EQ(folds_of(m), (std::vector<FoldView>{{"block_0", {1, 0}, {2, 3}}, {"block_1", {3, 2}, {0, 1}}}));

  // Five rows in two folds: blocks of 2 and 3 rows.
  const CoordinateMatrix five = points({4, 3, 2, 1, 0}, {0, 0, 0, 0, 0});
  EXPECT_EQ(folds_of(spatial_block_cv(five, 2, metadata(5), "five")),
            (std::vector<FoldView>{{"block_0", {2, 1, 0}, {3, 4}}, {"block_1", {4, 3}, {0, 1, 2}}}));

  // -0.0 sorts before +0.0; equal points keep their row order.
  const CoordinateMatrix zeros = points({0.0, -0.0, 0.0, 0.0}, {1, 1, 0, 1});
  EXPECT_EQ(folds_of(spatial_block_cv(zeros, 4, metadata(4), "zeros")),
            (std::vector<FoldView>{{"block_0", {2, 0, 3}, {1}},
                                   {"block_1", {1, 0, 3}, {2}},
                                   {"block_2", {1, 2, 3}, {0}},
                                   {"block_3", {1, 2, 0}, {3}}}));

  const CoordinateMatrix three = points({0, 1, 2}, {0, 0, 0});
  EXPECT_EQ(geo_error([&] { spatial_block_cv(three, 4, metadata(3), "b"); }), "n_folds must be between 2 and row count");
  EXPECT_EQ(geo_error([&] { spatial_block_cv(three, 1, metadata(3), "b"); }), "n_folds must be between 2 and row count");
  // Like its siblings, the split refuses metadata that describes another number of rows.
  EXPECT_EQ(geo_error([&] { spatial_block_cv(three, 2, metadata(4), "b"); }), "coordinates length must match row_count");
  SplitMetadata bad = metadata(3);
  bad.model_version = " ";
  EXPECT_EQ(geo_error([&] { spatial_block_cv(three, 2, bad, "b"); }),
            "metadata requires sha256 dataset_fingerprint, CRS note, and model version");
}

}  // namespace
}  // namespace vantrel::geo_core
