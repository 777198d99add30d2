// Entry points of the affine, dense, pair-scoring and pairwise-distance operations.

#include "dispatch.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using detail::all_finite;
using detail::finite_rows_of_width;
using detail::Refusals;

const Refusals affine_refusals{detail::cuda_unavailable,
                               "ROCm affine scoring is not available in this build",
                               " is selectable but does not have a verified affine scoring kernel yet"};
const Refusals dense_refusals{detail::cuda_unavailable,
                              "ROCm dense layer scoring is not available in this build",
                              " is selectable but does not have a verified dense layer kernel yet"};
const Refusals pair_refusals{detail::cuda_unavailable,
                             "ROCm pair scoring is not available in this build",
                             " is selectable but does not have a verified pair scoring kernel yet"};

// Sum of squares in index order from negative zero, in single precision.
float squared_norm(const std::vector<float>& row) {
  float sum = -0.0f;
  for (float value : row) sum = sum + value * value;
  return sum;
}

}  // namespace

std::vector<double> accelerator_affine_scores(const BackendSelection& selection,
                                              std::span<const std::vector<double>> rows,
                                              std::span<const double> means,
                                              std::span<const double> weights,
                                              std::span<const double> intercepts) {
  if (rows.empty()) throw AcceleratorError("affine score features cannot be empty");
  if (means.size() != weights.size() || means.empty()) {
    throw AcceleratorError("affine score means and weights must have the same nonzero width");
  }
  if (intercepts.size() != rows.size()) {
    throw AcceleratorError("affine score intercepts length must match row count");
  }
  if (!all_finite(means) || !all_finite(weights) || !all_finite(intercepts)) {
    throw AcceleratorError("affine score parameters must be finite");
  }
  const std::size_t width = means.size();
  if (!finite_rows_of_width(rows, width)) {
    throw AcceleratorError("affine score feature rows must be finite and match parameter width");
  }
  const auto target = detail::dispatch_target(selection, affine_refusals);
  std::vector<double> features;
  features.reserve(rows.size() * width);
  for (const auto& row : rows) features.insert(features.end(), row.begin(), row.end());
  return VANTREL_ACCEL_RUN_KERNEL(target, affine_scores, features, rows.size(), width, means,
                                  weights, intercepts);
}

std::vector<std::vector<float>> accelerator_dense_layer(const BackendSelection& selection,
                                                        std::span<const std::vector<float>> rows,
                                                        std::span<const float> weights,
                                                        std::span<const float> biases) {
  if (rows.empty()) throw AcceleratorError("dense layer features cannot be empty");
  const std::size_t in_dim = rows.front().size();
  const std::size_t out_dim = biases.size();
  if (out_dim == 0 || in_dim == 0) {
    throw AcceleratorError("dense layer features and biases must be non-empty");
  }
  const auto expected = detail::checked_product(in_dim, out_dim);
  if (!expected || weights.size() != *expected) {
    throw AcceleratorError("dense layer weights length must equal input width times output width");
  }
  if (!finite_rows_of_width(rows, in_dim) || !all_finite(weights) || !all_finite(biases)) {
    throw AcceleratorError("dense layer inputs must be finite and rectangular");
  }
  const auto target = detail::dispatch_target(selection, dense_refusals);
  const std::vector<float> features = flatten_rows_f32(rows);
  const std::vector<float> flat =
      VANTREL_ACCEL_RUN_KERNEL(target, dense_layer, features, rows.size(), in_dim, weights, biases);
  return split_rows_f32(flat, out_dim);
}

std::vector<double> accelerator_pair_scores(const BackendSelection& selection,
                                            std::span<const std::vector<float>> embeddings,
                                            std::span<const NodePair> pairs) {
  if (embeddings.empty()) throw AcceleratorError("pair scoring embeddings cannot be empty");
  if (pairs.empty()) {
    // Nothing to score: the embeddings are not looked at, but the backend still decides.
    const auto target = detail::dispatch_target(selection, pair_refusals);
    return VANTREL_ACCEL_RUN_KERNEL(target, pair_scores, std::span<const float>(),
                                    embeddings.size(), 0, pairs);
  }
  const std::size_t dim = embeddings.front().size();
  if (dim == 0) throw AcceleratorError("pair scoring embeddings must have nonzero width");
  if (!finite_rows_of_width(embeddings, dim)) {
    throw AcceleratorError("pair scoring embeddings must be finite and rectangular");
  }
  for (const auto& [source, target] : pairs) {
    if (source >= embeddings.size() || target >= embeddings.size()) {
      throw AcceleratorError("pair scoring node ids must be within the embedding table");
    }
  }
  const auto target = detail::dispatch_target(selection, pair_refusals);
  const std::vector<float> flat = flatten_rows_f32(embeddings);
  return VANTREL_ACCEL_RUN_KERNEL(target, pair_scores, flat, embeddings.size(), dim, pairs);
}

std::vector<std::vector<float>> accelerator_pairwise_squared_distances(
    const BackendSelection& selection, std::span<const std::vector<float>> left,
    std::span<const std::vector<float>> right) {
  if (left.empty() || right.empty()) {
    return std::vector<std::vector<float>>(left.size(), std::vector<float>(right.size(), 0.0f));
  }
  const std::size_t dim = left.front().size();
  if (dim == 0 || !finite_rows_of_width(left, dim) || !finite_rows_of_width(right, dim)) {
    throw AcceleratorError(
        "pairwise-distance inputs must be finite rectangular matrices with matching nonzero "
        "widths");
  }
  // |l - r|^2 = |l|^2 - 2 l.r + |r|^2: the cross term and |r|^2 as a dense layer.
  const std::size_t count = right.size();
  std::vector<float> weights(dim * count, 0.0f);
  std::vector<float> biases(count, 0.0f);
  for (std::size_t j = 0; j < count; ++j) {
    for (std::size_t k = 0; k < dim; ++k) weights[k * count + j] = -2.0f * right[j][k];
    biases[j] = squared_norm(right[j]);
  }
  std::vector<std::vector<float>> out = accelerator_dense_layer(selection, left, weights, biases);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float norm = squared_norm(left[i]);
    for (float& entry : out[i]) {
      const float distance = entry + norm;
      // Cancellation can leave identical rows slightly below zero.
      entry = (distance >= 0.0f) ? distance : 0.0f;
    }
  }
  return out;
}

}  // namespace vantrel::accel
