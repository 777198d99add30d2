// Entry points of the affine, dense, pair-scoring and pairwise-distance operations.

#include <stdexcept>

#include "dispatch.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using detail::all_finite;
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
float squared_norm(std::span<const float> row) {
  float sum = -0.0f;
  for (float value : row) sum = sum + value * value;
  return sum;
}

}  // namespace

std::vector<double> accelerator_affine_scores(const BackendSelection& selection,
                                              MatrixView<double> rows,
                                              std::span<const double> means,
                                              std::span<const double> weights,
                                              std::span<const double> intercepts) {
  detail::require_filled(rows, "affine score features");
  if (rows.rows == 0) throw AcceleratorError("affine score features cannot be empty");
  if (means.size() != weights.size() || means.empty()) {
    throw AcceleratorError("affine score means and weights must have the same nonzero width");
  }
  if (intercepts.size() != rows.rows) {
    throw AcceleratorError("affine score intercepts length must match row count");
  }
  if (!all_finite(means) || !all_finite(weights) || !all_finite(intercepts)) {
    throw AcceleratorError("affine score parameters must be finite");
  }
  const std::size_t width = means.size();
  if (rows.cols != width || !all_finite(rows.values)) {
    throw AcceleratorError("affine score feature rows must be finite and match parameter width");
  }
  const auto target = detail::dispatch_target(selection, affine_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, affine_scores, rows.values, rows.rows, width, means,
                                  weights, intercepts);
}

Matrix<float> accelerator_dense_layer(const BackendSelection& selection, MatrixView<float> rows,
                                      std::span<const float> weights,
                                      std::span<const float> biases) {
  detail::require_filled(rows, "dense layer features");
  if (rows.rows == 0) throw AcceleratorError("dense layer features cannot be empty");
  const std::size_t in_dim = rows.cols;
  const std::size_t out_dim = biases.size();
  if (out_dim == 0 || in_dim == 0) {
    throw AcceleratorError("dense layer features and biases must be non-empty");
  }
  const auto expected = detail::checked_product(in_dim, out_dim);
  if (!expected || weights.size() != *expected) {
    throw AcceleratorError("dense layer weights length must equal input width times output width");
  }
  if (!all_finite(rows.values) || !all_finite(weights) || !all_finite(biases)) {
    throw AcceleratorError("dense layer inputs must be finite and rectangular");
  }
  const auto target = detail::dispatch_target(selection, dense_refusals);
  Matrix<float> out;
  out.values = VANTREL_ACCEL_RUN_KERNEL(target, dense_layer, rows.values, rows.rows, in_dim,
                                        weights, biases);
  out.rows = rows.rows;
  out.cols = out_dim;
  if (out.values.size() != rows.rows * out_dim) {
    throw std::logic_error("dense layer kernel returned a result of the wrong size");
  }
  return out;
}

std::vector<double> accelerator_pair_scores(const BackendSelection& selection,
                                            MatrixView<float> embeddings,
                                            std::span<const NodePair> pairs) {
  detail::require_filled(embeddings, "pair scoring embeddings");
  const std::size_t nodes = embeddings.rows;
  if (nodes == 0) throw AcceleratorError("pair scoring embeddings cannot be empty");
  if (pairs.empty()) {
    // Nothing to score: the embeddings are not looked at, but the backend still decides.
    const auto target = detail::dispatch_target(selection, pair_refusals);
    return VANTREL_ACCEL_RUN_KERNEL(target, pair_scores, std::span<const float>(), nodes, 0,
                                    pairs);
  }
  const std::size_t dim = embeddings.cols;
  if (dim == 0) throw AcceleratorError("pair scoring embeddings must have nonzero width");
  if (!all_finite(embeddings.values)) {
    throw AcceleratorError("pair scoring embeddings must be finite and rectangular");
  }
  for (const auto& [source, target] : pairs) {
    if (source >= nodes || target >= nodes) {
      throw AcceleratorError("pair scoring node ids must be within the embedding table");
    }
  }
  const auto target = detail::dispatch_target(selection, pair_refusals);
  return VANTREL_ACCEL_RUN_KERNEL(target, pair_scores, embeddings.values, nodes, dim, pairs);
}

Matrix<float> accelerator_pairwise_squared_distances(const BackendSelection& selection,
                                                     MatrixView<float> left,
                                                     MatrixView<float> right) {
  detail::require_filled(left, "pairwise-distance left");
  detail::require_filled(right, "pairwise-distance right");
  if (left.rows == 0 || right.rows == 0) return Matrix<float>::filled(left.rows, right.rows);
  const std::size_t dim = left.cols;
  if (dim == 0 || right.cols != dim || !all_finite(left.values) || !all_finite(right.values)) {
    throw AcceleratorError(
        "pairwise-distance inputs must be finite rectangular matrices with matching nonzero "
        "widths");
  }
  // |l - r|^2 = |l|^2 - 2 l.r + |r|^2: the cross term and |r|^2 as a dense layer.
  const std::size_t count = right.rows;
  std::vector<float> weights(right.values.size(), 0.0f);  // dim x count
  std::vector<float> biases(count, 0.0f);
  for (std::size_t j = 0; j < count; ++j) {
    const std::span<const float> row = right.row(j);
    for (std::size_t k = 0; k < dim; ++k) weights[k * count + j] = -2.0f * row[k];
    biases[j] = squared_norm(row);
  }
  Matrix<float> out = accelerator_dense_layer(selection, left, weights, biases);
  for (std::size_t i = 0; i < out.rows; ++i) {
    const float norm = squared_norm(left.row(i));
    for (float& entry : out.row(i)) {
      const float distance = entry + norm;
      // Cancellation can leave identical rows slightly below zero.
      entry = (distance >= 0.0f) ? distance : 0.0f;
    }
  }
  return out;
}

}  // namespace vantrel::accel
