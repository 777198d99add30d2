#include <cmath>
#include <string>

#include "parallel.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/hetero_encoder.hpp"

namespace vantrel::neural {

FloatMatrix hinsage_link_embeddings(FloatMatrixView embeddings, std::span<const NodeEdge> pairs) {
  if (embeddings.rows == 0 || embeddings.cols == 0) {
    throw_invalid_argument("embeddings must be non-empty with positive width");
  }
  const std::uint64_t n = embeddings.rows;
  // Checked in pair order before anything is computed, so the first bad pair is the one reported.
  for (const auto& [u, v] : pairs) {
    for (const std::uint64_t id : {u, v}) {
      if (id >= n) throw_invalid_argument("node id " + std::to_string(id) + " exceeds graph size " + std::to_string(n));
    }
  }
  const std::size_t w = embeddings.cols;
  FloatMatrix out = zero_matrix(pairs.size(), 4 * w);
  detail::parallel_blocks(pairs.size(), detail::grain_for(4 * w), [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const float* zu = embeddings.values.data() + pairs[p].first * w;
      const float* zv = embeddings.values.data() + pairs[p].second * w;
      float* row = out.values.data() + p * 4 * w;
      for (std::size_t k = 0; k < w; ++k) {
        row[k] = zu[k];
        row[w + k] = zv[k];
        row[2 * w + k] = std::fabs(zu[k] - zv[k]);
        row[3 * w + k] = zu[k] * zv[k];
      }
    }
  });
  return out;
}

FloatMatrix hinsage_link_embeddings(std::span<const std::vector<float>> embeddings, std::span<const NodeEdge> pairs) {
  if (embeddings.empty() || embeddings.front().empty()) {
    throw_invalid_argument("embeddings must be non-empty with positive width");
  }
  const std::size_t width = embeddings.front().size();
  for (const auto& row : embeddings) {
    if (row.size() != width) throw_invalid_argument("embedding rows must have consistent width");
  }
  const FloatMatrix table = matrix_from_rows(embeddings, width);
  return hinsage_link_embeddings(view_of(table), pairs);
}

}  // namespace vantrel::neural
