#include <cmath>
#include <cstdio>

#include "test_support.hpp"
#include "vantrel/geo_causal/spillover.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::cpu_selection;
using testing::error_of;
using testing::link;
using testing::row;

SyntheticDIDEstimator fitted(GeoCausalPanel panel, const std::string& intervention_time) {
  SyntheticDIDEstimator estimator = new_synthetic_did_estimator(intervention_time, 7, std::nullopt);
  fit_synthetic_did_estimator(estimator, std::move(panel));
  return estimator;
}

std::string time_label(int t) {
  char text[8];
  std::snprintf(text, sizeof text, "t%02d", t);
  return text;
}

// Unit levels, a common trend and a deterministic wobble; the treated units gain `effect` from
// t05 on.
GeoCausalPanel planted_panel(double effect, double wobble) {
  std::vector<GeoCausalRow> rows;
  const std::vector<std::pair<std::string, double>> units = {{"c1", 9.0}, {"c2", 11.0}, {"c3", 14.0}, {"c4", 8.5},
                                                             {"c5", 12.5}, {"c6", 10.0}, {"t1", 10.5}, {"t2", 12.0}};
  int k = 0;
  for (const auto& [unit, level] : units) {
    const bool treated = unit[0] == 't';
    for (int t = 1; t <= 8; ++t) {
      const double noise = wobble * std::sin(1.7 * ++k);
      const double outcome = level + 0.5 * t + noise + (treated && t >= 5 ? effect : 0.0);
      rows.push_back(row(unit, time_label(t), outcome, treated));
    }
  }
  return testing::panel_of(std::move(rows));
}

TEST(SyntheticDidTest, RecoversAPlantedEffect) {
  struct Case {
    double effect;
    double wobble;
    double tolerance;
  };
  for (const Case c : {Case{3.0, 0.0, 1e-9}, Case{-1.25, 0.0, 1e-9}, Case{3.0, 0.1, 0.15}, Case{0.0, 0.1, 0.15}}) {
    const SyntheticDIDEstimator estimator = fitted(planted_panel(c.effect, c.wobble), "t05");
    ASSERT_NE(estimator.fit(), nullptr);
    EXPECT_NEAR(estimator.fit()->effect, c.effect, c.tolerance) << c.effect << " " << c.wobble;
    EXPECT_EQ(estimator.fit()->unit_weights.size(), 6u);
    EXPECT_EQ(estimator.fit()->time_weights.size(), 4u);
  }
}

TEST(SyntheticDidTest, HandComputedMeansAndWeights) {
  // Treated t; controls c1 and c2; the intervention time 2 opens the post-period.
  const GeoCausalPanel panel = testing::panel_of({row("t", "1", 10.0, true), row("c1", "1", 8.0), row("c2", "1", 13.0),
                                                  row("t", "2", 14.0, true), row("c1", "2", 9.0), row("c2", "2", 13.0),
                                                  row("t", "3", 16.0, true), row("c1", "3", 11.0),
                                                  row("c2", "3", 15.0)});
  const SyntheticDIDEstimator estimator = fitted(panel, "2");
  const SyntheticDIDFit& fit = *estimator.fit();

  const double raw1 = 1.0 / (std::fabs(8.0 - 10.0) + 1e-6);
  const double raw2 = 1.0 / (std::fabs(13.0 - 10.0) + 1e-6);
  const double w1 = raw1 / (raw1 + raw2);
  const double w2 = raw2 / (raw1 + raw2);
  const double pre_synthetic = (8.0 * w1 + 13.0 * w2) / (w1 + w2);
  const double post_total = ((w2 + w1) + w1) + w2;  // rows c1@2, c2@2, c1@3, c2@3 in row order
  const double post_synthetic = (((9.0 * w1 + 13.0 * w2) + 11.0 * w1) + 15.0 * w2) / post_total;

  EXPECT_EQ(fit.pre_treated_mean, 10.0);
  EXPECT_EQ(fit.treated_post_mean, 15.0);
  EXPECT_DOUBLE_EQ(fit.unit_weights.at("c1"), w1);
  EXPECT_DOUBLE_EQ(fit.unit_weights.at("c2"), w2);
  EXPECT_EQ(fit.time_weights, (std::map<std::string, double>{{"1", 1.0}}));
  EXPECT_NEAR(fit.pre_synthetic_mean, pre_synthetic, 1e-12);
  EXPECT_NEAR(fit.synthetic_post_mean, post_synthetic, 1e-12);
  EXPECT_NEAR(fit.effect, (15.0 - 10.0) - (post_synthetic - pre_synthetic), 1e-12);
  EXPECT_TRUE(fit.placebo_estimates.empty());
  EXPECT_TRUE(fit.warnings.empty());
  ASSERT_EQ(fit.assumptions.size(), 4u);
  EXPECT_EQ(fit.assumptions[3], "reported effects are causal panel estimates, not forecasts or prediction accuracy claims");
}

TEST(SyntheticDidTest, SummaryTextOfASingleControl) {
  // One control: its weight is 1 and the synthetic change is its own change.
  const SyntheticDIDEstimator estimator = fitted(
      testing::panel_of({row("t", "1", 1.0, true), row("t", "2", 3.0, true), row("c", "1", 2.0), row("c", "2", 3.0)}),
      "2");
  const std::string expected =
      "{\n"
      "  \"effect\": 1.0,\n"
      "  \"treated_post_mean\": 3.0,\n"
      "  \"synthetic_post_mean\": 3.0,\n"
      "  \"pre_treated_mean\": 1.0,\n"
      "  \"pre_synthetic_mean\": 2.0,\n"
      "  \"unit_weights\": {\n"
      "    \"c\": 1.0\n"
      "  },\n"
      "  \"time_weights\": {\n"
      "    \"1\": 1.0\n"
      "  },\n"
      "  \"placebo_estimates\": [],\n"
      "  \"assumptions\": [\n"
      "    \"causal interpretation requires no unmeasured shocks that differentially affect treated geos after "
      "intervention\",\n"
      "    \"control geos must represent untreated counterfactual behavior for marketing lift, policy rollout, store "
      "opening, or network-change analyses\",\n"
      "    \"spatial spillovers from treated to control geos are assumed absent or small enough to diagnose with "
      "reported warnings\",\n"
      "    \"reported effects are causal panel estimates, not forecasts or prediction accuracy claims\"\n"
      "  ],\n"
      "  \"warnings\": []\n"
      "}";
  EXPECT_EQ(synthetic_did_summary_json(estimator), expected);
}

TEST(SyntheticDidTest, PeriodsFollowTextOrder) {
  // "9" orders after "10", so with the intervention time "10" only "1" is pre-period.
  const GeoCausalPanel panel = testing::panel_of({row("t", "1", 0.0, true), row("t", "9", 5.0, true),
                                                  row("t", "10", 1.0, true), row("c", "1", 0.0), row("c", "9", 2.0),
                                                  row("c", "10", 0.0)});
  const SyntheticDIDFit fit = *fitted(panel, "10").fit();
  EXPECT_EQ(fit.time_weights, (std::map<std::string, double>{{"1", 1.0}}));
  EXPECT_EQ(fit.treated_post_mean, 3.0);
  EXPECT_EQ(fit.synthetic_post_mean, 1.0);
  EXPECT_EQ(fit.effect, 2.0);
}

TEST(SyntheticDidTest, PartlyFlaggedUnitsAndRepeatedRows) {
  // u is flagged in one row only; all its rows are treated observations. The repeated (c, 1) row
  // counts twice.
  const GeoCausalPanel panel = testing::panel_of({row("u", "1", 2.0, false), row("u", "1", 4.0, true),
                                                  row("u", "2", 6.0), row("c", "1", 1.0), row("c", "1", 1.0),
                                                  row("c", "1", 4.0), row("c", "2", 2.0)});
  const SyntheticDIDFit fit = *fitted(panel, "2").fit();
  EXPECT_EQ(fit.pre_treated_mean, 3.0);
  EXPECT_EQ(fit.pre_synthetic_mean, 2.0);
  EXPECT_EQ(fit.effect, (6.0 - 3.0) - (2.0 - 2.0));
  EXPECT_EQ(fit.unit_weights.size(), 1u);
}

TEST(SyntheticDidTest, RefusalsInStepOrder) {
  const std::vector<GeoCausalRow> base = {row("t", "1", 1.0, true), row("t", "2", 2.0, true), row("c", "1", 1.0),
                                          row("c", "2", 1.0)};
  struct Case {
    const char* name;
    std::vector<GeoCausalRow> rows;
    std::string intervention_time;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty intervention before missing treated",
       {row("a", "1", 1.0), row("b", "2", 1.0)},
       "",
       "intervention_time must be provided"},
      {"no treated unit", {row("a", "1", 1.0), row("b", "2", 1.0)}, "2", "at least one treated unit is required"},
      {"every unit treated",
       {row("a", "1", 1.0, true), row("b", "2", 1.0, true)},
       "2",
       "at least one control unit is required"},
      {"intervention before every time", base, "0", "synthetic DID requires non-empty pre and post periods"},
      {"intervention after every time", base, "3", "synthetic DID requires non-empty pre and post periods"},
      {"control only in the post-period",
       {row("t", "1", 1.0, true), row("t", "2", 2.0, true), row("c", "1", 1.0), row("c", "2", 1.0),
        row("late", "2", 1.0)},
       "2",
       "panel is missing required unit/time observations"},
      {"treated unit without post rows",
       {row("t", "1", 1.0, true), row("c", "1", 1.0), row("c", "2", 1.0)},
       "2",
       "panel is missing required unit/time observations"},
  };
  for (const Case& c : cases) {
    SyntheticDIDEstimator estimator = new_synthetic_did_estimator(c.intervention_time, 0, std::nullopt);
    EXPECT_EQ(error_of([&] { fit_synthetic_did_estimator(estimator, testing::panel_of(c.rows)); }), c.message)
        << c.name;
    EXPECT_EQ(estimator.fit(), nullptr) << c.name;
    EXPECT_EQ(estimator.panel(), nullptr) << c.name;
  }
  const SyntheticDIDEstimator unfitted = new_synthetic_did_estimator("2", 0, std::nullopt);
  EXPECT_EQ(error_of([&] { synthetic_did_summary_json(unfitted); }), "SyntheticDIDEstimator must be fit first");
  EXPECT_EQ(error_of([&] { new_synthetic_did_estimator("2", 0, std::string_view("nope")); }),
            testing::selection_refusal("nope", accel::AcceleratorOperation::Affine));
}

TEST(SyntheticDidTest, FailedFitKeepsTheEarlierFit) {
  SyntheticDIDEstimator estimator = fitted(planted_panel(2.0, 0.0), "t05");
  const std::string before = synthetic_did_summary_json(estimator);
  EXPECT_EQ(estimator.backend().selected, "cpu");
  EXPECT_EQ(estimator.backend().requested, "cpu");
  EXPECT_NE(error_of([&] { fit_synthetic_did_estimator(estimator, testing::panel_of({row("a", "t01", 1.0)})); }),
            "<no error>");
  ASSERT_NE(estimator.panel(), nullptr);
  EXPECT_EQ(estimator.panel()->rows().size(), 64u);
  EXPECT_EQ(synthetic_did_summary_json(estimator), before);
}

TEST(SyntheticDidTest, WarningsJoinSpilloverAndExtraTextsSortedAndDistinct) {
  const GeoCausalPanel panel = testing::panel_of(
      {row("t", "1", 1.0, true), row("t", "2", 2.0, true), row("c", "1", 1.0), row("c", "2", 1.0)},
      {link("c", "t", 0.5)});
  const std::vector<std::string> extra = {"zeta", "alpha", "zeta"};
  const SyntheticDIDFit fit = estimate_synthetic_did(panel, "2", std::nullopt, extra, cpu_selection());
  EXPECT_EQ(fit.warnings, (std::vector<std::string>{"alpha", std::string(spillover_adjacency_warning), "zeta"}));
}

TEST(SyntheticDidTest, ExplicitTreatedListReplacesTheFlags) {
  const GeoCausalPanel panel = planted_panel(3.0, 0.0);
  const std::vector<std::string> treated = {"c2", "c1"};
  const SyntheticDIDFit fit = estimate_synthetic_did(panel, "t05", treated, {}, cpu_selection());
  // The flagged units t1 and t2 are now controls and carry their effect into the synthetic change.
  EXPECT_EQ(fit.unit_weights.count("t1"), 1u);
  EXPECT_EQ(fit.unit_weights.count("c1"), 0u);
  EXPECT_LT(fit.effect, 0.0);
}

TEST(SyntheticDidTest, SmallSumsRunOnTheCpuWhateverTheSelection) {
  const GeoCausalPanel panel = planted_panel(1.0, 0.3);
  const accel::BackendSelection gpu{"webgpu", "webgpu", {"cpu", "webgpu"}};
  const SyntheticDIDFit on_gpu = estimate_synthetic_did(panel, "t05", std::nullopt, {}, gpu);
  const SyntheticDIDFit on_cpu = estimate_synthetic_did(panel, "t05", std::nullopt, {}, cpu_selection());
  EXPECT_EQ(on_gpu.effect, on_cpu.effect);
  EXPECT_EQ(on_gpu.unit_weights, on_cpu.unit_weights);
  EXPECT_EQ(on_gpu.pre_synthetic_mean, on_cpu.pre_synthetic_mean);
}

}  // namespace
}  // namespace vantrel::geo_causal
