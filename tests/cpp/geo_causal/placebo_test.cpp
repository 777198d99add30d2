#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "test_support.hpp"
#include "vantrel/geo_causal/placebo.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::cpu_selection;
using testing::error_of;
using testing::row;

// Two treated units and `controls` control units over four times; the intervention is "3".
std::vector<GeoCausalRow> placebo_rows(int controls) {
  std::vector<GeoCausalRow> rows;
  for (int u = 0; u < controls + 2; ++u) {
    const bool treated = u < 2;
    const std::string unit = (treated ? "treated_" : "control_") + std::to_string(u);
    for (int t = 1; t <= 4; ++t) {
      const double outcome = 3.0 * u + 0.25 * t * t + (u % 3) * t + (treated && t >= 3 ? 1.5 : 0.0);
      rows.push_back(row(unit, std::to_string(t), outcome, treated));
    }
  }
  return rows;
}

SyntheticDIDEstimator fitted_with_seed(GeoCausalPanel panel, std::uint64_t seed, std::optional<std::string_view> backend = {}) {
  SyntheticDIDEstimator estimator = new_synthetic_did_estimator("3", seed, backend);
  fit_synthetic_did_estimator(estimator, std::move(panel));
  return estimator;
}

// The SplitMix64 finaliser that ends every placebo hash.
std::uint64_t finished(std::uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

TEST(PlaceboDrawTest, HashAndDrawOrder) {
  // Seed 0 and the empty id hash to the first output of a SplitMix64 generator seeded with 0.
  EXPECT_EQ(placebo_unit_hash(0, ""), 0xe220a8397b1dcdafULL);
  const std::uint64_t seed = 42;
  EXPECT_EQ(placebo_unit_hash(seed, ""), finished(seed ^ 0x9e3779b97f4a7c15ULL));
  std::uint64_t h = seed ^ 0x9e3779b97f4a7c15ULL;
  for (const unsigned char byte : {static_cast<unsigned char>('a'), static_cast<unsigned char>(0xc3)}) {
    h = h * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL + byte;
  }
  EXPECT_EQ(placebo_unit_hash(seed, "a\xc3"), finished(h));

  const std::vector<std::string> candidates = {"c0", "c1", "c2", "c3", "c4", "c5", "c6"};
  std::vector<std::pair<std::uint64_t, std::string>> keyed;
  for (const std::string& c : candidates) keyed.emplace_back(placebo_unit_hash(seed, c), c);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> expected;
  for (const auto& entry : keyed) expected.push_back(entry.second);
  EXPECT_EQ(draw_placebo_units(candidates, 7, seed), expected);
  EXPECT_EQ(draw_placebo_units(candidates, 100, seed), expected);
  EXPECT_EQ(draw_placebo_units(candidates, 3, seed), std::vector<std::string>(expected.begin(), expected.begin() + 3));
  EXPECT_TRUE(draw_placebo_units(candidates, 0, seed).empty());
  // Equal hashes keep the candidates' order.
  EXPECT_EQ(draw_placebo_units(std::vector<std::string>{"x", "x", "x"}, 2, seed),
            (std::vector<std::string>{"x", "x"}));
}

// Draws must change with the seed: before the hash was finished by a mixer, a seed shifted every
// unit's hash by the same offset and 2 of 6 controls came out the same for every seed.
TEST(PlaceboDrawTest, DrawsVaryWithTheSeed) {
  const std::vector<std::string> controls = {"u2", "u3", "u4", "u5", "u6", "u7"};
  std::set<std::vector<std::string>> per_seed;
  for (const std::uint64_t seed : {1, 2, 99}) {
    std::set<std::vector<std::string>> assignments;
    for (std::uint64_t i = 0; i < 200; ++i) assignments.insert(draw_placebo_units(controls, 2, seed + i));
    // 15 assignments of two among six exist; 200 draws meet nearly all of them.
    EXPECT_GE(assignments.size(), 12u) << "seed " << seed;
    per_seed.insert(draw_placebo_units(controls, 2, seed));
  }
  EXPECT_EQ(per_seed.size(), 3u);

  // Among 100 controls, 200 draws of two are almost all different.
  std::vector<std::string> many;
  for (int u = 0; u < 100; ++u) many.push_back("u" + std::to_string(u));
  std::set<std::vector<std::string>> assignments;
  for (std::uint64_t i = 0; i < 200; ++i) assignments.insert(draw_placebo_units(many, 2, 7 + i));
  EXPECT_GE(assignments.size(), 190u);
}

TEST(PlaceboTestsTest, EachPlaceboIsTheEstimateOfItsDraw) {
  const GeoCausalPanel panel = testing::panel_of(placebo_rows(6));
  SyntheticDIDEstimator estimator = fitted_with_seed(panel, 11);
  const std::vector<double> estimates = synthetic_did_placebo_tests(estimator, 5);
  ASSERT_EQ(estimates.size(), 5u);
  const std::vector<std::string> controls = {"control_2", "control_3", "control_4",
                                             "control_5", "control_6", "control_7"};
  for (std::size_t i = 0; i < estimates.size(); ++i) {
    const std::vector<std::string> drawn = draw_placebo_units(controls, 2, 11 + i);
    const SyntheticDIDFit expected = estimate_synthetic_did(panel, "3", drawn, {}, cpu_selection());
    EXPECT_EQ(estimates[i], expected.effect) << i;
  }
  EXPECT_EQ(estimator.fit()->placebo_estimates, estimates);
  EXPECT_NE(synthetic_did_summary_json(estimator).find("\"placebo_estimates\": [\n"), std::string::npos);
  // A later fit clears them.
  fit_synthetic_did_estimator(estimator, panel);
  EXPECT_TRUE(estimator.fit()->placebo_estimates.empty());
}

TEST(PlaceboTestsTest, ReproducibleAndIndependentOfWorkerCount) {
  const std::vector<GeoCausalRow> rows = placebo_rows(9);
  const std::vector<double> first = run_spatial_placebos("3", 5, testing::panel_of(rows), 24, std::nullopt);
  const std::vector<double> again = run_spatial_placebos("3", 5, testing::panel_of(rows), 24, std::nullopt);
  EXPECT_EQ(first, again);
  std::vector<double> single;
  tbb::task_arena(1).execute([&] { single = run_spatial_placebos("3", 5, testing::panel_of(rows), 24, std::nullopt); });
  EXPECT_EQ(first, single);
  // Placebo i + 1 of seed s is placebo i of seed s + 1; the seed wraps.
  const std::vector<double> shifted = run_spatial_placebos("3", 6, testing::panel_of(rows), 23, std::nullopt);
  EXPECT_TRUE(std::equal(shifted.begin(), shifted.end(), first.begin() + 1));
  const std::vector<double> wrapped =
      run_spatial_placebos("3", UINT64_MAX, testing::panel_of(rows), 3, std::string_view("cpu"));
  const std::vector<double> zero = run_spatial_placebos("3", 0, testing::panel_of(rows), 2, std::string_view("cpu"));
  EXPECT_EQ(wrapped[1], zero[0]);
  EXPECT_EQ(wrapped[2], zero[1]);
}

TEST(PlaceboTestsTest, RequirementsAndEmptyRuns) {
  SyntheticDIDEstimator unfitted = new_synthetic_did_estimator("3", 1, std::nullopt);
  EXPECT_EQ(error_of([&] { synthetic_did_placebo_tests(unfitted, 3); }), "SyntheticDIDEstimator must be fit first");

  SyntheticDIDEstimator balanced = fitted_with_seed(testing::panel_of(placebo_rows(2)), 1);
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}}) {
    EXPECT_EQ(error_of([&] { synthetic_did_placebo_tests(balanced, n); }),
              "placebo tests require treated units and more control units than treated units");
  }
  SyntheticDIDEstimator enough = fitted_with_seed(testing::panel_of(placebo_rows(3)), 1);
  EXPECT_EQ(synthetic_did_placebo_tests(enough, 2).size(), 2u);
  EXPECT_EQ(enough.fit()->placebo_estimates.size(), 2u);
  EXPECT_TRUE(synthetic_did_placebo_tests(enough, 0).empty());
  EXPECT_TRUE(enough.fit()->placebo_estimates.empty());
}

TEST(PlaceboTestsTest, AFailingPlaceboFailsTheRunAndLeavesTheFit) {
  // One treated unit; control "late" has pre-period rows only, so a placebo that draws it has no
  // treated post-period observation.
  std::vector<GeoCausalRow> rows;
  for (const std::string unit : {"t", "a", "b", "c", "late"}) {
    for (int time = 1; time <= 4; ++time) {
      if (unit == "late" && time >= 3) continue;
      rows.push_back(row(unit, std::to_string(time), time + (unit == "t" ? 1.0 : 0.0), unit == "t"));
    }
  }
  const std::vector<std::string> controls = {"a", "b", "c", "late"};
  std::size_t first_failing = 0;
  while (draw_placebo_units(controls, 1, 100 + first_failing).front() != "late") ++first_failing;

  for (const std::optional<std::string_view> backend : {std::optional<std::string_view>(),
                                                        std::optional<std::string_view>("cpu")}) {
    SyntheticDIDEstimator estimator = fitted_with_seed(testing::panel_of(rows), 100, backend);
    const std::vector<double> kept = synthetic_did_placebo_tests(estimator, first_failing);
    for (const std::size_t n : {first_failing + 1, first_failing + 16}) {
      EXPECT_EQ(error_of([&] { synthetic_did_placebo_tests(estimator, n); }),
                "panel is missing required unit/time observations");
      EXPECT_EQ(estimator.fit()->placebo_estimates, kept);
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_causal
