#include "vantrel/geo_st/graph_transformer/config.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {
constexpr std::array<std::string_view, 5> spellings{"heterogeneous_mo_e", "efficient_high_order", "long_short_fusion",
                                                    "gated_graph_temporal", "spatial_shift_graphon_mo_e"};
constexpr std::array<std::string_view, 5> options{"heterogeneous_moe", "efficient_high_order", "long_short_fusion",
                                                  "gated_graph_temporal", "spatial_shift_graphon_moe"};
}  // namespace

std::string_view graph_transformer_profile_spelling(GraphTransformerProfile profile) {
  return spellings[static_cast<std::size_t>(profile)];
}

GraphTransformerProfile parse_graph_transformer_profile(std::string_view option) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == option) return static_cast<GraphTransformerProfile>(i);
  }
  throw GeoStError::invalid_frame("unknown graph transformer profile " + std::string(option));
}

bool valid_paper_graph_transformer_config(const PaperGraphTransformerConfig& c) {
  return c.lookback >= 2 && c.hidden_size >= 1 && c.attention_heads >= 1 && c.attention_heads <= c.hidden_size &&
         c.hidden_size % c.attention_heads == 0 && c.graph_order >= 1 && c.experts >= 1 && c.periodicity >= 1 &&
         c.recent_window >= 1 &&
         (c.profile != GraphTransformerProfile::LongShortFusion || c.recent_window <= c.lookback) && c.epochs >= 1 &&
         std::isfinite(c.learning_rate) && c.learning_rate > 0.0 && std::isfinite(c.weight_decay) &&
         c.weight_decay >= 0.0 && c.batch_size >= 1 && c.batch_size <= 32 &&
         static_cast<std::size_t>(c.profile) < spellings.size();
}

void check_paper_graph_transformer_config(const PaperGraphTransformerConfig& config) {
  if (!valid_paper_graph_transformer_config(config)) {
    throw GeoStError::invalid_frame("invalid paper graph transformer configuration");
  }
}

PaperGraphTransformerForecaster new_paper_graph_transformer_forecaster(PaperGraphTransformerConfig config) {
  check_paper_graph_transformer_config(config);
  // What one node and one horizon would take already: a fit asks for at least this much.
  require_parameter_capacity(config.hidden_size, config.experts, config.graph_order, config.periodicity, std::nullopt);
  PaperGraphTransformerForecaster model;
  model.config = std::move(config);
  return model;
}

}  // namespace vantrel::geo_st
