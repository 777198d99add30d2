#include <cmath>

#include "test_support.hpp"
#include "vantrel/geo_causal/design.hpp"
#include "vantrel/geo_causal/placebo.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::cpu_selection;
using testing::error_of;
using testing::link;
using testing::row;

std::vector<GeoCausalRow> unit_rows(const std::string& unit, std::vector<double> outcomes, bool treated = false) {
  std::vector<GeoCausalRow> rows;
  for (std::size_t t = 0; t < outcomes.size(); ++t) rows.push_back(row(unit, std::to_string(t + 1), outcomes[t], treated));
  return rows;
}

std::vector<GeoCausalRow> concat(std::initializer_list<std::vector<GeoCausalRow>> parts) {
  std::vector<GeoCausalRow> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(DesignCandidatesTest, RankedByDistanceThenExposureThenId) {
  // Intervention "3": times 1 and 2 are pre-period; the overall pre-period mean is 11.
  const GeoCausalPanel panel = testing::panel_of(
      concat({unit_rows("a", {10, 12, 0, 0}), unit_rows("b", {9, 13, 0, 0}), unit_rows("c", {14, 14, 0}),
              unit_rows("d", {8, 8, 5}), unit_rows("g", {11, 11}), unit_rows("aa", {11, 11}),
              {row("e", "3", 40.0), row("e", "4", 40.0)}}),
      {link("a", "c", 2.0), link("b", "b", 1.0), link("d", "e", 0.5)});
  const std::vector<DesignCandidate> ranked = rank_design_candidates(panel, "3");
  std::vector<std::string> order;
  for (const DesignCandidate& c : ranked) order.push_back(c.unit_id);
  EXPECT_EQ(order, (std::vector<std::string>{"aa", "g", "b", "a", "d", "c", "e"}));
  EXPECT_EQ(ranked[2].weight_exposure, 1.0);  // a self-link counts once
  EXPECT_TRUE(std::signbit(ranked[0].weight_exposure));
  // e has no pre-period row: its mean is 0, so its distance is the overall mean.
  EXPECT_EQ(ranked.back().pre_period_mean_distance, 11.0);
  EXPECT_EQ(ranked.back().weight_exposure, 0.5);
  EXPECT_EQ(ranked[5].pre_period_mean_distance, 3.0);

  for (const std::string time : {"", "0", "1"}) {
    EXPECT_EQ(error_of([&] { rank_design_candidates(panel, time); }),
              "design requires pre-period rows before intervention_time")
        << time;
  }
}

// Eight units over five times; the intervention is "4". Flags are set on two units, which the
// design ignores.
GeoCausalPanel design_panel(bool flag_some) {
  std::vector<std::vector<GeoCausalRow>> parts;
  const std::vector<double> levels = {10.0, 10.4, 9.1, 12.0, 11.3, 8.7, 10.9, 9.8};
  for (std::size_t u = 0; u < levels.size(); ++u) {
    std::vector<double> outcomes;
    for (int t = 1; t <= 5; ++t) outcomes.push_back(levels[u] + 0.3 * t + 0.05 * ((u * 7 + t * 3) % 5));
    parts.push_back(unit_rows("geo" + std::to_string(u), outcomes, flag_some && u % 3 == 0));
  }
  std::vector<GeoCausalRow> rows;
  for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return testing::panel_of(std::move(rows), {link("geo0", "geo1", 0.5), link("geo4", "geo6", 1.0)});
}

TEST(DesignSummaryTest, AgreesWithTheEstimatesItIsMadeOf) {
  const GeoCausalPanel panel = design_panel(false);
  const GeoExperimentDesigner designer{"4", 3};
  const GeoExperimentDesignSummary summary = geo_experiment_design_summary(designer, panel, 2, 6, std::nullopt);

  const std::vector<DesignCandidate> ranked = rank_design_candidates(panel, "4");
  const std::vector<std::string> chosen = {ranked[0].unit_id, ranked[1].unit_id};
  EXPECT_EQ(summary.candidate_test_geos, chosen);
  const SyntheticDIDFit fit = estimate_synthetic_did(panel, "4", chosen, {}, cpu_selection());
  EXPECT_EQ(summary.balance_score, std::fabs(fit.pre_treated_mean - fit.pre_synthetic_mean));
  EXPECT_EQ(summary.warnings, fit.warnings);
  EXPECT_EQ(summary.assumptions, fit.assumptions);

  std::vector<std::string> controls;
  for (const std::string& unit : panel_units(panel)) {
    if (unit != chosen[0] && unit != chosen[1]) controls.push_back(unit);
  }
  ASSERT_EQ(summary.placebo_estimates.size(), 6u);
  double sum = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::vector<std::string> drawn = draw_placebo_units(controls, 2, 3 + i);
    const double effect = estimate_synthetic_did(panel, "4", drawn, {}, cpu_selection()).effect;
    EXPECT_EQ(summary.placebo_estimates[i], effect) << i;
    sum += effect;
  }
  const double mean = sum / 6.0;
  double squares = 0.0;
  for (const double x : summary.placebo_estimates) squares += (x - mean) * (x - mean);
  const double lift = 1.96 * std::sqrt(squares / 6.0) / std::fabs(fit.pre_treated_mean);
  EXPECT_NEAR(summary.estimated_detectable_lift, lift, 1e-12 * std::fabs(lift) + 1e-15);
  EXPECT_EQ(summary.metadata, (std::map<std::string, std::string>{{"accelerated_operation", "affine"},
                                                                   {"backend_requested", "cpu"},
                                                                   {"backend_selected", "cpu"}}));

  // The treated flags play no part.
  const GeoExperimentDesignSummary flagged =
      geo_experiment_design_summary(designer, design_panel(true), 2, 6, std::nullopt);
  EXPECT_EQ(design_summary_json(flagged), design_summary_json(summary));
}

TEST(DesignSummaryTest, JsonKeysInOrder) {
  const GeoExperimentDesignSummary summary =
      geo_experiment_design_summary({"4", 1}, design_panel(false), 1, 2, std::string_view("cpu"));
  const std::string text = design_summary_json(summary);
  std::size_t position = 0;
  for (const char* key : {"\n  \"candidate_test_geos\": [\n", "\n  \"balance_score\": ",
                          "\n  \"estimated_detectable_lift\": ", "\n  \"placebo_estimates\": [\n",
                          "\n  \"assumptions\": [\n", "\n  \"warnings\": [", "\n  \"metadata\": {\n",
                          "\n    \"accelerated_operation\": \"affine\",\n    \"backend_requested\": \"cpu\",\n"
                          "    \"backend_selected\": \"cpu\"\n  }\n}"}) {
    const std::size_t found = text.find(key, position);
    ASSERT_NE(found, std::string::npos) << key << "\n" << text;
    position = found;
  }
}

TEST(DesignSummaryTest, RefusalsAndDegenerateDesigns) {
  const GeoCausalPanel panel = design_panel(false);
  EXPECT_EQ(error_of([&] { geo_experiment_design_summary({"4", 0}, panel, 0, 1, std::string_view("nope")); }),
            testing::selection_refusal("nope", accel::AcceleratorOperation::Affine));
  EXPECT_EQ(error_of([&] { geo_experiment_design_summary({"4", 0}, panel, 0, 1, std::nullopt); }),
            "candidate_count must be positive");
  for (const std::string time : {"", "0"}) {
    EXPECT_EQ(error_of([&] { geo_experiment_design_summary({time, 0}, panel, 2, 1, std::nullopt); }),
              "design requires pre-period rows before intervention_time");
  }
  for (const std::size_t count : {std::size_t{8}, std::size_t{50}}) {
    EXPECT_EQ(error_of([&] { geo_experiment_design_summary({"4", 0}, panel, count, 1, std::nullopt); }),
              "at least one control unit is required");
  }
  // As many controls as candidates: no placebos and no lift, without an error.
  const GeoExperimentDesignSummary even = geo_experiment_design_summary({"4", 0}, panel, 4, 10, std::nullopt);
  EXPECT_TRUE(even.placebo_estimates.empty());
  EXPECT_EQ(even.estimated_detectable_lift, 0.0);
  // A single placebo gives no lift either.
  const GeoExperimentDesignSummary one = geo_experiment_design_summary({"4", 0}, panel, 2, 1, std::nullopt);
  EXPECT_EQ(one.placebo_estimates.size(), 1u);
  EXPECT_EQ(one.estimated_detectable_lift, 0.0);
}

TEST(DesignSummaryTest, AdjacentCandidatesCarryTheSpilloverWarning) {
  std::vector<GeoCausalRow> rows = concat({unit_rows("a", {1, 1, 1, 2}), unit_rows("b", {1, 1, 1, 1}),
                                           unit_rows("c", {0, 0, 0, 0}), unit_rows("d", {2, 2, 2, 2})});
  const GeoCausalPanel panel = testing::panel_of(rows, {link("b", "c", 1.0)});
  const GeoExperimentDesignSummary summary = geo_experiment_design_summary({"3", 9}, panel, 1, 4, std::nullopt);
  ASSERT_EQ(summary.candidate_test_geos.size(), 1u);
  // The overall pre-period mean is 1; a and b tie on distance and b carries more weight.
  EXPECT_EQ(summary.candidate_test_geos[0], "a");
  EXPECT_TRUE(summary.warnings.empty());
  const GeoExperimentDesignSummary adjacent = geo_experiment_design_summary({"3", 9}, panel, 2, 4, std::nullopt);
  EXPECT_EQ(adjacent.candidate_test_geos, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(adjacent.warnings, std::vector<std::string>{
                                   "treated and control units are adjacent under spatial weights; spillover may bias "
                                   "causal estimates"});
}

}  // namespace
}  // namespace vantrel::geo_causal
