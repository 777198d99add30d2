#include "accelerated/accelerated_support.hpp"
#include "vantrel/prob/diffusion/scenarios.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using AcceleratedDiffusion = WebGpuPaths;

void expect_close_matrices(const Matrix& gpu, const Matrix& cpu, double tolerance) {
  ASSERT_EQ(gpu.values.size(), cpu.values.size());
  for (std::size_t k = 0; k < gpu.values.size(); ++k) EXPECT_NEAR(gpu.values[k], cpu.values[k], tolerance) << k;
}

TEST_F(AcceleratedDiffusion, EveryStageAgreesWithTheCpu) {
  const std::size_t horizons = 400, nodes = 50;
  Table forecast(horizons);
  for (std::size_t h = 0; h < horizons; ++h) forecast[h] = uniform_values(nodes, 1000 + static_cast<unsigned>(h), -2.0, 2.0);
  std::vector<DiffusionEdge> edges;
  for (std::uint64_t j = 0; j + 1 < nodes; ++j) edges.push_back({j, j + 1, j % 3 == 0 ? -0.7 : 1.2});
  // Diffusion E·S·H, mean and variance S·H·n and correlation H·E all reach the threshold.
  const auto gpu =
      prob_diffusion_scenario_generate(diffusion_scenario_config(3, 2, 0.5, "webgpu"), forecast, edges);
  const auto cpu = prob_diffusion_scenario_generate(diffusion_scenario_config(3, 2, 0.5, "cpu"), forecast, edges);
  for (const char* key : {"scenario_mean_backend", "scenario_variance_backend", "spatial_correlation_backend",
                          "backend_selected"}) {
    EXPECT_EQ(gpu.metadata.at(key), "webgpu") << key;
    EXPECT_EQ(cpu.metadata.at(key), "cpu") << key;
  }
  for (std::size_t s = 0; s < 3; ++s) expect_close_matrices(gpu.scenarios[s], cpu.scenarios[s], 1e-6);
  expect_close_matrices(gpu.scenario_mean, cpu.scenario_mean, 1e-5);
  expect_close_matrices(gpu.scenario_variance, cpu.scenario_variance, 1e-5);
  EXPECT_NEAR(gpu.spatial_correlation, cpu.spatial_correlation, 1e-4);

  // Small inputs stay on the CPU even with an accelerator selected.
  const auto small = prob_diffusion_scenario_generate(diffusion_scenario_config(2, 1, 0.5, "webgpu"),
                                                      Table{{1.0, 2.0}}, std::vector<DiffusionEdge>{{0, 1, 1.0}});
  EXPECT_EQ(small.metadata.at("backend_selected"), "webgpu");
  EXPECT_EQ(small.metadata.at("scenario_mean_backend"), "cpu");
}

}  // namespace
}  // namespace vantrel::prob
