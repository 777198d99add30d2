#include "vantrel/neural/forecasting/neural_panel_ridge.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr double kSingular = 1e-12;

double effective_weight(double w) { return w > 0.0 ? w : 0.0; }

std::pair<std::vector<std::vector<double>>, std::vector<double>> normal_equations_on_cpu(
    const RidgeDesign& design, std::span<const double> targets, std::span<const double> weights, double penalty) {
  const std::size_t p = design.columns();
  std::vector<std::vector<double>> gram(p, std::vector<double>(p, 0.0));
  std::vector<double> rhs(p, 0.0);
  std::vector<double> x(p);
  const std::size_t n = std::min({design.rows(), targets.size(), weights.size()});
  for (std::size_t j = 0; j < n; ++j) {
    design.row(j, x);
    const double w = effective_weight(weights[j]);
    for (std::size_t k = 0; k < p; ++k) {
      const double xw = x[k] * w;
      rhs[k] = xw * targets[j] + rhs[k];
      std::vector<double>& row = gram[k];
      for (std::size_t l = k; l < p; ++l) row[l] = xw * x[l] + row[l];
    }
  }
  for (std::size_t i = 0; i < p; ++i) {
    gram[i][i] = gram[i][i] + penalty;
    for (std::size_t j = 0; j < i; ++j) gram[i][j] = gram[j][i];
  }
  return {std::move(gram), std::move(rhs)};
}

std::pair<std::vector<std::vector<double>>, std::vector<double>> normal_equations_on_accelerator(
    const RidgeDesign& design, std::span<const double> targets, std::span<const double> weights, double penalty,
    const accel::BackendSelection& backend) {
  const accel::Matrix<float> a = sqrt_weighted_rows(design, weights);
  const std::size_t n = a.rows;
  const std::size_t p = design.columns();
  // The dense layer multiplies its input rows by its weight matrix: A' as input, A as weights.
  accel::Matrix<float> transposed = accel::Matrix<float>::filled(p, n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < p; ++k) transposed.values[k * n + j] = a.values[j * p + k];
  }
  const std::size_t m = std::min(weights.size(), targets.size());
  std::vector<float> scaled(m);
  for (std::size_t j = 0; j < m; ++j) {
    scaled[j] = static_cast<float>(std::sqrt(effective_weight(weights[j])) * targets[j]);
  }
  try {
    const std::vector<float> zeros(p, 0.0f);
    const accel::Matrix<float> g = accel::accelerator_dense_layer(backend, transposed.view(), a.values, zeros);
    const std::vector<float> zero{0.0f};
    const accel::Matrix<float> b = accel::accelerator_dense_layer(backend, transposed.view(), scaled, zero);
    std::vector<std::vector<double>> gram(p, std::vector<double>(p));
    for (std::size_t i = 0; i < p; ++i) {
      for (std::size_t j = 0; j < p; ++j) gram[i][j] = static_cast<double>(g.values[i * g.cols + j]);
      gram[i][i] = gram[i][i] + penalty;
    }
    return {std::move(gram), first_column_values(b)};
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_argument(error.what());
  }
}

}  // namespace

void RidgeRows::row(std::size_t index, std::span<double> out) const {
  const std::vector<double>& source = rows_[index];
  std::copy_n(source.begin(), std::min(source.size(), out.size()), out.begin());
}

std::vector<double> solve_weighted_ridge(const RidgeDesign& design, std::span<const double> targets,
                                         std::span<const double> weights, double penalty,
                                         const accel::BackendSelection& backend) {
  if (design.rows() == 0) return {};
  auto [gram, rhs] = backend.selected == "cpu"
                         ? normal_equations_on_cpu(design, targets, weights, penalty)
                         : normal_equations_on_accelerator(design, targets, weights, penalty, backend);
  const std::size_t p = rhs.size();
  std::optional<std::vector<double>> solution = solve_ridge_gauss_jordan(std::move(gram), std::move(rhs));
  return solution ? std::move(*solution) : std::vector<double>(p, 0.0);
}

std::optional<std::vector<double>> solve_ridge_gauss_jordan(std::vector<std::vector<double>> g, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < n; ++r) {
      if (std::abs(g[r][k]) >= std::abs(g[pivot][k])) pivot = r;
    }
    if (std::abs(g[pivot][k]) < kSingular) return std::nullopt;
    std::swap(g[k], g[pivot]);
    std::swap(b[k], b[pivot]);
    const double v = g[k][k];
    for (std::size_t c = k; c < n; ++c) g[k][c] = g[k][c] / v;
    b[k] = b[k] / v;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      const double u = g[i][k];
      if (!(std::abs(u) >= kSingular)) continue;
      for (std::size_t c = k; c < n; ++c) g[i][c] = g[i][c] - g[k][c] * u;
      b[i] = b[i] - u * b[k];
    }
  }
  return b;
}

accel::Matrix<float> sqrt_weighted_rows(const RidgeDesign& design, std::span<const double> weights) {
  const std::size_t n = std::min(design.rows(), weights.size());
  const std::size_t p = design.columns();
  accel::Matrix<float> out = accel::Matrix<float>::filled(n, p);
  std::vector<double> x(p);
  for (std::size_t i = 0; i < n; ++i) {
    design.row(i, x);
    const float s = static_cast<float>(std::sqrt(effective_weight(weights[i])));
    for (std::size_t k = 0; k < p; ++k) out.values[i * p + k] = static_cast<float>(x[k]) * s;
  }
  return out;
}

std::vector<double> first_column_values(const accel::Matrix<float>& rows) {
  std::vector<double> out(rows.rows);
  for (std::size_t r = 0; r < rows.rows; ++r) out[r] = rows.cols == 0 ? 0.0 : static_cast<double>(rows.values[r * rows.cols]);
  return out;
}

}  // namespace vantrel::neural
