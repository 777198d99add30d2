#pragma once

// Read-only views of a graph transformer: the architecture report of its profile, the parameter
// inventory by segment, the memory telemetry of its main buffers, per-edge diagnostics of its
// graph, and the name of the backend that runs it.

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

struct GraphTransformerArchitectureReport {
  GraphTransformerProfile profile = GraphTransformerProfile::GatedGraphTemporal;
  std::vector<std::string> components;
  std::uint64_t graphon_expert_count = 0;
  bool direct_multi_horizon = true;
  bool trainable_forecast_head = false;
  friend bool operator==(const GraphTransformerArchitectureReport&, const GraphTransformerArchitectureReport&) = default;
};

struct GraphTransformerParameterInventoryRow {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::uint64_t byte_size = 0;
  std::string ownership;
  std::string optimizer_ownership;
  std::string hash;  // 16 lower-case hexadecimal digits
  bool node_count_dependent = false;
  friend bool operator==(const GraphTransformerParameterInventoryRow&, const GraphTransformerParameterInventoryRow&) = default;
};

struct GraphTransformerMemoryTelemetry {
  std::uint64_t frame_storage_bytes = 0;
  std::uint64_t parameter_bytes = 0;
  std::uint64_t optimizer_moment_bytes = 0;
  std::uint64_t activation_tape_bytes = 0;
  std::uint64_t frozen_patch_cache_bytes = 0;
  std::uint64_t graph_diffusion_workspace_bytes = 0;
  std::uint64_t prediction_buffer_bytes = 0;
  std::uint64_t total_accounted_bytes = 0;  // saturating sum of the seven counts
  friend bool operator==(const GraphTransformerMemoryTelemetry&, const GraphTransformerMemoryTelemetry&) = default;
};

struct GraphTransformerEdgeDiagnostic {
  std::uint64_t source = 0;  // the edge's column node
  std::uint64_t target = 0;  // the edge's row node
  double structural_prior = 0.0;
  double forward_diffusion = 0.0;
  double backward_diffusion = 0.0;
  double learned_adaptive_contribution = 0.0;
  double normalized_attention = 0.0;
  std::vector<double> horizon_sensitivity;
  friend bool operator==(const GraphTransformerEdgeDiagnostic&, const GraphTransformerEdgeDiagnostic&) = default;
};

GraphTransformerArchitectureReport build_architecture_report(const PaperGraphTransformerForecaster& model);

GraphTransformerParameterInventoryRow parameter_segment_row(const std::string& name, std::span<const double> values,
                                                            const std::string& ownership, bool node_count_dependent);
std::vector<GraphTransformerParameterInventoryRow> build_parameter_inventory(const PaperGraphTransformerForecaster& model);

GraphTransformerMemoryTelemetry build_memory_telemetry(const PaperGraphTransformerForecaster& model);

std::vector<GraphTransformerEdgeDiagnostic> build_edge_diagnostics(const PaperGraphTransformerForecaster& model);

std::string paper_graph_transformer_backend_name(const PaperGraphTransformerForecaster& model);

// The records as compact JSON, keys in field order (the profile in its artifact spelling).
std::string architecture_report_json(const GraphTransformerArchitectureReport& report);
std::string parameter_inventory_json(const std::vector<GraphTransformerParameterInventoryRow>& rows);
std::string memory_telemetry_json(const GraphTransformerMemoryTelemetry& telemetry);
std::string edge_diagnostics_json(const std::vector<GraphTransformerEdgeDiagnostic>& rows);

}  // namespace vantrel::geo_st
