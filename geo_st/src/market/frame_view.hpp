#pragma once

// A read-only window on a market panel frame: the whole frame, or its first rows with a shorter
// horizon and the labels that fall within them, as the interval calibration refits it. Every
// stage of the fit reads the frame through this window, so a refit copies no panel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_st/market/frame.hpp"

namespace vantrel::geo_st::market {

struct FrameView {
  std::span<const std::string> lane_ids;
  std::span<const std::int64_t> timestamps;
  std::span<const std::string> target_names;
  std::span<const std::vector<double>> primary;
  std::span<const std::vector<double>> secondary;
  std::span<const std::string> origin_ids;
  std::span<const std::string> destination_ids;
  std::span<const std::vector<std::string>> hierarchy_groups;
  std::span<const LaneCoordinates> coordinates;
  std::span<const std::vector<double>> calendar;
  std::optional<std::span<const std::vector<std::vector<double>>>> mix;
  std::span<const ExpertRelationshipPrior> expert_priors;
  std::span<const ExpertEventLabel> expert_labels;
  std::uint64_t horizon = 0;
  std::string_view frequency;

  std::size_t lanes() const { return lane_ids.size(); }
  std::size_t rows() const { return timestamps.size(); }
  // The first mix feature of lane l at row t (a validated frame has one).
  double mix_first(std::size_t t, std::size_t l) const { return (*mix)[t][l][0]; }
};

FrameView view_of(const MarketPanelFrame& frame);

// The first `rows` rows of `frame`, with `horizon` and `labels` in place of the frame's own.
FrameView leading_rows(const FrameView& frame, std::size_t rows, std::uint64_t horizon,
                       std::span<const ExpertEventLabel> labels);

void validate_frame(const FrameView& frame);

}  // namespace vantrel::geo_st::market
