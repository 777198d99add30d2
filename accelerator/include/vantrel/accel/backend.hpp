#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/error.hpp"

namespace vantrel::accel {

// The backends a request can name, in the order of their canonical names.
enum class ComputeBackend { Auto, Cpu, Cuda, DirectMl, Rocm, Metal, WebGpu };

// Canonical name of a backend ("auto", "cpu", "cuda", "directml", "rocm", "metal", "webgpu").
std::string_view canonical_backend_name(ComputeBackend backend);

// Lower-cases ASCII letters only (nothing trimmed) and matches the accepted forms, aliases
// "dml" and "hip" included. An absent name means "auto".
ComputeBackend parse_compute_backend(std::optional<std::string_view> name);

// The kind of device behind an available backend, as its platform reports it. A CPU-type device
// (a software rasterizer such as Mesa's, serving WebGPU on a machine without a GPU) runs work
// when asked for by name but is never chosen by "auto".
enum class DeviceKind { Cpu, DiscreteGpu, IntegratedGpu, Unknown };

struct AvailableBackend {
  std::string name;
  DeviceKind kind = DeviceKind::Unknown;

  friend bool operator==(const AvailableBackend&, const AvailableBackend&) = default;
};

// "cpu", then "metal" when a Metal device exists, then "webgpu" when the shared WebGPU device
// could be created. Built afresh on every call.
std::vector<std::string> list_available_backends();

// The same listing with the kind of each backend's device ("cpu" is of kind Cpu).
std::vector<AvailableBackend> list_available_devices();

// True for the eight names that can carry an operation: "cpu", "cuda", "hip", "directml",
// "dml", "rocm", "metal", "webgpu" (exact, case-sensitive).
bool is_concrete_backend_name(std::string_view name);

struct BackendSelection {
  std::string requested;               // canonical name asked for; "auto" when none was given
  std::string selected;                // the backend that runs the work
  std::vector<std::string> available;  // the backends available when the selection was made

  friend bool operator==(const BackendSelection&, const BackendSelection&) = default;
};

// The backend whose kernels run work for this selection, read from `selected` once so that
// operations switch on it: Cpu, Metal or WebGpu for the exact texts "cpu", "metal" and "webgpu";
// std::nullopt for every other text (cuda, directml, rocm, aliases, other case, texts read from
// stored artifacts), which no operation runs.
std::optional<ComputeBackend> executing_backend(const BackendSelection& selection);

// The fourteen operations by index; callers pass and store these indices.
enum class AcceleratorOperation : std::uint8_t {
  VectorDispatch = 0,
  Affine = 1,
  Dense = 2,
  PairScoring = 3,
  PairwiseDistance = 4,
  CsrDiffusion = 5,
  CsrDiffusionBackward = 6,
  CsrRowSoftmax = 7,
  CsrRowSoftmaxBackward = 8,
  AdamW = 9,
  LayerNorm = 10,
  ScalarGraph = 11,
  ScalarGraphTraining = 12,
  TanhMlpTraining = 13,
};

inline constexpr std::size_t accelerator_operation_count = 14;

// The operation's name as used in messages ("vector_dispatch", "affine", ...).
std::string_view operation_name(AcceleratorOperation operation);

// Operation by index; std::nullopt for an index of 14 or more.
std::optional<AcceleratorOperation> operation_from_index(std::size_t index);

// All of these throw AcceleratorError with the resolution messages. "auto" takes the first
// available backend other than "cpu" whose device is not of kind Cpu, else "cpu"; a named backend
// is taken whenever it is listed, whatever its device.
BackendSelection resolve_backend_selection(std::optional<std::string_view> name);
BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                              AcceleratorOperation operation);
BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                               std::span<const AcceleratorOperation> operations);

// The same resolutions against a given listing instead of this process's.
BackendSelection resolve_backend_selection(std::optional<std::string_view> name,
                                           std::span<const AvailableBackend> devices);
BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                              AcceleratorOperation operation,
                                              std::span<const AvailableBackend> devices);
BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                               std::span<const AcceleratorOperation> operations,
                                               std::span<const AvailableBackend> devices);

// Selection of an absent name; the default of every stored backend field. Never throws.
BackendSelection default_backend_selection();

}  // namespace vantrel::accel
