// Kriging and variogram paths that take their distances from the accelerator, run against the
// WebGPU device of this build (skipped where there is none). Single-precision distances make the
// results differ from the CPU's in the last digits only.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/accelerated_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/kriging/prediction.hpp"
#include "vantrel/forecasting/kriging/variogram.hpp"

namespace vantrel::forecasting {
namespace {

std::vector<KrigingObservation> scattered(std::size_t n) {
  std::vector<KrigingObservation> observations;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    observations.push_back({std::fmod(t * 0.618034, 1.0) * 10.0, std::fmod(t * 0.381966 + 0.1, 1.0) * 8.0,
                            std::sin(0.7 * t) + 0.05 * t});
  }
  return observations;
}

using testing::accelerated_backend;

TEST(KrigingAcceleratedPathsTest, PredictionsAndLeaveOneOut) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  const auto observations = scattered(130);  // 130 x 130 pairs reach the accelerator
  std::vector<KrigingPoint> targets;
  for (int i = 0; i < 1500; ++i) targets.push_back({0.007 * i, 0.005 * i});  // more than one distance chunk
  const auto config = kriging_config_new(3.0, 0.1);
  const auto cpu = ordinary_kriging_predict_many(observations, targets, config, "cpu");
  const auto accelerated = ordinary_kriging_predict_many(observations, targets, config, backend);
  bool differs = false;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NEAR(accelerated[i].mean, cpu[i].mean, 1e-2) << i;
    EXPECT_NEAR(accelerated[i].variance, cpu[i].variance, 1e-2) << i;
    differs = differs || accelerated[i].mean != cpu[i].mean;
  }
  EXPECT_TRUE(differs) << "the accelerated path was not taken";
  const auto loo_cpu = ordinary_kriging_leave_one_out(observations, config, "cpu");
  const auto loo_accelerated = ordinary_kriging_leave_one_out(observations, config, backend);
  for (std::size_t i = 0; i < observations.size(); ++i) EXPECT_NEAR(loo_accelerated[i].mean, loo_cpu[i].mean, 1e-2);
}

TEST(KrigingAcceleratedPathsTest, VariogramBins) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  const auto points = scattered(150);
  const auto cpu = empirical_variogram(points, 6, 9.0, 20.0, 1.5, "cpu");
  const auto accelerated = empirical_variogram(points, 6, 9.0, 20.0, 1.5, backend);
  ASSERT_EQ(cpu.size(), accelerated.size());
  for (std::size_t b = 0; b < cpu.size(); ++b) {
    // A pair within rounding of a bin edge may land on the other side in single precision.
    EXPECT_NEAR(static_cast<double>(accelerated[b].pair_count), static_cast<double>(cpu[b].pair_count), 3.0);
    EXPECT_NEAR(accelerated[b].semivariance, cpu[b].semivariance, 1e-2 * (1.0 + cpu[b].semivariance));
    EXPECT_NEAR(accelerated[b].mean_distance, cpu[b].mean_distance, 1e-2);
  }
}

}  // namespace
}  // namespace vantrel::forecasting
