// The accelerated branches: workloads from 16384 elements on a backend other than "cpu" run in
// single precision on the device and agree with the CPU to single-precision rounding.
#include <algorithm>
#include <cmath>
#include <random>

#include "test_support.hpp"
#include "vantrel/geo_causal/representation.hpp"
#include "vantrel/geo_causal/spillover.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::row;

class AcceleratedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> available = accel::list_available_backends();
    if (std::find(available.begin(), available.end(), "webgpu") == available.end()) {
      GTEST_SKIP() << "no WebGPU device on this machine";
    }
  }
  static accel::BackendSelection webgpu() {
    return accel::select_backend_for_operation(std::string_view("webgpu"), accel::AcceleratorOperation::Affine);
  }
};

TEST_F(AcceleratedPathTest, LargeWeightedSums) {
  // 17000 repeated observations per cell put every mean above the threshold.
  std::vector<GeoCausalRow> rows;
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> wobble(-0.5, 0.5);
  for (const std::string unit : {"t", "c1", "c2"}) {
    for (const std::string time : {"1", "2"}) {
      const double base = (unit == "t" ? 10.0 : unit == "c1" ? 8.0 : 12.0) + (time == "2" ? 1.0 : 0.0);
      const double effect = unit == "t" && time == "2" ? 2.5 : 0.0;
      for (int k = 0; k < 17000; ++k) rows.push_back(row(unit, time, base + effect + wobble(engine), unit == "t"));
    }
  }
  const GeoCausalPanel panel = testing::panel_of(std::move(rows));
  const SyntheticDIDFit gpu = estimate_synthetic_did(panel, "2", std::nullopt, {}, webgpu());
  const SyntheticDIDFit cpu = estimate_synthetic_did(panel, "2", std::nullopt, {}, testing::cpu_selection());
  EXPECT_NEAR(gpu.pre_treated_mean, cpu.pre_treated_mean, 1e-3);
  EXPECT_NEAR(gpu.synthetic_post_mean, cpu.synthetic_post_mean, 1e-3);
  EXPECT_NEAR(gpu.effect, cpu.effect, 2e-3);
  EXPECT_NEAR(cpu.effect, 2.5, 0.02);
}

TEST_F(AcceleratedPathTest, ManyTreatedControlDistances) {
  // 128 x 128 located units: 16384 pairs go to the device.
  std::vector<GeoCausalRow> rows;
  std::mt19937 engine(8);
  std::uniform_real_distribution<double> latitude(-60.0, 60.0);
  std::uniform_real_distribution<double> longitude(-180.0, 180.0);
  for (int u = 0; u < 256; ++u) {
    rows.push_back(testing::located(row("u" + std::to_string(u), "1", 0.0, u < 128), latitude(engine),
                                    longitude(engine)));
  }
  const GeoCausalPanel panel = testing::panel_of(std::move(rows));
  const SpilloverDiagnostics gpu = diagnose_spillovers(panel, std::string_view("webgpu"));
  const SpilloverDiagnostics cpu = diagnose_spillovers(panel, std::string_view("cpu"));
  ASSERT_TRUE(gpu.mean_treated_control_distance && cpu.mean_treated_control_distance);
  EXPECT_NEAR(*gpu.mean_treated_control_distance, *cpu.mean_treated_control_distance,
              1e-4 * *cpu.mean_treated_control_distance);
  EXPECT_NEAR(*gpu.min_treated_control_distance, *cpu.min_treated_control_distance, 5.0);
}

TEST_F(AcceleratedPathTest, RepresentationReportProducts) {
  // 12000 rows in 6000 two-row regions: the ridge products, the training scores and the centroid
  // distances all reach the threshold; the held-out region's scores stay on the CPU.
  const std::size_t n = 12000;
  const std::size_t width = 3;
  std::mt19937 engine(4);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(n * width);
  std::vector<double> y(n);
  std::vector<std::string> regions(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < width; ++j) x[i * width + j] = normal(engine);
    y[i] = 0.5 + 2.0 * x[i * width] - x[i * width + 2] + 0.1 * normal(engine);
    regions[i] = "r" + std::to_string(i / 2);
  }
  const accel::MatrixView<double> features{x, n, width};
  const InvariantRepresentationReport gpu =
      invariant_representation_report(features, y, regions, "r7", std::string_view("webgpu"));
  const InvariantRepresentationReport cpu =
      invariant_representation_report(features, y, regions, "r7", std::string_view("cpu"));
  EXPECT_EQ(gpu.metadata.at("backend_selected"), "webgpu");
  EXPECT_NEAR(gpu.raw_rmse, cpu.raw_rmse, 1e-3 * (1.0 + cpu.raw_rmse));
  EXPECT_NEAR(gpu.invariant_rmse, cpu.invariant_rmse, 1e-3 * (1.0 + cpu.invariant_rmse));
  EXPECT_NEAR(gpu.losses.at("supervised_outcome_loss"), cpu.losses.at("supervised_outcome_loss"),
              1e-3 * cpu.losses.at("supervised_outcome_loss"));
  // Centroids equal the overall mean up to rounding; single-precision distances keep them small.
  EXPECT_LT(cpu.losses.at("domain_adversarial_loss"), 1e-12);
  EXPECT_LT(gpu.losses.at("domain_adversarial_loss"), 1e-2);
}

}  // namespace
}  // namespace vantrel::geo_causal
