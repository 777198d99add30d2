#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/graph_transformer/forward.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

GraphTransformerForwardOutput run(const TrainableGraphTransformerState& state, const Rows& window,
                                  const CsrAdjacency& graph, std::uint64_t origin = 0, bool record_only = false) {
  GraphTransformerForwardInput input;
  input.profile = GraphTransformerProfile::GatedGraphTemporal;
  input.window = window;
  input.window_origin_steps = origin;
  input.adjacency = &graph;
  input.record_only = record_only;
  return graph_transformer_forward(state, input);
}

Rows values_of(const GraphTransformerForwardOutput& out) {
  Rows rows;
  for (const auto& node : out.predictions) {
    std::vector<double> row;
    for (const std::uint64_t k : node) row.push_back(out.tape.value(k));
    rows.push_back(row);
  }
  return rows;
}

TEST(GatedGraphTemporalForward, EqualsThePassWrittenOut) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const Rows window(model.history.end() - 4, model.history.end());
  for (const std::uint64_t origin : {0u, 6u, 29u}) {
    TrainableGraphTransformerState state = *model.trainable_state;
    for (const std::uint64_t lag : {0u, 7u}) {
      state.periodic_short_lag = lag;
      const GraphTransformerForwardOutput out = run(state, window, *model.adjacency, origin);
      EXPECT_EQ(values_of(out), testing::reference_gated_forward(state, window, origin, *model.adjacency));
      EXPECT_TRUE(out.routing.empty());
      EXPECT_EQ(out.node_states.size(), 4u);
    }
  }
}

// Nodes recorded, counted from the pass's definition: the node order is part of the exported graph.
TEST(GatedGraphTemporalForward, NodeCount) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& s = *model.trainable_state;
  const Rows window(model.history.end() - 4, model.history.end());
  const std::uint64_t n = 4, h = 4, H = 3, T = 4, A = 2, edges = 5;
  std::uint64_t expected = s.parameters.size();
  expected += T * n + edges + edges;                 // window, edge and reverse-edge constants
  expected += T * (n + 2 * edges);                   // diffusion features
  expected += T + 2 * T + 2 * n;                     // positions, periodic pairs, degree pairs
  expected += 20 * T * n * h;                        // input embedding
  const std::uint64_t slice = h / A;
  expected += n * ((2 * T + 1) * 2 * h * h + A * (T * (1 + 2 * slice) + 5 * T + 3 + slice * (1 + 2 * T)));
  expected += n * (1 + 2 * h * h) + 2 * edges * h;   // graph convolution
  expected += n * h * 15;                            // gates
  expected += n * H * 2 * h;                         // direct head
  EXPECT_EQ(run(s, window, *model.adjacency).tape.size(), expected);
}

TEST(GatedGraphTemporalForward, TapeGradientsEqualCentralDifferences) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const Rows window(model.history.end() - 4, model.history.end());
  const GraphTransformerForwardOutput out = run(state, window, *model.adjacency, 3);
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  // Parameters of every block the profile reads, and two it never reads.
  const std::vector<std::uint64_t> probes = {e[0] + 3,  e[0] + 29, e[1] + 2,  e[2] + 1,  e[3] + 9,  e[4] + 6,
                                             e[5] + 17, e[6] + 5,  e[7] + 11, e[10] + 7, e[10] + 18, e[16] + 2,
                                             e[16] + 6, e[30] + 4, e[30] + 9, e[12] + 1, e[35] + 3};
  for (const auto& [node, horizon] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 2}, {3, 1}}) {
    const std::vector<double> gradient = tape_gradients(out.tape, out.predictions[node][horizon], state.parameters.size());
    for (const std::uint64_t p : probes) {
      TrainableGraphTransformerState up = state, down = state;
      up.parameters[p] += 1e-6;
      down.parameters[p] -= 1e-6;
      const double numeric = (values_of(run(up, window, *model.adjacency, 3))[node][horizon] -
                              values_of(run(down, window, *model.adjacency, 3))[node][horizon]) /
                             2e-6;
      EXPECT_NEAR(gradient[p], numeric, 1e-7 + 1e-6 * std::fabs(numeric)) << p;
    }
    EXPECT_EQ(gradient[e[12] + 1], 0.0);
    EXPECT_EQ(gradient[e[35] + 3], 0.0);
  }
}

TEST(GatedGraphTemporalForward, GatesReadOnlyTheirEntries) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const Rows window(model.history.end() - 4, model.history.end());
  TrainableGraphTransformerState state = *model.trainable_state;
  const GraphTransformerParameterLayout e = state_parameter_layout(state);
  const Rows base = values_of(run(state, window, *model.adjacency));
  state.parameters[e[16]] += 5.0;
  for (std::uint64_t p = e[16] + 2 * 4 + 1; p < e[17]; ++p) state.parameters[p] -= 3.0;
  EXPECT_EQ(values_of(run(state, window, *model.adjacency)), base);
  state.parameters[e[16] + 1] += 0.5;
  EXPECT_NE(values_of(run(state, window, *model.adjacency)), base);
}

TEST(GatedGraphTemporalForward, GraphWithoutEdgesAndDegreeRows) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const CsrAdjacency empty{{0, 0, 0, 0, 0}, {}, {}};
  const Rows same(4, std::vector<double>{0.3, 0.3, 0.3, 0.3});
  // Without edges and with equal rows every node sees the same inputs: equal forecasts.
  const Rows out = values_of(run(state, same, empty));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(out[i], out[0]);
  EXPECT_EQ(out, testing::reference_gated_forward(state, same, 0, empty));
  // Five parallel edges into node 0 from node 1: in-degree 5 reads embedding row 4 (= n).
  const CsrAdjacency dense = testing::graph_of(4, {{1, 0, 1.0}, {1, 0, 1.0}, {1, 0, 1.0}, {1, 0, 1.0}, {1, 0, 1.0}});
  EXPECT_EQ(values_of(run(state, same, dense)), testing::reference_gated_forward(state, same, 0, dense));
}

TEST(GatedGraphTemporalForward, ExportedTapeOnTheAcceleratorMatchesTheCpu) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const Rows window(model.history.end() - 4, model.history.end());
  const GraphTransformerForwardOutput cpu_pass = run(state, window, *model.adjacency);
  const GraphTransformerForwardOutput recorded = run(state, window, *model.adjacency, 0, true);
  ASSERT_EQ(recorded.tape.size(), cpu_pass.tape.size());
  const ExportedScalarGraph graph = export_tape_arrays(recorded.tape);
  std::vector<std::string> backends = {"cpu"};
  if (testing::webgpu_available()) backends.push_back("webgpu");
  for (const auto& name : backends) {
    const ComputeBackendSelection selection = accel::resolve_backend_selection(name);
    const std::vector<float> values = accel::accelerator_scalar_graph(
        selection, accel::ScalarGraphNodes{graph.initial_values, graph.opcodes, graph.left, graph.right});
    const Rows device = read_accelerator_predictions(values, recorded.predictions, 3, 4);
    const Rows host = read_tape_predictions(cpu_pass.tape, cpu_pass.predictions, 3, 4);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(device[k][i], host[k][i], 1e-4 * (1 + std::fabs(host[k][i]))) << name;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st
