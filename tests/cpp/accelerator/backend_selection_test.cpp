#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"

namespace vantrel::accel {
namespace {

using testing::error_of;

const std::string expected_forms =
    "; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& entry : names) {
    if (entry == name) return true;
  }
  return false;
}

std::string joined_available() {
  std::string out;
  for (const auto& name : list_available_backends()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

TEST(BackendNames, ParsesEveryAcceptedFormAfterAsciiLowercasing) {
  struct Case {
    std::optional<std::string> name;
    ComputeBackend backend;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ComputeBackend::Auto}, {"auto", ComputeBackend::Auto},
      {"AUTO", ComputeBackend::Auto},       {"Auto", ComputeBackend::Auto},
      {"cpu", ComputeBackend::Cpu},         {"CPU", ComputeBackend::Cpu},
      {"cuda", ComputeBackend::Cuda},       {"directml", ComputeBackend::DirectMl},
      {"dml", ComputeBackend::DirectMl},    {"DML", ComputeBackend::DirectMl},
      {"rocm", ComputeBackend::Rocm},       {"hip", ComputeBackend::Rocm},
      {"HIP", ComputeBackend::Rocm},        {"metal", ComputeBackend::Metal},
      {"WebGPU", ComputeBackend::WebGpu},
  };
  for (const auto& c : cases) {
    const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
    EXPECT_EQ(parse_compute_backend(name), c.backend) << c.name.value_or("<absent>");
  }
}

TEST(BackendNames, UnknownNamesAreShownQuotedAndLowercased) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {" cpu", "\" cpu\""},
      {"OpenCL", "\"opencl\""},
      {"cpu\n", "\"cpu\\n\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\xC3\x89T", "\"\xC3\x89t\""},  // only A-Z change
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { parse_compute_backend(c.name); }),
              "unknown compute backend " + c.shown + expected_forms)
        << c.name;
  }
}

TEST(BackendNames, ConcreteNamesAreExactAndCaseSensitive) {
  for (const char* name : {"cpu", "cuda", "hip", "directml", "dml", "rocm", "metal", "webgpu"}) {
    EXPECT_TRUE(is_concrete_backend_name(name)) << name;
  }
  for (const char* name : {"auto", "CPU", "", " cpu", "opencl"}) {
    EXPECT_FALSE(is_concrete_backend_name(name)) << name;
  }
}

TEST(BackendNames, OperationNamesByIndex) {
  const std::vector<std::string> names = {
      "vector_dispatch",   "affine",          "dense",          "pair_scoring",
      "pairwise_distance", "csr_diffusion",   "csr_diffusion_backward",
      "csr_row_softmax",   "csr_row_softmax_backward",         "adamw",
      "layer_norm",        "scalar_graph",    "scalar_graph_training",
      "tanh_mlp_training"};
  ASSERT_EQ(names.size(), accelerator_operation_count);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto operation = operation_from_index(i);
    ASSERT_TRUE(operation.has_value());
    EXPECT_EQ(operation_name(*operation), names[i]);
  }
  EXPECT_FALSE(operation_from_index(14).has_value());
}

TEST(Availability, CpuFirstThenOnlyBackendsWithADevice) {
  const auto available = list_available_backends();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front(), "cpu");
#if !defined(__APPLE__)
  EXPECT_FALSE(listed(available, "metal"));  // no Metal device outside Apple systems
#endif
  for (const auto& name : available) EXPECT_TRUE(is_concrete_backend_name(name)) << name;
  // The probe outcome is fixed for the process.
  EXPECT_EQ(list_available_backends(), available);
}

TEST(Resolution, AutoTakesTheFirstAvailableAcceleratorOnARealDeviceElseCpu) {
  const auto devices = list_available_devices();
  const auto available = list_available_backends();
  ASSERT_EQ(devices.size(), available.size());
  std::string expected = "cpu";
  for (const auto& device : devices) {
    if (device.name != "cpu" && device.kind != DeviceKind::Cpu) {
      expected = device.name;
      break;
    }
  }
  for (const std::optional<std::string_view> name :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"auto"},
        std::optional<std::string_view>{"AUTO"}, std::optional<std::string_view>{"Auto"}}) {
    const auto selection = resolve_backend_selection(name);
    EXPECT_EQ(selection.requested, "auto");
    EXPECT_EQ(selection.selected, expected);
    EXPECT_EQ(selection.available, available);
  }
  EXPECT_EQ(default_backend_selection(), resolve_backend_selection(std::nullopt));
}

// "auto" passes over software adapters; a backend named explicitly runs wherever it is listed.
TEST(Resolution, SelectionsOverAdapterKindsAndAvailability) {
  using K = DeviceKind;
  const AvailableBackend cpu{"cpu", K::Cpu};
  struct Case {
    std::vector<AvailableBackend> devices;
    std::optional<std::string> name;
    std::string selected;  // empty: refused as not available
  };
  const std::vector<AvailableBackend> soft = {cpu, {"webgpu", K::Cpu}};
  const std::vector<AvailableBackend> discrete = {cpu, {"webgpu", K::DiscreteGpu}};
  const std::vector<AvailableBackend> integrated = {cpu, {"webgpu", K::IntegratedGpu}};
  const std::vector<AvailableBackend> unknown = {cpu, {"webgpu", K::Unknown}};
  const std::vector<AvailableBackend> metal_soft = {cpu, {"metal", K::Unknown}, {"webgpu", K::Cpu}};
  const std::vector<AvailableBackend> only_cpu = {cpu};
  const std::vector<Case> cases = {
      {soft, std::nullopt, "cpu"},       {soft, "auto", "cpu"},
      {soft, "webgpu", "webgpu"},        {soft, "cpu", "cpu"},
      {discrete, std::nullopt, "webgpu"}, {discrete, "AUTO", "webgpu"},
      {discrete, "webgpu", "webgpu"},    {discrete, "cpu", "cpu"},
      {integrated, "auto", "webgpu"},    {unknown, "auto", "webgpu"},
      {metal_soft, "auto", "metal"},     {metal_soft, "webgpu", "webgpu"},
      {only_cpu, "auto", "cpu"},         {only_cpu, std::nullopt, "cpu"},
      {only_cpu, "webgpu", ""},          {only_cpu, "cpu", "cpu"},
  };
  const std::vector<AcceleratorOperation> set = {AcceleratorOperation::Dense,
                                                 AcceleratorOperation::TanhMlpTraining};
  for (const auto& c : cases) {
    const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
    const std::string label = c.name.value_or("<absent>") + " over " + std::to_string(c.devices.size()) +
                              " devices, last " + c.devices.back().name;
    std::vector<std::string> names;
    for (const auto& device : c.devices) names.push_back(device.name);
    if (c.selected.empty()) {
      EXPECT_EQ(error_of([&] { resolve_backend_selection(name, c.devices); }),
                "requested compute backend \"webgpu\" is not available in this build; available backends: cpu")
          << label;
      continue;
    }
    const std::string requested = c.name ? std::string(canonical_backend_name(parse_compute_backend(name))) : "auto";
    const BackendSelection expected{requested, c.selected, names};
    EXPECT_EQ(resolve_backend_selection(name, c.devices), expected) << label;
    EXPECT_EQ(select_backend_for_operation(name, AcceleratorOperation::Dense, c.devices), expected) << label;
    EXPECT_EQ(select_backend_for_operations(name, set, c.devices), expected) << label;
  }
}

TEST(Resolution, CpuNeverConsultsTheList) {
  const auto selection = resolve_backend_selection("CPU");
  EXPECT_EQ(selection.requested, "cpu");
  EXPECT_EQ(selection.selected, "cpu");
  EXPECT_EQ(selection.available, list_available_backends());
}

TEST(Resolution, UnavailableBackendsReportTheirCanonicalName) {
  const std::string list = joined_available();
  struct Case {
    std::string name;
    std::string canonical;
  };
  std::vector<Case> cases = {{"cuda", "cuda"}, {"hip", "rocm"},      {"HIP", "rocm"},
                             {"rocm", "rocm"}, {"dml", "directml"}, {"DirectML", "directml"}};
  if (!listed(list_available_backends(), "metal")) cases.push_back({"metal", "metal"});
  if (!listed(list_available_backends(), "webgpu")) cases.push_back({"webgpu", "webgpu"});
  for (const auto& c : cases) {
    const std::string expected = "requested compute backend \"" + c.canonical +
                                 "\" is not available in this build; available backends: " +
                                 list;
    EXPECT_EQ(error_of([&] { resolve_backend_selection(c.name); }), expected) << c.name;
    EXPECT_EQ(error_of([&] { select_backend_for_operation(c.name, AcceleratorOperation::Dense); }),
              expected)
        << c.name;
    const std::vector<AcceleratorOperation> set = {AcceleratorOperation::Dense};
    EXPECT_EQ(error_of([&] { select_backend_for_operations(c.name, set); }), expected) << c.name;
  }
}

TEST(Resolution, AvailableAcceleratorsResolveToThemselves) {
  for (const auto& name : list_available_backends()) {
    const auto selection = resolve_backend_selection(name);
    EXPECT_EQ(selection.requested, name);
    EXPECT_EQ(selection.selected, name);
  }
}

TEST(Resolution, OperationSelectionsMatchPlainResolution) {
  const std::vector<AcceleratorOperation> set = {AcceleratorOperation::Dense,
                                                 AcceleratorOperation::AdamW,
                                                 AcceleratorOperation::Dense};
  for (const std::optional<std::string_view> name :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"cpu"},
        std::optional<std::string_view>{"Auto"}}) {
    const auto plain = resolve_backend_selection(name);
    EXPECT_EQ(select_backend_for_operation(name, AcceleratorOperation::LayerNorm), plain);
    EXPECT_EQ(select_backend_for_operations(name, set), plain);
    EXPECT_EQ(select_backend_for_operations(name, {}), plain);
  }
  // An empty set is plain resolution, messages included.
  EXPECT_EQ(error_of([] { select_backend_for_operations("gpu", {}); }),
            "unknown compute backend \"gpu\"" + expected_forms);
  EXPECT_EQ(error_of([] { select_backend_for_operation("gpu", AcceleratorOperation::Affine); }),
            "unknown compute backend \"gpu\"" + expected_forms);
}

TEST(AcceleratorErrorType, DisplayIsTheMessageAndDebugNamesTheCase) {
  const AcceleratorError error("bad \"input\"");
  EXPECT_STREQ(error.what(), "bad \"input\"");
  EXPECT_EQ(error.kind(), AcceleratorError::Kind::InvalidArgument);
  EXPECT_EQ(error.debug_string(), "InvalidArgument(\"bad \\\"input\\\"\")");
}

// Only the exact texts of the backends with kernels resolve; everything else (other backends,
// aliases, other case, texts from stored files) is left to the operations to refuse.
TEST(BackendNames, ExecutingBackendReadsTheSelectedTextExactly) {
  auto of = [](std::string selected) { return executing_backend(BackendSelection{"auto", std::move(selected), {}}); };
  EXPECT_EQ(of("cpu"), ComputeBackend::Cpu);
  EXPECT_EQ(of("metal"), ComputeBackend::Metal);
  EXPECT_EQ(of("webgpu"), ComputeBackend::WebGpu);
  for (const char* text : {"CPU", "auto", "cuda", "rocm", "hip", "directml", "dml", "", " cpu"}) {
    EXPECT_EQ(of(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vantrel::accel
