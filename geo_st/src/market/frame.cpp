#include "vantrel/geo_st/market/frame.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "frame_view.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace market {

namespace {

[[noreturn]] void refuse(std::string message) { throw GeoStError::invalid_frame(std::move(message)); }

template <class T>
std::optional<std::span<const T>> optional_span(const std::optional<std::vector<T>>& values) {
  if (!values) return std::nullopt;
  return std::span<const T>(*values);
}

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Every output names lanes by id, and the relationship search, the relationship term and the
// labels would otherwise resolve a repeated id to different lanes.
void refuse_duplicate_lane_ids(std::span<const std::string> lane_ids) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(lane_ids.size());
  for (const std::string& id : lane_ids) {
    if (!seen.insert(id).second) refuse("lane id '" + id + "' appears more than once");
  }
}

// The forecast counts one timestamp unit per step (t_last + h, weekly slots t mod 7), so the axis
// must count in steps. Runs after the order check, so t - 1 + 1 cannot overflow.
void refuse_gapped_timestamps(std::span<const std::int64_t> timestamps) {
  for (std::size_t t = 1; t < timestamps.size(); ++t) {
    if (timestamps[t - 1] + 1 != timestamps[t]) refuse("market timestamps must advance by exactly one unit per step");
  }
}

// Rows of both targets, and which lanes hold an observed primary value somewhere.
std::vector<bool> check_targets(const FrameView& frame) {
  static const char* const message =
      "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]";
  const std::size_t lanes = frame.lanes();
  std::vector<bool> observed(lanes, false);
  for (std::size_t t = 0; t < frame.rows(); ++t) {
    const std::vector<double>& primary = frame.primary[t];
    const std::vector<double>& secondary = frame.secondary[t];
    if (primary.size() != lanes || secondary.size() != lanes) refuse(message);
    for (std::size_t l = 0; l < lanes; ++l) {
      const double v = primary[l];
      if (std::isnan(v)) continue;
      if (!(std::isfinite(v) && v > 0.0)) refuse(message);
      observed[l] = true;
    }
    for (const double v : secondary) {
      if (!(std::isfinite(v) && v >= 0.0)) refuse(message);
    }
  }
  return observed;
}

void check_mix(const FrameView& frame) {
  if (!frame.mix) return;
  const auto& mix = *frame.mix;
  if (mix.size() != frame.rows()) refuse("mix must have shape [time, lane, feature]");
  for (const auto& slice : mix) {
    if (slice.size() != frame.lanes()) refuse("mix must have shape [time, lane, feature]");
  }
  static const char* const features = "mix features must be nonempty, finite, and rectangular";
  const std::size_t width = mix.front().front().size();
  if (width == 0) refuse(features);
  for (const auto& slice : mix) {
    for (const auto& entry : slice) {
      if (entry.size() != width || !all_finite(entry)) refuse(features);
    }
  }
}

}  // namespace

FrameView view_of(const MarketPanelFrame& frame) {
  return FrameView{frame.lane_ids,         frame.timestamps,
                   frame.target_names,     frame.primary,
                   frame.secondary,        frame.origin_ids,
                   frame.destination_ids,  frame.hierarchy_groups,
                   frame.coordinates,      frame.calendar,
                   optional_span(frame.mix), frame.expert_priors,
                   frame.expert_labels,    frame.horizon,
                   frame.frequency};
}

FrameView leading_rows(const FrameView& frame, std::size_t rows, std::uint64_t horizon,
                       std::span<const ExpertEventLabel> labels) {
  const auto first = [rows](auto values) { return values.first(std::min(rows, values.size())); };
  FrameView out = frame;
  out.timestamps = first(frame.timestamps);
  out.primary = first(frame.primary);
  out.secondary = first(frame.secondary);
  out.calendar = first(frame.calendar);
  if (frame.mix) out.mix = first(*frame.mix);
  out.expert_labels = labels;
  out.horizon = horizon;
  return out;
}

void validate_frame(const FrameView& frame) {
  const std::size_t lanes = frame.lanes();
  const std::size_t rows = frame.rows();
  if (lanes == 0 || frame.horizon == 0 || frame.horizon >= rows) {
    refuse("market frame requires lanes and more rows than a positive horizon");
  }
  const auto& names = frame.target_names;
  if (names.size() != 2 || names[0].empty() || names[1].empty() || names[0] == names[1]) {
    refuse("market frame requires two distinct nonempty target names");
  }
  if (frame.primary.size() != rows || frame.secondary.size() != rows || frame.calendar.size() != rows ||
      frame.origin_ids.size() != lanes || frame.destination_ids.size() != lanes ||
      frame.hierarchy_groups.size() != lanes || frame.coordinates.size() != lanes) {
    refuse("market frame dimensions do not agree");
  }
  refuse_duplicate_lane_ids(frame.lane_ids);
  for (std::size_t t = 1; t < rows; ++t) {
    if (!(frame.timestamps[t - 1] < frame.timestamps[t])) refuse("market timestamps must be strictly increasing");
  }
  refuse_gapped_timestamps(frame.timestamps);
  const std::size_t width = frame.calendar.front().size();
  for (const auto& row : frame.calendar) {
    if (row.size() != width || !all_finite(row)) refuse("calendar features must be finite and rectangular");
  }
  const std::vector<bool> observed = check_targets(frame);
  for (std::size_t l = 0; l < lanes; ++l) {
    if (!observed[l] && frame.hierarchy_groups[l].empty()) {
      refuse("lane '" + frame.lane_ids[l] + "' has no observed primary values and no hierarchy group for partial pooling");
    }
  }
  for (const LaneCoordinates& c : frame.coordinates) {
    if (!(std::isfinite(c.origin_x) && std::isfinite(c.origin_y) && std::isfinite(c.destination_x) &&
          std::isfinite(c.destination_y))) {
      refuse("lane coordinates must be finite");
    }
  }
  check_mix(frame);
  const std::unordered_set<std::string_view> known(frame.lane_ids.begin(), frame.lane_ids.end());
  for (const ExpertRelationshipPrior& prior : frame.expert_priors) {
    if (!known.contains(prior.source_lane_id) || !known.contains(prior.target_lane_id) ||
        !(std::isfinite(prior.weight) && prior.weight >= 0.0) || prior.version.empty()) {
      refuse("expert priors must reference known lanes with a nonnegative finite weight and version");
    }
  }
  for (const ExpertEventLabel& label : frame.expert_labels) {
    if (!known.contains(label.lane_id) ||
        !std::binary_search(frame.timestamps.begin(), frame.timestamps.end(), label.timestamp) ||
        label.version.empty()) {
      refuse("expert labels must reference a known lane, observed timestamp, and version");
    }
  }
}

}  // namespace market

MarketPanelFrame new_market_panel_frame(std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps,
                                        std::vector<std::string> target_names,
                                        std::vector<std::vector<double>> primary,
                                        std::vector<std::vector<double>> secondary,
                                        std::vector<std::string> origin_ids,
                                        std::vector<std::string> destination_ids,
                                        std::vector<std::vector<std::string>> hierarchy_groups,
                                        std::vector<LaneCoordinates> coordinates,
                                        std::vector<std::vector<double>> calendar,
                                        std::optional<std::vector<std::vector<std::vector<double>>>> mix,
                                        std::vector<ExpertRelationshipPrior> expert_priors,
                                        std::vector<ExpertEventLabel> expert_labels, std::uint64_t horizon,
                                        std::string frequency) {
  MarketPanelFrame frame{std::move(lane_ids),      std::move(timestamps),      std::move(target_names),
                         std::move(primary),       std::move(secondary),       std::move(origin_ids),
                         std::move(destination_ids), std::move(hierarchy_groups), std::move(coordinates),
                         std::move(calendar),      std::move(mix),             std::move(expert_priors),
                         std::move(expert_labels), horizon,                    std::move(frequency)};
  validate_market_panel_frame(frame);
  return frame;
}

void validate_market_panel_frame(const MarketPanelFrame& frame) { market::validate_frame(market::view_of(frame)); }

}  // namespace vantrel::geo_st
