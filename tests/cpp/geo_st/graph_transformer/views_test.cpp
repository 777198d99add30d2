#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/views.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

std::string hex_of_values(const double* values, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 8);
  if (count > 0) std::memcpy(bytes.data(), values, bytes.size());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(testing::reference_siphash13(bytes)));
  return text;
}

TEST(GraphTransformerViews, ArchitectureReports) {
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.profile = GraphTransformerProfile::HeterogeneousMoe;
  GraphTransformerArchitectureReport moe = build_architecture_report(new_paper_graph_transformer_forecaster(config));
  EXPECT_EQ(moe.components.size(), 6u);
  EXPECT_EQ(moe.graphon_expert_count, 0u);
  EXPECT_TRUE(moe.direct_multi_horizon);
  EXPECT_FALSE(moe.trainable_forecast_head);
  config.profile = GraphTransformerProfile::SpatialShiftGraphonMoe;
  config.experts = 6;
  EXPECT_EQ(build_architecture_report(new_paper_graph_transformer_forecaster(config)).graphon_expert_count, 6u);
  config.profile = GraphTransformerProfile::LongShortFusion;
  PaperGraphTransformerForecaster fusion = new_paper_graph_transformer_forecaster(config);
  EXPECT_EQ(build_architecture_report(fusion).components.size(), 13u);
  fusion.config.backend.selected = "metal";
  EXPECT_EQ(build_architecture_report(fusion).components.back(), "metal_full_graph_training_and_inference");
  fusion.config.backend.selected = "webgpu";
  EXPECT_EQ(build_architecture_report(fusion).components.back(), "webgpu_accelerated_graph_training_and_inference");
  const GraphTransformerArchitectureReport gated = build_architecture_report(testing::gt_model());
  EXPECT_EQ(gated.components,
            (std::vector<std::string>{"normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"}));
  EXPECT_TRUE(gated.trainable_forecast_head);
  EXPECT_EQ(architecture_report_json(gated),
            R"({"profile":"gated_graph_temporal","components":["normalized_graph_convolution",)"
            R"("causal_temporal_attention","gru_reset_update_gates"],"graphon_expert_count":0,)"
            R"("direct_multi_horizon":true,"trainable_forecast_head":true})");
  EXPECT_EQ(paper_graph_transformer_backend_name(testing::gt_model()), "cpu");
}

TEST(GraphTransformerViews, ParameterInventory) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const auto rows = build_parameter_inventory(model);
  ASSERT_EQ(rows.size(), 9u);
  const auto segments = shared_parameter_segments(state);
  const auto local = compute_local_parameter_ranges(state);
  for (std::size_t s = 0; s < 5; ++s) {
    const std::uint64_t length = segments[s].end - segments[s].start;
    EXPECT_EQ(rows[s].name, segments[s].name);
    EXPECT_EQ(rows[s].shape, std::vector<std::uint64_t>{length});
    EXPECT_EQ(rows[s].byte_size, 8 * length);
    EXPECT_EQ(rows[s].ownership, "shared");
    EXPECT_EQ(rows[s].optimizer_ownership, "shared");
    EXPECT_FALSE(rows[s].node_count_dependent);
    EXPECT_EQ(rows[s].hash, hex_of_values(state.parameters.data() + segments[s].start, length));
  }
  for (std::size_t g = 0; g < 4; ++g) {
    EXPECT_EQ(rows[5 + g].name, "local_" + std::to_string(g));
    EXPECT_EQ(rows[5 + g].ownership, "local");
    EXPECT_TRUE(rows[5 + g].node_count_dependent);
    EXPECT_EQ(rows[5 + g].hash, hex_of_values(state.parameters.data() + local[g].first, local[g].second - local[g].first));
  }
  const std::vector<double> zeros(3, 0.0), negative_zeros(3, -0.0);
  EXPECT_NE(parameter_segment_row("z", zeros, "shared", false).hash,
            parameter_segment_row("z", negative_zeros, "shared", false).hash);
  EXPECT_EQ(parameter_segment_row("e", {}, "local", true).hash, hex_of_values(nullptr, 0));

  PaperGraphTransformerForecaster cut = model;
  cut.trainable_state->parameters.resize(40);  // input_time fits, attention does not
  EXPECT_EQ(testing::refusal([&] { build_parameter_inventory(cut); }),
            "invalid graph temporal frame: shared LSTTN parameter segment attention is node-count-dependent or out of bounds");
  EXPECT_EQ(testing::refusal([&] { build_parameter_inventory(new_paper_graph_transformer_forecaster(testing::small_gt_config())); }),
            "model must be fit before prediction");
}

TEST(GraphTransformerViews, MemoryTelemetry) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  const GraphTransformerMemoryTelemetry t = build_memory_telemetry(model);
  const std::uint64_t params = model.trainable_state->parameters.size();
  EXPECT_EQ(t.frame_storage_bytes, 8u * (10 * 4 + 5 + 5 + 5));
  EXPECT_EQ(t.parameter_bytes, 8 * params);
  EXPECT_EQ(t.optimizer_moment_bytes, 16 * params);
  EXPECT_EQ(t.activation_tape_bytes, model.fit_activation_tape_bytes);
  EXPECT_EQ(t.graph_diffusion_workspace_bytes, 40u);
  EXPECT_EQ(t.prediction_buffer_bytes, 8u * 3 * 4);
  EXPECT_EQ(t.total_accounted_bytes, t.frame_storage_bytes + t.parameter_bytes + t.optimizer_moment_bytes +
                                         t.activation_tape_bytes + t.graph_diffusion_workspace_bytes +
                                         t.prediction_buffer_bytes);
  model.horizon = 12;
  model.trainable_state->nodes = 100;
  EXPECT_EQ(build_memory_telemetry(model).prediction_buffer_bytes, 9600u);
  // The total saturates rather than wrapping below its parts.
  model.fit_activation_tape_bytes = std::numeric_limits<std::uint64_t>::max() - 5;
  EXPECT_EQ(build_memory_telemetry(model).total_accounted_bytes, std::numeric_limits<std::uint64_t>::max());
  model.adjacency.reset();
  EXPECT_EQ(build_memory_telemetry(model).graph_diffusion_workspace_bytes, 0u);
}

TEST(GraphTransformerViews, EdgeDiagnostics) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  // Row 0: edges 0 -> 1 (0.5) and 0 -> 3 (-1.5); row 2: 2 -> 0 (1.0) and 2 -> 1 (0.25).
  model.adjacency = testing::graph_of(4, {{0, 1, 0.5}, {0, 3, -2.0}, {1, 1, 2.0}, {2, 0, 1.0}, {2, 1, 0.25}, {3, 2, 1.5}});
  TrainableGraphTransformerState& state = *model.trainable_state;
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const auto rows = build_edge_diagnostics(model);
  ASSERT_EQ(rows.size(), 6u);
  std::vector<double> sensitivity(3, 0.0);
  for (std::size_t h = 0; h < 3; ++h) {
    for (std::size_t u = 0; u <= 4; ++u) sensitivity[h] += std::fabs(state.parameters[e[30] + 5 * h + u]);
  }
  auto score = [&](std::size_t r, std::size_t c) {
    double s = 0.0;
    for (std::size_t m = 0; m < 10; ++m) s += state.parameters[e[20] + 10 * r + m] * state.parameters[e[21] + 10 * c + m];
    return std::max(0.0, s);
  };
  const GraphTransformerEdgeDiagnostic& first = rows[1];  // row 0, edge to node 3
  EXPECT_EQ(first.source, 3u);
  EXPECT_EQ(first.target, 0u);
  EXPECT_EQ(first.structural_prior, -2.0);
  EXPECT_EQ(first.forward_diffusion, -2.0 / 2.5);
  EXPECT_EQ(first.backward_diffusion, -2.0 / 2.0);
  EXPECT_EQ(first.learned_adaptive_contribution, score(0, 3));
  const double top = std::max(score(0, 1), score(0, 3));
  EXPECT_DOUBLE_EQ(first.normalized_attention,
                   std::exp(score(0, 3) - top) / (std::exp(score(0, 1) - top) + std::exp(score(0, 3) - top)));
  EXPECT_EQ(first.horizon_sensitivity, sensitivity);
  // A row with one edge: all the attention.
  EXPECT_EQ(rows[2].target, 1u);
  EXPECT_EQ(rows[2].normalized_attention, 1.0);
  EXPECT_EQ(rows[2].backward_diffusion, 2.0 / (0.5 + 2.0 + 0.25));
  EXPECT_EQ(rows[5].source, 2u);
  model.owner_mask = {false, true, false, false};
  EXPECT_EQ(build_edge_diagnostics(model).size(), 1u);
  model.owner_mask = {false, false, false, false};
  EXPECT_TRUE(build_edge_diagnostics(model).empty());
  model.adjacency->indices[0] = 9;
  EXPECT_EQ(testing::refusal([&] { build_edge_diagnostics(model); }),
            "invalid graph temporal frame: CSR edge index exceeds node count");
  model.adjacency.reset();
  EXPECT_EQ(testing::refusal([&] { build_edge_diagnostics(model); }), "model must be fit before prediction");
}

}  // namespace
}  // namespace vantrel::geo_st
