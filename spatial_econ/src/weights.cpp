#include "vantrel/spatial_econ/weights.hpp"

#include <cmath>
#include <limits>

#include "detail.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/spatial_econ/error.hpp"

namespace vantrel::spatial_econ {

geo_core::SpatialWeights spatial_weights_from_triplets(std::size_t n_rows, std::size_t n_cols,
                                                       std::span<const std::uint64_t> rows,
                                                       std::span<const std::uint64_t> cols,
                                                       std::span<const double> values, bool row_standardize) {
  if (n_rows != n_cols) detail::fail("spatial weights must be square");
  if (rows.size() != cols.size() || rows.size() != values.size()) {
    detail::fail("weights rows, cols, and values must have the same length");
  }
  std::vector<geo_core::SpatialEdge> edges;
  edges.reserve(values.size());
  for (std::size_t t = 0; t < values.size(); ++t) {
    const double value = values[t];
    if (!std::isfinite(value)) detail::fail("spatial weights must contain only finite values");
    if (rows[t] == cols[t] && value != 0.0) detail::fail("spatial econometric weights must have a zero diagonal");
    if (value == 0.0) continue;
    edges.emplace_back(rows[t], cols[t], value);
  }
  try {
    geo_core::SpatialWeights weights = geo_core::spatial_weights_from_edges(n_rows, edges, false);
    if (row_standardize) return geo_core::spatial_weights_row_normalize(weights);
    return weights;
  } catch (const geo_core::GeoCoreError& error) {
    throw SpatialEconError::geo_core(error.what());
  }
}

void validate_spatial_weights(const geo_core::SpatialWeights& w) {
  const std::size_t n = w.n_nodes;
  bool structure = n != 0 && w.indptr.size() == n + 1 && w.indptr.front() == 0 &&
                   w.indptr.back() == w.indices.size() && w.indptr.back() == w.data.size();
  for (std::size_t i = 0; structure && i + 1 < w.indptr.size(); ++i) structure = w.indptr[i] <= w.indptr[i + 1];
  if (!structure) detail::fail("spatial weights must be a valid square CSR matrix");
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      const std::size_t j = w.indices[t];
      const double value = w.data[t];
      if (j >= n || !std::isfinite(value) || value < 0.0) {
        detail::fail("spatial weights must have valid columns and non-negative finite values");
      }
      if (j == i && value != 0.0) detail::fail("spatial econometric weights must have a zero diagonal");
    }
  }
}

AcceleratorCsrArrays accelerator_csr_arrays(const geo_core::SpatialWeights& w) {
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  AcceleratorCsrArrays out;
  out.indptr.reserve(w.indptr.size());
  for (const std::size_t v : w.indptr) {
    if (v > limit) detail::fail("CSR indptr exceeds u32 range");
    out.indptr.push_back(static_cast<std::uint32_t>(v));
  }
  out.indices.reserve(w.indices.size());
  for (const std::size_t v : w.indices) {
    if (v > limit) detail::fail("CSR index exceeds u32 range");
    out.indices.push_back(static_cast<std::uint32_t>(v));
  }
  out.data.reserve(w.data.size());
  for (const double v : w.data) out.data.push_back(static_cast<float>(v));
  return out;
}

std::vector<double> spatial_lag_vector(const geo_core::SpatialWeights& w, std::span<const double> v,
                                       const accel::BackendSelection& backend) {
  const std::size_t n = w.n_nodes;
  if (v.size() != n) detail::fail("vector length must match spatial weights columns");
  if (detail::on_cpu(backend) || w.indices.size() < detail::accelerated_workload) {
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) sum += w.data[t] * v[w.indices[t]];
      out[i] = sum;
    }
    return out;
  }
  const AcceleratorCsrArrays csr = accelerator_csr_arrays(w);
  std::vector<float> values(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) values[i] = static_cast<float>(v[i]);
  const std::vector<float> lagged = detail::accelerated(
      [&] { return accel::accelerator_csr_diffusion(backend, csr.indptr, csr.indices, csr.data, 1, values); });
  return std::vector<double>(lagged.begin(), lagged.end());
}

std::vector<double> affine_fitted_values(accel::MatrixView<double> rows, std::span<const double> coefficients,
                                         double intercept, const accel::BackendSelection& backend) {
  const bool keep = detail::on_cpu(backend) ||
                    detail::saturating_product({rows.rows, coefficients.size()}) >= detail::accelerated_workload;
  const accel::BackendSelection selection = keep ? backend : detail::cpu_selection();
  const std::vector<double> means(coefficients.size(), 0.0);
  const std::vector<double> intercepts(rows.rows, intercept);
  return detail::accelerated(
      [&] { return accel::accelerator_affine_scores(selection, rows, means, coefficients, intercepts); });
}

}  // namespace vantrel::spatial_econ
