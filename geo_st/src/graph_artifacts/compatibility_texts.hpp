#pragma once

#include <string_view>

namespace vantrel::geo_st {

// The refusals of stored graph transformers.
inline constexpr std::string_view time_features_without_role_text =
    "artifact contains LSTTN covariates without a declared time_of_day role; refit with this Vantrel version";
inline constexpr std::string_view incompatible_artifact_text =
    "paper graph-transformer artifact is incompatible with the current native architecture; refit and save the "
    "model with this Vantrel version";
inline constexpr std::string_view incompatible_compact_state_text = "compact shard-local LSTTN state is incompatible";
inline constexpr std::string_view missing_shared_segments_text =
    "shard-local LSTTN state has no shared segments; load it with load_shard or load_shard_pair";

}  // namespace vantrel::geo_st
