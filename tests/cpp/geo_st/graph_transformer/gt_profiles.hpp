#pragma once

// Hand-built states of every profile over the four-node fixture graph, and one helper that runs
// a forward pass of a profile the way the inference driver and the training set it up.

#include <optional>
#include <vector>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/encoder.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"

namespace vantrel::geo_st::testing {

inline PaperGraphTransformerConfig profile_config(GraphTransformerProfile profile) {
  PaperGraphTransformerConfig config = small_gt_config();
  config.profile = profile;
  return config;
}

inline TrainableGraphTransformerState profile_state(GraphTransformerProfile profile, std::uint64_t horizons = 3,
                                                    std::uint64_t seed = 7) {
  return gt_state(4, profile_config(profile), horizons, seed);
}

// The window of `rows` rows of the fixture model's history.
inline Rows fixture_window(std::size_t rows = 4) {
  const PaperGraphTransformerForecaster model = gt_model(std::max<std::size_t>(10, rows));
  return Rows(model.history.end() - static_cast<std::ptrdiff_t>(rows), model.history.end());
}

struct ProfilePass {
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::uint64_t origin = 0;
  bool training = false;
  bool record_only = false;
  std::optional<std::uint64_t> held_out;
  const FrozenPatchEncoding* encoding = nullptr;  // the long-short fusion profile's
  const Rows* phases = nullptr;
};

inline GraphTransformerForwardOutput run_pass(const TrainableGraphTransformerState& state, const Rows& window,
                                              const CsrAdjacency& graph, const ProfilePass& pass) {
  GraphTransformerForwardInput input;
  input.profile = pass.profile;
  input.window = window;
  input.window_origin_steps = pass.origin;
  input.adjacency = &graph;
  input.training = pass.training;
  input.record_only = pass.record_only;
  input.held_out_environment = pass.held_out;
  if (pass.encoding != nullptr) {
    input.lsttn_encoding = std::span<const float>(pass.encoding->values);
    input.lsttn_encoding_count = pass.encoding->patches;
  }
  if (pass.phases != nullptr) input.time_of_day_rows = std::span<const std::vector<double>>(*pass.phases);
  return graph_transformer_forward(state, input);
}

// [node][horizon] values of the prediction nodes.
inline Rows prediction_values(const GraphTransformerForwardOutput& out) {
  Rows rows;
  for (const auto& node : out.predictions) {
    std::vector<double> row;
    for (const std::uint64_t k : node) row.push_back(out.tape.value(k));
    rows.push_back(row);
  }
  return rows;
}

inline Rows node_state_values(const GraphTransformerForwardOutput& out) {
  Rows rows;
  for (const auto& node : out.node_states) {
    std::vector<double> row;
    for (const std::uint64_t k : node) row.push_back(out.tape.value(k));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vantrel::geo_st::testing
