#pragma once

// JSON forms of the graph transformer model and its trainable state. Writing checks the model
// first (a compact state without its shared segments, then the artifact check) and refuses a
// non-finite number, naming its field; reading parses, checks the state's shape fields against the
// configuration, expands a compact shard-local state (the model is then marked as missing its
// shared segments), runs the artifact check and resolves the stored backend again on this machine.
// A model marked so writes its text in the shard-local form it was read from; it has no full file.

#include <string>
#include <string_view>

#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::geo_st {

std::string write_paper_graph_transformer_forecaster_json(const PaperGraphTransformerForecaster& model);
PaperGraphTransformerForecaster read_paper_graph_transformer_forecaster_json(std::string_view text);
// Indented by two spaces per level, written atomically.
void save_paper_graph_transformer_forecaster(const PaperGraphTransformerForecaster& model, const std::string& path);
PaperGraphTransformerForecaster load_paper_graph_transformer_forecaster(const std::string& path);

// The state alone, compact text; its reader checks nothing but the JSON types.
std::string write_trainable_graph_transformer_state_json(const TrainableGraphTransformerState& state);
TrainableGraphTransformerState read_trainable_graph_transformer_state_json(std::string_view text);

// Generic JSON values (objects keep their keys sorted) for fingerprints and configuration texts;
// a non-finite float becomes null.
json::Value graph_transformer_profile_to_value(GraphTransformerProfile profile);
json::Value paper_graph_transformer_config_to_value(const PaperGraphTransformerConfig& config);

}  // namespace vantrel::geo_st
