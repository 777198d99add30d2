#pragma once

// The graph transformer's options, its model record and its construction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

enum class GraphTransformerProfile : std::uint8_t {
  HeterogeneousMoe = 0,
  EfficientHighOrder = 1,
  LongShortFusion = 2,
  GatedGraphTemporal = 3,
  SpatialShiftGraphonMoe = 4,
};

// "heterogeneous_mo_e", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
// "spatial_shift_graphon_mo_e": the spellings the artifacts write and read.
std::string_view graph_transformer_profile_spelling(GraphTransformerProfile profile);

// The Python option values ("heterogeneous_moe", ..., "spatial_shift_graphon_moe"), compared
// byte for byte; any other text is InvalidFrame "unknown graph transformer profile {text}".
GraphTransformerProfile parse_graph_transformer_profile(std::string_view option);

struct PaperGraphTransformerConfig {
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::uint64_t lookback = 12;
  std::uint64_t hidden_size = 16;
  std::uint64_t attention_heads = 4;
  std::uint64_t graph_order = 2;
  std::uint64_t experts = 4;
  std::uint64_t periodicity = 24;
  std::uint64_t recent_window = 12;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.00001;
  std::uint64_t batch_size = 32;
  ComputeBackendSelection backend = default_compute_backend_selection();

  friend bool operator==(const PaperGraphTransformerConfig&, const PaperGraphTransformerConfig&) = default;
};

struct PaperGraphTransformerForecaster {
  PaperGraphTransformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;
  std::optional<TrainableGraphTransformerState> trainable_state;
  std::vector<std::vector<double>> history;  // normalised target rows of the fit window
  std::optional<std::vector<std::vector<double>>> history_time_features;
  std::optional<std::vector<std::string>> covariate_roles;
  std::vector<bool> owner_mask;
  std::uint64_t fit_activation_tape_bytes = 0;
  std::uint64_t fit_frozen_patch_cache_bytes = 0;
  double target_mean = 0.0;
  double target_scale = 1.0;
  // Set, never written, when the state was read from a compact shard-local artifact: its shared
  // segments are zeros until a shared state is applied or a fit succeeds.
  bool shared_segments_missing = false;

  friend bool operator==(const PaperGraphTransformerForecaster&, const PaperGraphTransformerForecaster&) = default;
};

// True when the configuration passes every construction rule.
bool valid_paper_graph_transformer_config(const PaperGraphTransformerConfig& config);

// InvalidFrame "invalid paper graph transformer configuration" unless the rules hold.
void check_paper_graph_transformer_config(const PaperGraphTransformerConfig& config);

// An unfitted model holding the checked configuration.
PaperGraphTransformerForecaster new_paper_graph_transformer_forecaster(PaperGraphTransformerConfig config);

}  // namespace vantrel::geo_st
