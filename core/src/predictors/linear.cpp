#include "vantrel/core/predictors/linear.hpp"

#include <cmath>
#include <cstdint>

#include "vantrel/core/data/dataset.hpp"

namespace vantrel::core {

namespace {

// Accumulates A and b over the rows, adds the ridge, and solves by Gaussian elimination with partial
// pivoting (the last of equal-magnitude pivots wins).
template <class RowAt>
LinearLeafFit solve_linear_leaf(std::size_t n, RowAt&& row_at, double lambda, std::vector<std::size_t> features) {
  if (n == 0) return std::string("linear leaf fit requires at least one row");
  if (!std::isfinite(lambda) || lambda < 0.0) return std::string("lambda_l2 must be finite and non-negative");
  const std::size_t u = features.size();
  const std::size_t p = u + 1;
  std::vector<double> a(p * p, 0.0);
  std::vector<double> b(p, 0.0);
  std::vector<double> z(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [values, width, y, w] = row_at(i);
    if (!std::isfinite(y) || !std::isfinite(w) || w < 0.0) {
      return std::string("targets and weights must be finite, with non-negative weights");
    }
    z[0] = 1.0;
    for (std::size_t k = 1; k <= u; ++k) {
      const std::size_t f = features[k - 1];
      if (f >= width) return std::string("feature index " + std::to_string(f) + " is out of bounds");
      const double v = values[f];
      if (!std::isfinite(v)) return std::string("linear leaf features must be finite");
      z[k] = v;
    }
    for (std::size_t j = 0; j < p; ++j) {
      const double zw = z[j] * w;
      b[j] += zw * y;
      double* arow = a.data() + j * p;
      for (std::size_t k = 0; k < p; ++k) arow[k] += zw * z[k];
    }
  }
  for (std::size_t j = 1; j < p; ++j) a[j * p + j] += lambda;
  for (std::size_t q = 0; q < p; ++q) {
    std::size_t e = q;
    double best = std::fabs(a[q * p + q]);
    for (std::size_t k = q + 1; k < p; ++k) {
      const double m = std::fabs(a[k * p + q]);
      if (!(m < best)) {
        best = m;
        e = k;
      }
    }
    if (std::fabs(a[e * p + q]) < 1e-12) a[q * p + q] += 1e-9;
    if (e != q) {
      for (std::size_t k = 0; k < p; ++k) std::swap(a[q * p + k], a[e * p + k]);
      std::swap(b[q], b[e]);
    }
    const double pivot = a[q * p + q];
    if (std::fabs(pivot) < 1e-15) return std::string("linear system is singular");
    for (std::size_t j = q + 1; j < p; ++j) {
      const double f = a[j * p + q] / pivot;
      for (std::size_t k = q; k < p; ++k) a[j * p + k] -= f * a[q * p + k];
      b[j] -= f * b[q];
    }
  }
  std::vector<double> beta(p, 0.0);
  for (std::size_t i = p; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < p; ++k) s -= a[i * p + k] * beta[k];
    beta[i] = s / a[i * p + i];
  }
  LinearLeafModel model;
  model.intercept = beta[0];
  model.coefficients.assign(beta.begin() + 1, beta.end());
  model.features = std::move(features);
  return model;
}

struct RowView {
  const double* values;
  std::size_t width;
  double target;
  double weight;
};

}  // namespace

LinearLeafFit fit_linear_leaf(std::span<const std::vector<double>> rows, std::span<const double> targets,
                              std::span<const double> weights, double lambda, std::vector<std::size_t> features) {
  if (rows.size() != targets.size() || rows.size() != weights.size()) {
    return std::string("X, y, and weights must have the same row count");
  }
  return solve_linear_leaf(
      rows.size(),
      [&](std::size_t i) { return RowView{rows[i].data(), rows[i].size(), targets[i], weights[i]}; }, lambda,
      std::move(features));
}

template <class Index>
LinearLeafFit fit_linear_leaf_rows(const Dataset& dataset, std::span<const Index> rows,
                                   std::span<const double> targets, std::span<const double> weights,
                                   double lambda, std::vector<std::size_t> features) {
  return solve_linear_leaf(
      rows.size(),
      [&](std::size_t i) {
        const std::size_t r = rows[i];
        return RowView{dataset.row_data(r), dataset.cols(), targets[r], weights[r]};
      },
      lambda, std::move(features));
}

template LinearLeafFit fit_linear_leaf_rows<std::uint32_t>(const Dataset&, std::span<const std::uint32_t>,
                                                           std::span<const double>, std::span<const double>,
                                                           double, std::vector<std::size_t>);
template LinearLeafFit fit_linear_leaf_rows<std::size_t>(const Dataset&, std::span<const std::size_t>,
                                                         std::span<const double>, std::span<const double>,
                                                         double, std::vector<std::size_t>);

}  // namespace vantrel::core
