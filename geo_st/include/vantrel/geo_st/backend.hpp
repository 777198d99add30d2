#pragma once

// The compute backend of a graph model: resolved once when the model is built, stored in the
// model and its artifact, and downgraded to the CPU per call for small affine scorings.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::geo_st {

// The same record as the accelerator's selection, as the graph and market models store it.
using ComputeBackendSelection = accel::BackendSelection;

// The operation sets the graph models resolve their backend for, in the order they pass them.
inline constexpr std::array<accel::AcceleratorOperation, 3> dcrnn_operations{
    accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::CsrDiffusion, accel::AcceleratorOperation::Dense};
inline constexpr std::array<accel::AcceleratorOperation, 2> staeformer_operations{
    accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::CsrDiffusion};
inline constexpr std::array<accel::AcceleratorOperation, 2> graph_wavenet_operations{
    accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::CsrDiffusion};
inline constexpr std::array<accel::AcceleratorOperation, 2> delay_graph_operations{
    accel::AcceleratorOperation::CsrDiffusion, accel::AcceleratorOperation::Affine};
inline constexpr std::array<accel::AcceleratorOperation, 6> graph_transformer_operations{
    accel::AcceleratorOperation::AdamW,         accel::AcceleratorOperation::Dense,
    accel::AcceleratorOperation::LayerNorm,     accel::AcceleratorOperation::CsrRowSoftmax,
    accel::AcceleratorOperation::ScalarGraph,   accel::AcceleratorOperation::ScalarGraphTraining};

// An absent option or "cpu" (any letter case) gives the CPU selection; any other text is resolved
// for the whole operation set, "auto" (any letter case) falling back to the CPU when that fails.
// Other failures are InvalidBackend with the accelerator's message.
ComputeBackendSelection resolve_compute_backend(std::optional<std::string_view> backend,
                                                std::span<const accel::AcceleratorOperation> operations);

// The selection for no request ("auto" on this machine), without an operation set: the value of a
// configuration read without a backend. Never fails.
ComputeBackendSelection reresolve_loaded_backend();
ComputeBackendSelection default_compute_backend_selection();

// The selection for one affine-score call of rows x columns cells: a non-CPU selection moves to
// the CPU at 16383 cells or fewer (an overflowing product counts as larger than any bound).
ComputeBackendSelection select_affine_backend_for_workload(ComputeBackendSelection selection, std::size_t rows,
                                                           std::size_t columns);

// "cpu", "metal" when a Metal device exists, "webgpu" when its device could be created.
std::vector<std::string> available_graph_backends();

// Whether the selection runs work in the model's own CPU code.
inline bool is_cpu_selection(const ComputeBackendSelection& selection) { return selection.selected == "cpu"; }

}  // namespace vantrel::geo_st
