#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/neural/operator/graph_operator.hpp"
#include "vantrel/neural/operator/synthetic_benchmark.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;
using OperatorEdges = std::vector<GraphOperatorEdge>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(GraphOperatorTest, ConfigurationChecksInOrder) {
  const std::vector<std::tuple<double, double, std::optional<std::string_view>, std::string>> cases{
      {nan, nan, "quantum", "smoothing must be finite and between 0 and 1"},
      {1.5, 0.0, std::nullopt, "smoothing must be finite and between 0 and 1"},
      {-0.1, 0.0, std::nullopt, "smoothing must be finite and between 0 and 1"},
      {0.5, inf, "quantum", "coordinate_scale must be finite"},
      {0.5, -3.0, "quantum",
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
  };
  for (const auto& [s, k, backend, message] : cases) {
    EXPECT_EQ(error_of([&] { new_graph_operator_config(backend, s, k); }), "invalid argument: " + message);
  }
  const GraphOperatorConfig config = new_graph_operator_config(std::nullopt, 0.0, -1.0);
  EXPECT_EQ(config.backend.selected, "cpu");
  EXPECT_EQ(config.backend.requested, "cpu");
  EXPECT_EQ(config.capability_tier, "advanced_experimental");
}

TEST(GraphOperatorTest, InputChecksInOrder) {
  const GraphOperatorConfig config = new_graph_operator_config("cpu", 0.5, 1.0);
  const Rows field{{1.0, 2.0}, {3.0, 4.0}};
  const Rows coords{{0.0, 0.0}, {0.5, 0.5}};
  struct Case {
    Rows field, coords;
    OperatorEdges edges;
    std::optional<Rows> exogenous;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, coords, {}, std::nullopt, "field_values must contain at least one row"},
      {{{}}, coords, {}, std::nullopt, "field_values must contain at least one column"},
      {{{1.0, 2.0}, {1.0}, {nan}}, coords, {}, std::nullopt, "field_values must have a fixed width"},
      {{{1.0, 2.0}, {1.0, nan}}, coords, {}, std::nullopt, "field_values must contain only finite values"},
      {field, {{0.0, 0.0}}, {}, std::nullopt, "coordinates row count must match field node width"},
      {field, {{0.0, 0.0}, {0.5}}, {}, std::nullopt, "coordinates must be finite with at least two columns"},
      {field, {{0.0, 0.0}, {0.5, 0.5, inf}}, {}, std::nullopt, "coordinates must be finite with at least two columns"},
      {field, coords, {{0, 1, nan}, {2, 0, 1.0}}, std::nullopt, "edge weights must be finite"},
      {field, coords, {{0, 2, nan}}, std::nullopt, "edge source and target must reference field nodes"},
      {field, coords, {}, Rows{{1.0}, {1.0, 2.0}}, "exogenous_fields must have a fixed width"},
      {field, coords, {}, Rows{{1.0}}, "exogenous_fields node width must match field_values"},
      {field, coords, {}, Rows{}, "<no error>"},
  };
  for (const Case& c : cases) {
    const auto exogenous = c.exogenous ? std::optional<FieldRows>(*c.exogenous) : std::nullopt;
    const std::string got = error_of([&] { run_graph_neural_operator(config, c.field, c.coords, c.edges, exogenous); });
    EXPECT_EQ(got, c.message == "<no error>" ? c.message : "invalid argument: " + c.message);
  }
}

TEST(GraphOperatorTest, WorkedCases) {
  const Rows coords{{0.0, 0.0}, {0.25, 0.5}, {0.1, 0.9}};
  const double g0 = std::sin(0.0) + 0.25 * std::cos(0.0);
  // One edge (2, 0, 1.5): node 0 diffuses to (x0 + 1.5 x2) / 2.5, the others keep their values.
  EXPECT_EQ(diffuse_field_row(std::vector<double>{1.0, 2.0, 4.0}, OperatorEdges{{2, 0, 1.5}}, 3),
            (std::vector<double>{(1.0 + 1.5 * 4.0) / 2.5, 2.0, 4.0}));
  // One row: the extrapolation term is x, so residual = e + (d - x) s + g k.
  const double s = 0.4, k = 0.3;
  const auto config = new_graph_operator_config("cpu", s, k);
  const Rows one{{1.0, 2.0, 4.0}};
  const Rows exogenous{{2.0, 0.0, 0.0}};
  const GraphOperatorOutput out =
      run_graph_neural_operator(config, one, coords, OperatorEdges{{2, 0, 1.5}}, FieldRows(exogenous));
  const double d0 = (1.0 + 1.5 * 4.0) / 2.5;
  EXPECT_DOUBLE_EQ(out.residual_field[0][0], 0.05 * 2.0 + (d0 - 1.0) * s + g0 * k);
  EXPECT_DOUBLE_EQ(out.uncertainty_field[0][0], std::abs(out.future_field[0][0] - d0) + 1e-9);
  // Without edges, and with an exogenous list shorter than the field: nothing added to later steps.
  const Rows two{{1.0, 2.0, 4.0}, {2.0, 2.0, 1.0}};
  const GraphOperatorOutput plain = run_graph_neural_operator(config, two, coords, {}, FieldRows(exogenous));
  for (std::size_t j = 0; j < 3; ++j) {
    const double x = two[1][j], p = two[0][j];
    const double g = std::sin(6.283185307179586 * coords[j][0]) + 0.25 * std::cos(6.283185307179586 * coords[j][1]);
    EXPECT_DOUBLE_EQ(plain.future_field[1][j], (((x + (x - p)) * (1 - s) + x * s) + g * k));
    EXPECT_GE(plain.uncertainty_field[1][j], 1e-9);
  }
  EXPECT_EQ(plain.metadata.at("backend_selected"), "cpu");
  const std::string text = write_graph_operator_output_json(plain);
  EXPECT_EQ(text.rfind(R"({"future_field":[[)", 0), 0u);
  EXPECT_NE(text.find(R"("metadata":{"architecture":"spatiotemporal_operator","backend_requested":"cpu",)"
                      R"("backend_selected":"cpu","capability_tier":"advanced_experimental",)"
                      R"("model_class":"GraphNeuralOperator","outputs":"future_field,residual_field,uncertainty_field"}})"),
            std::string::npos);
}

TEST(GraphOperatorTest, SyntheticBenchmark) {
  const OperatorBenchmarkResult result = neural_operator_synthetic_benchmark();
  EXPECT_NEAR(result.pointwise_mlp_rmse, 0.12375926078283012, 1e-15);
  EXPECT_LT(result.operator_rmse, 1e-12);
  EXPECT_EQ(result.improvement, result.pointwise_mlp_rmse - result.operator_rmse);
  const std::string text = run_neural_operator_synthetic_benchmark();
  EXPECT_EQ(text, run_neural_operator_synthetic_benchmark());
  EXPECT_NE(text.find(R"("metadata":{"baseline":"pointwise_mlp_proxy","benchmark":"smooth_field_transfer",)"
                      R"("capability_tier":"advanced_experimental"}})"),
            std::string::npos);
}

TEST(GraphOperatorTest, DeviceDiffusionMatchesTheCpuRoute) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  std::mt19937_64 engine(3);
  std::normal_distribution<double> normal;
  const std::size_t n = 500, steps = 40;
  Rows field(steps, std::vector<double>(n)), coords(n, std::vector<double>(2));
  for (auto& row : field) {
    for (double& v : row) v = normal(engine);
  }
  for (auto& c : coords) c = {normal(engine), normal(engine)};
  OperatorEdges edges;
  for (std::size_t i = 0; i < 1000; ++i) edges.push_back({engine() % n, engine() % n, normal(engine)});
  // 40 steps x 1000 edges reaches the threshold of 16384.
  const auto device = run_graph_neural_operator(new_graph_operator_config("webgpu", 0.6, 0.1), field, coords, edges, {});
  const auto cpu = run_graph_neural_operator(new_graph_operator_config("cpu", 0.6, 0.1), field, coords, edges, {});
  EXPECT_EQ(device.metadata.at("backend_selected"), "webgpu");
  for (std::size_t i = 0; i < steps; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(device.future_field[i][j], cpu.future_field[i][j], 1e-5 * (1 + std::abs(cpu.future_field[i][j])));
    }
  }
}

}  // namespace
}  // namespace vantrel::neural
