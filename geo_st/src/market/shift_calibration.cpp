#include "shift_calibration.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "joint_heads.hpp"

namespace vantrel::geo_st::market {

std::array<std::optional<EvidenceProfile>, 3> mean_evidence_profiles(
    const std::array<std::vector<EvidenceProfile>, 3>& profiles) {
  std::array<std::optional<EvidenceProfile>, 3> out;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    const auto& list = profiles[kind];
    if (list.size() < 2) continue;
    EvidenceProfile sum{0.0, 0.0, 0.0};
    for (const EvidenceProfile& p : list) {
      for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
    }
    for (double& v : sum) v /= static_cast<double>(list.size());
    out[kind] = sum;
  }
  return out;
}

std::optional<ExpertShiftCalibration> calibrate_expert_shifts(const FrameView& frame, const Panels& panels,
                                                              const ShiftInputs& inputs) {
  std::unordered_map<std::string_view, std::size_t> first_lane;
  for (std::size_t l = 0; l < frame.lanes(); ++l) first_lane.try_emplace(frame.lane_ids[l], l);
  std::array<std::vector<EvidenceProfile>, 3> profiles;
  std::vector<double> deviations(frame.lanes());
  for (const ExpertEventLabel& label : frame.expert_labels) {
    const auto lane = first_lane.find(label.lane_id);
    const auto step = std::lower_bound(frame.timestamps.begin(), frame.timestamps.end(), label.timestamp);
    if (lane == first_lane.end() || step == frame.timestamps.end() || *step != label.timestamp) continue;
    const std::size_t j = lane->second;
    const std::size_t f = static_cast<std::size_t>(step - frame.timestamps.begin());
    if (!panels.is_observed(f, j)) continue;
    const std::size_t slot = weekly_slot(frame.timestamps[f]);
    const double scale = std::max(inputs.primary_scales[j], 1e-8);
    // A related lane unobserved at the step enters at deviation 0, its level.
    lane_deviations(panels.log_primary[f], inputs.primary_means, panels.observed_row(f).data(), deviations);
    const double m = inputs.terms.sum(j, deviations, slot);
    const double expected = inputs.primary_means[j] + inputs.weekly_primary[slot][j] +
                            dot_shorter(inputs.primary_calendar_weights, frame.calendar[f]) +
                            inputs.graph_strength * m;
    const double mix = frame.mix ? std::fabs(inputs.mix_coefficients[j] * frame.mix_first(f, j)) / scale : 0.0;
    profiles[static_cast<std::size_t>(label.shift)].push_back(
        EvidenceProfile{std::fabs(m) / scale, std::fabs(panels.log_primary[f][j] - expected) / scale, mix});
  }
  const auto prototypes = mean_evidence_profiles(profiles);
  const auto present = std::count_if(prototypes.begin(), prototypes.end(), [](const auto& p) { return p.has_value(); });
  if (present < 2) return std::nullopt;
  return ExpertShiftCalibration{prototypes[0], prototypes[1], prototypes[2]};
}

}  // namespace vantrel::geo_st::market
