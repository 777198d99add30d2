#include "vantrel/spatial_econ/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include "detail.hpp"
#include "likelihood.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/spatial_econ/diagnostics.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/estimation.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ {

namespace {

using geo_core::SpatialWeights;

void check_observations(std::string_view name, std::size_t n, std::size_t k) {
  if (n <= k) {
    detail::fail(std::string(name) + " requires more observations than mean parameters (" + std::to_string(n) +
                 " rows for " + std::to_string(k) + " parameters)");
  }
}

// Design rows with extra columns appended: [left | right].
accel::Matrix<double> append_columns(accel::MatrixView<double> left, accel::MatrixView<double> right) {
  const std::size_t rows = std::min(left.rows, right.rows);
  accel::Matrix<double> out = accel::Matrix<double>::filled(rows, left.cols + right.cols);
  for (std::size_t i = 0; i < rows; ++i) {
    std::span<double> row = out.row(i);
    std::copy_n(left.row(i).begin(), left.cols, row.begin());
    std::copy_n(right.row(i).begin(), right.cols, row.begin() + left.cols);
  }
  return out;
}

// How many likelihood evaluations may hold their n x n matrix at once: as many as the pool has
// threads, but no more than half of the machine's memory holds. Each also holds its filtered
// design and two n x n bit sets that track fill-in.
std::size_t grid_concurrency(std::size_t n, std::size_t design_values) {
  const std::size_t per_evaluation = detail::saturating_product({n, n, sizeof(double)}) +
                                     detail::saturating_product({design_values, sizeof(double)}) +
                                     detail::saturating_product({2, n, n / 64 + 1, sizeof(std::uint64_t)});
  const std::size_t budget = detail::machine_memory_bytes() / 2;
  const std::size_t fitting = per_evaluation == 0 ? 1 : budget / per_evaluation;
  const std::size_t pool = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  return std::clamp<std::size_t>(fitting, 1, std::max<std::size_t>(pool, 1));
}

std::vector<double> slice(const std::vector<double>& v, std::size_t begin, std::size_t end) {
  return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end));
}

SpatialFitResult fit_ols(const accel::Matrix<double>& x, std::span<const double> y,
                         const accel::BackendSelection& selection) {
  const accel::Matrix<double> d = design_with_intercept(x.view());
  check_observations("OLS", y.size(), d.cols);
  std::vector<double> b = solve_normal_equations(d.view(), y, selection);
  std::vector<double> fitted = affine_fitted_values(d.view(), b, 0.0, selection);
  const std::vector<double> r = vector_difference(y, fitted);
  SpatialFitResult fit;
  fit.kind = SpatialModelKind::Ols;
  fit.intercept = b[0];
  fit.coefficients = slice(b, 1, b.size());
  fit.log_likelihood = gaussian_log_likelihood(r, 0.0);
  fit.fitted_values = std::move(fitted);
  return fit;
}

SpatialFitResult fit_spatial_lag_model(const accel::Matrix<double>& x, std::span<const double> y,
                                       const SpatialWeights& w, bool durbin, const accel::BackendSelection& selection) {
  const std::size_t n = y.size();
  const std::size_t p = x.cols;
  const std::vector<double> wy = spatial_lag_vector(w, y, selection);
  accel::Matrix<double> design = design_with_intercept(x.view());
  if (durbin) {
    const accel::Matrix<double> wx = spatial_lag_matrix(w, FeatureRows(x.view()), selection);
    design = append_columns(design.view(), wx.view());
  }
  check_observations(durbin ? "spatial Durbin maximum likelihood" : "spatial lag maximum likelihood", n,
                     design.cols + 1);
  detail::check_dense_memory(durbin ? "spatial Durbin maximum likelihood" : "spatial lag maximum likelihood", n, 2);
  const double bound = spatial_parameter_bound(w);

  tbb::enumerable_thread_specific<std::vector<double>> scratch;
  const auto evaluate = [&](double v) {
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i) z[i] = y[i] - v * wy[i];
    return detail::concentrated_log_likelihood(design.view(), z, w, v, scratch.local());
  };
  SpatialCandidate chosen = search_spatial_parameter(bound, evaluate, grid_concurrency(n, 0));

  SpatialFitResult fit;
  fit.kind = durbin ? SpatialModelKind::SpatialDurbin : SpatialModelKind::SpatialLag;
  fit.intercept = chosen.beta[0];
  fit.coefficients = slice(chosen.beta, 1, p + 1);
  if (durbin) fit.durbin_coefficients = slice(chosen.beta, p + 1, 2 * p + 1);
  const double rho = chosen.parameter;
  std::vector<double> fitted = affine_fitted_values(design.view(), chosen.beta, 0.0, selection);
  for (std::size_t i = 0; i < std::min(fitted.size(), wy.size()); ++i) fitted[i] = fitted[i] + rho * wy[i];
  fit.rho = rho;
  fit.log_likelihood = chosen.log_likelihood;
  fit.fitted_values = std::move(fitted);
  return fit;
}

SpatialFitResult fit_spatial_error_model(const accel::Matrix<double>& x, std::span<const double> y,
                                         const SpatialWeights& w, const accel::BackendSelection& selection) {
  const std::size_t n = y.size();
  const std::size_t p = x.cols;
  const accel::Matrix<double> d = design_with_intercept(x.view());
  check_observations("spatial error maximum likelihood", n, p + 2);
  detail::check_dense_memory("spatial error maximum likelihood", n, 1);
  const std::vector<double> wy = spatial_lag_vector(w, y, selection);
  const accel::Matrix<double> wd = spatial_lag_matrix(w, FeatureRows(d.view()), selection);
  const double bound = spatial_parameter_bound(w);

  tbb::enumerable_thread_specific<std::vector<double>> scratch;
  const auto evaluate = [&](double v) {
    accel::Matrix<double> filtered = accel::Matrix<double>::filled(d.rows, d.cols);
    for (std::size_t i = 0; i < d.rows; ++i) {
      const std::span<const double> a = d.row(i);
      const std::span<const double> b = wd.row(i);
      std::span<double> out = filtered.row(i);
      for (std::size_t k = 0; k < d.cols; ++k) out[k] = a[k] - v * b[k];
    }
    std::vector<double> z(n);
    for (std::size_t i = 0; i < n; ++i) z[i] = y[i] - v * wy[i];
    return detail::concentrated_log_likelihood(filtered.view(), z, w, v, scratch.local());
  };
  SpatialCandidate chosen = search_spatial_parameter(bound, evaluate, grid_concurrency(n, d.values.size()));

  const double lambda = chosen.parameter;
  const std::vector<double> mean = affine_fitted_values(d.view(), chosen.beta, 0.0, selection);
  const std::vector<double> u = vector_difference(y, mean);
  const std::vector<double> wu = spatial_lag_vector(w, u, selection);
  std::vector<double> fitted(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double e = u[i] - lambda * wu[i];
    fitted[i] = y[i] - e;
  }
  SpatialFitResult fit;
  fit.kind = SpatialModelKind::SpatialError;
  fit.intercept = chosen.beta[0];
  fit.coefficients = slice(chosen.beta, 1, p + 1);
  fit.lambda = lambda;
  fit.log_likelihood = chosen.log_likelihood;
  fit.fitted_values = std::move(fitted);
  return fit;
}

SpatialFitResult fit_spatial_two_stage_least_squares(const accel::Matrix<double>& x, std::span<const double> y,
                                                     const SpatialWeights& w,
                                                     const accel::BackendSelection& selection) {
  const std::size_t n = y.size();
  const std::size_t p = x.cols;
  const std::vector<double> wy = spatial_lag_vector(w, y, selection);
  const accel::Matrix<double> wx = spatial_lag_matrix(w, FeatureRows(x.view()), selection);
  const accel::Matrix<double> z = append_columns(design_with_intercept(x.view()).view(), wx.view());
  check_observations("spatial two-stage least-squares first stage", n, z.cols);
  // The impacts of the assembly invert I - rho W.
  detail::check_dense_memory("spatial two-stage least squares", n, 2);
  const std::vector<double> gamma = solve_normal_equations(z.view(), wy, selection);
  const std::vector<double> projected = affine_fitted_values(z.view(), gamma, 0.0, selection);

  const accel::Matrix<double> base = design_with_intercept(x.view());
  const std::size_t rows = std::min(n, projected.size());
  accel::Matrix<double> h = accel::Matrix<double>::filled(rows, p + 2);
  for (std::size_t i = 0; i < rows; ++i) {
    std::span<double> row = h.row(i);
    std::copy_n(base.row(i).begin(), p + 1, row.begin());
    row[p + 1] = projected[i];
  }
  const std::vector<double> delta = solve_normal_equations(h.view(), y, selection);

  const double rho = delta[p + 1];
  const double bound = spatial_parameter_bound(w);
  check_spatial_parameter("rho", rho, bound);
  const std::vector<double> beta = slice(delta, 1, p + 1);
  std::vector<double> fitted = affine_fitted_values(x.view(), beta, delta[0], selection);
  for (std::size_t i = 0; i < std::min(fitted.size(), wy.size()); ++i) fitted[i] = fitted[i] + rho * wy[i];

  SpatialFitResult fit;
  fit.kind = SpatialModelKind::SpatialTwoStageLeastSquares;
  fit.intercept = delta[0];
  fit.coefficients = beta;
  fit.rho = rho;
  fit.fitted_values = std::move(fitted);
  return fit;
}

}  // namespace

SpatialRegressionModel fit_spatial_regression(SpatialModelKind kind, const FeatureRows& x, std::span<const double> y,
                                              const SpatialWeights& weights, std::optional<std::string_view> backend) {
  static constexpr std::array operations = {accel::AcceleratorOperation::CsrDiffusion,
                                            accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::Dense};
  const accel::BackendSelection selection = detail::accelerated(
      [&] { return accel::select_backend_for_operations(backend.value_or("cpu"), operations); });
  if (y.empty()) detail::fail("y must contain at least one row");
  if (x.row_count() != y.size()) detail::fail("X and y must contain the same number of rows");
  if (weights.n_nodes != y.size()) detail::fail("spatial weights row count must match X and y");
  validate_spatial_weights(weights);
  validate_feature_matrix(x, y.size());
  for (const double v : y) {
    if (!std::isfinite(v)) detail::fail("y must contain only finite values");
  }
  const accel::Matrix<double> features = pack_feature_rows(x);

  SpatialFitResult fit;
  switch (kind) {
    case SpatialModelKind::Ols:
      fit = fit_ols(features, y, selection);
      break;
    case SpatialModelKind::SpatialLag:
      fit = fit_spatial_lag_model(features, y, weights, false, selection);
      break;
    case SpatialModelKind::SpatialDurbin:
      fit = fit_spatial_lag_model(features, y, weights, true, selection);
      break;
    case SpatialModelKind::SpatialError:
      fit = fit_spatial_error_model(features, y, weights, selection);
      break;
    case SpatialModelKind::SpatialTwoStageLeastSquares:
      fit = fit_spatial_two_stage_least_squares(features, y, weights, selection);
      break;
  }
  SpatialRegressionModel model =
      spatial_regression_diagnostics(std::move(fit), std::vector<double>(y.begin(), y.end()), weights, selection);
  model.backend = selection;
  return model;
}

}  // namespace vantrel::spatial_econ
