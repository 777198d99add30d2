#include "vantrel/accel/backend.hpp"

#include <array>

#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel {
namespace {

constexpr std::array<std::string_view, 7> canonical_names = {
    "auto", "cpu", "cuda", "directml", "rocm", "metal", "webgpu"};

constexpr std::array<std::string_view, accelerator_operation_count> operation_names = {
    "vector_dispatch",          "affine",       "dense",       "pair_scoring",
    "pairwise_distance",        "csr_diffusion", "csr_diffusion_backward",
    "csr_row_softmax",          "csr_row_softmax_backward", "adamw",
    "layer_norm",               "scalar_graph", "scalar_graph_training",
    "tanh_mlp_training"};

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string join(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

std::string join_operations(std::span<const AcceleratorOperation> operations) {
  std::string out;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i > 0) out += ", ";
    out += operation_name(operations[i]);
  }
  return out;
}

std::vector<std::string> names_of(std::span<const AvailableBackend> devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& device : devices) names.push_back(device.name);
  return names;
}

// Plain resolution against an availability list taken once by the caller, so that one
// selection never mixes two listings.
BackendSelection resolve_with(ComputeBackend backend, std::span<const AvailableBackend> devices) {
  std::vector<std::string> available = names_of(devices);
  BackendSelection selection;
  selection.requested = std::string(canonical_backend_name(backend));
  switch (backend) {
    case ComputeBackend::Cpu:
      selection.selected = "cpu";
      break;
    case ComputeBackend::Auto: {
      selection.selected = "cpu";
      for (const auto& device : devices) {
        if (device.name != "cpu" && device.kind != DeviceKind::Cpu) {
          selection.selected = device.name;
          break;
        }
      }
      break;
    }
    default: {
      const std::string_view canonical = canonical_backend_name(backend);
      bool found = false;
      for (const auto& name : available) {
        if (name == canonical) {
          found = true;
          break;
        }
      }
      if (!found) {
        throw AcceleratorError("requested compute backend " + quote_name(canonical) +
                               " is not available in this build; available backends: " +
                               join(available));
      }
      selection.selected = std::string(canonical);
      break;
    }
  }
  selection.available = std::move(available);
  return selection;
}

// The entry "auto" settles on for an operation: the first concrete accelerator on a real device,
// else "cpu" when it is listed; nullptr when neither is.
const std::string* auto_choice(std::span<const AvailableBackend> devices) {
  for (const auto& device : devices) {
    if (device.name != "cpu" && device.kind != DeviceKind::Cpu &&
        is_concrete_backend_name(device.name)) {
      return &device.name;
    }
  }
  for (const auto& device : devices) {
    if (device.name == "cpu") return &device.name;
  }
  return nullptr;
}

// Selection for work only a concrete backend implements. `lacking()` completes the refusal of a
// named backend ("... is available but {lacking}"), `wanted()` the refusal when "auto" finds
// nothing ("no available backend implements {wanted}"); both are built only when refused.
template <class Lacking, class Wanted>
BackendSelection select_implementing(std::optional<std::string_view> name,
                                     std::span<const AvailableBackend> devices, Lacking&& lacking,
                                     Wanted&& wanted) {
  const ComputeBackend backend = parse_compute_backend(name);
  if (backend != ComputeBackend::Auto) {
    BackendSelection selection = resolve_with(backend, devices);
    if (!is_concrete_backend_name(selection.selected)) {
      throw AcceleratorError("requested backend " + quote_name(selection.selected) +
                             " is available but " + lacking());
    }
    return selection;
  }
  const std::string* kept = auto_choice(devices);
  if (kept == nullptr) throw AcceleratorError("no available backend implements " + wanted());
  BackendSelection selection;
  selection.requested = "auto";
  selection.selected = *kept;
  selection.available = names_of(devices);
  return selection;
}

}  // namespace

std::string_view canonical_backend_name(ComputeBackend backend) {
  return canonical_names[static_cast<std::size_t>(backend)];
}

ComputeBackend parse_compute_backend(std::optional<std::string_view> name) {
  const std::string lowered = ascii_lowercase(name.value_or("auto"));
  if (lowered == "auto") return ComputeBackend::Auto;
  if (lowered == "cpu") return ComputeBackend::Cpu;
  if (lowered == "cuda") return ComputeBackend::Cuda;
  if (lowered == "directml" || lowered == "dml") return ComputeBackend::DirectMl;
  if (lowered == "rocm" || lowered == "hip") return ComputeBackend::Rocm;
  if (lowered == "metal") return ComputeBackend::Metal;
  if (lowered == "webgpu") return ComputeBackend::WebGpu;
  throw AcceleratorError("unknown compute backend " + quote_name(lowered) +
                         "; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
}

std::vector<AvailableBackend> list_available_devices() {
  std::vector<AvailableBackend> devices{{"cpu", DeviceKind::Cpu}};
  // Metal has no software device: every device it reports is a GPU.
  if (metal::device_available()) devices.push_back({"metal", DeviceKind::Unknown});
  if (webgpu::device_available()) devices.push_back({"webgpu", webgpu::device_kind()});
  return devices;
}

std::vector<std::string> list_available_backends() { return names_of(list_available_devices()); }

bool is_concrete_backend_name(std::string_view name) {
  return name == "cpu" || name == "cuda" || name == "hip" || name == "directml" ||
         name == "dml" || name == "rocm" || name == "metal" || name == "webgpu";
}

std::optional<ComputeBackend> executing_backend(const BackendSelection& selection) {
  const std::string& selected = selection.selected;
  if (selected == "cpu") return ComputeBackend::Cpu;
  if (selected == "metal") return ComputeBackend::Metal;
  if (selected == "webgpu") return ComputeBackend::WebGpu;
  return std::nullopt;
}

std::string_view operation_name(AcceleratorOperation operation) {
  return operation_names[static_cast<std::size_t>(operation)];
}

std::optional<AcceleratorOperation> operation_from_index(std::size_t index) {
  if (index >= accelerator_operation_count) return std::nullopt;
  return static_cast<AcceleratorOperation>(index);
}

BackendSelection resolve_backend_selection(std::optional<std::string_view> name,
                                           std::span<const AvailableBackend> devices) {
  const ComputeBackend backend = parse_compute_backend(name);
  return resolve_with(backend, devices);
}

BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                              AcceleratorOperation operation,
                                              std::span<const AvailableBackend> devices) {
  return select_implementing(
      name, devices,
      [&] { return "does not implement operation " + quote_name(operation_name(operation)); },
      [&] { return "operation " + quote_name(operation_name(operation)); });
}

BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                               std::span<const AcceleratorOperation> operations,
                                               std::span<const AvailableBackend> devices) {
  if (operations.empty()) return resolve_backend_selection(name, devices);
  // A backend implements every operation or none, so either all are missing or none is.
  return select_implementing(
      name, devices, [&] { return "lacks required operations: " + join_operations(operations); },
      [&] { return "complete operation set: " + join_operations(operations); });
}

BackendSelection resolve_backend_selection(std::optional<std::string_view> name) {
  const ComputeBackend backend = parse_compute_backend(name);
  return resolve_with(backend, list_available_devices());
}

BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                              AcceleratorOperation operation) {
  parse_compute_backend(name);  // an unknown name is refused before the probe runs
  return select_backend_for_operation(name, operation, list_available_devices());
}

BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                               std::span<const AcceleratorOperation> operations) {
  parse_compute_backend(name);
  return select_backend_for_operations(name, operations, list_available_devices());
}

BackendSelection default_backend_selection() { return resolve_backend_selection(std::nullopt); }

}  // namespace vantrel::accel
