#include "booster/accelerator_bridge.hpp"

#include <stdexcept>
#include <string>

#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"

#if VANTREL_CORE_HAS_ACCELERATOR
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#endif

namespace vantrel::core {

#if VANTREL_CORE_HAS_ACCELERATOR

accel::BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                                     accel::AcceleratorOperation operation) {
  try {
    return accel::select_backend_for_operation(name, operation);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
}

accel::BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                                      std::span<const accel::AcceleratorOperation> operations) {
  try {
    return accel::select_backend_for_operations(name, operations);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
}

accel::BackendSelection default_backend_selection() { return accel::default_backend_selection(); }

namespace bridge {

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation) {
  return core::select_backend_for_operation(name, operation);
}

std::vector<float> dense_row_sums(const accel::BackendSelection& selection, const std::vector<float>& inputs,
                                  std::size_t rows, std::size_t width) {
  const std::vector<float> weights(width, 1.0f);
  const std::vector<float> biases{0.0f};
  try {
    // One output per row: the result's values are the row sums.
    return accel::accelerator_dense_layer(selection, accel::MatrixView<float>{inputs, rows, width}, weights, biases)
        .values;
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
}

std::vector<float> csr_diffusion(const accel::BackendSelection& selection, const std::vector<std::uint32_t>& indptr,
                                 const std::vector<std::uint32_t>& indices, const std::vector<float>& weights,
                                 const std::vector<float>& x) {
  try {
    return accel::accelerator_csr_diffusion(selection, indptr, indices, weights, 1, x);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
}

}  // namespace bridge

#else  // The accelerator library is not part of this build: the CPU serves every request.

namespace {
accel::BackendSelection cpu_selection(std::optional<std::string_view> name) {
  accel::BackendSelection selection;
  std::string requested = name ? std::string(*name) : std::string("auto");
  for (char& c : requested) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  selection.requested = requested;
  selection.selected = "cpu";
  selection.available = {"cpu"};
  return selection;
}
}  // namespace

accel::BackendSelection select_backend_for_operation(std::optional<std::string_view> name,
                                                     accel::AcceleratorOperation) {
  return cpu_selection(name);
}

accel::BackendSelection select_backend_for_operations(std::optional<std::string_view> name,
                                                      std::span<const accel::AcceleratorOperation>) {
  return cpu_selection(name);
}

accel::BackendSelection default_backend_selection() { return cpu_selection(std::nullopt); }

namespace bridge {

accel::BackendSelection select_backend(std::optional<std::string_view> name, accel::AcceleratorOperation operation) {
  return core::select_backend_for_operation(name, operation);
}

std::vector<float> dense_row_sums(const accel::BackendSelection&, const std::vector<float>& inputs, std::size_t rows,
                                  std::size_t width) {
  if (inputs.size() != rows * width) throw std::logic_error("dense layer input shape does not match its rows");
  std::vector<float> out(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    float sum = -0.0f;
    const float* row = inputs.data() + r * width;
    for (std::size_t i = 0; i < width; ++i) sum = sum + row[i] * 1.0f;
    out[r] = 0.0f + sum;
  }
  return out;
}

std::vector<float> csr_diffusion(const accel::BackendSelection&, const std::vector<std::uint32_t>& indptr,
                                 const std::vector<std::uint32_t>& indices, const std::vector<float>& weights,
                                 const std::vector<float>& x) {
  const std::size_t n = indptr.empty() ? 0 : indptr.size() - 1;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    float sum = -0.0f;
    for (std::uint32_t e = indptr[j]; e < indptr[j + 1]; ++e) sum = sum + weights[e] * x[indices[e]];
    out[j] = sum;
  }
  return out;
}

}  // namespace bridge

#endif

}  // namespace vantrel::core
