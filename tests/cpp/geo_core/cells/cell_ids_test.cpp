#include <limits>

#include "test_support.hpp"
#include "vantrel/geo_core/cell_ids.hpp"

namespace vantrel::geo_core {
namespace {

using testing::invalid_input;
using Ids = std::vector<std::uint64_t>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct TextCase {
  const char* text;
  std::uint64_t value;  // when message is null
  const char* message;
};

std::string outcome(std::uint64_t (*normalize)(std::string_view), const TextCase& c) {
  std::uint64_t value = 0;
  const std::string message = invalid_input([&] { value = normalize(c.text); });
  return message == "<no error>" ? std::to_string(value) : message;
}

TEST(CellIdText, H3ReadsHexadecimalUnlessEveryCharacterIsADigit) {
  const char* unreadable = "H3 IDs must be decimal or hexadecimal integer strings";
  const TextCase cases[] = {
      {"  0x8a2a  ", 0x8a2a, nullptr},
      {"8a2a", 0x8a2a, nullptr},
      {"123", 123, nullptr},
      {"+12", 0x12, nullptr},  // "+" is not a decimal digit, so the text is hexadecimal
      {"0X+a", 10, nullptr},
      {"\xe3\x80\x80" "42\xc2\xa0\t", 42, nullptr},  // Unicode white space around
      {"ffffffffffffffff", kMax, nullptr},
      {"0xFFFFFFFFFFFFFFFF", kMax, nullptr},
      {"18446744073709551615", kMax, nullptr},
      {"0x", 0, unreadable},
      {"+", 0, unreadable},
      {"0x-5", 0, unreadable},
      {"12g", 0, unreadable},
      {"0x1ffffffffffffffff", 0, unreadable},
      {"18446744073709551616", 0, unreadable},
      {"8a 2a", 0, unreadable},
      {"-1", 0, "H3 IDs must be non-negative"},
      {" -0x1", 0, "H3 IDs must be non-negative"},
      {"   ", 0, "H3 IDs must not be empty"},
      {"", 0, "H3 IDs must not be empty"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(outcome(h3_normalize_id_text_impl, c), c.message ? c.message : std::to_string(c.value)) << c.text;
  }
}

TEST(CellIdText, S2ReadsDecimalUnlessPrefixed) {
  const char* unreadable = "S2 IDs must be decimal or 0x-prefixed integer strings";
  const TextCase cases[] = {
      {"0X1F", 31, nullptr},
      {" 0x1f ", 31, nullptr},
      {"+12", 12, nullptr},
      {"18446744073709551615", kMax, nullptr},
      {"18446744073709551616", 0, unreadable},
      {"1f", 0, unreadable},
      {"0x", 0, unreadable},
      {"+", 0, unreadable},
      {"-0", 0, "S2 IDs must be non-negative"},
      {"\n", 0, "S2 IDs must not be empty"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(outcome(s2_normalize_id_text_impl, c), c.message ? c.message : std::to_string(c.value)) << c.text;
  }
}

TEST(CellRanges, ResolutionsLevelsCoordinatesAndRowCounts) {
  EXPECT_EQ(h3_normalize_resolution(15, "resolution"), 15);
  EXPECT_EQ(h3_normalize_resolution(0, "resolution"), 0);
  EXPECT_EQ(invalid_input([] { h3_normalize_resolution(16, "h3_resolution"); }), "h3_resolution must be between 0 and 15");
  EXPECT_EQ(invalid_input([] { h3_normalize_resolution(kMax, "r"); }), "r must be between 0 and 15");
  EXPECT_EQ(s2_normalize_level(30, "level"), 30);
  EXPECT_EQ(invalid_input([] { s2_normalize_level(31, "level"); }), "level must be between 0 and 30");

  EXPECT_EQ(geo_normalize_coordinate(-181.5, "lng"), -181.5);
  EXPECT_EQ(invalid_input([] { geo_normalize_coordinate(std::numeric_limits<double>::quiet_NaN(), "lat"); }),
            "lat must be a finite coordinate");
  EXPECT_EQ(invalid_input([] { geo_normalize_coordinate(-std::numeric_limits<double>::infinity(), "lng"); }),
            "lng must be a finite coordinate");
  EXPECT_EQ(invalid_input([] { geo_validate_equal_row_count("lat", 3, 3); }), "<no error>");
  EXPECT_EQ(invalid_input([] { geo_validate_equal_row_count("lat", 2, 3); }), "coordinate feature 'lat' has 2 rows, expected 3");
}

TEST(CellParents, ParentsMustLieBelowTheChild) {
  const std::vector<std::uint8_t> parents = {3, 7, 2};
  EXPECT_EQ(invalid_input([&] { validate_parent_levels(8, parents, CellSystem::H3); }), "<no error>");
  EXPECT_EQ(invalid_input([&] { validate_parent_levels(7, parents, CellSystem::H3); }),
            "parent_resolutions must be less than resolution");
  EXPECT_EQ(invalid_input([&] { validate_parent_levels(3, parents, CellSystem::S2); }), "parent_levels must be less than level");
  EXPECT_EQ(invalid_input([] { validate_parent_levels(0, {}, CellSystem::S2); }), "<no error>");

  const std::uint64_t cell = 0x0123456789abcdefULL;
  EXPECT_EQ(h3_scaffold_parent_id(cell, 9, 7), (std::uint64_t{1} << 63) | (std::uint64_t{7} << 56) | (cell >> 6));
  EXPECT_EQ(h3_scaffold_parent_id(cell, 15, 0), (std::uint64_t{1} << 63) | (cell >> 45));
  // Cells that differ only in their lowest 3 * (9 - 7) bits share the parent.
  EXPECT_EQ(h3_scaffold_parent_id(cell | 0x3f, 9, 7), h3_scaffold_parent_id(cell & ~std::uint64_t{0x3f}, 9, 7));
  EXPECT_EQ(invalid_input([&] { h3_scaffold_parent_id(cell, 9, 9); }), "parent_resolutions must be less than resolution");
  // A real H3 cell shifted by one step still reaches bit 56; the key keeps its own parent field,
  // so the same bits read as a resolution-9 cell's parent 8 and a resolution-10 cell's parent 9
  // give two keys (unmasked, both would be 0x8912...).
  const std::uint64_t h3_cell = 0x8928308280fffffULL;
  const std::uint64_t cell_bits = (std::uint64_t{1} << 56) - 1;
  EXPECT_EQ(h3_scaffold_parent_id(h3_cell, 9, 8),
            (std::uint64_t{1} << 63) | (std::uint64_t{8} << 56) | ((h3_cell >> 3) & cell_bits));
  EXPECT_EQ((h3_scaffold_parent_id(h3_cell, 9, 8) >> 56) & 0x7f, 8u);
  EXPECT_EQ((h3_scaffold_parent_id(h3_cell, 10, 8) >> 56) & 0x7f, 8u);
  EXPECT_NE(h3_scaffold_parent_id(h3_cell, 9, 8), h3_scaffold_parent_id(h3_cell, 10, 9));
  // Resolutions outside 0..15 are refused instead of shifting by 66 bits or more.
  EXPECT_EQ(invalid_input([&] { h3_scaffold_parent_id(cell, 30, 2); }), "resolution must be between 0 and 15");
  EXPECT_EQ(invalid_input([&] { h3_scaffold_parent_id(cell, 16, 20); }), "resolution must be between 0 and 15");
}

TEST(CellSparseSets, ExpandAndAssembleSortedUniqueRows) {
  EXPECT_EQ(h3_expand_sparse_set(Ids{5, 5}, 9, {}), (Ids{5}));
  const std::uint64_t parent = (std::uint64_t{1} << 63) | (std::uint64_t{8} << 56) | (0x8a2aULL >> 3);
  const std::vector<std::uint8_t> eight = {8, 8};
  EXPECT_EQ(h3_expand_sparse_set(Ids{0x8a2b, 0x8a2a}, 9, eight), (Ids{0x8a2a, 0x8a2b, parent}));
  const std::vector<std::uint8_t> bad = {8, 9};
  EXPECT_EQ(invalid_input([&] { h3_expand_sparse_set(Ids{1}, 9, bad); }), "parent_resolutions must be less than resolution");
  EXPECT_EQ(invalid_input([] { h3_expand_sparse_set(Ids{1}, 16, {}); }), "resolution must be between 0 and 15");
  Ids many(10000);
  for (std::size_t k = 0; k < many.size(); ++k) many[k] = (k * 7919) % 5000;
  const std::vector<std::uint8_t> parents = {3};
  const Ids expanded = h3_expand_sparse_set(many, 4, parents);
  EXPECT_TRUE(std::is_sorted(expanded.begin(), expanded.end()));
  EXPECT_EQ(std::adjacent_find(expanded.begin(), expanded.end()), expanded.end());
  EXPECT_EQ(expanded.size(), 5000u + 5000u / 8u);

  EXPECT_EQ(geo_assemble_sparse_row(7, Ids{3, 7, 3}), (Ids{3, 7}));
  EXPECT_EQ(geo_assemble_sparse_row(kMax, {}), (Ids{kMax}));

  const std::vector<Ids> columns = {{5, 0}, {2, 2}};
  EXPECT_EQ(geo_assemble_sparse_column(Ids{5, 1}, columns), (core::SparseSetColumn{{2, 5}, {0, 1, 2}}));
  const std::vector<Ids> short_column = {{1, 2, 3}, {1, 2}};
  EXPECT_EQ(invalid_input([&] { geo_assemble_sparse_column(Ids{1, 2, 3}, short_column); }),
            "parent cell column has 2 rows, expected 3");

  const std::vector<Ids> routes = {{4, 2, 4}, {9}};
  EXPECT_EQ(geo_assemble_route_sparse_rows(routes), (core::SparseSetColumn{{2, 4}, {9}}));
  const std::vector<Ids> one_empty = {{1}, {}};
  EXPECT_EQ(invalid_input([&] { geo_assemble_route_sparse_rows(one_empty); }), "route cell row 1 must contain at least one cell");
  // With several empty routes the lowest is reported, whatever the schedule.
  std::vector<Ids> several(5000, Ids{1});
  several[4999].clear();
  several[2500].clear();
  several[17].clear();
  EXPECT_EQ(invalid_input([&] { geo_assemble_route_sparse_rows(several); }), "route cell row 17 must contain at least one cell");
}

}  // namespace
}  // namespace vantrel::geo_core
