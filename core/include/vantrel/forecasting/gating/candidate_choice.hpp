#pragma once

// Choosing one forecasting candidate from validation scores (losses: lower is better) under a
// validation profile, and the guards that say whether a candidate may replace another. Pure
// computations; failures throw core::ModelError (invalid input).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// Candidate name -> score, in byte order of the names; scores may be non-finite.
using CandidateScores = std::map<std::string, double, std::less<>>;

struct CandidateChoiceOptions {
  std::string source;  // a validation profile
  std::optional<std::uint64_t> inner_origin_count;
  double robust_relative_tolerance = 0.05;
  double min_relative_gain = 0.03;
};

// "candidate selection source must be non-empty" for a blank source; the reals are kept as given.
CandidateChoiceOptions candidate_choice_options(std::string source, std::optional<std::uint64_t> inner_origin_count,
                                                double robust_relative_tolerance, double min_relative_gain);

// Only finite scores compete (none finite: the lowest score of all). The three competition
// profiles take the lowest score, "hierarchical_reconciliation" its own rule, every other profile
// robust_candidate_choice. "candidate selection requires at least one score".
std::string forecast_candidate_choice(const CandidateChoiceOptions& options, const CandidateScores& scores);

// Among the finite scores within (1 + tolerance) of the best, the simplest candidate (complexity
// rank), then the lower score, then the name. When that band is empty (a negative best score with a
// positive tolerance) the lowest finite score wins. Never fails on a non-empty map.
std::string robust_candidate_choice(double tolerance, const CandidateScores& scores);

// The name with the smallest score in IEEE total order, the first name on ties. The map is not empty.
std::string lowest_score_candidate(const CandidateScores& scores);

// The selected candidate when its forecast magnitude passes the magnitude guard, else the choice of
// "hierarchical_reconciliation" among the candidates that pass, else "vantrel_lag". The guard's
// errors pass through.
std::string forecast_stable_magnitude_candidate_choice(std::string_view selected_candidate,
                                                       const CandidateScores& scores,
                                                       const CandidateScores& forecast_max_abs,
                                                       double training_max_abs,
                                                       std::optional<std::uint64_t> inner_origin_count);

// The candidate to use when nothing could be validated. "model name must not be empty", "validation
// profile must not be empty", "validation fallback requires at least one available candidate".
std::string forecast_validation_unavailable_candidate_choice(std::string_view model, std::string_view validation_profile,
                                                             std::span<const std::string> available_candidates);

// A report (generic object) when the candidate lost to "vantrel_lag" at some inner validation origin,
// over at least two usable origins; nothing otherwise. Never fails.
std::optional<json::Value> forecast_lag_origin_consistency_guard(std::string_view candidate, std::string_view source,
                                                                 std::span<const double> lag_scores,
                                                                 std::span<const double> candidate_scores);

// forecast_max_abs <= max(100 * max(training_max_abs, 1), 1000). "forecast magnitude must be finite
// and non-negative", "training magnitude must be finite and non-negative".
bool forecast_magnitude_guard_allows(double forecast_max_abs, double training_max_abs);

// (baseline - candidate) / max(|baseline|, 1e-12) >= min_relative_gain. "baseline loss must be
// finite", "candidate loss must be finite", "displacement relative gain must be finite and between 0
// and 1".
bool forecast_relative_loss_displacement_allowed(double baseline_loss, double candidate_loss,
                                                 double min_relative_gain);

// secondary * (1 - w) + primary * w, element by element. "weighted blend forecast inputs must have
// equal length", "weighted blend forecast weight must be finite and between 0 and 1", "weighted blend
// forecast values must be finite".
std::vector<double> forecast_weighted_blend_candidate(std::span<const double> primary,
                                                      std::span<const double> secondary, double primary_weight);

}  // namespace vantrel::forecasting
