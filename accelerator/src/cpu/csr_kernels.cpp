// CSR diffusion and row softmax, forward and backward, accumulated in edge order.
#include <cmath>
#include <limits>

#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::cpu {

std::vector<float> csr_diffusion(std::span<const std::uint32_t> indptr,
                                 std::span<const std::uint32_t> indices,
                                 std::span<const float> weights, std::size_t channels,
                                 std::span<const float> values) {
  if (values.empty()) return {};
  const std::size_t nodes = indptr.size() - 1;
  const std::size_t batches = values.size() / (nodes * channels);
  std::vector<float> out(values.size(), 0.0f);
  for (std::size_t b = 0; b < batches; ++b) {
    const std::size_t base = b * nodes;
    for (std::size_t n = 0; n < nodes; ++n) {
      float* target = out.data() + (base + n) * channels;
      for (std::size_t e = indptr[n]; e < indptr[n + 1]; ++e) {
        const float w = weights[e];
        const float* source = values.data() + (base + indices[e]) * channels;
        for (std::size_t c = 0; c < channels; ++c) {
          const float term = w * source[c];
          target[c] = term + target[c];
        }
      }
    }
  }
  return out;
}

CsrDiffusionGradients csr_diffusion_backward(std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const float> weights,
                                             std::size_t channels, std::span<const float> values,
                                             std::span<const float> output_gradient) {
  CsrDiffusionGradients gradients;
  gradients.value_gradient.assign(values.size(), 0.0f);
  gradients.weight_gradient.assign(weights.size(), 0.0f);
  if (values.empty()) return gradients;
  const std::size_t nodes = indptr.size() - 1;
  const std::size_t batches = values.size() / (nodes * channels);
  for (std::size_t b = 0; b < batches; ++b) {
    const std::size_t base = b * nodes;
    for (std::size_t n = 0; n < nodes; ++n) {
      const float* upstream = output_gradient.data() + (base + n) * channels;
      for (std::size_t e = indptr[n]; e < indptr[n + 1]; ++e) {
        const float w = weights[e];
        const std::size_t source = (base + indices[e]) * channels;
        for (std::size_t c = 0; c < channels; ++c) {
          const float g = upstream[c];
          float& value_grad = gradients.value_gradient[source + c];
          const float to_value = w * g;
          value_grad = to_value + value_grad;
          const float to_weight = g * values[source + c];
          gradients.weight_gradient[e] = to_weight + gradients.weight_gradient[e];
        }
      }
    }
  }
  return gradients;
}

std::vector<float> csr_row_softmax(std::span<const std::uint32_t> indptr,
                                   std::span<const float> logits) {
  std::vector<float> out(logits.size(), 0.0f);
  const std::size_t nodes = indptr.size() - 1;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::size_t begin = indptr[n];
    const std::size_t end = indptr[n + 1];
    if (begin == end) continue;
    // Shifting by the row maximum keeps exp finite for logits of any size.
    float largest = -std::numeric_limits<float>::infinity();
    for (std::size_t e = begin; e < end; ++e) {
      if (logits[e] > largest) largest = logits[e];
    }
    float sum = -0.0f;
    for (std::size_t e = begin; e < end; ++e) sum = sum + std::exp(logits[e] - largest);
    for (std::size_t e = begin; e < end; ++e) out[e] = std::exp(logits[e] - largest) / sum;
  }
  return out;
}

std::vector<float> csr_row_softmax_backward(std::span<const std::uint32_t> indptr,
                                            std::span<const float> probabilities,
                                            std::span<const float> output_gradient) {
  std::vector<float> out(probabilities.size(), 0.0f);
  const std::size_t nodes = indptr.size() - 1;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::size_t begin = indptr[n];
    const std::size_t end = indptr[n + 1];
    float dot = -0.0f;
    for (std::size_t e = begin; e < end; ++e) {
      const float term = probabilities[e] * output_gradient[e];
      dot = dot + term;
    }
    for (std::size_t e = begin; e < end; ++e) {
      out[e] = (output_gradient[e] - dot) * probabilities[e];
    }
  }
  return out;
}

}  // namespace vantrel::accel::cpu
