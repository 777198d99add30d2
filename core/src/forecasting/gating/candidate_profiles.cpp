#include "vantrel/forecasting/gating/candidate_profiles.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {

constexpr std::array<std::string_view, 8> shared_candidates = {
    "shared_seasonal_base", "shared_calendar_dom",   "shared_calendar_elapsed_phase",   "shared_drift",
    "shared_half_drift",    "shared_seasonal_drift", "shared_seasonal_cycle_drift_050", "shared_seasonal_cycle_drift_075",
};

constexpr std::array<std::pair<std::string_view, std::uint64_t>, 20> complexity_ranks = {{
    {"vantrel_lag", 0},
    {"vantrel_autostats_bank", 1},
    {"shared_seasonal_base", 2},
    {"shared_half_drift", 3},
    {"shared_drift", 4},
    {"shared_seasonal_drift", 5},
    {"shared_seasonal_cycle_drift_050", 6},
    {"shared_seasonal_cycle_drift_075", 7},
    {"vantrel_auto_forecast", 8},
    {"vantrel_validation_weighted_ensemble", 9},
    {"shared_calendar_dom", 10},
    {"shared_calendar_elapsed_phase", 11},
    {"shared_market_neutral_zero", 12},
    {"shared_elapsed_phase_rank_blend", 13},
    {"shared_calendar_autostats_blend", 14},
    {"shared_elapsed_phase_total_reconciled_020", 15},
    {"shared_elapsed_phase_total_reconciled_035", 16},
    {"shared_elapsed_phase_total_reconciled_050", 17},
    {"shared_reconciled_autostats_blend", 19},
    {"vantrel_point_auto", 24},
}};

}  // namespace

bool is_recognised_validation_profile(std::string_view profile) noexcept {
  return profile == rank_portfolio_profile || profile == classical_competition_profile ||
         profile == classical_competition_full_profile || profile == hierarchical_reconciliation_profile;
}

std::vector<std::string> forecast_shared_candidate_names() {
  return std::vector<std::string>(shared_candidates.begin(), shared_candidates.end());
}

std::vector<std::string> forecast_selectable_candidate_names(std::string_view model, std::string_view source) {
  std::vector<std::string> names;
  if (model != "vantrel_auto_forecast") return forecast_shared_candidate_names();
  names.emplace_back("vantrel_lag");
  names.insert(names.end(), shared_candidates.begin(), shared_candidates.end());
  if (source == rank_portfolio_profile) {
    for (const char* name : {"shared_market_neutral_zero", "shared_elapsed_phase_rank_blend", "vantrel_point_auto"}) {
      names.emplace_back(name);
    }
  } else if (source == classical_competition_profile || source == classical_competition_full_profile) {
    names.emplace_back("vantrel_autostats_bank");
  } else if (source == hierarchical_reconciliation_profile) {
    for (const char* name :
         {"vantrel_autostats_bank", "shared_calendar_autostats_blend", "shared_elapsed_phase_total_reconciled_020",
          "shared_elapsed_phase_total_reconciled_035", "shared_elapsed_phase_total_reconciled_050",
          "shared_reconciled_autostats_blend", "shared_point_autostats_elapsed_phase_blend",
          "shared_total_reconciled_auto"}) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::uint64_t forecast_candidate_complexity_rank(std::string_view candidate) noexcept {
  for (const auto& [name, rank] : complexity_ranks) {
    if (name == candidate) return rank;
  }
  return unlisted_candidate_complexity_rank;
}

std::vector<std::uint64_t> candidate_validation_cutoff_indices(std::uint64_t timestamp_count, std::uint64_t horizon,
                                                               std::optional<std::string_view> validation_profile) {
  if (horizon == 0) core::throw_invalid_input("candidate validation horizon must be positive");
  const bool three_origins = !validation_profile || *validation_profile == rank_portfolio_profile ||
                             *validation_profile == classical_competition_profile ||
                             *validation_profile == classical_competition_full_profile;
  const std::uint64_t origins = three_origins ? 3 : 2;
  const std::uint64_t minimum_training = std::max<std::uint64_t>(14, horizon);
  std::vector<std::uint64_t> cutoffs;
  for (std::uint64_t k = origins; k >= 1; --k) {
    // horizon * k beyond the count (an overflowing product included) leaves no training steps.
    if (horizon > timestamp_count / k) continue;
    const std::uint64_t cutoff = timestamp_count - horizon * k;
    if (cutoff >= minimum_training) cutoffs.push_back(cutoff);
  }
  return cutoffs;
}

}  // namespace vantrel::forecasting
