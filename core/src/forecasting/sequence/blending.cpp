#include "vantrel/forecasting/sequence/blending.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

bool aligned(const SequenceRowMap& a, const SequenceRowMap& b) {
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

[[noreturn]] void leakage(const std::string& group) {
  core::throw_invalid_input("leakage check failed: validation group '" + group + "' appears in its training groups");
}

}  // namespace

SequenceRowMap validate_candidate_predictions(std::span<const SequenceCandidatePrediction> predictions) {
  if (predictions.empty()) core::throw_invalid_input("candidate predictions must be nonempty");
  SequenceRowMap rows;
  for (const SequenceCandidatePrediction& p : predictions) {
    if (core::is_blank_text(p.series_id) || core::is_blank_text(p.row_id)) {
      core::throw_invalid_input("candidate prediction ids must be non-empty");
    }
    if (!std::isfinite(p.value)) core::throw_invalid_input("candidate prediction values must be finite");
    if (!rows.emplace(std::make_pair(p.series_id, p.row_id), p.value).second) {
      core::throw_invalid_input("duplicate candidate prediction row");
    }
  }
  return rows;
}

void validate_blend_weights(const SequenceBlendWeights& weights) {
  if (weights.empty()) core::throw_invalid_input("sequence blend weights must be nonempty");
  double sum = 0.0;
  for (const auto& [name, weight] : weights) {
    if (core::is_blank_text(name)) core::throw_invalid_input("sequence blend candidate names must be non-empty");
    if (!std::isfinite(weight) || !(weight >= 0.0)) {
      core::throw_invalid_input("sequence blend weights must be finite and non-negative");
    }
    sum += weight;
  }
  if (!(sum > 0.0)) core::throw_invalid_input("sequence blend requires at least one positive weight");
}

SequenceBlendWeights fixed_blend_weights(const SequenceBlendWeights& weights) {
  validate_blend_weights(weights);
  return weights;
}

SequenceBlendWeights normalized_blend_weights(const SequenceBlendWeights& weights) {
  validate_blend_weights(weights);
  double sum = 0.0;
  for (const auto& [name, weight] : weights) sum += weight;
  SequenceBlendWeights normalized;
  for (const auto& [name, weight] : weights) normalized.emplace_hint(normalized.end(), name, weight / sum);
  return normalized;
}

SequenceBlendWeights validation_derived_blend_weights(std::span<const SequenceCandidate> candidates,
                                                      std::span<const SequenceCandidatePrediction> actuals) {
  const SequenceRowMap expected = validate_candidate_predictions(actuals);
  SequenceBlendWeights weights;
  for (const SequenceCandidate& candidate : candidates) {
    const SequenceRowMap predicted = validate_candidate_predictions(candidate.predictions);
    if (!aligned(predicted, expected)) {
      core::throw_invalid_input("candidate '" + candidate.name + "' is not aligned to validation actual rows");
    }
    double squared = 0.0;
    for (auto p = predicted.begin(), a = expected.begin(); p != predicted.end(); ++p, ++a) {
      const double e = p->second - a->second;
      squared += e * e;
    }
    const double mse = squared / static_cast<double>(expected.size());
    weights.insert_or_assign(candidate.name, 1.0 / std::max(mse, 1e-12));
  }
  return normalized_blend_weights(weights);
}

SequenceBlendWeights constrained_nonnegative_blend_weights(std::span<const SequenceCandidate> candidates,
                                                           std::span<const SequenceCandidatePrediction> actuals) {
  SequenceBlendWeights weights = validation_derived_blend_weights(candidates, actuals);
  // The inputs passed every check above and checking them again cannot change the outcome, so the
  // rows are gathered once: every candidate's values in the actuals' row order (they are aligned).
  const SequenceRowMap expected = validate_candidate_predictions(actuals);
  std::map<std::string, std::vector<double>> by_name;
  for (const SequenceCandidate& candidate : candidates) {
    std::vector<double> values;
    values.reserve(expected.size());
    for (const auto& [key, value] : validate_candidate_predictions(candidate.predictions)) values.push_back(value);
    by_name.insert_or_assign(candidate.name, std::move(values));
  }
  std::vector<double> actual_values;
  actual_values.reserve(expected.size());
  for (const auto& [key, value] : expected) actual_values.push_back(value);
  std::vector<const std::vector<double>*> columns;
  columns.reserve(weights.size());
  for (const auto& [name, weight] : weights) columns.push_back(&by_name.at(name));

  const std::size_t rows = actual_values.size();
  std::vector<double> blend(rows);
  std::vector<double> gradient(weights.size());
  for (int iteration = 0; iteration < 200; ++iteration) {
    for (std::size_t r = 0; r < rows; ++r) {
      double b = 0.0;
      std::size_t c = 0;
      for (const auto& [name, weight] : weights) b += weight * (*columns[c++])[r];
      blend[r] = b;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      double sum = 0.0;
      for (std::size_t r = 0; r < rows; ++r) sum += 2.0 * (blend[r] - actual_values[r]) * (*columns[c])[r];
      gradient[c] = sum / static_cast<double>(rows);
    }
    std::size_t c = 0;
    for (auto& [name, weight] : weights) {
      const double next = weight - 0.05 * gradient[c++];
      weight = next > 0.0 ? next : 0.0;  // NaN becomes 0 too
    }
    weights = normalized_blend_weights(weights);
  }
  return weights;
}

std::vector<SequenceCandidatePrediction> apply_sequence_blend(const SequenceBlendWeights& weights,
                                                              std::span<const SequenceCandidate> candidates) {
  validate_blend_weights(weights);
  if (candidates.empty()) {
    core::throw_invalid_input("blend weight references unknown candidate '" + weights.begin()->first + "'");
  }
  SequenceRowMap result;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SequenceCandidate& candidate = candidates[i];
    const auto weight = weights.find(candidate.name);
    if (weight == weights.end()) core::throw_invalid_input("missing blend weight for candidate '" + candidate.name + "'");
    const SequenceRowMap predicted = validate_candidate_predictions(candidate.predictions);
    if (i == 0) {
      for (const auto& [key, value] : predicted) result.emplace_hint(result.end(), key, 0.0);
    } else if (!aligned(predicted, result)) {
      core::throw_invalid_input("candidate '" + candidate.name + "' is not aligned to ensemble rows");
    }
    auto out = result.begin();
    for (const auto& [key, value] : predicted) {
      out->second += weight->second * value;
      ++out;
    }
    names.insert(candidate.name);
  }
  for (const auto& [name, weight] : weights) {
    if (!names.contains(name)) core::throw_invalid_input("blend weight references unknown candidate '" + name + "'");
  }
  std::vector<SequenceCandidatePrediction> blended;
  blended.reserve(result.size());
  for (const auto& [key, value] : result) blended.push_back(SequenceCandidatePrediction{key.first, key.second, value});
  return blended;
}

SequenceBlend sequence_blend(std::span<const SequenceCandidate> candidates,
                             const std::optional<SequenceBlendWeights>& weights,
                             const std::optional<std::vector<SequenceCandidatePrediction>>& actuals,
                             std::string_view mode) {
  const std::string lowered = ascii_lower(mode);
  SequenceBlendWeights used;
  if (lowered == "fixed") {
    if (!weights) core::throw_invalid_input("fixed sequence blending requires weights_json");
    used = fixed_blend_weights(*weights);
  } else if (lowered == "validation" || lowered == "validation_derived" || lowered == "constrained" ||
             lowered == "nonnegative" || lowered == "constrained_nonnegative_linear_blend") {
    if (!actuals) core::throw_invalid_input("validation-derived sequence blending requires actuals_json");
    const bool constrained = lowered != "validation" && lowered != "validation_derived";
    used = constrained ? constrained_nonnegative_blend_weights(candidates, *actuals)
                       : validation_derived_blend_weights(candidates, *actuals);
  } else {
    core::throw_invalid_input("unknown sequence blend mode " + detail::debug_quoted(lowered));
  }
  std::vector<SequenceCandidatePrediction> predictions = apply_sequence_blend(used, candidates);
  return SequenceBlend{std::move(used), std::move(predictions)};
}

std::map<std::string, SequenceGroupErrorSummary> sequence_group_error_summary(
    std::span<const SequenceGroupPrediction> rows) {
  if (rows.empty()) core::throw_invalid_input("group predictions must be nonempty");
  struct Sums {
    std::uint64_t count = 0;
    double squared = 0.0;
    double absolute = 0.0;
  };
  std::map<std::string, Sums> sums;
  for (const SequenceGroupPrediction& row : rows) {
    if (core::is_blank_text(row.group_id) || core::is_blank_text(row.row_id)) {
      core::throw_invalid_input("group prediction ids must be non-empty");
    }
    if (!std::isfinite(row.actual) || !std::isfinite(row.prediction)) {
      core::throw_invalid_input("group prediction actuals and predictions must be finite");
    }
    Sums& group = sums[row.group_id];
    const double e = row.actual - row.prediction;
    group.count += 1;
    group.squared += e * e;
    group.absolute += std::abs(e);
  }
  std::map<std::string, SequenceGroupErrorSummary> summary;
  for (const auto& [group, s] : sums) {
    const double n = static_cast<double>(s.count);
    summary.emplace_hint(summary.end(), group, SequenceGroupErrorSummary{s.count, std::sqrt(s.squared / n), s.absolute / n});
  }
  return summary;
}

void sequence_validate_oof_meta_training(std::span<const SequenceOofCandidateRow> rows) {
  if (rows.empty()) core::throw_invalid_input("OOF meta-training rows must be nonempty");
  for (const SequenceOofCandidateRow& row : rows) {
    if (core::is_blank_text(row.group_id) || core::is_blank_text(row.row_id)) {
      core::throw_invalid_input("OOF group_id and row_id must be non-empty");
    }
    bool finite = std::isfinite(row.actual);
    for (const auto& [name, value] : row.candidate_predictions) finite = finite && std::isfinite(value);
    if (!finite) core::throw_invalid_input("OOF actuals and candidate predictions must be finite");
    if (std::find(row.train_group_ids.begin(), row.train_group_ids.end(), row.group_id) != row.train_group_ids.end()) {
      leakage(row.group_id);
    }
  }
}

std::vector<SequenceOofCandidateRow> sequence_generate_group_oof_candidate_rows(const SequenceOofFold& fold) {
  if (core::is_blank_text(fold.validation_group_id)) core::throw_invalid_input("OOF validation_group_id must be non-empty");
  if (fold.train_group_ids.empty()) core::throw_invalid_input("OOF train_group_ids must be nonempty");
  for (const std::string& id : fold.train_group_ids) {
    if (core::is_blank_text(id)) core::throw_invalid_input("OOF train_group_ids must be non-empty");
  }
  if (std::find(fold.train_group_ids.begin(), fold.train_group_ids.end(), fold.validation_group_id) !=
      fold.train_group_ids.end()) {
    leakage(fold.validation_group_id);
  }
  if (fold.candidates.empty()) core::throw_invalid_input("OOF candidate generation requires at least one candidate");
  const SequenceRowMap actuals = validate_candidate_predictions(fold.actuals);
  for (const auto& [key, value] : actuals) {
    if (key.first != fold.validation_group_id) {
      core::throw_invalid_input("OOF actual series_id '" + key.first + "' does not match validation group '" +
                                fold.validation_group_id + "'");
    }
  }
  std::set<std::string_view> names;
  std::vector<SequenceRowMap> predictions;
  predictions.reserve(fold.candidates.size());
  for (const SequenceCandidate& candidate : fold.candidates) {
    if (core::is_blank_text(candidate.name)) core::throw_invalid_input("OOF candidate names must be non-empty");
    if (!names.insert(candidate.name).second) {
      core::throw_invalid_input("duplicate OOF candidate name '" + candidate.name + "'");
    }
    predictions.push_back(validate_candidate_predictions(candidate.predictions));
    if (!aligned(predictions.back(), actuals)) {
      core::throw_invalid_input("OOF candidate '" + candidate.name + "' is not aligned to validation actual rows");
    }
  }
  std::vector<SequenceOofCandidateRow> rows;
  rows.reserve(actuals.size());
  for (const auto& [key, actual] : actuals) {
    SequenceOofCandidateRow row;
    row.group_id = fold.validation_group_id;
    row.row_id = key.second;
    row.actual = actual;
    for (std::size_t c = 0; c < fold.candidates.size(); ++c) {
      row.candidate_predictions.emplace(fold.candidates[c].name, predictions[c].at(key));
    }
    row.train_group_ids = fold.train_group_ids;
    rows.push_back(std::move(row));
  }
  sequence_validate_oof_meta_training(rows);
  return rows;
}

}  // namespace vantrel::forecasting
