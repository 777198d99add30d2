#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vantrel/accel/report_json.hpp"

namespace vantrel::accel {
namespace {

TEST(ReportJson, DispatchReportKeysInOrderAndWholeDoublesKeepAFraction) {
  const AcceleratorDispatchReport report{"cpu", "cpu", "vector_add_f32", 4096, 16773120.0, 16773120.0, 0.0, false};
  EXPECT_EQ(accelerator_dispatch_report_to_json(report),
            R"({"requested":"cpu","selected":"cpu","operation":"vector_add_f32","len":4096,)"
            R"("checksum":16773120.0,"expected_checksum":16773120.0,"elapsed_ms":0.0,"accelerated":false})");
  const AcceleratorDispatchReport timed{"auto", "webgpu", "vector_add_f32", 1, 0.0, 0.0, 0.012345, true};
  EXPECT_EQ(accelerator_dispatch_report_to_json(timed),
            R"({"requested":"auto","selected":"webgpu","operation":"vector_add_f32","len":1,)"
            R"("checksum":0.0,"expected_checksum":0.0,"elapsed_ms":0.012345,"accelerated":true})");
}

TEST(ReportJson, DecisionWritesEveryKeyAndAnAbsentReasonAsNull) {
  AcceleratorWorkloadDecision decision{"cpu", "cpu", "cpu", "dense", 1, 100, false, std::nullopt};
  EXPECT_EQ(accelerator_workload_decision_to_json(decision),
            R"({"requested":"cpu","selected":"cpu","executed":"cpu","operation":"dense","workload_size":1,)"
            R"("minimum_accelerated_size":100,"accelerated":false,"fallback_reason":null})");
  decision = {"webgpu", "webgpu", "cpu", "dense", 1, 100, false,
              "workload size 1 is below the accelerated dispatch threshold 100"};
  EXPECT_EQ(accelerator_workload_decision_to_json(decision),
            R"({"requested":"webgpu","selected":"webgpu","executed":"cpu","operation":"dense","workload_size":1,)"
            R"("minimum_accelerated_size":100,"accelerated":false,)"
            R"("fallback_reason":"workload size 1 is below the accelerated dispatch threshold 100"})");
}

TEST(ReportJson, TextsAreEscaped) {
  const AcceleratorWorkloadDecision decision{"a\"b", "c\\d", "cpu", "dense", 0, 0, false, "line\nbreak"};
  EXPECT_EQ(accelerator_workload_decision_to_json(decision),
            R"({"requested":"a\"b","selected":"c\\d","executed":"cpu","operation":"dense","workload_size":0,)"
            R"("minimum_accelerated_size":0,"accelerated":false,"fallback_reason":"line\nbreak"})");
}

}  // namespace
}  // namespace vantrel::accel
