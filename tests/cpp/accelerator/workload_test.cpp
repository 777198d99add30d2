#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/kernels.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::accel {
namespace {

using testing::error_of;

TEST(WorkloadDecision, ThresholdIsInclusiveForAccelerators) {
  struct Case {
    std::string selected;
    std::size_t size;
    std::size_t threshold;
    bool accelerated;
    std::string executed;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"metal", 16383, 16384, false, "cpu",
       "workload size 16383 is below the accelerated dispatch threshold 16384"},
      {"metal", 16384, 16384, true, "metal", std::nullopt},
      {"metal", 16385, 16384, true, "metal", std::nullopt},
      {"webgpu", 0, 1, false, "cpu", "workload size 0 is below the accelerated dispatch threshold 1"},
      {"webgpu", 0, 0, true, "webgpu", std::nullopt},
      // Any text other than "cpu" is treated as an accelerator, known or not.
      {"quantum", 1000000, 16384, true, "quantum", std::nullopt},
      {"CPU", 1000000, 16384, true, "CPU", std::nullopt},
      // A CPU selection never accelerates and never carries a reason.
      {"cpu", 16383, 16384, false, "cpu", std::nullopt},
      {"cpu", 16384, 16384, false, "cpu", std::nullopt},
      {"cpu", 1u << 30, 0, false, "cpu", std::nullopt},
  };
  for (const auto& c : cases) {
    const BackendSelection selection{"auto", c.selected, {"cpu"}};
    const auto decision =
        accelerator_workload_decision(selection, AcceleratorOperation::Dense, c.size, c.threshold);
    SCOPED_TRACE(c.selected + " " + std::to_string(c.size));
    EXPECT_EQ(decision.requested, "auto");
    EXPECT_EQ(decision.selected, c.selected);
    EXPECT_EQ(decision.executed, c.executed);
    EXPECT_EQ(decision.operation, "dense");
    EXPECT_EQ(decision.workload_size, c.size);
    EXPECT_EQ(decision.minimum_accelerated_size, c.threshold);
    EXPECT_EQ(decision.accelerated, c.accelerated);
    EXPECT_EQ(decision.fallback_reason, c.reason);
  }
}

TEST(DispatchReport, CpuChecksumMatchesTheExpectedSum) {
  struct Case {
    std::size_t requested;
    std::size_t len;
    double checksum;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 0.0}, {1, 1, 0.0}, {4, 4, 12.0}, {1000, 1000, 999000.0}}) {
    const auto report = accelerator_dispatch_report("cpu", c.requested);
    EXPECT_EQ(report.requested, "cpu");
    EXPECT_EQ(report.selected, "cpu");
    EXPECT_EQ(report.operation, "vector_add_f32");
    EXPECT_EQ(report.len, c.len);
    EXPECT_EQ(report.checksum, c.checksum);
    EXPECT_EQ(report.expected_checksum, c.checksum);
    EXPECT_FALSE(report.accelerated);
    EXPECT_GE(report.elapsed_ms, 0.0);
  }
  // The sum starts at negative zero, so a single zero term gives positive zero.
  EXPECT_FALSE(std::signbit(accelerator_dispatch_report("cpu", 0).checksum));
}

TEST(DispatchReport, SinglePrecisionIndicesDriftPastTwoToTheTwentyFour) {
  // Index 2^24 + 1 is not representable in single precision; the report shows the drift and
  // leaves the comparison to the reader.
  const std::size_t n = (std::size_t{1} << 24) + 2;
  const auto report = cpu::dispatch_report(BackendSelection{"cpu", "cpu", {"cpu"}}, n);
  EXPECT_EQ(report.expected_checksum, static_cast<double>(n - 1) * static_cast<double>(n));
  EXPECT_NE(report.checksum, report.expected_checksum);
}

TEST(DispatchReport, NameErrorsComeFromResolution) {
  EXPECT_EQ(error_of([] { accelerator_dispatch_report("cuda", 4); }).rfind(
                "requested compute backend \"cuda\" is not available in this build; available "
                "backends: cpu",
                0),
            0u);
  EXPECT_EQ(error_of([] { accelerator_dispatch_report("tpu", 4); }),
            "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

}  // namespace
}  // namespace vantrel::accel
