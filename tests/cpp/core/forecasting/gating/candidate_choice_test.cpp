#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/gating/candidate_choice.hpp"
#include "vantrel/forecasting/gating/candidate_profiles.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::kNaN;
using testing::kInf;

CandidateChoiceOptions options_for(std::string source, std::optional<std::uint64_t> inner = std::nullopt) {
  return candidate_choice_options(std::move(source), inner, 0.05, 0.03);
}

TEST(CandidateProfilesTest, NamesAndRanks) {
  EXPECT_EQ(forecast_shared_candidate_names().size(), 8u);
  const auto portfolio = forecast_selectable_candidate_names("vantrel_auto_forecast", "rank_portfolio");
  ASSERT_EQ(portfolio.size(), 12u);
  EXPECT_EQ(portfolio.front(), "vantrel_lag");
  EXPECT_EQ(portfolio.back(), "vantrel_point_auto");
  EXPECT_EQ(forecast_selectable_candidate_names("vantrel_auto_forecast", "hierarchical_reconciliation").size(), 17u);
  EXPECT_EQ(forecast_selectable_candidate_names("vantrel_auto_forecast", "classical_competition_full").back(),
            "vantrel_autostats_bank");
  EXPECT_EQ(forecast_selectable_candidate_names("other", "rank_portfolio"), forecast_shared_candidate_names());
  EXPECT_EQ(forecast_selectable_candidate_names("vantrel_auto_forecast", "Rank_portfolio").size(), 9u);

  const std::vector<std::pair<std::string, std::uint64_t>> ranks = {
      {"vantrel_lag", 0}, {"shared_seasonal_base", 2}, {"shared_reconciled_autostats_blend", 19},
      {"vantrel_point_auto", 24}, {"shared_total_reconciled_auto", 20}, {"", 20}, {"anything", 20}};
  for (const auto& [name, rank] : ranks) EXPECT_EQ(forecast_candidate_complexity_rank(name), rank) << name;
}

TEST(CandidateProfilesTest, ValidationCutoffs) {
  struct Case {
    std::uint64_t n, h;
    std::optional<std::string_view> profile;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {30, 7, std::nullopt, {16, 23}},
      {30, 7, "hierarchical_reconciliation", {16, 23}},
      {100, 20, std::nullopt, {40, 60, 80}},
      {100, 20, "something", {60, 80}},
      {100, 20, " rank_portfolio", {60, 80}},
      {28, 7, std::nullopt, {14, 21}},
      {23, 7, std::nullopt, {16}},
      {35, 15, std::nullopt, {20}},
      {20, 7, std::nullopt, {}},
      {5, std::numeric_limits<std::uint64_t>::max(), std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidate_validation_cutoff_indices(c.n, c.h, c.profile), c.expected) << c.n;
  EXPECT_EQ(invalid_input_message([] { candidate_validation_cutoff_indices(100, 0, std::nullopt); }),
            "candidate validation horizon must be positive");
}

TEST(CandidateChoiceTest, ChoicesByProfile) {
  struct Case {
    std::string source;
    std::optional<std::uint64_t> inner;
    CandidateScores scores;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"rank_portfolio", std::nullopt, {{"a", 1.0}, {"b", 1.0}}, "a"},
      {"rank_portfolio", std::nullopt, {{"a", kNaN}, {"b", kInf}}, "b"},
      {"classical_competition", std::nullopt, {{"a", 2.0}, {"b", 1.0}, {"c", kNaN}}, "b"},
      // Generic rule: the simplest candidate within 5% of the best.
      {"other", std::nullopt, {{"shared_drift", 1.04}, {"vantrel_lag", 1.00}, {"shared_seasonal_base", 1.05}}, "vantrel_lag"},
      {"other", std::nullopt, {{"shared_drift", 1.04}, {"vantrel_lag", 1.2}, {"shared_seasonal_base", 1.05}},
       "shared_seasonal_base"},
      // Negative scores: the band below a negative best is empty; the lowest score wins.
      {"other", std::nullopt, {{"vantrel_lag", -1.0}, {"x", -2.0}}, "x"},
      // Reconciliation rule.
      {"hierarchical_reconciliation", std::nullopt, {{"vantrel_lag", 1.00}, {"x", 0.98}}, "vantrel_lag"},
      {"hierarchical_reconciliation", std::nullopt, {{"vantrel_lag", 1.00}, {"x", 0.96}}, "x"},
      {"hierarchical_reconciliation", std::nullopt,
       {{"vantrel_lag", 1.0}, {"shared_reconciled_autostats_blend", 0.9}, {"x", 0.8995}}, "shared_reconciled_autostats_blend"},
      {"hierarchical_reconciliation", 2,
       {{"vantrel_lag", 1.0}, {"shared_reconciled_autostats_blend", 0.9}, {"x", 0.8995}}, "x"},
      {"hierarchical_reconciliation", std::nullopt,
       {{"vantrel_lag", 1.0}, {"shared_point_autostats_elapsed_phase_blend", 0.91}, {"x", 0.9}},
       "shared_point_autostats_elapsed_phase_blend"},
      // Step 3 ignores the inner origin count and prefers the most elaborate blend.
      {"hierarchical_reconciliation", 2,
       {{"vantrel_lag", 1.0},
        {"shared_elapsed_phase_total_reconciled_020", 0.895},
        {"shared_elapsed_phase_total_reconciled_050", 0.9},
        {"shared_reconciled_autostats_blend", 0.89}},
       "shared_elapsed_phase_total_reconciled_050"},
      {"hierarchical_reconciliation", std::nullopt,
       {{"shared_elapsed_phase_total_reconciled_050", 0.9}, {"shared_elapsed_phase_total_reconciled_xyz", 0.91}},
       "shared_elapsed_phase_total_reconciled_xyz"},
      // Equal ranks and scores: the later name.
      {"hierarchical_reconciliation", std::nullopt,
       {{"shared_elapsed_phase_total_reconciled_a", 0.9}, {"shared_elapsed_phase_total_reconciled_b", 0.9}},
       "shared_elapsed_phase_total_reconciled_b"},
      // A blend that does not beat the lag by the minimum gain is passed over.
      {"hierarchical_reconciliation", std::nullopt,
       {{"vantrel_lag", 1.0}, {"shared_elapsed_phase_total_reconciled_050", 0.99}}, "vantrel_lag"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forecast_candidate_choice(options_for(c.source, c.inner), c.scores), c.expected) << c.source;
  }
  EXPECT_EQ(invalid_input_message([] { forecast_candidate_choice(options_for("x"), {}); }),
            "candidate selection requires at least one score");
  EXPECT_EQ(invalid_input_message([] { candidate_choice_options(" \t", std::nullopt, 0.05, 0.03); }),
            "candidate selection source must be non-empty");
}

TEST(CandidateChoiceTest, StableMagnitudeAndUnavailableValidation) {
  const CandidateScores scores = {{"a", 1.0}, {"b", 0.9}, {"vantrel_lag", 1.0}, {"c", kNaN}};
  // Every magnitude above the limit, or none at all: the lag.
  EXPECT_EQ(forecast_stable_magnitude_candidate_choice("b", scores, {{"a", 2000}, {"b", 2000}}, 5.0, std::nullopt),
            "vantrel_lag");
  EXPECT_EQ(forecast_stable_magnitude_candidate_choice("b", scores, {}, 5.0, std::nullopt), "vantrel_lag");
  EXPECT_EQ(forecast_stable_magnitude_candidate_choice("b", scores, {{"a", 10}, {"b", 10}}, 5.0, std::nullopt), "b");
  // The selected one is unstable: the reconciliation rule over the others picks "a"? No: the lag
  // beats "a" (1.0 is not 3% better than 1.0).
  EXPECT_EQ(forecast_stable_magnitude_candidate_choice(
                "b", scores, {{"a", 10}, {"b", 5000}, {"vantrel_lag", 10}}, 5.0, std::nullopt),
            "vantrel_lag");
  EXPECT_EQ(invalid_input_message([&] {
              forecast_stable_magnitude_candidate_choice("b", scores, {{"a", -1}}, 5.0, std::nullopt);
            }),
            "forecast magnitude must be finite and non-negative");

  const std::vector<std::string> available = {"shared_drift", "vantrel_lag"};
  EXPECT_EQ(forecast_validation_unavailable_candidate_choice("vantrel_auto_forecast", "classical_competition", available),
            "vantrel_lag");
  const std::vector<std::string> shared = {"shared_drift", "shared_half_drift"};
  EXPECT_EQ(forecast_validation_unavailable_candidate_choice("vantrel_auto_forecast", "rank_portfolio", shared),
            "shared_half_drift");
  EXPECT_EQ(forecast_validation_unavailable_candidate_choice("shared_drift", "rank_portfolio", shared), "shared_drift");
  const std::vector<std::string> unranked = {"p", "q"};
  EXPECT_EQ(forecast_validation_unavailable_candidate_choice("m", "x", unranked), "p");
  EXPECT_EQ(invalid_input_message([&] { forecast_validation_unavailable_candidate_choice(" ", "x", shared); }),
            "model name must not be empty");
  EXPECT_EQ(invalid_input_message([&] { forecast_validation_unavailable_candidate_choice("m", "", shared); }),
            "validation profile must not be empty");
  EXPECT_EQ(invalid_input_message([&] { forecast_validation_unavailable_candidate_choice("m", "x", {}); }),
            "validation fallback requires at least one available candidate");
}

TEST(CandidateGuardsTest, LagOriginConsistency) {
  const auto report = forecast_lag_origin_consistency_guard("x", "other", std::vector<double>{1.0, 1.0},
                                                            std::vector<double>{1.1, 0.9});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->find("origin_count")->as_unsigned(), 2u);
  EXPECT_EQ(report->find("losing_origin_count")->as_unsigned(), 1u);
  EXPECT_NEAR(report->find("min_relative_gain_vs_lag")->as_number(), -0.1, 1e-12);
  EXPECT_NEAR(report->find("mean_relative_gain_vs_lag")->as_number(), 0.0, 1e-12);
  EXPECT_EQ(report->find("reason")->as_string(), "candidate_lost_at_least_one_inner_origin_to_lag");

  const std::vector<double> lag = {1.0, 1.0, 0.0};
  const std::vector<double> losing = {1.1, 0.9, 5.0};
  EXPECT_FALSE(forecast_lag_origin_consistency_guard("x", "rank_portfolio", lag, losing));
  EXPECT_FALSE(forecast_lag_origin_consistency_guard("vantrel_lag", "other", lag, losing));
  // One usable pair only (the lag's 0 and the candidate's NaN make the others unusable).
  EXPECT_FALSE(forecast_lag_origin_consistency_guard("x", "other", lag, std::vector<double>{1.1, kNaN, 5.0}));
  // Never losing: no report.
  EXPECT_FALSE(forecast_lag_origin_consistency_guard("x", "other", lag, std::vector<double>{0.9, 0.9}));
}

TEST(CandidateGuardsTest, MagnitudeDisplacementAndBlend) {
  EXPECT_TRUE(forecast_magnitude_guard_allows(1000, 5));
  EXPECT_FALSE(forecast_magnitude_guard_allows(1000.5, 5));
  EXPECT_TRUE(forecast_magnitude_guard_allows(5000, 50));
  EXPECT_TRUE(forecast_magnitude_guard_allows(-0.0, -0.0));
  EXPECT_EQ(invalid_input_message([] { forecast_magnitude_guard_allows(1, kNaN); }),
            "training magnitude must be finite and non-negative");

  EXPECT_TRUE(forecast_relative_loss_displacement_allowed(0.0, -1e-13, 0.05));
  EXPECT_FALSE(forecast_relative_loss_displacement_allowed(1.0, 0.98, 0.03));
  struct Bad {
    double baseline, candidate, gain;
    std::string message;
  };
  for (const Bad& c : std::vector<Bad>{{kInf, 1, 0.1, "baseline loss must be finite"},
                                       {1, kNaN, 0.1, "candidate loss must be finite"},
                                       {1, 1, 1.5, "displacement relative gain must be finite and between 0 and 1"}}) {
    EXPECT_EQ(invalid_input_message([&] { forecast_relative_loss_displacement_allowed(c.baseline, c.candidate, c.gain); }),
              c.message);
  }

  const std::vector<double> p = {1, 2}, s = {3, 4};
  EXPECT_EQ(forecast_weighted_blend_candidate(p, s, 1.0), p);
  EXPECT_EQ(forecast_weighted_blend_candidate(p, s, 0.25), (std::vector<double>{2.5, 3.5}));
  EXPECT_TRUE(forecast_weighted_blend_candidate(std::vector<double>{}, std::vector<double>{}, 0.5).empty());
  EXPECT_EQ(invalid_input_message([&] { forecast_weighted_blend_candidate(p, std::vector<double>{1}, 0.5); }),
            "weighted blend forecast inputs must have equal length");
  EXPECT_EQ(invalid_input_message([&] { forecast_weighted_blend_candidate(p, s, -0.1); }),
            "weighted blend forecast weight must be finite and between 0 and 1");
  EXPECT_EQ(invalid_input_message([&] { forecast_weighted_blend_candidate(std::vector<double>{1, kNaN}, s, 1.0); }),
            "weighted blend forecast values must be finite");
}

}  // namespace
}  // namespace vantrel::forecasting
