#pragma once

// Several candidate models predict the same sequence rows: their predictions blended by given,
// validation-derived or constrained non-negative weights; errors summarised per group; out-of-fold
// meta-training rows checked and generated, refusing any row whose group is among the groups its
// candidates were trained on. Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/forecasting/sequence/records.hpp"

namespace vantrel::forecasting {

// (series_id, row_id) -> value, ascending by series id, then row id (bytes).
using SequenceRowMap = std::map<std::pair<std::string, std::string>, double>;
// Candidate name -> weight, in name order.
using SequenceBlendWeights = std::map<std::string, double>;

struct SequenceGroupErrorSummary {
  std::uint64_t count = 0;
  double rmse = 0.0;
  double mae = 0.0;

  friend bool operator==(const SequenceGroupErrorSummary&, const SequenceGroupErrorSummary&) = default;
};

// "candidate predictions must be nonempty", "candidate prediction ids must be non-empty",
// "candidate prediction values must be finite", "duplicate candidate prediction row".
SequenceRowMap validate_candidate_predictions(std::span<const SequenceCandidatePrediction> predictions);

// "sequence blend weights must be nonempty", "sequence blend candidate names must be non-empty",
// "sequence blend weights must be finite and non-negative", "sequence blend requires at least one
// positive weight".
void validate_blend_weights(const SequenceBlendWeights& weights);
// Validated and returned as given (fixed weights need not sum to one).
SequenceBlendWeights fixed_blend_weights(const SequenceBlendWeights& weights);
// Validated and divided by their sum.
SequenceBlendWeights normalized_blend_weights(const SequenceBlendWeights& weights);

// Inverse mean squared error against the actuals, normalised. "candidate '{}' is not aligned to
// validation actual rows".
SequenceBlendWeights validation_derived_blend_weights(std::span<const SequenceCandidate> candidates,
                                                      std::span<const SequenceCandidatePrediction> actuals);

// 200 steps of projected gradient descent on the blend's mean squared error from the inverse-MSE
// weights; non-negative, summing to one.
SequenceBlendWeights constrained_nonnegative_blend_weights(std::span<const SequenceCandidate> candidates,
                                                           std::span<const SequenceCandidatePrediction> actuals);

// The weighted sum of the candidates' predictions per row, in row order. "missing blend weight for
// candidate '{}'", "candidate '{}' is not aligned to ensemble rows", "blend weight references
// unknown candidate '{}'".
std::vector<SequenceCandidatePrediction> apply_sequence_blend(const SequenceBlendWeights& weights,
                                                              std::span<const SequenceCandidate> candidates);

struct SequenceBlend {
  SequenceBlendWeights weights;
  std::vector<SequenceCandidatePrediction> predictions;
};

// The blend by mode (ASCII letter case ignored): "fixed" (the given weights), "validation" or
// "validation_derived", "constrained", "nonnegative" or "constrained_nonnegative_linear_blend".
// "fixed sequence blending requires weights_json", "validation-derived sequence blending requires
// actuals_json", "unknown sequence blend mode {}" (the lower-cased mode, quoted with escapes).
SequenceBlend sequence_blend(std::span<const SequenceCandidate> candidates,
                             const std::optional<SequenceBlendWeights>& weights,
                             const std::optional<std::vector<SequenceCandidatePrediction>>& actuals,
                             std::string_view mode);

// Count, RMSE and MAE per group id. "group predictions must be nonempty", "group prediction ids must
// be non-empty", "group prediction actuals and predictions must be finite".
std::map<std::string, SequenceGroupErrorSummary> sequence_group_error_summary(
    std::span<const SequenceGroupPrediction> rows);

// "OOF meta-training rows must be nonempty", "OOF group_id and row_id must be non-empty", "OOF
// actuals and candidate predictions must be finite", "leakage check failed: validation group '{}'
// appears in its training groups".
void sequence_validate_oof_meta_training(std::span<const SequenceOofCandidateRow> rows);

// One meta-training row per actual of the fold, in row order. "OOF validation_group_id must be
// non-empty", "OOF train_group_ids must be nonempty", "OOF train_group_ids must be non-empty", the
// leakage message, "OOF candidate generation requires at least one candidate", "OOF actual series_id
// '{}' does not match validation group '{}'", "OOF candidate names must be non-empty", "duplicate OOF
// candidate name '{}'", "OOF candidate '{}' is not aligned to validation actual rows".
std::vector<SequenceOofCandidateRow> sequence_generate_group_oof_candidate_rows(const SequenceOofFold& fold);

}  // namespace vantrel::forecasting
