#include "graphsage/aggregation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/accel/backend.hpp"

namespace vantrel::neural::detail {

bool accelerate(const accel::BackendSelection& selection, std::optional<std::size_t> workload) {
  if (is_cpu(selection)) return false;
  return !workload || *workload >= accelerated_threshold;
}

accel::BackendSelection dense_selection(const accel::BackendSelection& selection,
                                        std::optional<std::size_t> multiply_adds) {
  if (is_cpu(selection) || accelerate(selection, multiply_adds)) return selection;
  return select_backend("cpu", accel::AcceleratorOperation::Dense);
}

void mean_rows_cpu(const NeighborLists& lists, FloatMatrixView x, std::span<float> out) {
  const std::size_t width = x.cols;
  const std::size_t count = lists.list_count();
  const std::size_t per_list = width * (1 + lists.entry_count() / (count == 0 ? 1 : count));
  parallel_blocks(count, grain_for(per_list), [&](std::size_t begin, std::size_t end) {
    for (std::size_t l = begin; l < end; ++l) {
      float* __restrict target = out.data() + l * width;
      std::fill(target, target + width, 0.0f);
      const auto neighbors = lists.list(l);
      if (neighbors.empty()) continue;
      const float scale = 1.0f / static_cast<float>(neighbors.size());
      for (const std::uint64_t j : neighbors) {
        const float* __restrict source = x.values.data() + j * width;
        for (std::size_t k = 0; k < width; ++k) target[k] = target[k] + source[k] * scale;
      }
    }
  });
}

std::optional<DiffusionCsr> mean_diffusion_csr(const NeighborLists& lists) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  const std::size_t count = lists.list_count();
  if (lists.entry_count() > limit) return std::nullopt;
  for (const std::uint64_t id : lists.ids) {
    if (id > limit) return std::nullopt;
  }
  DiffusionCsr csr;
  csr.indptr.resize(count + 1);
  csr.indices.resize(lists.entry_count());
  csr.weights.resize(lists.entry_count());
  csr.indptr[0] = 0;
  for (std::size_t l = 0; l < count; ++l) {
    const std::size_t begin = lists.offsets[l];
    const std::size_t end = lists.offsets[l + 1];
    csr.indptr[l + 1] = static_cast<std::uint32_t>(end);
    if (begin == end) continue;
    const float scale = 1.0f / static_cast<float>(end - begin);
    for (std::size_t e = begin; e < end; ++e) {
      csr.indices[e] = static_cast<std::uint32_t>(lists.ids[e]);
      csr.weights[e] = scale;
    }
  }
  return csr;
}

FloatMatrix concat_columns(FloatMatrixView a, FloatMatrixView b) {
  const std::size_t width = a.cols + b.cols;
  FloatMatrix out = zero_matrix(a.rows, width);
  parallel_blocks(a.rows, grain_for(width), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      float* dest = out.values.data() + i * width;
      const auto left = row_of(a, i);
      const auto right = row_of(b, i);
      std::copy(left.begin(), left.end(), dest);
      std::copy(right.begin(), right.end(), dest + a.cols);
    }
  });
  return out;
}

FloatMatrix relu(const FloatMatrix& pre_activation) {
  FloatMatrix out = zero_matrix(pre_activation.rows, pre_activation.cols);
  const std::size_t cols = pre_activation.cols;
  parallel_blocks(pre_activation.rows, grain_for(cols), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin * cols; i < end * cols; ++i) {
      const float v = pre_activation.values[i];
      out.values[i] = v > 0.0f ? v : 0.0f;
    }
  });
  return out;
}

std::vector<float> transpose(std::span<const float> m, std::size_t rows, std::size_t cols) {
  std::vector<float> t(m.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) t[c * rows + r] = m[r * cols + c];
  }
  return t;
}

std::uint64_t first_missing_id(std::span<const std::uint64_t> sorted_ids) {
  std::uint64_t expected = 0;
  for (const std::uint64_t id : sorted_ids) {
    if (id != expected) break;
    ++expected;
  }
  return expected;
}

std::uint64_t draw_negative(SplitMix64& stream, std::span<const std::uint64_t> known, std::uint64_t node_count,
                            std::uint64_t first_missing) {
  const double modulus = static_cast<double>(node_count);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const double draw = static_cast<double>(stream.next());
    const auto candidate = static_cast<std::uint64_t>(std::fmod(draw, modulus));
    if (!std::binary_search(known.begin(), known.end(), candidate)) return candidate;
  }
  return first_missing;
}

}  // namespace vantrel::neural::detail
