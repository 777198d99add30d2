#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/stored_backend.hpp"

namespace vantrel::geo_st {
namespace {

std::string accelerator_message(std::string_view name) {
  try {
    accel::select_backend_for_operations(name, dcrnn_operations);
  } catch (const accel::AcceleratorError& error) {
    return error.message();
  }
  return "";
}

TEST(ResolveComputeBackend, OptionsOfTheConstructors) {
  const std::vector<std::string> available = accel::list_available_backends();
  for (const std::optional<std::string_view> option : {std::optional<std::string_view>(), std::optional<std::string_view>("cpu"),
                                                       std::optional<std::string_view>("CpU")}) {
    const ComputeBackendSelection s = resolve_compute_backend(option, dcrnn_operations);
    EXPECT_EQ(s, (ComputeBackendSelection{"cpu", "cpu", available}));
  }
  // "auto" never fails; on a machine whose only accelerator is a software adapter it is the CPU.
  const ComputeBackendSelection automatic = resolve_compute_backend("AUTO", staeformer_operations);
  EXPECT_EQ(automatic.requested, "auto");
  EXPECT_EQ(automatic, accel::select_backend_for_operations("auto", staeformer_operations));

  for (const char* name : {"cuda", "metal-ish", " cpu"}) {
    try {
      resolve_compute_backend(name, dcrnn_operations);
      FAIL() << name;
    } catch (const GeoStError& error) {
      EXPECT_EQ(error.kind(), GeoStErrorKind::InvalidBackend);
      EXPECT_EQ(error.message(), accelerator_message(name)) << name;
    }
  }
}

TEST(ResolveComputeBackend, AffineWorkloadMovesSmallCallsToTheCpu) {
  const ComputeBackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  const ComputeBackendSelection cpu = accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::Affine);
  struct Case {
    std::size_t rows;
    std::size_t columns;
    bool stays;
  };
  for (const Case c : {Case{100, 163, false}, Case{100, 164, true}, Case{1, 16383, false}, Case{1, 16384, true},
                       Case{std::size_t(1) << 40, std::size_t(1) << 40, true}}) {
    EXPECT_EQ(select_affine_backend_for_workload(metal, c.rows, c.columns), c.stays ? metal : cpu) << c.rows;
  }
  const ComputeBackendSelection plain = testing::cpu();
  EXPECT_EQ(select_affine_backend_for_workload(plain, 1, 1), plain);
}

TEST(ReresolveStoredBackend, ServedSelectionsStayAsStoredMissingOnesRunOnTheCpu) {
  const ComputeBackendSelection cpu = testing::cpu();
  const ComputeBackendSelection metal = reresolve_stored_backend({"metal", "metal", {"cpu", "metal"}}, dcrnn_operations);
  EXPECT_EQ(metal.requested, "metal");
  EXPECT_EQ(metal.selected, "cpu");
  EXPECT_EQ(metal.available, cpu.available);
  // What this machine serves is kept whole, the list of another machine included.
  for (const ComputeBackendSelection& stored :
       {ComputeBackendSelection{"cpu", "cpu", {"cpu"}}, ComputeBackendSelection{"auto", "cpu", {"cpu", "cuda"}},
        ComputeBackendSelection{"webgpu", "cpu", {"cpu"}}}) {
    EXPECT_EQ(reresolve_stored_backend(stored, dcrnn_operations), stored);
  }
  EXPECT_EQ(reresolve_stored_backend({"auto", "metal", {}}, dcrnn_operations),
            (ComputeBackendSelection{"auto", "cpu", cpu.available}));
  EXPECT_EQ(reresolve_stored_backend({"", "", {}}, dcrnn_operations), (ComputeBackendSelection{"auto", "cpu", cpu.available}));
  EXPECT_EQ(reresolve_stored_backend({"cuda", "bogus", {}}, dcrnn_operations).selected, "cpu");
  // A stored "auto" is chosen again: where "auto" here passes over a software adapter, a model that
  // ran on a GPU elsewhere runs on the CPU; an explicit "webgpu" stays wherever WebGPU exists.
  const ComputeBackendSelection gpu_auto{"auto", "webgpu", {"cpu", "webgpu"}};
  const ComputeBackendSelection here = accel::select_backend_for_operations("auto", dcrnn_operations);
  EXPECT_EQ(reresolve_stored_backend(gpu_auto, dcrnn_operations), here.selected == "webgpu" ? gpu_auto : here);
  if (testing::webgpu_available()) {
    const ComputeBackendSelection webgpu{"webgpu", "webgpu", {"cpu", "webgpu"}};
    EXPECT_EQ(reresolve_stored_backend(webgpu, dcrnn_operations), webgpu);
  }
  EXPECT_EQ(reresolve_loaded_backend(), accel::default_backend_selection());
  EXPECT_EQ(available_graph_backends(), accel::list_available_backends());
}

}  // namespace
}  // namespace vantrel::geo_st
