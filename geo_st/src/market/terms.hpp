#pragma once

// The small additive terms learned from the residuals: weekly profiles, calendar slopes, the mix
// slope and the coupling of the secondary target to the primary residual. Closed-form statistics
// with fixed guards and clamps; none can fail.

#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"

namespace vantrel::geo_st::market {

// [slot 0..6][lane]: mean primary residual over the observed rows of the slot (0 without any).
std::vector<std::vector<double>> weekly_primary_terms(const FrameView& frame, const Panels& panels,
                                                      const std::vector<double>& primary_means);
// [slot 0..6][lane]: mean secondary residual over the rows of the slot.
std::vector<std::vector<double>> weekly_secondary_terms(const FrameView& frame, const Panels& panels,
                                                        const std::vector<double>& secondary_means);
// One slope per calendar feature, clamped to +-0.25; empty without calendar features.
std::vector<double> primary_calendar_weights(const FrameView& frame, const Panels& panels,
                                             const std::vector<double>& primary_means);
std::vector<double> secondary_calendar_weights(const FrameView& frame, const Panels& panels,
                                               const std::vector<double>& secondary_means);
// Per lane, the slope through the origin of the primary residual on the first mix feature.
std::vector<double> mix_coefficients(const FrameView& frame, const Panels& panels,
                                     const std::vector<double>& primary_means);
// Per lane, 0.02 x the residual correlation of the two targets, clamped to +-0.02.
std::vector<double> cross_target_couplings(const Panels& panels, const std::vector<double>& primary_means,
                                           const std::vector<double>& secondary_means);

}  // namespace vantrel::geo_st::market
