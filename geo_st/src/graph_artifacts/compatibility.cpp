#include "vantrel/geo_st/graph_transformer/compatibility.hpp"

#include <algorithm>
#include <string>

#include "engine_support.hpp"
#include "graph_artifacts/compatibility_texts.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {

// The state's shape fields against the model's configuration, node list and history: what can be
// compared without the parameter vectors, and so before a compact state is widened to its layout.
bool shapes_consistent(const PaperGraphTransformerForecaster& model) {
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const std::uint64_t nodes = state.nodes;
  const PaperGraphTransformerConfig& config = model.config;
  if (model.node_ids.size() != nodes || state.hidden != config.hidden_size ||
      state.attention_heads != config.attention_heads || state.periodicity != config.periodicity ||
      state.recent_window != config.recent_window || state.context_window != config.lookback ||
      state.horizons != model.horizon || model.owner_mask.size() != nodes) {
    return false;
  }
  for (const auto& row : model.history) {
    if (row.size() != nodes) return false;
  }
  if (model.history_time_features) {
    if (model.history_time_features->size() != model.history.size()) return false;
    for (const auto& row : *model.history_time_features) {
      if (row.size() != nodes) return false;
    }
  }
  return true;
}

bool structurally_consistent(const PaperGraphTransformerForecaster& model) {
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const auto layout = checked_parameter_layout(state.nodes, state.hidden, state.horizons, state.experts,
                                               state.graph_order, state.periodicity, state.context_window);
  if (!layout) return false;
  std::uint64_t total = layout->total();
  // A compact shard-local state (being saved) holds only its ranges, each inside the layout.
  if (state.local_parameter_ranges) {
    std::uint64_t compact = 0;
    for (const auto& [start, end] : *state.local_parameter_ranges) {
      if (!(start < end) || end > total) return false;
      compact += end - start;
    }
    total = compact;
  }
  if (state.parameters.size() != total || state.first_moment.size() != total || state.second_moment.size() != total) {
    return false;
  }
  return shapes_consistent(model);
}

bool declares_time_of_day(const PaperGraphTransformerForecaster& model) {
  if (!model.covariate_roles) return false;
  for (const auto& role : *model.covariate_roles) {
    if (role == "time_of_day") return true;
  }
  return false;
}

[[noreturn]] void refuse_incompatible(std::string_view text) { throw GeoStError::invalid_frame(std::string(text)); }

// A trained model's refusals in their order: time features without their role first, then a state
// that `consistent` (one of the predicates above) finds at odds with the model.
void check_trained_model(const PaperGraphTransformerForecaster& model,
                         bool (*consistent)(const PaperGraphTransformerForecaster&)) {
  if (!model.trainable_state) return;
  const bool agrees = consistent(model);
  if (model.history_time_features && !declares_time_of_day(model)) refuse_incompatible(time_features_without_role_text);
  if (!agrees) refuse_incompatible(incompatible_artifact_text);
}

}  // namespace

void check_artifact_compatibility(const PaperGraphTransformerForecaster& model) {
  check_trained_model(model, structurally_consistent);
}

void check_state_shapes(const PaperGraphTransformerForecaster& model) { check_trained_model(model, shapes_consistent); }

bool expand_compact_local_state(TrainableGraphTransformerState& state) {
  if (!state.local_parameter_ranges) return false;
  const std::vector<ParameterRange> ranges = std::move(*state.local_parameter_ranges);
  state.local_parameter_ranges.reset();
  std::uint64_t compact = 0;
  for (const auto& [start, end] : ranges) {
    // A range that is empty or reversed fails below; its length only has to be summed safely.
    if (end > start && __builtin_add_overflow(compact, end - start, &compact)) {
      refuse_incompatible(incompatible_compact_state_text);
    }
  }
  if (state.parameters.size() != compact || state.first_moment.size() != compact ||
      state.second_moment.size() != compact) {
    refuse_incompatible(incompatible_compact_state_text);
  }
  const auto layout = checked_parameter_layout(state.nodes, state.hidden, state.horizons, state.experts,
                                               state.graph_order, state.periodicity, state.context_window);
  if (!layout) refuse_incompatible(incompatible_compact_state_text);
  const std::uint64_t total = layout->total();
  for (const auto& [start, end] : ranges) {
    if (!(start < end) || end > total) refuse_incompatible(incompatible_compact_state_text);
  }
  require_parameter_capacity(state.hidden, state.experts, state.graph_order, state.periodicity,
                             ParameterLayoutData{state.nodes, state.horizons, state.context_window});
  std::vector<double>* vectors[3] = {&state.parameters, &state.first_moment, &state.second_moment};
  std::vector<double> full[3] = {sized_vector<double>(total), sized_vector<double>(total),
                                 sized_vector<double>(total)};
  std::uint64_t cursor = 0;
  for (const auto& [start, end] : ranges) {
    for (int v = 0; v < 3; ++v) {
      std::copy_n(vectors[v]->begin() + static_cast<std::ptrdiff_t>(cursor), end - start,
                  full[v].begin() + static_cast<std::ptrdiff_t>(start));
    }
    cursor += end - start;
  }
  for (int v = 0; v < 3; ++v) *vectors[v] = std::move(full[v]);
  return true;
}

void require_shared_segments(const PaperGraphTransformerForecaster& model) {
  if (model.shared_segments_missing) refuse_incompatible(missing_shared_segments_text);
}

}  // namespace vantrel::geo_st
