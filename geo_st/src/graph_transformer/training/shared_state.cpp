#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"

#include <algorithm>
#include <string>

#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {

std::vector<double> slice(const std::vector<double>& values, std::uint64_t start, std::uint64_t end) {
  return {values.begin() + static_cast<std::ptrdiff_t>(start), values.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

LsttnSharedState extract_lsttn_shared_state(const TrainableGraphTransformerState& state, double target_mean,
                                            double target_scale) {
  LsttnSharedState shared;
  for (const ParameterSegment& segment : shared_parameter_segments(state)) {
    shared.segments.push_back({std::string(segment.name), slice(state.parameters, segment.start, segment.end),
                               slice(state.first_moment, segment.start, segment.end),
                               slice(state.second_moment, segment.start, segment.end)});
  }
  shared.version = 2;
  shared.architecture_fingerprint = state.architecture_fingerprint;
  shared.backbone_fingerprint = state.backbone_fingerprint;
  shared.hidden = state.hidden;
  shared.attention_heads = state.attention_heads;
  shared.periodicity = state.periodicity;
  shared.recent_window = state.recent_window;
  shared.context_window = state.context_window;
  shared.horizons = state.horizons;
  shared.experts = state.experts;
  shared.graph_order = state.graph_order;
  shared.steps = state.shared_steps;
  shared.target_mean = target_mean;
  shared.target_scale = target_scale;
  return shared;
}

void apply_lsttn_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared) {
  if (shared.version != 2 || shared.architecture_fingerprint != state.architecture_fingerprint ||
      shared.backbone_fingerprint != state.backbone_fingerprint || shared.hidden != state.hidden ||
      shared.attention_heads != state.attention_heads || shared.periodicity != state.periodicity ||
      shared.recent_window != state.recent_window || shared.context_window != state.context_window ||
      shared.horizons != state.horizons || shared.experts != state.experts ||
      shared.graph_order != state.graph_order) {
    throw GeoStError::invalid_frame("shared LSTTN state is incompatible with the shard architecture");
  }
  const std::vector<ParameterSegment> segments = shared_parameter_segments(state);
  if (shared.segments.size() != segments.size()) {
    throw GeoStError::invalid_frame("shared LSTTN state has an invalid segment count");
  }
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const ParameterSegment& segment = segments[k];
    const LsttnSharedSegment& stored = shared.segments[k];
    const std::uint64_t length = segment.end - segment.start;
    // The state's own vectors must reach the segment too: a state of another length is refused
    // rather than written past.
    if (stored.name != segment.name || stored.parameters.size() != length || stored.first_moment.size() != length ||
        stored.second_moment.size() != length || state.parameters.size() < segment.end ||
        state.first_moment.size() < segment.end || state.second_moment.size() < segment.end) {
      throw GeoStError::invalid_frame("shared LSTTN segment " + std::string(segment.name) + " is incompatible");
    }
    const auto at = static_cast<std::ptrdiff_t>(segment.start);
    std::copy(stored.parameters.begin(), stored.parameters.end(), state.parameters.begin() + at);
    std::copy(stored.first_moment.begin(), stored.first_moment.end(), state.first_moment.begin() + at);
    std::copy(stored.second_moment.begin(), stored.second_moment.end(), state.second_moment.begin() + at);
  }
  state.shared_steps = shared.steps;
  state.steps = std::max({state.steps, shared.steps, state.local_steps});
}

void compact_to_local_parameters(TrainableGraphTransformerState& state) {
  const std::vector<ParameterRange> ranges = compute_local_parameter_ranges(state);
  auto keep = [&](std::vector<double>& values) {
    std::vector<double> local;
    for (const auto& [start, end] : ranges) {
      local.insert(local.end(), values.begin() + static_cast<std::ptrdiff_t>(start),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
    }
    values = std::move(local);
  };
  keep(state.parameters);
  keep(state.first_moment);
  keep(state.second_moment);
  state.local_parameter_ranges = ranges;
}

}  // namespace vantrel::geo_st
