#include <cmath>
#include <numbers>

#include "test_support.hpp"
#include "vantrel/geo_causal/spillover.hpp"
#include "vantrel/json/number_format.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::error_of;
using testing::link;
using testing::located;
using testing::row;

// The haversine distance of a unit-sphere chord of squared length d2, on the mean Earth radius.
double chord_km(double d2) { return 12742.0176 * std::asin(std::min(1.0, 0.5 * std::sqrt(d2))); }

// a and d treated (d without coordinates), b, c and e controls (c without coordinates). a's
// second row carries other coordinates, which do not count.
GeoCausalPanel hand_made_panel() {
  return testing::panel_of(
      {located(row("a", "1", 1.0, true), 0.0, 0.0), located(row("a", "2", 2.0, true), 30.0, 40.0),
       located(row("b", "1", 1.0), 0.0, 90.0), row("c", "1", 1.0), row("d", "1", 1.0, true),
       located(row("e", "1", 1.0), 0.0, 180.0)},
      {link("a", "b", 1.5), link("b", "a", 1.5), link("a", "a", 2.0), link("b", "c", 0.25), link("d", "a", 1.0),
       link("c", "e", 0.5)});
}

TEST(SpilloverDiagnosticsTest, HandMadePanel) {
  const SpilloverDiagnostics d = diagnose_spillovers(hand_made_panel(), std::string_view("cpu"));
  // Both orientations of the a-b link, in panel order; the self-link and the treated-treated link
  // are no pairs.
  EXPECT_EQ(d.adjacent_treated_control_pairs,
            (std::vector<AdjacentPair>{{"a", "b", 1.5}, {"b", "a", 1.5}}));
  // (0, 0) to (0, 90) is a quarter of a great circle, to (0, 180) half of one.
  const double quarter = chord_km(2.0);
  const double half = chord_km(4.0);
  EXPECT_NEAR(quarter, 10007.5574, 1e-3);
  ASSERT_TRUE(d.min_treated_control_distance && d.mean_treated_control_distance);
  EXPECT_DOUBLE_EQ(*d.min_treated_control_distance, quarter);
  EXPECT_DOUBLE_EQ(*d.mean_treated_control_distance, (quarter + half) / 2.0);
  EXPECT_EQ(d.treated_weight_exposure, 6.0);
  EXPECT_EQ(d.control_weight_exposure, 0.75);
  EXPECT_EQ(d.warnings, std::vector<std::string>{std::string(spillover_adjacency_warning)});

  const std::string expected =
      "{\n"
      "  \"adjacent_treated_control_pairs\": [\n"
      "    [\n      \"a\",\n      \"b\",\n      1.5\n    ],\n"
      "    [\n      \"b\",\n      \"a\",\n      1.5\n    ]\n"
      "  ],\n"
      "  \"min_treated_control_distance\": " + json::format_double(*d.min_treated_control_distance) + ",\n"
      "  \"mean_treated_control_distance\": " + json::format_double(*d.mean_treated_control_distance) + ",\n"
      "  \"treated_weight_exposure\": 6.0,\n"
      "  \"control_weight_exposure\": 0.75,\n"
      "  \"warnings\": [\n"
      "    \"treated and control units are adjacent under spatial weights; spillover may bias causal estimates\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(spillover_diagnostics_json(d), expected);
}

TEST(SpilloverDiagnosticsTest, WithoutTreatedOrWithoutControlUnits) {
  const GeoCausalPanel untreated = testing::panel_of(
      {located(row("a", "1", 1.0), 10.0, 20.0), located(row("b", "1", 1.0), 11.0, 21.0)},
      {link("a", "b", 1.0), link("b", "a", 2.0)});
  const SpilloverDiagnostics none = diagnose_spillovers(untreated, std::string_view("cpu"));
  EXPECT_TRUE(none.adjacent_treated_control_pairs.empty());
  EXPECT_FALSE(none.min_treated_control_distance.has_value());
  EXPECT_FALSE(none.mean_treated_control_distance.has_value());
  EXPECT_EQ(none.treated_weight_exposure, 0.0);
  EXPECT_TRUE(std::signbit(none.treated_weight_exposure));
  EXPECT_EQ(none.control_weight_exposure, 3.0);
  EXPECT_TRUE(none.warnings.empty());
  const std::string text = spillover_diagnostics_json(none);
  EXPECT_NE(text.find("\"adjacent_treated_control_pairs\": [],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"min_treated_control_distance\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"treated_weight_exposure\": -0.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"warnings\": []"), std::string::npos) << text;

  const GeoCausalPanel all_treated = testing::panel_of({row("a", "1", 1.0, true), row("b", "1", 1.0, true)});
  const SpilloverDiagnostics all = diagnose_spillovers(all_treated, std::string_view("cpu"));
  EXPECT_TRUE(std::signbit(all.control_weight_exposure));
  EXPECT_TRUE(std::signbit(all.treated_weight_exposure));
  EXPECT_FALSE(all.min_treated_control_distance.has_value());
}

TEST(SpilloverDiagnosticsTest, ExplicitTreatedListMayNameUnknownUnits) {
  const GeoCausalPanel panel = hand_made_panel();
  const std::vector<std::string> treated = {"zz", "b"};
  const SpilloverDiagnostics d = diagnose_spillovers_for_treated(panel, treated, std::string_view("cpu"));
  // b is now the only treated unit; a, c, d and e are controls.
  EXPECT_EQ(d.adjacent_treated_control_pairs,
            (std::vector<AdjacentPair>{{"a", "b", 1.5}, {"b", "a", 1.5}, {"b", "c", 0.25}}));
  EXPECT_EQ(d.treated_weight_exposure, 3.25);
  EXPECT_EQ(d.control_weight_exposure, 3.5);
  // b to a (first coordinates (0, 0)) and b to e.
  ASSERT_TRUE(d.min_treated_control_distance.has_value());
  EXPECT_NEAR(*d.min_treated_control_distance, chord_km(2.0), 1e-6);
  EXPECT_NEAR(*d.mean_treated_control_distance, chord_km(2.0), 1e-6);

  const std::vector<std::string> unknown = {"zz"};
  const SpilloverDiagnostics nothing = diagnose_spillovers_for_treated(panel, unknown, std::string_view("cpu"));
  EXPECT_TRUE(nothing.adjacent_treated_control_pairs.empty());
  EXPECT_FALSE(nothing.min_treated_control_distance.has_value());
}

TEST(SpilloverDiagnosticsTest, BackendNameIsCheckedEvenWithoutCoordinates) {
  const GeoCausalPanel panel = testing::panel_of({row("a", "1", 1.0, true), row("b", "1", 1.0)});
  for (const std::string name : {"nope", "cuda", "metal"}) {
    EXPECT_EQ(error_of([&] { diagnose_spillovers(panel, std::string_view(name)); }),
              testing::selection_refusal(name, accel::AcceleratorOperation::PairwiseDistance))
        << name;
  }
  // Small workloads run on the CPU whatever backend "auto" selects.
  const GeoCausalPanel located_panel = hand_made_panel();
  const SpilloverDiagnostics automatic = diagnose_spillovers(located_panel, std::nullopt);
  const SpilloverDiagnostics cpu = diagnose_spillovers(located_panel, std::string_view("cpu"));
  EXPECT_EQ(spillover_diagnostics_json(automatic), spillover_diagnostics_json(cpu));
}

// The great-circle distance in double precision, by the haversine formula.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double r = std::numbers::pi / 180.0;
  const double a = std::sin((lat2 * r - lat1 * r) * 0.5);
  const double b = std::sin((lon2 * r - lon1 * r) * 0.5);
  const double h = a * a + (std::cos(lat1 * r) * std::cos(lat2 * r)) * (b * b);
  return 12742.0176 * std::asin(std::min(1.0, std::sqrt(h)));
}

// On the CPU the chords are computed in double precision: units tens of metres apart are that far
// apart (single-precision unit vectors put them 0 km apart) and near-antipodes are not kilometres
// off.
TEST(SpilloverDiagnosticsTest, CpuDistancesAgreeWithADoubleHaversine) {
  struct Case {
    const char* name;
    double lat1, lon1, lat2, lon2;
  };
  const Case cases[] = {
      {"73 m north", 52.0, 13.0, 52.0 + 0.073 / 111.195, 13.0},
      {"0.01 degrees", 10.0, 20.0, 10.01, 20.0},
      {"0.01 degrees east", -33.9, 151.2, -33.9, 151.21},
      {"0.1 degrees", 51.5, -0.12, 51.6, -0.12},
      {"same point", 48.85, 2.35, 48.85, 2.35},
      {"near-antipodal", 45.0, 10.0, -45.0, -169.95},
      {"near-antipodal across the date line", -12.5, 77.25, 12.5, -102.7},
      {"antipodal on the equator", 0.0, 0.0, 0.0, 180.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GeoCausalPanel panel = testing::panel_of(
        {located(row("a", "1", 1.0, true), c.lat1, c.lon1), located(row("b", "1", 1.0), c.lat2, c.lon2)});
    const SpilloverDiagnostics d = diagnose_spillovers(panel, std::string_view("cpu"));
    ASSERT_TRUE(d.min_treated_control_distance && d.mean_treated_control_distance);
    const double expected = haversine_km(c.lat1, c.lon1, c.lat2, c.lon2);
    EXPECT_NEAR(*d.min_treated_control_distance, expected, 1e-9);
    EXPECT_EQ(*d.mean_treated_control_distance, *d.min_treated_control_distance);
  }
  // The minimum and the mean over several pairs, in treated-major order.
  const GeoCausalPanel panel = testing::panel_of(
      {located(row("a", "1", 1.0, true), 51.5, -0.12), located(row("b", "1", 1.0), 51.5, -0.12),
       located(row("c", "1", 1.0), 51.51, -0.12), located(row("d", "1", 1.0, true), 51.5, -0.1193)});
  const SpilloverDiagnostics d = diagnose_spillovers(panel, std::string_view("cpu"));
  const double distances[] = {0.0, haversine_km(51.5, -0.12, 51.51, -0.12), haversine_km(51.5, -0.1193, 51.5, -0.12),
                              haversine_km(51.5, -0.1193, 51.51, -0.12)};
  ASSERT_TRUE(d.min_treated_control_distance && d.mean_treated_control_distance);
  EXPECT_EQ(*d.min_treated_control_distance, 0.0);
  EXPECT_NEAR(*d.mean_treated_control_distance, (((0.0 + distances[1]) + distances[2]) + distances[3]) / 4.0, 1e-12);
  EXPECT_NEAR(distances[2], 0.0486, 1e-3);  // 0.0007 degrees of longitude at 51.5 N: 49 m
}

}  // namespace
}  // namespace vantrel::geo_causal
