#include "vantrel/geo_st/graph_transformer/views.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine_support.hpp"
#include "graph_artifacts/graph_transformer_records.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/geo_st/graph_transformer/siphash.hpp"

namespace vantrel::geo_st {

namespace {

std::vector<std::string> components_of(const PaperGraphTransformerForecaster& model) {
  using P = GraphTransformerProfile;
  switch (model.config.profile) {
    case P::HeterogeneousMoe:
      return {"time2vec_temporal_encoding",
              "learned_in_out_degree_embeddings",
              "three_stage_causal_temporal_spatial_attention",
              "shortest_path_distance_attention_bias_embeddings",
              "independent_spatial_temporal_routed_moe",
              "moe_load_balancing_loss"};
    case P::EfficientHighOrder:
      return {"daily_weekly_position_encoding", "retained_graph_propagation_orders",
              "orderwise_shared_qkv_scaling_normalized_linear_attention", "recursive_pointwise_high_order_interaction"};
    case P::LongShortFusion: {
      std::vector<std::string> names = {"seventy_five_percent_masked_patch_pretraining",
                                        "learned_patch_convolution_and_temporal_positions",
                                        "four_layer_multihead_transformer_encoder",
                                        "one_layer_mask_token_transformer_decoder",
                                        "frozen_masked_subseries_transformer",
                                        "four_stage_dilated_long_trend_convolution",
                                        "previous_day_and_week_transformer_states",
                                        "independent_forward_backward_adaptive_periodic_graph_convolutions",
                                        "eight_layer_causal_graph_wavenet_short_branch",
                                        "signal_and_time_of_day_short_term_channels",
                                        "long_periodic_short_feature_fusion",
                                        "zero_masked_direct_multi_horizon_mae",
                                        "all_origin_thirty_two_window_supervision"};
      const std::string& backend = model.config.backend.selected;
      if (backend == "metal") {
        names.push_back("metal_full_graph_training_and_inference");
      } else if (backend != "cpu") {
        names.push_back(backend + "_accelerated_graph_training_and_inference");
      }
      return names;
    }
    case P::GatedGraphTemporal:
      return {"normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"};
    case P::SpatialShiftGraphonMoe:
      return {"maximum_spatiotemporal_graph_division", "input_conditioned_expert_graphons",
              "binary_gumbel_softmax_graphon_sampling", "softmax_graphon_mixup",
              "episodic_held_out_environment_router_training", "stop_gradient_expert_graphons",
              "graphon_mixture_forecast_head"};
  }
  return {};
}

std::string hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint64_t values_hash(std::span<const double> values) {
  SipHasher13 hasher;
  for (const double v : values) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    hasher.write_u64_le(bits);
  }
  return hasher.finish();
}

}  // namespace

GraphTransformerArchitectureReport build_architecture_report(const PaperGraphTransformerForecaster& model) {
  GraphTransformerArchitectureReport report;
  report.profile = model.config.profile;
  report.components = components_of(model);
  report.graphon_expert_count =
      model.config.profile == GraphTransformerProfile::SpatialShiftGraphonMoe ? model.config.experts : 0;
  report.direct_multi_horizon = true;
  report.trainable_forecast_head = model.trainable_state.has_value();
  return report;
}

GraphTransformerParameterInventoryRow parameter_segment_row(const std::string& name, std::span<const double> values,
                                                            const std::string& ownership, bool node_count_dependent) {
  GraphTransformerParameterInventoryRow row;
  row.name = name;
  row.shape = {values.size()};
  row.byte_size = saturating_product(values.size(), 8);
  row.ownership = ownership;
  row.optimizer_ownership = ownership;
  row.hash = hex16(values_hash(values));
  row.node_count_dependent = node_count_dependent;
  return row;
}

std::vector<GraphTransformerParameterInventoryRow> build_parameter_inventory(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state) throw GeoStError::not_fit();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const std::uint64_t more_nodes = state.nodes == std::numeric_limits<std::uint64_t>::max() ? state.nodes : state.nodes + 1;
  const std::vector<ParameterSegment> segments = shared_parameter_segments(layout);
  const std::vector<ParameterSegment> grown = shared_parameter_segments(
      graph_transformer_parameter_layout(more_nodes, state.hidden, state.horizons, state.experts, state.graph_order,
                                         state.periodicity, state.context_window));
  const std::span<const double> parameters(state.parameters);
  std::vector<GraphTransformerParameterInventoryRow> rows;
  for (std::size_t s = 0; s < segments.size() && s < grown.size(); ++s) {
    const ParameterSegment& a = segments[s];
    const ParameterSegment& b = grown[s];
    const std::uint64_t length_a = a.end >= a.start ? a.end - a.start : 0;
    const std::uint64_t length_b = b.end >= b.start ? b.end - b.start : 0;
    if (a.name != b.name || length_a != length_b || a.end > parameters.size()) {
      throw GeoStError::invalid_frame("shared LSTTN parameter segment " + std::string(a.name) +
                                      " is node-count-dependent or out of bounds");
    }
    rows.push_back(parameter_segment_row(std::string(a.name), parameters.subspan(a.start, length_a), "shared", false));
  }
  const std::vector<ParameterRange> local = compute_local_parameter_ranges(layout);
  for (std::size_t g = 0; g < local.size(); ++g) {
    const auto [start, end] = local[g];
    // The artifact checks keep the vector at the layout's length; a shorter one reads what it has.
    const std::uint64_t stop = std::min<std::uint64_t>(end, parameters.size());
    const std::span<const double> values = start < stop ? parameters.subspan(start, stop - start) : std::span<const double>();
    rows.push_back(parameter_segment_row("local_" + std::to_string(g), values, "local", true));
  }
  return rows;
}

GraphTransformerMemoryTelemetry build_memory_telemetry(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state) throw GeoStError::not_fit();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  GraphTransformerMemoryTelemetry t;
  std::uint64_t frame_values = 0;
  for (const auto& row : model.history) frame_values = saturating_sum(frame_values, row.size());
  if (model.history_time_features) {
    for (const auto& row : *model.history_time_features) frame_values = saturating_sum(frame_values, row.size());
  }
  if (model.adjacency) {
    frame_values = saturating_sum(frame_values, model.adjacency->indptr.size());
    frame_values = saturating_sum(frame_values, model.adjacency->indices.size());
    frame_values = saturating_sum(frame_values, model.adjacency->data.size());
  }
  t.frame_storage_bytes = saturating_product(frame_values, 8);
  t.parameter_bytes = saturating_product(state.parameters.size(), 8);
  t.optimizer_moment_bytes =
      saturating_product(saturating_sum(state.first_moment.size(), state.second_moment.size()), 8);
  t.activation_tape_bytes = model.fit_activation_tape_bytes;
  t.frozen_patch_cache_bytes = model.fit_frozen_patch_cache_bytes;
  t.graph_diffusion_workspace_bytes = model.adjacency ? saturating_product(model.adjacency->indices.size(), 8) : 0;
  t.prediction_buffer_bytes = saturating_product(saturating_product(8, model.horizon), state.nodes);
  std::uint64_t total = 0;
  for (const std::uint64_t part : {t.frame_storage_bytes, t.parameter_bytes, t.optimizer_moment_bytes,
                                   t.activation_tape_bytes, t.frozen_patch_cache_bytes,
                                   t.graph_diffusion_workspace_bytes, t.prediction_buffer_bytes}) {
    total = saturating_sum(total, part);
  }
  t.total_accounted_bytes = total;
  return t;
}

std::vector<GraphTransformerEdgeDiagnostic> build_edge_diagnostics(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state || !model.adjacency) throw GeoStError::not_fit();
  check_graph_transformer_for_use(model);
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const CsrAdjacency& graph = *model.adjacency;
  const std::size_t nodes = state.nodes;
  const std::size_t width = state.hidden;
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const std::vector<double>& p = state.parameters;
  const std::uint64_t e1 = layout[20];
  const std::uint64_t e2 = layout[21];

  const std::size_t edges = std::min(graph.indices.size(), graph.data.size());
  std::vector<double> column_weight(nodes, 0.0);
  for (std::size_t k = 0; k < edges; ++k) column_weight[graph.indices[k]] += std::fabs(graph.data[k]);
  std::vector<double> sensitivity(state.horizons, 0.0);
  for (std::size_t h = 0; h < state.horizons; ++h) {
    const std::uint64_t row = layout[30] + (width + 1) * h;
    for (std::size_t u = 0; u <= width; ++u) sensitivity[h] += std::fabs(p[row + u]);
  }

  std::vector<GraphTransformerEdgeDiagnostic> out;
  std::vector<double> scores;
  for (std::size_t r = 0; r < nodes; ++r) {
    if (!model.owner_mask[r]) continue;
    const std::uint64_t begin = graph.indptr[r];
    const std::uint64_t end = graph.indptr[r + 1];
    double row_weight = 0.0;
    for (std::uint64_t k = begin; k < end; ++k) row_weight += std::fabs(graph.data[k]);
    if (!(row_weight >= 1e-12)) row_weight = 1e-12;
    scores.assign(end - begin, 0.0);
    double top = -std::numeric_limits<double>::infinity();
    for (std::uint64_t k = begin; k < end; ++k) {
      const std::uint64_t column = graph.indices[k];
      double sum = 0.0;
      for (std::size_t m = 0; m < 10; ++m) sum += p[e1 + 10 * r + m] * p[e2 + 10 * column + m];
      const double score = std::isnan(sum) ? 0.0 : std::max(0.0, sum);
      scores[k - begin] = score;
      if (score > top) top = score;
    }
    double z = 0.0;
    for (const double a : scores) z += std::exp(a - top);
    if (!(z >= 1e-12)) z = 1e-12;
    for (std::uint64_t k = begin; k < end; ++k) {
      const std::uint64_t column = graph.indices[k];
      const double w = graph.data[k];
      const double a = scores[k - begin];
      const double column_total = column_weight[column] > 1e-12 ? column_weight[column] : 1e-12;
      out.push_back({column, r, w, w / row_weight, w / column_total, a, std::exp(a - top) / z, sensitivity});
    }
  }
  return out;
}

std::string paper_graph_transformer_backend_name(const PaperGraphTransformerForecaster& model) {
  return model.config.backend.selected;
}

static const auto& json_description(js::type_tag<GraphTransformerArchitectureReport>) {
  using R = GraphTransformerArchitectureReport;
  static const auto d = js::record<R>(
      "GraphTransformerArchitectureReport", js::required("profile", &R::profile),
      js::required("components", &R::components),
      js::required<SizeCodec>("graphon_expert_count", &R::graphon_expert_count),
      js::required("direct_multi_horizon", &R::direct_multi_horizon),
      js::required("trainable_forecast_head", &R::trainable_forecast_head));
  return d;
}

static const auto& json_description(js::type_tag<GraphTransformerParameterInventoryRow>) {
  using R = GraphTransformerParameterInventoryRow;
  static const auto d = js::record<R>(
      "GraphTransformerParameterInventoryRow", js::required("name", &R::name),
      js::required<SizeListCodec>("shape", &R::shape), js::required<SizeCodec>("byte_size", &R::byte_size),
      js::required("ownership", &R::ownership), js::required("optimizer_ownership", &R::optimizer_ownership),
      js::required("hash", &R::hash), js::required("node_count_dependent", &R::node_count_dependent));
  return d;
}

static const auto& json_description(js::type_tag<GraphTransformerMemoryTelemetry>) {
  using T = GraphTransformerMemoryTelemetry;
  static const auto d = js::record<T>(
      "GraphTransformerMemoryTelemetry", js::required<SizeCodec>("frame_storage_bytes", &T::frame_storage_bytes),
      js::required<SizeCodec>("parameter_bytes", &T::parameter_bytes),
      js::required<SizeCodec>("optimizer_moment_bytes", &T::optimizer_moment_bytes),
      js::required<SizeCodec>("activation_tape_bytes", &T::activation_tape_bytes),
      js::required<SizeCodec>("frozen_patch_cache_bytes", &T::frozen_patch_cache_bytes),
      js::required<SizeCodec>("graph_diffusion_workspace_bytes", &T::graph_diffusion_workspace_bytes),
      js::required<SizeCodec>("prediction_buffer_bytes", &T::prediction_buffer_bytes),
      js::required<SizeCodec>("total_accounted_bytes", &T::total_accounted_bytes));
  return d;
}

static const auto& json_description(js::type_tag<GraphTransformerEdgeDiagnostic>) {
  using E = GraphTransformerEdgeDiagnostic;
  static const auto d = js::record<E>(
      "GraphTransformerEdgeDiagnostic", js::required<SizeCodec>("source", &E::source),
      js::required<SizeCodec>("target", &E::target), js::required("structural_prior", &E::structural_prior),
      js::required("forward_diffusion", &E::forward_diffusion),
      js::required("backward_diffusion", &E::backward_diffusion),
      js::required("learned_adaptive_contribution", &E::learned_adaptive_contribution),
      js::required("normalized_attention", &E::normalized_attention),
      js::required("horizon_sensitivity", &E::horizon_sensitivity));
  return d;
}

std::string architecture_report_json(const GraphTransformerArchitectureReport& report) { return js::to_string(report); }
std::string parameter_inventory_json(const std::vector<GraphTransformerParameterInventoryRow>& rows) {
  return js::to_string(rows);
}
std::string memory_telemetry_json(const GraphTransformerMemoryTelemetry& telemetry) { return js::to_string(telemetry); }
std::string edge_diagnostics_json(const std::vector<GraphTransformerEdgeDiagnostic>& rows) { return js::to_string(rows); }

}  // namespace vantrel::geo_st
