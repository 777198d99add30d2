#pragma once

// The shared vocabulary of candidate selection: the validation profiles that change the selection
// rules, the candidate names a model may select under a profile, each candidate's complexity rank
// (lower is simpler; the tie-breaker that prefers simpler candidates) and the validation cutoffs of
// a series. Profiles are recognised by exact bytes; any other text gets the generic rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

inline constexpr std::string_view rank_portfolio_profile = "rank_portfolio";
inline constexpr std::string_view classical_competition_profile = "classical_competition";
inline constexpr std::string_view classical_competition_full_profile = "classical_competition_full";
inline constexpr std::string_view hierarchical_reconciliation_profile = "hierarchical_reconciliation";

// The rank of every name outside the rank table.
inline constexpr std::uint64_t unlisted_candidate_complexity_rank = 20;

// Whether the text is one of the four recognised profiles.
bool is_recognised_validation_profile(std::string_view profile) noexcept;

// The eight shared candidates, in their fixed order.
std::vector<std::string> forecast_shared_candidate_names();

// The shared candidates; for the model "vantrel_auto_forecast" also "vantrel_lag" in front and the
// profile's own candidates at the end. Never fails.
std::vector<std::string> forecast_selectable_candidate_names(std::string_view model, std::string_view source);

// The rank of the name in the fixed table, 20 for any other name. Never fails.
std::uint64_t forecast_candidate_complexity_rank(std::string_view candidate) noexcept;

// The ascending training lengths of the validation origins of a series of `timestamp_count` steps
// validated `horizon` steps at a time: 3 origins without a profile and under the first three
// recognised profiles, 2 otherwise, each leaving at least max(14, horizon) training steps (possibly
// none). "candidate validation horizon must be positive".
std::vector<std::uint64_t> candidate_validation_cutoff_indices(std::uint64_t timestamp_count, std::uint64_t horizon,
                                                               std::optional<std::string_view> validation_profile);

}  // namespace vantrel::forecasting
