#include <cmath>
#include <string>

#include "accelerated.hpp"
#include "representation/steps.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"

namespace vantrel::geo_causal::detail {

namespace {

constexpr double kRidge = 1e-6;
constexpr double kPivotFloor = 1e-12;

// Entry a of the design vector (1, x) of a row.
inline double design_entry(std::span<const double> row, std::size_t a) { return a == 0 ? 1.0 : row[a - 1]; }

// Normal equations in double precision, each entry summed over the listed rows in list order from
// zero. Entries are independent, so rows of A are filled side by side; A is symmetric and only
// its upper triangle is summed.
void normal_equations_cpu(accel::MatrixView<double> rows, std::span<const double> outcomes,
                          std::span<const std::size_t> row_indices, std::size_t p, std::vector<double>& a,
                          std::vector<double>& b) {
  accel::for_each_index(p, 1, [&](std::size_t r) {
    double* target = a.data() + r * p;
    double rhs = 0.0;
    for (const std::size_t i : row_indices) {
      const std::span<const double> row = rows.row(i);
      const double tr = design_entry(row, r);
      for (std::size_t c = r; c < p; ++c) target[c] += tr * design_entry(row, c);
      rhs += tr * outcomes[i];
    }
    b[r] = rhs;
  });
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c < r; ++c) a[r * p + c] = a[c * p + r];
  }
}

// The same products in single precision through the accelerator's dense layer.
void normal_equations_accelerated(accel::MatrixView<double> rows, std::span<const double> outcomes,
                                  std::span<const std::size_t> row_indices, std::size_t p,
                                  const accel::BackendSelection& selection, std::vector<double>& a,
                                  std::vector<double>& b) {
  const std::size_t m = row_indices.size();
  accel::Matrix<float> design = accel::Matrix<float>::filled(m, p);
  accel::Matrix<float> transposed = accel::Matrix<float>::filled(p, m);
  std::vector<float> targets(m);
  for (std::size_t k = 0; k < m; ++k) {
    const std::span<const double> row = rows.row(row_indices[k]);
    for (std::size_t c = 0; c < p; ++c) {
      const float value = static_cast<float>(design_entry(row, c));
      design.values[k * p + c] = value;
      transposed.values[c * m + k] = value;
    }
    targets[k] = static_cast<float>(outcomes[row_indices[k]]);
  }
  const std::vector<float> zero_biases(p, 0.0f);
  const float zero_bias = 0.0f;
  const accel::Matrix<float> gram = reporting_accelerator_errors([&] {
    return accel::accelerator_dense_layer(selection, transposed.view(), design.values, zero_biases);
  });
  const accel::Matrix<float> moments = reporting_accelerator_errors([&] {
    return accel::accelerator_dense_layer(selection, transposed.view(), targets, std::span<const float>(&zero_bias, 1));
  });
  for (std::size_t k = 0; k < p * p; ++k) a[k] = static_cast<double>(gram.values[k]);
  for (std::size_t k = 0; k < p; ++k) b[k] = static_cast<double>(moments.values[k]);
}

}  // namespace

std::vector<double> fit_ridge_outcome_model(accel::MatrixView<double> rows, std::span<const double> outcomes,
                                            std::span<const std::size_t> row_indices,
                                            const accel::BackendSelection& selection) {
  const std::size_t p = rows.cols + 1;
  // The normal equations of p coefficients hold p x p values however few rows there are.
  accel::require_capacity(std::to_string(rows.cols) + " feature columns", {p, p}, sizeof(double));
  std::vector<double> a(p * p, 0.0);
  std::vector<double> b(p, 0.0);
  const std::size_t workload = saturating_product(saturating_product(row_indices.size(), p), p);
  if (!runs_on_cpu(selection) && workload >= accelerated_workload) {
    normal_equations_accelerated(rows, outcomes, row_indices, p, selection, a, b);
  } else {
    normal_equations_cpu(rows, outcomes, row_indices, p, a, b);
  }
  // The intercept is not penalised.
  for (std::size_t k = 1; k < p; ++k) a[k * p + k] += kRidge;
  return solve_gauss_jordan(std::move(a), std::move(b));
}

std::vector<double> solve_gauss_jordan(std::vector<double> a, std::vector<double> rhs) {
  const std::size_t n = rhs.size();
  for (std::size_t c = 0; c < n; ++c) {
    // Thousands of feature columns make the elimination run for minutes.
    accel::check_interrupt();
    std::size_t pivot = c;
    double largest = std::fabs(a[c * n + c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double magnitude = std::fabs(a[r * n + c]);
      if (magnitude > largest) {
        largest = magnitude;
        pivot = r;
      }
    }
    if (pivot != c) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[c * n + j], a[pivot * n + j]);
      std::swap(rhs[c], rhs[pivot]);
    }
    const double diagonal = a[c * n + c];
    if (std::fabs(diagonal) < kPivotFloor) continue;
    for (std::size_t j = c; j < n; ++j) a[c * n + j] /= diagonal;
    rhs[c] /= diagonal;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const double factor = a[i * n + c];
      for (std::size_t j = c; j < n; ++j) a[i * n + j] -= factor * a[c * n + j];
      rhs[i] -= factor * rhs[c];
    }
  }
  return rhs;
}

}  // namespace vantrel::geo_causal::detail
