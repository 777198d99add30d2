#include "accelerated/accelerated_support.hpp"
#include "vantrel/prob/flow/fit.hpp"
#include "vantrel/prob/flow/prediction.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using AcceleratedFlow = WebGpuPaths;

TEST_F(AcceleratedFlow, SinglePrecisionNormalEquationsAndHeadsStayCloseToTheCpu) {
  const std::size_t n = 2500, d = 8;  // n·(d + 1)² and n·d both past the threshold
  Table hidden(n);
  Values residuals(n);
  const Values noise = uniform_values(n, 800, -0.3, 0.3);
  for (std::size_t i = 0; i < n; ++i) {
    hidden[i] = uniform_values(d, 900 + static_cast<unsigned>(i), -1.0, 1.0);
    residuals[i] = 0.5 + hidden[i][0] - 2.0 * hidden[i][3] + noise[i];
  }
  const Values levels{0.1, 0.5, 0.9};
  const ConditionalFlowDistributionHead gpu = fit_conditional_flow_head(hidden, residuals, levels, 3, "webgpu");
  const ConditionalFlowDistributionHead cpu = fit_conditional_flow_head(hidden, residuals, levels, 3, "cpu");
  EXPECT_EQ(gpu.metadata.at("backend_selected"), "webgpu");
  ASSERT_EQ(gpu.location_weights.size(), d + 1);
  for (std::size_t k = 0; k <= d; ++k) {
    EXPECT_NEAR(gpu.location_weights[k], cpu.location_weights[k], 1e-3) << k;
    EXPECT_NEAR(gpu.scale_weights[k], cpu.scale_weights[k], 1e-3) << k;
  }
  EXPECT_EQ(gpu.residual_scale, cpu.residual_scale);

  // The stored backend drives the prediction's linear heads and scores.
  const ConditionalFlowPrediction on_gpu = predict_conditional_flow_head(gpu, hidden, residuals);
  ConditionalFlowDistributionHead moved = gpu;
  moved.backend = cpu_backend_selection();
  const ConditionalFlowPrediction on_cpu = predict_conditional_flow_head(moved, hidden, residuals);
  for (std::size_t i = 0; i < n; i += 97) {
    EXPECT_NEAR(on_gpu.marginal_quantiles.at(i, 1), on_cpu.marginal_quantiles.at(i, 1), 1e-5) << i;
  }
  EXPECT_NEAR(on_gpu.metrics.at("crps"), on_cpu.metrics.at("crps"), 1e-5);
  EXPECT_NEAR(on_gpu.metrics.at("interval_width"), on_cpu.metrics.at("interval_width"), 1e-5);
}

}  // namespace
}  // namespace vantrel::prob
