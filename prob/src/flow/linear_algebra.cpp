// The two linear regressions of the flow head: normal equations, their solution and the linear
// head's scores.

#include <cmath>
#include <stdexcept>

#include "backend.hpp"
#include "failure.hpp"
#include "sizes.hpp"
#include "vantrel/prob/flow/fit.hpp"

namespace vantrel::prob {

namespace {

// [A | b] of the design rows [1, x] in double precision, every entry accumulated in row order.
// A is symmetric and a[i]·a[j] equals a[j]·a[i] exactly, so the upper triangle is mirrored.
void normal_equations_cpu(RowsView rows, std::span<const double> targets, std::size_t k, std::vector<double>& a_matrix,
                          std::vector<double>& rhs) {
  std::vector<double> design(k);
  design[0] = 1.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::span<const double> row = rows[r];
    std::copy(row.begin(), row.end(), design.begin() + 1);
    const double y = targets[r];
    for (std::size_t i = 0; i < k; ++i) {
      const double ai = design[i];
      rhs[i] += ai * y;
      double* out = a_matrix.data() + i * k;
      for (std::size_t j = i; j < k; ++j) out[j] += ai * design[j];
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < i; ++j) a_matrix[i * k + j] = a_matrix[j * k + i];
  }
}

// The same products in single precision through the accelerator's dense layer: the transposed
// design matrix times [design | target].
void normal_equations_accelerated(RowsView rows, std::span<const double> targets, std::size_t k,
                                  const accel::BackendSelection& selection, std::vector<double>& a_matrix,
                                  std::vector<double>& rhs) {
  const std::size_t n = rows.size();
  const std::size_t width = k + 1;
  std::vector<float> transposed(k * n);
  std::vector<float> weights(n * width);
  for (std::size_t r = 0; r < n; ++r) {
    const std::span<const double> row = rows[r];
    float* w = weights.data() + r * width;
    w[0] = 1.0f;
    transposed[r] = 1.0f;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const auto value = static_cast<float>(row[c]);
      w[c + 1] = value;
      transposed[(c + 1) * n + r] = value;
    }
    w[k] = static_cast<float>(targets[r]);
  }
  const std::vector<float> biases(width, 0.0f);
  const std::vector<float> out = detail::dense_layer(selection, transposed, k, n, weights, biases);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) a_matrix[i * k + j] = static_cast<double>(out[i * width + j]);
    rhs[i] = static_cast<double>(out[i * width + k]);
  }
}

}  // namespace

std::vector<double> fit_ridge_regression(RowsView rows, std::span<const double> targets,
                                         const accel::BackendSelection& selection) {
  if (rows.empty()) throw std::logic_error("ridge regression needs at least one row");
  const std::size_t d = rows[0].size();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != d) throw std::invalid_argument("ridge regression rows must share one width");
  }
  if (targets.size() != rows.size()) throw std::invalid_argument("ridge regression needs one target per row");
  const std::size_t k = d + 1;
  std::vector<double> a_matrix(k * k, 0.0);
  std::vector<double> rhs(k, 0.0);
  if (selection.selected != "cpu" && detail::saturating_product({rows.size(), k, k}) >= detail::accelerated_workload) {
    normal_equations_accelerated(rows, targets, k, selection, a_matrix, rhs);
  } else {
    normal_equations_cpu(rows, targets, k, a_matrix, rhs);
  }
  for (std::size_t i = 1; i < k; ++i) a_matrix[i * k + i] += 1e-6;
  solve_gauss_jordan(a_matrix, rhs);
  return rhs;
}

void solve_gauss_jordan(std::span<double> matrix, std::span<double> rhs) {
  const std::size_t k = rhs.size();
  if (matrix.size() != k * k) throw std::logic_error("Gauss-Jordan matrix does not match its right-hand side");
  const auto at = [&](std::size_t r, std::size_t c) -> double& { return matrix[r * k + c]; };
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < k; ++r) {
      if (std::fabs(at(r, c)) > std::fabs(at(best, c))) best = r;
    }
    if (best != c) {
      for (std::size_t j = 0; j < k; ++j) std::swap(at(c, j), at(best, j));
      std::swap(rhs[c], rhs[best]);
    }
    if (std::fabs(at(c, c)) < 1e-12) continue;
    const double pivot = at(c, c);
    for (std::size_t j = c; j < k; ++j) at(c, j) /= pivot;
    rhs[c] /= pivot;
    for (std::size_t i = 0; i < k; ++i) {
      if (i == c) continue;
      const double f = at(i, c);
      for (std::size_t j = c; j < k; ++j) at(i, j) -= at(c, j) * f;
      rhs[i] -= f * rhs[c];
    }
  }
}

std::vector<double> predict_linear_head(RowsView rows, std::span<const double> weights,
                                        const accel::BackendSelection& selection) {
  if (weights.empty()) detail::fail("linear weights must be non-empty");
  const std::size_t width = weights.size() - 1;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != width) detail::fail("feature width must match fitted flow artifact");
  }
  const bool accelerated =
      selection.selected != "cpu" && detail::saturating_product({rows.size(), width}) >= detail::accelerated_workload;
  const std::vector<double> means(width, 0.0);
  const std::vector<double> intercepts(rows.size(), weights[0]);
  return detail::affine_scores(accelerated ? selection : detail::cpu_selection(), rows, means, weights.subspan(1),
                               intercepts);
}

}  // namespace vantrel::prob
