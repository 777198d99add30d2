#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using testing::kInf;
using testing::kNaN;

TEST(DatasetTest, BuilderChecksInOrder) {
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { dataset_from_rows({}); }, "dataset must contain at least one row"},
      {[] { dataset_from_rows({{}}); }, "dataset must contain at least one column"},
      {[] { dataset_from_rows({{1, 2}, {3}}); }, "all rows must have the same number of columns"},
      {[] { dataset_from_rows({{1, kNaN}}); }, "dataset values must be finite"},
      {[] { dataset_from_values(0, 2, {}); }, "dataset must contain at least one row"},
      {[] { dataset_from_values(2, 0, {}); }, "dataset must contain at least one column"},
      {[] { dataset_from_values(2, 2, {1, 2, 3}); }, "matrix shape 2x2 does not match 3 values"},
      {[] { dataset_from_values(std::numeric_limits<std::size_t>::max(), 2, {1, 2}); },
       "matrix shape 18446744073709551615x2 does not match 2 values"},
      {[] { dataset_from_values(1, 2, {1, kInf}); }, "dataset values must be finite"},
      {[] { dataset_from_values(1, 2, {-kInf, 1}); }, "dataset values must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

// The copying and the borrowing matrix builders check alike.
TEST(DatasetTest, MatrixBuildersCheckLikeValues) {
  // Enough rows for several row blocks, so a value in the last block is checked by a later task.
  constexpr std::size_t kRows = 20000, kCols = 3;
  std::vector<double> values(kRows * kCols);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5 - 7.0;
  for (const auto build : {&dataset_from_matrix, &dataset_borrowing_matrix}) {
    const Dataset copy = build(kRows, kCols, values);
    EXPECT_EQ(copy.rows(), kRows);
    EXPECT_EQ(copy.cols(), kCols);
    EXPECT_TRUE(std::ranges::equal(copy.values(), values));
    EXPECT_EQ(copy.borrows_values(), build == &dataset_borrowing_matrix);

    const std::vector<double> three{1, 2, 3};
    EXPECT_EQ(invalid_input_message([&] { build(0, 2, {}); }), "dataset must contain at least one row");
    EXPECT_EQ(invalid_input_message([&] { build(2, 0, {}); }), "dataset must contain at least one column");
    EXPECT_EQ(invalid_input_message([&] { build(2, 2, three); }), "matrix shape 2x2 does not match 3 values");
    for (const std::size_t at : {std::size_t{0}, values.size() / 2, values.size() - 1}) {
      for (const double bad : {kNaN, kInf, -kInf}) {
        std::vector<double> broken = values;
        broken[at] = bad;
        EXPECT_EQ(invalid_input_message([&] { build(kRows, kCols, broken); }), "dataset values must be finite");
      }
    }
  }
}

// A copy of a dataset that owns its values owns its own (the original may go); a copy of a borrowing
// one reads the same matrix. Moves and assignments keep both.
TEST(DatasetTest, CopiesOwnOrBorrowLikeTheOriginal) {
  const std::vector<double> matrix{1, 2, 3, 4, 5, 6};
  Dataset copy;
  {
    const Dataset owned = dataset_from_values(3, 2, matrix);
    copy = owned;
    EXPECT_NE(copy.values().data(), owned.values().data());
  }
  EXPECT_TRUE(std::ranges::equal(copy.values(), matrix));
  Dataset moved = std::move(copy);
  EXPECT_TRUE(std::ranges::equal(moved.values(), matrix));
  const Dataset copied(moved);
  EXPECT_FALSE(copied.borrows_values());
  EXPECT_TRUE(std::ranges::equal(copied.values(), matrix));

  const Dataset borrowed = dataset_borrowing_matrix(2, 3, matrix);
  Dataset second = borrowed;
  EXPECT_TRUE(second.borrows_values());
  EXPECT_EQ(second.values().data(), matrix.data());
  second = copied;
  EXPECT_FALSE(second.borrows_values());
  EXPECT_EQ(second.cols(), 2u);
  EXPECT_EQ(second.value(2, 1), 6.0);
}

TEST(DatasetTest, RowsAreStoredRowMajor) {
  const Dataset d = dataset_from_rows({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(d.rows(), 2u);
  EXPECT_EQ(d.cols(), 3u);
  EXPECT_EQ(d.value(1, 0), 4.0);
  EXPECT_EQ(d.row(1)[2], 6.0);
  EXPECT_FALSE(d.has_sparse_sets());
}

TEST(DatasetTest, SparseSetsAreNormalisedAndCounted) {
  Dataset d = dataset_from_values(4, 1, {0, 1, 2, 3});
  d = attach_sparse_sets(std::move(d), {{{5, 3, 5}, {}, {9}, {1, 1}}});
  EXPECT_EQ(d.sparse_sets()[0][0], (SparseSetRow{3, 5}));
  EXPECT_TRUE(d.sparse_sets()[0][1].empty());
  EXPECT_EQ(d.sparse_sets()[0][3], (SparseSetRow{1}));

  EXPECT_EQ(invalid_input_message([] {
              attach_sparse_sets(dataset_from_values(4, 1, {0, 1, 2, 3}), {{{}, {}, {}, {}}, {{}, {}, {}}});
            }),
            "sparse set column 1 has 3 rows but dense matrix has 4 rows");
}

TEST(DatasetTest, ListContainsAny) {
  const Dataset d = attach_sparse_sets(dataset_from_values(3, 1, {0, 1, 2}), {{{1, 4, 9}, {}, {2}}});
  const auto& column = d.sparse_sets()[0];
  const std::vector<std::uint64_t> sorted{3, 4};
  const std::vector<std::uint64_t> unsorted{9, 0};
  EXPECT_TRUE(list_contains_any(column, 0, sorted));
  EXPECT_TRUE(list_contains_any(column, 0, unsorted));
  EXPECT_FALSE(list_contains_any(column, 1, sorted));
  EXPECT_FALSE(list_contains_any(column, 2, sorted));
}

TEST(FeatureSchemaTest, ValidationMessagesInOrder) {
  struct Case {
    FeatureSchema schema;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"a"}, {}}, "feature schema names length 1 does not match kinds length 0"},
      {{{"a", " "}, {FeatureKind::numeric(), FeatureKind::numeric()}}, "feature schema name at index 1 must not be empty"},
      {{{"a", "\u00a0\u3000"}, {FeatureKind::numeric(), FeatureKind::numeric()}},
       "feature schema name at index 1 must not be empty"},
      {{{"x", "x"}, {FeatureKind::periodic(0), FeatureKind::numeric()}}, "feature schema contains duplicate feature name 'x'"},
      {{{"x", "y"}, {FeatureKind::numeric(), FeatureKind::periodic(0)}},
       "periodic feature 'y' at index 1 must have a positive period"},
      {{{"a", " a"}, {FeatureKind::numeric(), FeatureKind::numeric()}}, "<no error>"},
      {{{}, {}}, "<no error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { validate_feature_schema(c.schema); }), c.message);
  }
}

TEST(FeatureSchemaTest, ChecksAgainstDataset) {
  const FeatureSchema two{{"a", "s"}, {FeatureKind::numeric(), FeatureKind::sparse_set()}};
  EXPECT_EQ(invalid_input_message([&] { check_schema_against_dataset(two, 2, 1); }),
            "feature schema length 2 does not match dataset feature count 3 (2 dense + 1 sparse-set)");
  EXPECT_EQ(invalid_input_message([&] { check_schema_against_dataset(two, 2, 0); }),
            "feature schema entry 's' at dense index 1 is sparse_set; sparse_set entries must correspond to "
            "sparse-set columns after the 2 dense features");
  const FeatureSchema numeric{{"a", "b"}, {FeatureKind::numeric(), FeatureKind::numeric()}};
  EXPECT_EQ(invalid_input_message([&] { check_schema_against_dataset(numeric, 1, 1); }),
            "feature schema entry 'b' at sparse-set index 0 must be sparse_set");
  EXPECT_EQ(invalid_input_message([&] { check_schema_against_dataset(FeatureSchema{}, 5, 3); }), "<no error>");
}

TEST(FeatureSchemaTest, AttachingSparseSetsRechecksTheSchema) {
  Dataset d = attach_sparse_sets(dataset_from_values(1, 2, {1, 2}), {{{1}}});
  d = attach_feature_schema(std::move(d), FeatureSchema{{"a", "b", "s"},
                                                        {FeatureKind::numeric(), FeatureKind::numeric(),
                                                         FeatureKind::sparse_set()}});
  EXPECT_EQ(invalid_input_message([&] { attach_sparse_sets(d, {{{1}}, {{2}}}); }),
            "feature schema length 3 does not match dataset feature count 4 (2 dense + 2 sparse-set)");
}

TEST(FeatureSchemaTest, EffectiveSchema) {
  const Dataset plain = attach_sparse_sets(dataset_from_values(1, 2, {1, 2}), {{{1}}});
  const FeatureSchema schema = effective_feature_schema(plain);
  EXPECT_EQ(schema.names, (std::vector<std::string>{"feature_0", "feature_1", "sparse_set_0"}));
  EXPECT_EQ(schema.kinds, (std::vector<FeatureKind>{FeatureKind::numeric(), FeatureKind::numeric(),
                                                    FeatureKind::sparse_set()}));
  // An empty schema attaches to anything and is kept as it is.
  const Dataset empty = attach_feature_schema(dataset_from_values(1, 2, {1, 2}), FeatureSchema{});
  EXPECT_EQ(effective_feature_schema(empty), FeatureSchema{});
  EXPECT_EQ(numeric_feature_schema(2).names, (std::vector<std::string>{"feature_0", "feature_1"}));
  EXPECT_EQ(default_feature_names(0, 3), (std::vector<std::string>{"feature_0", "feature_1", "feature_2"}));
  EXPECT_TRUE(default_feature_names(3, 3).empty());
}

TEST(ParseNumericTest, AcceptsDecimalsAndSpecialNames) {
  const auto values = parse_numeric_feature_values("f", {"1e3", "-0.5", "+2", "INF", "NaN", "-infinity", ".5", "1e400"});
  EXPECT_EQ(values[0], 1000.0);
  EXPECT_EQ(values[1], -0.5);
  EXPECT_EQ(values[2], 2.0);
  EXPECT_EQ(values[3], kInf);
  EXPECT_TRUE(std::isnan(values[4]));
  EXPECT_EQ(values[5], -kInf);
  EXPECT_EQ(values[6], 0.5);
  EXPECT_EQ(values[7], kInf);
  for (const char* bad : {" 1", "1,5", "", "1e", "0x10", "1 ", "--1", "."}) {
    EXPECT_EQ(invalid_input_message([&] { parse_numeric_column({"1", bad}, "price"); }),
              "feature 'price' must be numeric or marked categorical")
        << bad;
  }
}

TEST(SampleWeightsTest, ResolvesOrRefuses) {
  EXPECT_EQ(resolve_sample_weights(std::nullopt, 3), (std::vector<double>{1, 1, 1}));
  EXPECT_TRUE(resolve_sample_weights(std::nullopt, 0).empty());
  const std::vector<double> ok{1, -0.0, 2};
  const auto resolved = resolve_sample_weights(std::span<const double>(ok), 3);
  EXPECT_TRUE(std::signbit(resolved[1]));
  const std::vector<double> negative{1, -1};
  const std::vector<double> nan{kNaN, 1};
  EXPECT_EQ(invalid_input_message([&] { resolve_sample_weights(std::span<const double>(negative), 2); }),
            "sample weights must be finite and non-negative");
  EXPECT_EQ(invalid_input_message([&] { resolve_sample_weights(std::span<const double>(nan), 2); }),
            "sample weights must be finite and non-negative");
  EXPECT_EQ(invalid_input_message([&] { resolve_sample_weights(std::span<const double>(nan), 3); }),
            "sample_weight length must match y");
}

TEST(CategoriesTest, EnumerateAndMap) {
  const auto pairs = enumerate_categories({"b", "a"}, 1.0);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, double>{"a", 2.0}));
  const std::map<std::string, double> codes{{"a", 2.0}, {"b", 1.0}};
  EXPECT_EQ(map_categories({"a", "b", "a"}, codes), (std::vector<double>{2, 1, 2}));
  EXPECT_THROW(map_categories({"c"}, codes), std::logic_error);
}

}  // namespace
}  // namespace vantrel::core
