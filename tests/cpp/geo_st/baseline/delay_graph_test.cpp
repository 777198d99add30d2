#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseline/numeric.hpp"
#include "test_panels.hpp"
#include "vantrel/geo_st/delay_graph.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;

using testing::Rows;

DelayAwareGraphConfig config_with(std::vector<std::uint64_t> prior = {}, std::uint64_t horizon = 1) {
  DelayAwareGraphConfig config;
  config.horizon = horizon;
  config.edge_delay_prior = std::move(prior);
  config.backend = testing::cpu();
  return config;
}

// Edges in CSR order: 0->1 (2.0), 0->2 (-1.0), 1->2 (1.0), 3->2 (0.0); node 0 and node 3 receive nothing.
CsrAdjacency four_nodes() { return testing::graph_of(4, {{0, 1, 2.0}, {0, 2, -1.0}, {1, 2, 1.0}, {3, 2, 0.0}}); }

GraphTemporalFrame four_node_frame(std::size_t times) {
  testing::Noise noise(8);
  Rows target(times, std::vector<double>(4));
  for (auto& row : target) {
    for (double& v : row) v = 3.0 + noise.next();
  }
  return testing::frame_of(target, four_nodes(), 1);
}

TEST(DelayGraphConstruction, RefusalsInOrder) {
  struct Case {
    std::function<void(DelayAwareGraphConfig&)> change;
    std::string message;
  };
  const std::string prefix = "invalid graph temporal frame: ";
  const std::vector<Case> cases = {
      {[](DelayAwareGraphConfig& c) { c.ridge = 0.0; }, ""},
      {[](DelayAwareGraphConfig& c) { c.horizon = 0; c.ridge = -1.0; }, prefix + "horizon must be positive"},
      {[](DelayAwareGraphConfig& c) { c.ridge = std::nan(""); c.edge_delay_prior = {0}; },
       prefix + "ridge must be finite and non-negative"},
      {[](DelayAwareGraphConfig& c) { c.ridge = INFINITY; }, prefix + "ridge must be finite and non-negative"},
      {[](DelayAwareGraphConfig& c) { c.ridge = -1e-300; }, prefix + "ridge must be finite and non-negative"},
      {[](DelayAwareGraphConfig& c) { c.edge_delay_prior = {1, 0, 2}; }, prefix + "edge_delay_prior values must be positive"},
  };
  for (const Case& c : cases) {
    DelayAwareGraphConfig config = config_with();
    c.change(config);
    EXPECT_EQ(refusal([&] { new_delay_aware_graph_transformer(config); }), c.message);
  }
}

TEST(DelayGraphSignal, DelayedWeightedMeansOfIncomingEdges) {
  EXPECT_EQ(edge_delays({}, 3), (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(edge_delays({2, 5}, 2), (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(refusal([&] { edge_delays({2}, 2); }), "invalid graph temporal frame: edge_delay_prior must match edge count");

  const std::vector<GraphEdge> edges = {{0, 1}, {0, 2}, {1, 2}, {3, 2}};
  const std::vector<double> weights = {2.0, -1.0, 1.0, 0.0};
  const Rows rows = {{1.0, 10.0, 100.0, 1000.0}, {2.0, 20.0, 200.0, 2000.0}, {3.0, 30.0, 300.0, 3000.0}};
  // At t = 2 a delay of 1 reads row 2, of 2 row 1, of 5 row 0.
  const std::vector<double> s = delayed_graph_signal(rows, edges, weights, {1, 2, 5, 1}, 2, testing::cpu());
  EXPECT_EQ(s, (std::vector<double>{0.0, 3.0, (-2.0 + 10.0 + 0.0) / 2.0, 0.0}));
}

TEST(DelayGraphFit, CoefficientsSolveTheThreeByThreeSystem) {
  const GraphTemporalFrame frame = four_node_frame(9);
  DelayAwareGraphTransformer model = new_delay_aware_graph_transformer(config_with({1, 3, 2, 1}, 2));
  fit_delay_aware_graph(model, frame);
  const TargetStandardization st = target_standardization(frame.target);
  const Rows x = standardize_rows(frame.target, st.mean, st.scale);
  const std::vector<GraphEdge> edges = {{0, 1}, {0, 2}, {1, 2}, {3, 2}};
  EXPECT_EQ(model.edges, edges);
  EXPECT_EQ(model.edge_weights, (std::vector<double>{2.0, -1.0, 1.0, 0.0}));
  Rows g(3, std::vector<double>(3, 0.0));
  std::vector<double> b(3, 0.0);
  for (std::size_t t = 2; t + 1 < x.size(); ++t) {
    const std::vector<double> s = delayed_graph_signal(x, edges, model.edge_weights, {1, 3, 2, 1}, t, testing::cpu());
    for (std::size_t n = 0; n < 4; ++n) {
      const double f[3] = {1.0, x[t][n], s[n]};
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) g[j][k] += f[j] * f[k];
        b[j] += f[j] * x[t + 1][n];
      }
    }
  }
  g[1][1] += 1e-6;
  g[2][2] += 1e-6;
  EXPECT_EQ(model.coefficients, gauss_jordan_solve(g, b));
  EXPECT_EQ(model.history, x);

  // The first forecast: c0 + c1 x[T - 1] + c2 s(T - 1), in target units, rounded to 12 places.
  const Rows forecast = predict_delay_aware_graph(model, 2);
  const std::vector<double> s = delayed_graph_signal(x, edges, model.edge_weights, {1, 3, 2, 1}, 8, testing::cpu());
  for (std::size_t n = 0; n < 4; ++n) {
    const double score = s[n] * model.coefficients[2] + x[8][n] * model.coefficients[1] + model.coefficients[0];
    EXPECT_NEAR(forecast[0][n], score * st.scale + st.mean, 1e-12);
    EXPECT_EQ(forecast[0][n], std::round(forecast[0][n] * 1e12) / 1e12);
  }
}

TEST(DelayGraphFit, LengthsEdgesAndFailuresLeaveTheModelAsItWas) {
  DelayAwareGraphTransformer model = new_delay_aware_graph_transformer(config_with({2, 2, 2, 2}, 2));
  EXPECT_EQ(refusal([&] { fit_delay_aware_graph(model, four_node_frame(4)); }),
            "invalid graph temporal frame: target length must exceed maximum edge delay plus horizon");
  fit_delay_aware_graph(model, four_node_frame(5));
  const DelayAwareGraphTransformer before = model;

  GraphTemporalFrame edgeless = four_node_frame(6);
  edgeless.adjacency = CsrAdjacency{{0, 0, 0, 0, 0}, {}, {}};
  EXPECT_EQ(refusal([&] { fit_delay_aware_graph(model, edgeless); }),
            "invalid graph temporal frame: delay-aware graph transformer requires at least one directed edge");
  DelayAwareGraphTransformer wrong_prior = new_delay_aware_graph_transformer(config_with({1, 1}));
  EXPECT_EQ(refusal([&] { fit_delay_aware_graph(wrong_prior, four_node_frame(6)); }),
            "invalid graph temporal frame: edge_delay_prior must match edge count");
  DelayAwareGraphTransformer huge_delay =
      new_delay_aware_graph_transformer(config_with({std::numeric_limits<std::uint64_t>::max(), 1, 1, 1}));
  EXPECT_EQ(refusal([&] { fit_delay_aware_graph(huge_delay, four_node_frame(6)); }),
            "invalid graph temporal frame: target length must exceed maximum edge delay plus horizon");

  GraphTemporalFrame masked = four_node_frame(6);
  masked.target[2][3] = std::nan("");
  masked.target_mask = std::vector<std::vector<bool>>(6, std::vector<bool>(4, true));
  (*masked.target_mask)[2][3] = false;
  EXPECT_EQ(refusal([&] { fit_delay_aware_graph(model, masked); }),
            "invalid graph temporal frame: target values must be finite for this model");
  EXPECT_EQ(model, before);
}

TEST(DelayGraphPredict, RoundingRefusalsAndScores) {
  DelayAwareGraphTransformer unfitted = new_delay_aware_graph_transformer(config_with());
  EXPECT_EQ(refusal([&] { predict_delay_aware_graph(unfitted, 1); }), "model must be fit before prediction");
  EXPECT_EQ(refusal([&] { predict_delay_aware_graph(unfitted, 0); }),
            "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(refusal([&] { score_delay_aware_graph(unfitted, {}); }),
            "invalid graph temporal frame: actual must contain at least one row");
  const EdgeDelaySensitivity empty = compute_edge_delay_sensitivity(unfitted);
  EXPECT_EQ(empty, (EdgeDelaySensitivity{0.0, {}}));

  DelayAwareGraphTransformer model = new_delay_aware_graph_transformer(config_with({1, 3, 1, 3}));
  fit_delay_aware_graph(model, four_node_frame(10));
  const EdgeDelaySensitivity report = compute_edge_delay_sensitivity(model);
  EXPECT_EQ(report.graph_signal_coefficient, model.coefficients[2]);
  EXPECT_EQ(report.delay_counts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {3, 2}}));
  EXPECT_EQ(edge_delay_sensitivity_json({0.5, {{1, 2}, {3, 2}}}),
            R"({"graph_signal_coefficient":0.5,"delay_counts":[[1,2],[3,2]]})");

  const Rows forecast = predict_delay_aware_graph(model, 3);
  Rows actual = forecast;
  actual[1][2] += 1.0;
  EXPECT_DOUBLE_EQ(score_delay_aware_graph(model, actual), std::sqrt(1.0 / 12.0));
  actual[2].pop_back();
  EXPECT_EQ(refusal([&] { score_delay_aware_graph(model, actual); }),
            "invalid graph temporal frame: prediction and actual row widths must match");

  // A prior that no longer matches the edges: no counts, and forecasts refused.
  DelayAwareGraphTransformer mismatched = model;
  mismatched.config.edge_delay_prior.pop_back();
  EXPECT_TRUE(compute_edge_delay_sensitivity(mismatched).delay_counts.empty());
  EXPECT_EQ(refusal([&] { predict_delay_aware_graph(mismatched, 1); }),
            "invalid graph temporal frame: edge_delay_prior must match edge count");

  // Beyond 2^53 / 10^12 scaling by 10^12 overflows; such a forecast stays as computed.
  // A constant 2^997 standardises exactly (mean 2^997, scale 1e-6).
  GraphTemporalFrame huge = four_node_frame(6);
  for (auto& row : huge.target) {
    for (double& v : row) v = std::ldexp(1.0, 997);
  }
  DelayAwareGraphTransformer big = new_delay_aware_graph_transformer(config_with());
  fit_delay_aware_graph(big, huge);
  const Rows big_forecast = predict_delay_aware_graph(big, 2);
  for (const double v : big_forecast[0]) {
    EXPECT_EQ(v, std::ldexp(1.0, 997));
  }
}

TEST(DelayGraphPredict, StoredModelsAreCheckedBeforeUse) {
  DelayAwareGraphTransformer fitted = new_delay_aware_graph_transformer(config_with());
  fit_delay_aware_graph(fitted, four_node_frame(8));
  const std::string inconsistent = "invalid graph temporal frame: stored model is inconsistent: ";
  struct Case {
    std::function<void(DelayAwareGraphTransformer&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](DelayAwareGraphTransformer& m) { m.config.edge_delay_prior = {1, 0, 1, 1}; },
       "invalid graph temporal frame: edge_delay_prior values must be positive"},
      {[](DelayAwareGraphTransformer& m) { m.config.horizon = 0; }, "invalid graph temporal frame: horizon must be positive"},
      {[](DelayAwareGraphTransformer& m) { m.coefficients.pop_back(); }, inconsistent + "coefficients must hold three values"},
      {[](DelayAwareGraphTransformer& m) { m.edge_weights.pop_back(); }, inconsistent + "edge_weights must hold one weight per edge"},
      {[](DelayAwareGraphTransformer& m) { m.edges[2].second = 4; }, inconsistent + "edges must name nodes below the node count"},
      {[](DelayAwareGraphTransformer& m) { m.history.clear(); }, inconsistent + "history cannot be empty"},
      {[](DelayAwareGraphTransformer& m) { m.history[1].pop_back(); }, inconsistent + "history rows must hold one value per node"},
  };
  for (const Case& c : cases) {
    DelayAwareGraphTransformer model = fitted;
    c.change(model);
    EXPECT_EQ(refusal([&] { predict_delay_aware_graph(model, 2); }), c.message);
  }
}

TEST(DelayGraphAccelerated, WebGpuJustAboveEachThresholdMatchesTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  // 8192 nodes of a two-way ring: 16384 edges (signal) and 8192 x 2 score cells.
  const CsrAdjacency graph = testing::symmetric_ring(8192);
  const GraphTemporalFrame frame = testing::frame_of(testing::autoregressive_panel(graph, 6, 0.5, 0.4, 0.3, 4), graph, 1);
  std::vector<std::uint64_t> prior(graph.indices.size());
  for (std::size_t e = 0; e < prior.size(); ++e) prior[e] = 1 + e % 3;
  DelayAwareGraphTransformer host = new_delay_aware_graph_transformer(config_with(prior));
  DelayAwareGraphConfig config = config_with(prior);
  config.backend = resolve_compute_backend("webgpu", delay_graph_operations);
  DelayAwareGraphTransformer device = new_delay_aware_graph_transformer(config);
  fit_delay_aware_graph(host, frame);
  fit_delay_aware_graph(device, frame);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(host.coefficients[c], device.coefficients[c], 1e-4);
  const Rows a = predict_delay_aware_graph(host, 2);
  const Rows b = predict_delay_aware_graph(device, 2);
  for (std::size_t t = 0; t < a.size(); ++t) {
    for (std::size_t n = 0; n < a[t].size(); ++n) EXPECT_NEAR(a[t][n], b[t][n], 1e-4);
  }
}

}  // namespace
}  // namespace vantrel::geo_st
