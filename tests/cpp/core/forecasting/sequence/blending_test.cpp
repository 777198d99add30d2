#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/sequence/blending.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;

std::vector<SequenceCandidatePrediction> values_of(const std::vector<double>& values, std::string series = "s") {
  std::vector<SequenceCandidatePrediction> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({series, "r" + std::to_string(i), values[i]});
  return out;
}

TEST(SequenceBlendingTest, FixedAndValidationDerivedWeights) {
  const std::vector<SequenceCandidate> candidates = {{"a", values_of({1, 2, 3})}, {"b", values_of({5, 5, 5})}};
  const auto fixed = apply_sequence_blend(fixed_blend_weights({{"a", 2.0}, {"b", 0.0}}), candidates);
  ASSERT_EQ(fixed.size(), 3u);
  EXPECT_EQ(fixed[2].value, 6.0);
  EXPECT_EQ(fixed[2].row_id, "r2");
  EXPECT_EQ(invalid_input_message([] { fixed_blend_weights({{"a", 0.0}}); }),
            "sequence blend requires at least one positive weight");

  // A candidate equal to the actuals takes nearly all the weight.
  const auto actuals = values_of({1, 2, 3});
  const auto derived = validation_derived_blend_weights(candidates, actuals);
  EXPECT_GT(derived.at("a"), 1.0 - 1e-11);
  // Inverse MSE: mse 1 and 4 give 0.8 and 0.2.
  const std::vector<SequenceCandidate> offset = {{"a", values_of({2, 3, 4})}, {"b", values_of({3, 4, 5})}};
  const auto inverse = validation_derived_blend_weights(offset, actuals);
  EXPECT_DOUBLE_EQ(inverse.at("a"), 0.8);
  EXPECT_DOUBLE_EQ(inverse.at("b"), 0.2);

  const std::vector<SequenceCandidate> longer = {{"a", values_of({1, 2, 3, 4})}};
  EXPECT_EQ(invalid_input_message([&] { validation_derived_blend_weights(longer, actuals); }),
            "candidate 'a' is not aligned to validation actual rows");
  const std::vector<SequenceCandidate> other_series = {{"a", values_of({1, 2, 3}, "t")}};
  EXPECT_EQ(invalid_input_message([&] { validation_derived_blend_weights(other_series, actuals); }),
            "candidate 'a' is not aligned to validation actual rows");
  EXPECT_EQ(invalid_input_message([&] { validation_derived_blend_weights({}, actuals); }),
            "sequence blend weights must be nonempty");
}

TEST(SequenceBlendingTest, ConstrainedWeightsReduceTheError) {
  // The actuals are 0.3 a + 0.7 b: the projected descent moves toward it from the inverse-MSE start.
  const std::vector<double> a = {1, 4, 2, 8, 5}, b = {3, 1, 6, 2, 7};
  std::vector<double> mix;
  for (std::size_t i = 0; i < a.size(); ++i) mix.push_back(0.3 * a[i] + 0.7 * b[i]);
  const std::vector<SequenceCandidate> candidates = {{"a", values_of(a)}, {"b", values_of(b)}, {"c", values_of({9, 9, 9, 9, 9})}};
  const auto actuals = values_of(mix);
  const auto start = validation_derived_blend_weights(candidates, actuals);
  const auto weights = constrained_nonnegative_blend_weights(candidates, actuals);
  double sum = 0.0;
  for (const auto& [name, w] : weights) {
    EXPECT_GE(w, 0.0);
    sum += w;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  const auto mse = [&](const SequenceBlendWeights& w) {
    const auto blended = apply_sequence_blend(w, candidates);
    double total = 0.0;
    for (std::size_t i = 0; i < mix.size(); ++i) total += std::pow(blended[i].value - mix[i], 2);
    return total / static_cast<double>(mix.size());
  };
  EXPECT_LT(mse(weights), mse(start));
  EXPECT_NEAR(weights.at("a"), 0.3, 0.05);
  EXPECT_NEAR(weights.at("b"), 0.7, 0.05);

  const SequenceBlend blend = sequence_blend(candidates, std::nullopt, actuals, "Constrained_NonNegative_Linear_Blend");
  EXPECT_EQ(blend.weights, weights);
  EXPECT_EQ(invalid_input_message([&] { sequence_blend(candidates, std::nullopt, std::nullopt, "FIXED"); }),
            "fixed sequence blending requires weights_json");
  EXPECT_EQ(invalid_input_message([&] { sequence_blend(candidates, std::nullopt, std::nullopt, "validation"); }),
            "validation-derived sequence blending requires actuals_json");
  EXPECT_EQ(invalid_input_message([&] { sequence_blend(candidates, std::nullopt, std::nullopt, "Median\n"); }),
            "unknown sequence blend mode \"median\\n\"");
}

TEST(SequenceBlendingTest, ApplyAndPredictionChecks) {
  const std::vector<SequenceCandidate> two = {{"a", values_of({1, 2})}, {"b", values_of({3, 4})}};
  struct Case {
    SequenceBlendWeights weights;
    std::vector<SequenceCandidate> candidates;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, two, "sequence blend weights must be nonempty"},
      {{{" ", 1.0}}, two, "sequence blend candidate names must be non-empty"},
      {{{"a", -1.0}}, two, "sequence blend weights must be finite and non-negative"},
      {{{"a", 1.0}}, {}, "blend weight references unknown candidate 'a'"},
      {{{"a", 1.0}}, two, "missing blend weight for candidate 'b'"},
      {{{"a", 1.0}, {"b", 1.0}, {"c", 1.0}}, two, "blend weight references unknown candidate 'c'"},
      {{{"a", 1.0}, {"b", 1.0}}, {{"a", values_of({1, 2})}, {"b", values_of({3})}}, "candidate 'b' is not aligned to ensemble rows"},
      {{{"a", 1.0}}, {{"a", {}}}, "candidate predictions must be nonempty"},
      {{{"a", 1.0}}, {{"a", {{"s", " ", 1.0}}}}, "candidate prediction ids must be non-empty"},
      {{{"a", 1.0}}, {{"a", {{"s", "r", NAN}}}}, "candidate prediction values must be finite"},
      {{{"a", 1.0}}, {{"a", {{"s", "r", 1.0}, {"s", "r", 2.0}}}}, "duplicate candidate prediction row"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { apply_sequence_blend(c.weights, c.candidates); }), c.message);
  }
}

TEST(SequenceBlendingTest, GroupErrorsAndOutOfFoldRows) {
  const auto summary = sequence_group_error_summary(
      std::vector<SequenceGroupPrediction>{{"g", "r1", 1, 3}, {"g", "r2", 1, 1}, {"a", "r", 2, 2}});
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary.begin()->first, "a");
  EXPECT_EQ(summary.at("g").count, 2u);
  EXPECT_DOUBLE_EQ(summary.at("g").rmse, std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(summary.at("g").mae, 1.0);
  EXPECT_EQ(invalid_input_message([] { sequence_group_error_summary({}); }), "group predictions must be nonempty");
  EXPECT_EQ(invalid_input_message([] {
              sequence_group_error_summary(std::vector<SequenceGroupPrediction>{{"g", "r", INFINITY, 1}});
            }),
            "group prediction actuals and predictions must be finite");

  SequenceOofFold fold{"g1", {"g2", "g3"}, values_of({1, 2}, "g1"),
                       {{"lag", values_of({1.5, 2.5}, "g1")}, {"ets", values_of({0.5, 1.5}, "g1")}}};
  const auto rows = sequence_generate_group_oof_candidate_rows(fold);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].row_id, "r1");
  EXPECT_EQ(rows[1].train_group_ids, fold.train_group_ids);
  EXPECT_EQ(rows[1].candidate_predictions, (std::map<std::string, double>{{"ets", 1.5}, {"lag", 2.5}}));

  const auto fold_message = [](auto change) {
    SequenceOofFold f{"g1", {"g2"}, values_of({1, 2}, "g1"), {{"lag", values_of({1, 2}, "g1")}}};
    change(f);
    return invalid_input_message([&] { sequence_generate_group_oof_candidate_rows(f); });
  };
  EXPECT_EQ(fold_message([](auto& f) { f.validation_group_id = " "; }), "OOF validation_group_id must be non-empty");
  EXPECT_EQ(fold_message([](auto& f) { f.train_group_ids.clear(); }), "OOF train_group_ids must be nonempty");
  EXPECT_EQ(fold_message([](auto& f) { f.train_group_ids.push_back(""); }), "OOF train_group_ids must be non-empty");
  // Leakage is reported before the candidates are looked at.
  EXPECT_EQ(fold_message([](auto& f) {
              f.train_group_ids.push_back("g1");
              f.candidates.clear();
            }),
            "leakage check failed: validation group 'g1' appears in its training groups");
  EXPECT_EQ(fold_message([](auto& f) { f.candidates.clear(); }), "OOF candidate generation requires at least one candidate");
  EXPECT_EQ(fold_message([](auto& f) { f.actuals = values_of({1}, "g9"); }),
            "OOF actual series_id 'g9' does not match validation group 'g1'");
  EXPECT_EQ(fold_message([](auto& f) { f.candidates.push_back(f.candidates[0]); }), "duplicate OOF candidate name 'lag'");
  EXPECT_EQ(fold_message([](auto& f) { f.candidates[0].predictions.pop_back(); }),
            "OOF candidate 'lag' is not aligned to validation actual rows");

  std::vector<SequenceOofCandidateRow> meta = {{"g", "r", 1.0, {{"a", 1.0}}, {"h"}}};
  EXPECT_NO_THROW(sequence_validate_oof_meta_training(meta));
  meta[0].candidate_predictions["b"] = NAN;
  EXPECT_EQ(invalid_input_message([&] { sequence_validate_oof_meta_training(meta); }),
            "OOF actuals and candidate predictions must be finite");
  meta[0].candidate_predictions.erase("b");
  meta[0].train_group_ids.push_back("g");
  EXPECT_EQ(invalid_input_message([&] { sequence_validate_oof_meta_training(meta); }),
            "leakage check failed: validation group 'g' appears in its training groups");
  EXPECT_EQ(invalid_input_message([] { sequence_validate_oof_meta_training({}); }),
            "OOF meta-training rows must be nonempty");
}

}  // namespace
}  // namespace vantrel::forecasting
