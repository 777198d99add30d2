#include "vantrel/spatial_econ/diagnostics.hpp"

#include <algorithm>
#include <cmath>

#include "dense.hpp"
#include "detail.hpp"
#include "likelihood.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ {

namespace {

struct Traces {
  double tr_s = 0.0;
  double sum_s = 0.0;
  double tr_sw = 0.0;
  double sum_sw = 0.0;
};

// trS, sumS, trace(S W) and the sum of S W, with S = (I - rho W)^-1 by Gauss-Jordan on [A | I].
Traces filter_inverse_traces(const geo_core::SpatialWeights& w, double rho, const accel::BackendSelection& backend) {
  const std::size_t n = w.n_nodes;
  const std::size_t width = 2 * n;
  detail::check_dense_memory("the spatial impacts", n, 2);
  std::vector<double> augmented(n * width);
  detail::fill_spatial_filter_matrix(w, rho, augmented, width);
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    largest = std::max(largest, detail::largest_absolute_entry(std::span<const double>(augmented).subspan(i * width, n)));
  }
  for (std::size_t i = 0; i < n; ++i) augmented[i * width + n + i] = 1.0;
  const double tol =
      std::max(largest, 1.0) * 2.220446049250313e-16 * static_cast<double>(std::max<std::size_t>(n, 1)) * 64.0;
  detail::gauss_jordan_invert_in_place(augmented, n, tol);
  const auto s = [&](std::size_t i, std::size_t j) { return augmented[i * width + n + j]; };

  Traces t;
  for (std::size_t i = 0; i < n; ++i) t.tr_s += s(i, i);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) t.sum_s += s(i, j);
  }
  const std::size_t nnz = w.indices.size();
  const bool accelerate = !detail::on_cpu(backend) && detail::saturating_product({4, nnz}) >= detail::saturating_product({n, n}) &&
                          detail::saturating_product({n, n, n}) >= detail::accelerated_workload;
  if (accelerate) {
    std::vector<float> s32(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) s32[i * n + j] = static_cast<float>(s(i, j));
    }
    augmented.clear();
    augmented.shrink_to_fit();
    std::vector<float> dense_w(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = w.indptr[i]; k < w.indptr[i + 1]; ++k) dense_w[i * n + w.indices[k]] = static_cast<float>(w.data[k]);
    }
    const std::vector<float> zeros(n, 0.0f);
    const accel::Matrix<float> product = detail::accelerated(
        [&] { return accel::accelerator_dense_layer(backend, accel::MatrixView<float>{s32, n, n}, dense_w, zeros); });
    for (std::size_t i = 0; i < n; ++i) t.tr_sw += static_cast<double>(product.values[i * n + i]);
    for (const float v : product.values) t.sum_sw += static_cast<double>(v);
    return t;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = w.indptr[i]; k < w.indptr[i + 1]; ++k) t.tr_sw += w.data[k] * s(w.indices[k], i);
  }
  std::vector<double> column_sums(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) column_sums[j] += s(i, j);
  }
  for (std::size_t j = 0; j < n; ++j) {
    double row_sum = 0.0;
    for (std::size_t k = w.indptr[j]; k < w.indptr[j + 1]; ++k) row_sum += w.data[k];
    t.sum_sw += column_sums[j] * row_sum;
  }
  return t;
}

double residual_morans_i(const std::vector<double>& e, const geo_core::SpatialWeights& w,
                         const accel::BackendSelection& backend) {
  const std::size_t m = e.size();
  if (m == 0) detail::fail("residual Moran's I is undefined because residual variance is zero");
  double sum = 0.0;
  for (const double v : e) sum += v;
  const double mean = sum / static_cast<double>(m);
  std::vector<double> z(m);
  double zz = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    z[i] = e[i] - mean;
    zz += z[i] * z[i];
  }
  if (zz == 0.0) detail::fail("residual Moran's I is undefined because residual variance is zero");
  const std::vector<double> wz = spatial_lag_vector(w, z, backend);
  double zwz = 0.0;
  for (std::size_t i = 0; i < std::min(z.size(), wz.size()); ++i) zwz += z[i] * wz[i];
  double s0 = 0.0;
  for (const double v : w.data) s0 += v;
  if (w.data.empty() || !(s0 > 0.0)) {
    detail::fail("residual Moran's I is undefined because spatial weights have zero total weight");
  }
  const double moran = zwz * (static_cast<double>(m) / s0) / zz;
  if (!std::isfinite(moran)) detail::fail("residual Moran's I is not finite");
  return moran;
}

}  // namespace

SpatialRegressionModel spatial_regression_diagnostics(SpatialFitResult fit, std::vector<double> y,
                                                      const geo_core::SpatialWeights& w,
                                                      const accel::BackendSelection& backend) {
  const std::size_t p = fit.coefficients.size();
  const std::size_t q = fit.durbin_coefficients.size();
  const std::size_t n = y.size();
  const std::size_t m = std::min(n, fit.fitted_values.size());
  std::vector<double> residuals(m);
  double ssr = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    residuals[i] = y[i] - fit.fitted_values[i];
    ssr += residuals[i] * residuals[i];
  }

  SpatialDiagnostics d;
  if (fit.log_likelihood) {
    const double ll = *fit.log_likelihood;
    if (!std::isfinite(ll)) detail::fail("model log likelihood is not finite");
    const double k = static_cast<double>(p + q + (fit.rho ? 1 : 0) + (fit.lambda ? 1 : 0) + 2);
    d.log_likelihood = ll;
    d.aic = 2.0 * k - 2.0 * ll;
    d.bic = k * std::log(static_cast<double>(n)) - 2.0 * ll;
  }

  if (fit.rho) {
    if (q != 0 && q != p) detail::fail("Durbin coefficients must match the feature coefficient count");
    const Traces t = filter_inverse_traces(w, *fit.rho, backend);
    const double nodes = static_cast<double>(w.n_nodes);
    std::vector<double> direct(p), indirect(p), total(p);
    for (std::size_t j = 0; j < p; ++j) {
      const double beta = fit.coefficients[j];
      const double theta = q == 0 ? 0.0 : fit.durbin_coefficients[j];
      direct[j] = (theta * t.tr_sw + beta * t.tr_s) / nodes;
      total[j] = (theta * t.sum_sw + beta * t.sum_s) / nodes;
      indirect[j] = total[j] - direct[j];
    }
    const auto finite = [](const std::vector<double>& v) {
      return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    if (!finite(direct) || !finite(indirect) || !finite(total)) detail::fail("spatial effects are not finite");
    d.direct_effects = std::move(direct);
    d.indirect_effects = std::move(indirect);
    d.total_effects = std::move(total);
  }

  d.residual_morans_i = residual_morans_i(residuals, w, backend);
  const std::vector<std::size_t> isolated = geo_core::spatial_weights_isolated_nodes(w);
  d.isolated_rows.assign(isolated.begin(), isolated.end());
  d.sigma2 = ssr / static_cast<double>(n);
  d.rho = fit.rho;
  d.lambda = fit.lambda;
  d.n_samples = n;
  d.n_features = p;

  SpatialRegressionModel model;
  model.kind = fit.kind;
  model.intercept = fit.intercept;
  model.coefficients = std::move(fit.coefficients);
  model.durbin_coefficients = std::move(fit.durbin_coefficients);
  model.rho = fit.rho;
  model.lambda = fit.lambda;
  model.fitted_values = std::move(fit.fitted_values);
  model.residuals = std::move(residuals);
  model.diagnostics = std::move(d);
  model.backend = default_spatial_model_backend();
  return model;
}

}  // namespace vantrel::spatial_econ
