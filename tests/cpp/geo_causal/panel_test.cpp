#include <cmath>
#include <limits>

#include "test_support.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::error_of;
using testing::link;
using testing::located;
using testing::row;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RefusalCase {
  const char* name;
  std::vector<GeoCausalRow> rows;
  std::vector<GeoCausalSpatialWeight> links;
  const char* message;
};

GeoCausalRow with_latitude_only(GeoCausalRow r) {
  r.latitude = 1.0;
  return r;
}

TEST(GeoCausalPanelTest, RefusesInvalidInputWithTheFirstFailingMessage) {
  const std::vector<RefusalCase> cases = {
      {"no rows, bad weights", {}, {link("x", "y", kNaN)}, "GeoCausalPanel requires at least one row"},
      {"empty unit", {row("", "1", 1.0)}, {}, "row 0 has an empty unit_id"},
      {"empty time before NaN outcome", {row("a", "1", 1.0), row("a", "", kNaN)}, {}, "row 1 has an empty time"},
      {"infinite outcome", {row("a", "1", kInf)}, {}, "row 0 outcome must be finite"},
      {"NaN outcome", {row("a", "1", 0.0), row("b", "1", kNaN)}, {}, "row 1 outcome must be finite"},
      {"latitude without longitude",
       {row("a", "1", 1.0), with_latitude_only(row("a", "2", 1.0))},
       {},
       "row 1 must provide both latitude and longitude or neither"},
      {"NaN coordinates", {located(row("a", "1", 1.0), kNaN, kNaN)}, {}, "row 0 latitude and longitude must be finite"},
      {"infinite longitude",
       {row("a", "1", 1.0), located(row("b", "1", 1.0), 10.0, -kInf)},
       {},
       "row 1 latitude and longitude must be finite"},
      {"unknown unit", {row("a", "1", 1.0)}, {link("a", "zz", 1.0)}, "spatial weight references unknown units a -> zz"},
      {"unknown unit before bad value",
       {row("a", "1", 1.0)},
       {link("zz", "a", -1.0)},
       "spatial weight references unknown units zz -> a"},
      {"tiny negative weight",
       {row("a", "1", 1.0), row("b", "1", 1.0)},
       {link("a", "b", -1e-300)},
       "spatial weights must be finite and non-negative"},
      {"NaN weight", {row("a", "1", 1.0)}, {link("a", "a", kNaN)}, "spatial weights must be finite and non-negative"},
      {"infinite weight",
       {row("a", "1", 1.0), row("b", "1", 1.0)},
       {link("a", "b", 1.0), link("b", "a", kInf)},
       "spatial weights must be finite and non-negative"},
      {"bad row reported before bad weight",
       {row("a", "1", 1.0), row("b", "", 1.0)},
       {link("a", "q", kNaN)},
       "row 1 has an empty time"},
      {"case and blanks make different units",
       {row("a", "1", 1.0), row("a ", "1", 1.0)},
       {link("a", "A", 1.0)},
       "spatial weight references unknown units a -> A"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(error_of([&] { build_geo_causal_panel(c.rows, c.links); }), c.message) << c.name;
  }
}

TEST(GeoCausalPanelTest, KeepsRowsAndWeightsAsGiven) {
  std::vector<GeoCausalRow> rows = {row("b", "2", 1.5, true), row("a", "1", -2.0), row("b", "2", 1.5, true),
                                    located(row("a", "3", 0.0), -33.9, 151.2)};
  rows[1].covariates = {{"price", 3.0}};
  rows[1].label = "north";
  const std::vector<GeoCausalSpatialWeight> links = {link("a", "b", -0.0), link("a", "a", 2.0), link("a", "b", 1.0),
                                                     link("a", "b", 1.0)};
  const GeoCausalPanel panel = build_geo_causal_panel(rows, links);
  ASSERT_EQ(panel.rows().size(), 4u);
  EXPECT_EQ(panel.rows()[0].unit_id, "b");
  EXPECT_EQ(panel.rows()[2].outcome, 1.5);
  EXPECT_EQ(panel.rows()[1].covariates.at("price"), 3.0);
  EXPECT_EQ(panel.rows()[1].label, "north");
  EXPECT_EQ(panel.rows()[3].latitude, -33.9);
  ASSERT_EQ(panel.spatial_weights().size(), 4u);
  EXPECT_TRUE(std::signbit(panel.spatial_weights()[0].weight));
  EXPECT_EQ(panel.spatial_weights()[1].from_unit, panel.spatial_weights()[1].to_unit);
  // An empty weight list is accepted as well.
  EXPECT_EQ(build_geo_causal_panel(rows, {}).spatial_weights().size(), 0u);
}

TEST(GeoCausalPanelTest, DerivedSetsAreOrderedByBytes) {
  const GeoCausalPanel panel = testing::panel_of({row("\xc3\xa9t\xc3\xa9", "9", 0.0), row("a ", "10", 0.0, true),
                                                  row("A", "2024-02-01", 0.0), row("a", "2024-01-31", 0.0),
                                                  row("a", "9", 0.0, false), row("A", "9", 0.0, true)});
  EXPECT_EQ(panel_units(panel), (std::vector<std::string>{"A", "a", "a ", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(panel_times(panel), (std::vector<std::string>{"10", "2024-01-31", "2024-02-01", "9"}));
  // A unit is treated when any of its rows is flagged.
  EXPECT_EQ(panel_treated_units(panel), (std::vector<std::string>{"A", "a "}));
}

TEST(GeoCausalPanelTest, ErrorShowsTheMessageAloneAndItsCaseInDebugForm) {
  const GeoCausalError error = GeoCausalError::invalid_input("row 3 has an \"empty\" time");
  EXPECT_STREQ(error.what(), "row 3 has an \"empty\" time");
  EXPECT_EQ(error.kind(), GeoCausalErrorKind::InvalidInput);
  EXPECT_EQ(error.debug_string(), "InvalidInput(\"row 3 has an \\\"empty\\\" time\")");
}

}  // namespace
}  // namespace vantrel::geo_causal
