// Entry points of the CSR diffusion and row-softmax operations and their backward passes.
#include "dispatch.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using detail::all_finite;
using detail::Refusals;

const Refusals diffusion_refusals{
    detail::cuda_unavailable, std::nullopt,
    " does not provide the CUDA LSTTN CSR diffusion kernel"};
const Refusals diffusion_backward_refusals{
    detail::cuda_unavailable, std::nullopt,
    " does not provide the CUDA LSTTN CSR diffusion backward kernel"};
const Refusals softmax_refusals{detail::cuda_unavailable, std::nullopt,
                                " does not provide the CUDA LSTTN CSR row-softmax kernel"};
const Refusals softmax_backward_refusals{
    detail::cuda_unavailable, std::nullopt,
    " does not provide the CUDA LSTTN CSR row-softmax backward kernel"};

// Row pointers: at least two, starting at 0, ending at the edge count, never decreasing.
bool valid_indptr(std::span<const std::uint32_t> indptr, std::size_t edges) {
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != edges) return false;
  for (std::size_t i = 1; i < indptr.size(); ++i) {
    if (indptr[i] < indptr[i - 1]) return false;
  }
  return true;
}

void validate_diffusion(std::span<const std::uint32_t> indptr,
                        std::span<const std::uint32_t> indices, std::span<const float> weights,
                        std::size_t channels, std::span<const float> values) {
  const auto fail = [] { throw AcceleratorError("invalid contiguous CSR diffusion tensor inputs"); };
  const std::size_t edges = indices.size();
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != edges) fail();
  if (weights.size() != edges || channels == 0) fail();
  const std::size_t nodes = indptr.size() - 1;
  const auto row_len = detail::checked_product(nodes, channels);
  // A row length too large to represent divides only an empty value array.
  if (row_len ? values.size() % *row_len != 0 : !values.empty()) fail();
  if (!valid_indptr(indptr, edges)) fail();
  for (std::uint32_t index : indices) {
    if (index >= nodes) fail();
  }
  if (!all_finite(weights) || !all_finite(values)) fail();
}

void validate_rows(std::span<const std::uint32_t> indptr, std::span<const float> edge_values) {
  if (!valid_indptr(indptr, edge_values.size()) || !all_finite(edge_values)) {
    throw AcceleratorError("invalid CSR row tensor inputs");
  }
}

}  // namespace

std::vector<float> accelerator_csr_diffusion(const BackendSelection& selection,
                                             std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights, std::size_t channels,
                                             std::span<const float> values) {
  validate_diffusion(indptr, indices, weights, channels, values);
  const auto target = detail::dispatch_target(selection, diffusion_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, csr_diffusion, indptr, indices, weights, channels,
                                  values);
}

CsrDiffusionGradients accelerator_csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr,
    std::span<const std::uint32_t> indices, std::span<const float> weights, std::size_t channels,
    std::span<const float> values, std::span<const float> output_gradient) {
  validate_diffusion(indptr, indices, weights, channels, values);
  if (output_gradient.size() != values.size() || !all_finite(output_gradient)) {
    throw AcceleratorError("CSR diffusion output gradient must be finite and match input shape");
  }
  const auto target = detail::dispatch_target(selection, diffusion_backward_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, csr_diffusion_backward, indptr, indices, weights,
                                  channels, values, output_gradient);
}

std::vector<float> accelerator_csr_row_softmax(const BackendSelection& selection,
                                               std::span<const std::uint32_t> indptr,
                                               std::span<const float> logits) {
  validate_rows(indptr, logits);
  const auto target = detail::dispatch_target(selection, softmax_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, csr_row_softmax, indptr, logits);
}

std::vector<float> accelerator_csr_row_softmax_backward(const BackendSelection& selection,
                                                        std::span<const std::uint32_t> indptr,
                                                        std::span<const float> probabilities,
                                                        std::span<const float> output_gradient) {
  validate_rows(indptr, probabilities);
  if (output_gradient.size() != probabilities.size() || !all_finite(output_gradient)) {
    throw AcceleratorError(
        "CSR row-softmax output gradient must be finite and match edge shape");
  }
  const auto target = detail::dispatch_target(selection, softmax_backward_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, csr_row_softmax_backward, indptr, probabilities,
                                  output_gradient);
}

}  // namespace vantrel::accel
