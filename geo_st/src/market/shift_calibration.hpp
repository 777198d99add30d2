#pragma once

// Expert shift labels turned into one prototype evidence profile per kind of shift.

#include <array>
#include <optional>
#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"
#include "relationships.hpp"
#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st::market {

struct ShiftInputs {
  double graph_strength = 0.0;
  const std::vector<double>& primary_means;
  const std::vector<double>& primary_scales;
  const std::vector<std::vector<double>>& weekly_primary;
  const std::vector<double>& primary_calendar_weights;
  const std::vector<double>& mix_coefficients;
  const RelationshipTerms& terms;
};

// The mean profile of each kind's usable labels, when at least two kinds have one; labels on a
// step where their lane is unobserved are skipped. Never fails.
std::optional<ExpertShiftCalibration> calibrate_expert_shifts(const FrameView& frame, const Panels& panels,
                                                              const ShiftInputs& inputs);

// Per kind (market, local_or_mix, no_shift): the component-wise mean of its profiles, or none
// with fewer than two.
std::array<std::optional<EvidenceProfile>, 3> mean_evidence_profiles(
    const std::array<std::vector<EvidenceProfile>, 3>& profiles);

}  // namespace vantrel::geo_st::market
