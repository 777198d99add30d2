#include "vantrel/spatial_econ/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense.hpp"
#include "detail.hpp"
#include "likelihood.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/estimation.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ {

std::vector<double> predict_spatial_regression(const SpatialRegressionModel& model, const FeatureRows& x,
                                               const geo_core::SpatialWeights& weights) {
  validate_spatial_weights(weights);
  validate_feature_matrix(x, weights.n_nodes);
  const std::size_t p = x.row(0).size();
  if (p != model.coefficients.size()) {
    detail::fail("X has " + std::to_string(p) + " features, but model was fitted with " +
                 std::to_string(model.coefficients.size()));
  }
  const accel::Matrix<double> features = pack_feature_rows(x);
  std::vector<double> mean = affine_fitted_values(features.view(), model.coefficients, model.intercept, model.backend);
  if (!model.durbin_coefficients.empty()) {
    const accel::Matrix<double> wx = spatial_lag_matrix(weights, FeatureRows(features.view()), model.backend);
    const std::vector<double> add = affine_fitted_values(wx.view(), model.durbin_coefficients, 0.0, model.backend);
    for (std::size_t i = 0; i < std::min(mean.size(), add.size()); ++i) mean[i] = mean[i] + add[i];
  }
  if (model.rho) return solve_spatial_lag_system(std::move(mean), weights, model.backend, *model.rho);
  return mean;
}

std::vector<double> solve_spatial_lag_system(std::vector<double> b, const geo_core::SpatialWeights& weights,
                                             const accel::BackendSelection& backend, double rho) {
  const std::size_t n = weights.n_nodes;
  if (detail::on_cpu(backend) || weights.indices.size() < detail::accelerated_workload) {
    if (b.size() != n) detail::fail("spatial lag mean length must match spatial weights");
    detail::check_dense_memory("the spatial lag solve", n, 1);
    std::vector<double> a(n * n);
    detail::fill_spatial_filter_matrix(weights, rho, a, n);
    return solve_linear_system(accel::Matrix<double>{std::move(a), n, n}, std::move(b));
  }
  const double bound = spatial_parameter_bound(weights);
  check_spatial_parameter("rho", rho, bound);
  if (b.size() != n) detail::fail("spatial lag mean length must match spatial weights");
  const AcceleratorCsrArrays csr = accelerator_csr_arrays(weights);
  std::vector<double> y = b;
  std::vector<float> values(n);
  for (int iteration = 0; iteration < 512; ++iteration) {
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(y[i]);
    const std::vector<float> lagged = detail::accelerated(
        [&] { return accel::accelerator_csr_diffusion(backend, csr.indptr, csr.indices, csr.data, 1, values); });
    double change = 0.0;
    double scale = 1.0;
    std::vector<double> next(n);
    for (std::size_t i = 0; i < n; ++i) {
      next[i] = b[i] + rho * static_cast<double>(lagged[i]);
      const double d = std::fabs(next[i] - y[i]);
      if (d > change) change = d;
      const double s = std::fabs(next[i]);
      if (s > scale) scale = s;
    }
    if (2e-6 * scale >= change) return next;
    y = std::move(next);
  }
  throw SpatialEconError::accelerator_backend(backend.selected + " spatial-lag fixed-point solve did not converge");
}

}  // namespace vantrel::spatial_econ
