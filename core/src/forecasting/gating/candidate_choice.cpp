#include "vantrel/forecasting/gating/candidate_choice.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "forecasting/local/algorithms/total_order.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"
#include "vantrel/forecasting/gating/candidate_profiles.hpp"
#include "vantrel/forecasting/local/algorithms/blend.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::string_view lag_candidate = "vantrel_lag";
constexpr std::string_view total_reconciled_prefix = "shared_elapsed_phase_total_reconciled_";

CandidateScores finite_scores(const CandidateScores& scores) {
  CandidateScores finite;
  for (const auto& [name, score] : scores) {
    if (std::isfinite(score)) finite.emplace_hint(finite.end(), name, score);
  }
  return finite;
}

double smallest_score(const CandidateScores& scores) {
  double best = scores.begin()->second;
  for (const auto& [name, score] : scores) best = std::min(best, score);
  return best;
}

std::string reconciliation_choice(const CandidateChoiceOptions& options, const CandidateScores& finite) {
  const double best = smallest_score(finite);
  const double gain = options.min_relative_gain;
  const auto lag = finite.find(lag_candidate);
  const bool lag_usable = lag != finite.end() && lag->second > 0.0;
  const auto beats_lag = [&](double score) { return !lag_usable || 1.0 - score / lag->second >= gain; };
  const bool blends_allowed = !options.inner_origin_count || *options.inner_origin_count <= 1;

  if (blends_allowed) {
    const auto reconciled = finite.find("shared_reconciled_autostats_blend");
    if (reconciled != finite.end() && reconciled->second <= 1.001 * best && beats_lag(reconciled->second)) {
      return reconciled->first;
    }
    const auto point = finite.find("shared_point_autostats_elapsed_phase_blend");
    if (point != finite.end() && point->second <= 1.015 * best && beats_lag(point->second)) return point->first;
  }

  // The most elaborate total-reconciled blend that scores close to the best.
  const CandidateScores::value_type* chosen = nullptr;
  for (const auto& entry : finite) {
    if (!std::string_view(entry.first).starts_with(total_reconciled_prefix)) continue;
    if (!(entry.second <= 1.015 * best) || !beats_lag(entry.second)) continue;
    if (chosen == nullptr) {
      chosen = &entry;
      continue;
    }
    const std::uint64_t rank = forecast_candidate_complexity_rank(entry.first);
    const std::uint64_t chosen_rank = forecast_candidate_complexity_rank(chosen->first);
    if (rank != chosen_rank) {
      if (rank > chosen_rank) chosen = &entry;
      continue;
    }
    const int order = detail::total_order_compare(entry.second, chosen->second);
    // Entries come in ascending name order, so on equal scores the later name replaces the earlier.
    if (order <= 0) chosen = &entry;
  }
  if (chosen != nullptr) return chosen->first;

  const std::string winner = lowest_score_candidate(finite);
  if (lag_usable && winner != lag_candidate && 1.0 - finite.at(winner) / lag->second < gain) {
    return std::string(lag_candidate);
  }
  return winner;
}

}  // namespace

CandidateChoiceOptions candidate_choice_options(std::string source, std::optional<std::uint64_t> inner_origin_count,
                                                double robust_relative_tolerance, double min_relative_gain) {
  if (core::is_blank_text(source)) core::throw_invalid_input("candidate selection source must be non-empty");
  return CandidateChoiceOptions{std::move(source), inner_origin_count, robust_relative_tolerance, min_relative_gain};
}

std::string lowest_score_candidate(const CandidateScores& scores) {
  if (scores.empty()) throw std::logic_error("lowest score of no candidates");
  auto best = scores.begin();
  for (auto it = std::next(scores.begin()); it != scores.end(); ++it) {
    if (detail::total_order_compare(it->second, best->second) < 0) best = it;
  }
  return best->first;
}

std::string robust_candidate_choice(double tolerance, const CandidateScores& scores) {
  const CandidateScores finite = finite_scores(scores);
  if (finite.empty()) return lowest_score_candidate(scores);
  const double limit = (1.0 + tolerance) * smallest_score(finite);
  const CandidateScores::value_type* chosen = nullptr;
  std::uint64_t chosen_rank = 0;
  for (const auto& entry : finite) {
    if (!(entry.second <= limit)) continue;
    const std::uint64_t rank = forecast_candidate_complexity_rank(entry.first);
    // Names ascend, so a later entry wins only on a strictly better (rank, score).
    if (chosen == nullptr || rank < chosen_rank ||
        (rank == chosen_rank && detail::total_order_compare(entry.second, chosen->second) < 0)) {
      chosen = &entry;
      chosen_rank = rank;
    }
  }
  // A negative best score with a positive tolerance puts the limit below every score.
  if (chosen == nullptr) return lowest_score_candidate(finite);
  return chosen->first;
}

std::string forecast_candidate_choice(const CandidateChoiceOptions& options, const CandidateScores& scores) {
  if (scores.empty()) core::throw_invalid_input("candidate selection requires at least one score");
  const CandidateScores finite = finite_scores(scores);
  if (finite.empty()) return lowest_score_candidate(scores);
  if (options.source == rank_portfolio_profile || options.source == classical_competition_profile ||
      options.source == classical_competition_full_profile) {
    return lowest_score_candidate(finite);
  }
  if (options.source == hierarchical_reconciliation_profile) return reconciliation_choice(options, finite);
  return robust_candidate_choice(options.robust_relative_tolerance, finite);
}

std::string forecast_stable_magnitude_candidate_choice(std::string_view selected_candidate,
                                                       const CandidateScores& scores,
                                                       const CandidateScores& forecast_max_abs,
                                                       double training_max_abs,
                                                       std::optional<std::uint64_t> inner_origin_count) {
  CandidateScores stable;
  for (const auto& [name, score] : scores) {
    if (!std::isfinite(score)) continue;
    const auto magnitude = forecast_max_abs.find(name);
    if (magnitude == forecast_max_abs.end()) continue;
    if (forecast_magnitude_guard_allows(magnitude->second, training_max_abs)) stable.emplace_hint(stable.end(), name, score);
  }
  if (stable.empty()) return std::string(lag_candidate);
  if (stable.find(selected_candidate) != stable.end()) return std::string(selected_candidate);
  const CandidateChoiceOptions options{std::string(hierarchical_reconciliation_profile), inner_origin_count, 0.05, 0.03};
  return forecast_candidate_choice(options, stable);
}

std::string forecast_validation_unavailable_candidate_choice(std::string_view model, std::string_view validation_profile,
                                                             std::span<const std::string> available_candidates) {
  if (core::is_blank_text(model)) core::throw_invalid_input("model name must not be empty");
  if (core::is_blank_text(validation_profile)) core::throw_invalid_input("validation profile must not be empty");
  if (available_candidates.empty()) {
    core::throw_invalid_input("validation fallback requires at least one available candidate");
  }
  const auto available = [&](std::string_view name) {
    return std::find(available_candidates.begin(), available_candidates.end(), name) != available_candidates.end();
  };
  if ((validation_profile == classical_competition_profile || validation_profile == classical_competition_full_profile) &&
      model == "vantrel_auto_forecast" && available(lag_candidate)) {
    return std::string(lag_candidate);
  }
  if (available(model)) return std::string(model);
  const std::string* simplest = &available_candidates.front();
  std::uint64_t simplest_rank = forecast_candidate_complexity_rank(*simplest);
  for (const std::string& name : available_candidates) {
    const std::uint64_t rank = forecast_candidate_complexity_rank(name);
    if (rank < simplest_rank) {
      simplest = &name;
      simplest_rank = rank;
    }
  }
  return *simplest;
}

std::optional<json::Value> forecast_lag_origin_consistency_guard(std::string_view candidate, std::string_view source,
                                                                 std::span<const double> lag_scores,
                                                                 std::span<const double> candidate_scores) {
  if (is_recognised_validation_profile(source) || candidate == lag_candidate) return std::nullopt;
  const std::size_t n = std::min(lag_scores.size(), candidate_scores.size());
  std::uint64_t usable = 0;
  std::uint64_t losing = 0;
  double min_gain = std::nan("");
  double gain_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = candidate_scores[i];
    const double lag = lag_scores[i];
    if (!std::isfinite(c) || !std::isfinite(lag) || !(lag > 0.0)) continue;
    ++usable;
    if (c > lag) ++losing;
    const double gain = 1.0 - c / lag;
    if (!std::isnan(gain) && (std::isnan(min_gain) || gain < min_gain)) min_gain = gain;
    gain_sum += gain;
  }
  if (usable < 2 || losing == 0) return std::nullopt;
  const double mean_gain = gain_sum / static_cast<double>(usable);
  const auto finite_or_null = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
  json::Object report;
  report["candidate"] = json::Value(std::string(candidate));
  report["reason"] = json::Value("candidate_lost_at_least_one_inner_origin_to_lag");
  report["origin_count"] = json::Value(usable);
  report["losing_origin_count"] = json::Value(losing);
  report["min_relative_gain_vs_lag"] = finite_or_null(min_gain);
  report["mean_relative_gain_vs_lag"] = finite_or_null(mean_gain);
  return json::Value(std::move(report));
}

bool forecast_magnitude_guard_allows(double forecast_max_abs, double training_max_abs) {
  if (!std::isfinite(forecast_max_abs) || forecast_max_abs < 0.0) {
    core::throw_invalid_input("forecast magnitude must be finite and non-negative");
  }
  if (!std::isfinite(training_max_abs) || training_max_abs < 0.0) {
    core::throw_invalid_input("training magnitude must be finite and non-negative");
  }
  return forecast_max_abs <= std::max(100.0 * std::max(training_max_abs, 1.0), 1000.0);
}

bool forecast_relative_loss_displacement_allowed(double baseline_loss, double candidate_loss,
                                                 double min_relative_gain) {
  if (!std::isfinite(baseline_loss)) core::throw_invalid_input("baseline loss must be finite");
  if (!std::isfinite(candidate_loss)) core::throw_invalid_input("candidate loss must be finite");
  if (!std::isfinite(min_relative_gain) || min_relative_gain < 0.0 || min_relative_gain > 1.0) {
    core::throw_invalid_input("displacement relative gain must be finite and between 0 and 1");
  }
  return (baseline_loss - candidate_loss) / std::max(std::abs(baseline_loss), 1e-12) >= min_relative_gain;
}

std::vector<double> forecast_weighted_blend_candidate(std::span<const double> primary,
                                                      std::span<const double> secondary, double primary_weight) {
  if (primary.size() != secondary.size()) {
    core::throw_invalid_input("weighted blend forecast inputs must have equal length");
  }
  if (!std::isfinite(primary_weight) || primary_weight < 0.0 || primary_weight > 1.0) {
    core::throw_invalid_input("weighted blend forecast weight must be finite and between 0 and 1");
  }
  return weighted_blend_step(primary, secondary, primary_weight, 1.0 - primary_weight);
}

}  // namespace vantrel::forecasting
