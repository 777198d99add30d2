#pragma once

// Lane levels, scales and interval radii, with partial pooling over hierarchy groups: a lane with
// few observations is shrunk towards its first observed group with the weight of 8
// pseudo-observations, and a never-observed lane borrows its group's level and spread.

#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"

namespace vantrel::geo_st::market {

// The primary means and scales of lanes pooled over their hierarchy groups. Fails with "lane '{}'
// has no observed primary values in any supplied hierarchy group" (means, first) or "lane '{}' has
// no hierarchy observations for uncertainty" (scales).
std::vector<double> pooled_primary_means(const FrameView& frame, const Panels& panels);
std::vector<double> secondary_means(const Panels& panels);
std::vector<double> pooled_primary_scales(const FrameView& frame, const Panels& panels,
                                          const std::vector<double>& primary_means);
std::vector<double> secondary_scales(const Panels& panels, const std::vector<double>& secondary_means);
// The 0.8 rank of the lane's absolute residuals, or scale x 1.28155 for a never-observed lane.
std::vector<double> primary_interval_radii(const Panels& panels, const std::vector<double>& primary_means,
                                           const std::vector<double>& primary_scales);

}  // namespace vantrel::geo_st::market
