#pragma once

// The accelerator as the geo-causal designs call it: every AcceleratorError becomes a
// GeoCausalError carrying the same message.

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/geo_causal/error.hpp"

namespace vantrel::geo_causal::detail {

// Workloads of at least this many elements go to a selected backend other than "cpu".
inline constexpr std::size_t accelerated_workload = 16384;

template <class F>
decltype(auto) reporting_accelerator_errors(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
}

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation);
accel::BackendSelection select_backend(std::optional<std::string_view> name,
                                       std::span<const accel::AcceleratorOperation> operations);

// The selection to run a workload of `size` elements with: `resolved` when it names a backend
// other than "cpu" and the workload reaches the threshold, otherwise a fresh "cpu" selection for
// the operation.
accel::BackendSelection workload_selection(const accel::BackendSelection& resolved, std::size_t size,
                                           accel::AcceleratorOperation operation);

bool runs_on_cpu(const accel::BackendSelection& selection);

// a * b, or the largest value when the product overflows.
std::size_t saturating_product(std::size_t a, std::size_t b);

}  // namespace vantrel::geo_causal::detail
