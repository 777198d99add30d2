#include "vantrel/spatial_econ/estimation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include <tbb/task_arena.h>

#include "dense.hpp"
#include "detail.hpp"
#include "likelihood.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ {

namespace {

std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// X'X and X'y accumulated over the rows in order, both triangles, from zero.
void normal_equations_cpu(accel::MatrixView<double> m, std::span<const double> y, std::vector<double>& xtx,
                          std::vector<double>& xty) {
  const std::size_t p = m.cols;
  const std::size_t rows = std::min(m.rows, y.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = m.values.data() + i * p;
    const double yi = y[i];
    for (std::size_t j = 0; j < p; ++j) {
      const double mij = row[j];
      xty[j] += mij * yi;
      double* out = xtx.data() + j * p;
      for (std::size_t k = 0; k < p; ++k) out[k] += mij * row[k];
    }
  }
}

void normal_equations_accelerated(accel::MatrixView<double> m, std::span<const double> y,
                                  const accel::BackendSelection& selection, std::vector<double>& xtx,
                                  std::vector<double>& xty) {
  const std::size_t n = m.rows;
  const std::size_t p = m.cols;
  std::vector<float> transposed(p * n);
  std::vector<float> flat(n * p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      const float v = static_cast<float>(m.values[i * p + j]);
      transposed[j * n + i] = v;
      flat[i * p + j] = v;
    }
  }
  std::vector<float> response(n);
  for (std::size_t i = 0; i < n; ++i) response[i] = static_cast<float>(i < y.size() ? y[i] : 0.0);
  const accel::MatrixView<float> inputs{transposed, p, n};
  const std::vector<float> zeros(p, 0.0f);
  const accel::Matrix<float> gram =
      detail::accelerated([&] { return accel::accelerator_dense_layer(selection, inputs, flat, zeros); });
  const std::vector<float> one_zero(1, 0.0f);
  const accel::Matrix<float> moment =
      detail::accelerated([&] { return accel::accelerator_dense_layer(selection, inputs, response, one_zero); });
  for (std::size_t k = 0; k < p * p; ++k) xtx[k] = static_cast<double>(gram.values[k]);
  for (std::size_t k = 0; k < p; ++k) xty[k] = static_cast<double>(moment.values[k]);
}

}  // namespace

void validate_feature_matrix(const FeatureRows& x, std::size_t node_count, std::string_view name) {
  const std::string n(name);
  if (x.row_count() != node_count) detail::fail(n + " row count must match spatial weights");
  if (x.row_count() == 0) detail::fail(n + " must contain at least one row");
  const std::size_t width = x.row(0).size();
  if (width == 0) detail::fail(n + " must contain at least one feature");
  for (std::size_t i = 0; i < x.row_count(); ++i) {
    const std::span<const double> row = x.row(i);
    if (row.size() != width) detail::fail(n + " must be rectangular");
    for (const double v : row) {
      if (!std::isfinite(v)) detail::fail(n + " must contain only finite values");
    }
  }
}

accel::Matrix<double> pack_feature_rows(const FeatureRows& x) {
  const std::size_t rows = x.row_count();
  const std::size_t cols = rows == 0 ? 0 : x.row(0).size();
  accel::Matrix<double> out = accel::Matrix<double>::filled(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) std::copy_n(x.row(i).begin(), cols, out.row(i).begin());
  return out;
}

accel::Matrix<double> design_with_intercept(accel::MatrixView<double> x) {
  accel::Matrix<double> out = accel::Matrix<double>::filled(x.rows, x.cols + 1);
  for (std::size_t i = 0; i < x.rows; ++i) {
    std::span<double> row = out.row(i);
    row[0] = 1.0;
    std::copy_n(x.row(i).begin(), x.cols, row.begin() + 1);
  }
  return out;
}

std::vector<double> solve_normal_equations(accel::MatrixView<double> design, std::span<const double> y,
                                           const accel::BackendSelection& selection) {
  const std::size_t p = design.cols;
  std::vector<double> xtx(p * p, 0.0);
  std::vector<double> xty(p, 0.0);
  if (detail::on_cpu(selection) || detail::saturating_product({design.rows, p, p}) < detail::accelerated_workload) {
    normal_equations_cpu(design, y, xtx, xty);
  } else {
    normal_equations_accelerated(design, y, selection, xtx, xty);
  }
  return solve_linear_system(accel::Matrix<double>{std::move(xtx), p, p}, std::move(xty));
}

accel::Matrix<double> spatial_lag_matrix(const geo_core::SpatialWeights& w, const FeatureRows& x,
                                         const accel::BackendSelection& selection) {
  validate_feature_matrix(x, w.n_nodes);
  const std::size_t cols = x.row(0).size();
  const std::size_t n = w.n_nodes;
  accel::Matrix<double> out = accel::Matrix<double>::filled(n, cols, 0.0);
  if (!detail::on_cpu(selection) &&
      detail::saturating_product({cols, w.indices.size()}) >= detail::accelerated_workload) {
    const AcceleratorCsrArrays csr = accelerator_csr_arrays(w);
    std::vector<float> values(n * cols);
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> row = x.row(i);
      for (std::size_t k = 0; k < cols; ++k) values[i * cols + k] = static_cast<float>(row[k]);
    }
    const std::vector<float> lagged = detail::accelerated(
        [&] { return accel::accelerator_csr_diffusion(selection, csr.indptr, csr.indices, csr.data, cols, values); });
    for (std::size_t k = 0; k < n * cols; ++k) out.values[k] = static_cast<double>(lagged[k]);
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::span<double> target = out.row(i);
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      const std::span<const double> source = x.row(w.indices[t]);
      const double weight = w.data[t];
      for (std::size_t k = 0; k < cols; ++k) target[k] += source[k] * weight;
    }
  }
  return out;
}

double spatial_parameter_bound(const geo_core::SpatialWeights& w) {
  double largest = 0.0;
  for (std::size_t i = 0; i < w.n_nodes; ++i) {
    double sum = 0.0;
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) sum += w.data[t];
    if (sum > largest) largest = sum;
  }
  if (!(largest > 0.0 && std::isfinite(largest))) {
    detail::fail("a spatial dependence model requires at least one positive spatial weight");
  }
  return 1.0 / largest;
}

void check_spatial_parameter(std::string_view name, double value, double bound) {
  if (!std::isfinite(value) || bound <= std::fabs(value)) {
    const std::string b = detail::plain_number(bound);
    detail::fail(std::string(name) + "=" + detail::plain_number(value) + " is outside the admissible interval (-" + b +
                 ", " + b + ")");
  }
}

namespace detail {

void fill_spatial_filter_matrix(const geo_core::SpatialWeights& w, double rho, std::span<double> a,
                                std::size_t row_stride) {
  const double bound = spatial_parameter_bound(w);
  check_spatial_parameter("spatial parameter", rho, bound);
  const std::size_t n = w.n_nodes;
  for (std::size_t i = 0; i < n; ++i) {
    double* row = a.data() + i * row_stride;
    std::fill_n(row, n, 0.0);
    row[i] = 1.0;
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      row[w.indices[t]] = row[w.indices[t]] - w.data[t] * rho;
    }
  }
}

SpatialCandidate concentrated_log_likelihood(accel::MatrixView<double> m, std::span<const double> z,
                                             const geo_core::SpatialWeights& w, double v,
                                             std::vector<double>& scratch) {
  const std::size_t p = m.cols;
  std::vector<double> xtx(p * p, 0.0);
  std::vector<double> xty(p, 0.0);
  normal_equations_cpu(m, z, xtx, xty);
  std::vector<double> beta = solve_linear_system(accel::Matrix<double>{std::move(xtx), p, p}, std::move(xty));

  const std::size_t rows = std::min(m.rows, z.size());
  std::vector<double> residual(rows);
  const std::size_t width = std::min(p, beta.size());
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = m.values.data() + i * p;
    double fitted = 0.0;
    for (std::size_t k = 0; k < width; ++k) fitted += row[k] * beta[k];
    residual[i] = z[i] - fitted;
  }

  const std::size_t n = w.n_nodes;
  scratch.resize(n * n);
  fill_spatial_filter_matrix(w, v, scratch, n);
  // I - vW is strictly diagonally dominant by rows for an admissible v (checked just above), and
  // its non-zeros are the diagonal and the stored weights.
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = scratch.data() + i * n;
    largest = std::max(largest, std::fabs(row[i]));
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) largest = std::max(largest, std::fabs(row[w.indices[t]]));
  }
  const double log_det = log_abs_determinant_of_sparse(scratch, n, w.indptr, w.indices, largest);
  const double ll = gaussian_log_likelihood(residual, log_det);
  return SpatialCandidate{std::move(beta), v, ll};
}

}  // namespace detail

accel::Matrix<double> spatial_filter_matrix(const geo_core::SpatialWeights& w, double rho) {
  const std::size_t n = w.n_nodes;
  detail::check_dense_memory("the spatial filter matrix", n, 1);
  accel::Matrix<double> a = accel::Matrix<double>::filled(n, n, 0.0);
  detail::fill_spatial_filter_matrix(w, rho, a.values, n);
  return a;
}

double gaussian_log_likelihood(std::span<const double> residuals, double log_det) {
  double sse = -0.0;
  for (const double r : residuals) sse += r * r;
  const double n = static_cast<double>(residuals.size());
  const double sigma2 = sse / n;
  if (!std::isfinite(log_det) || !(sigma2 > 0.0 && std::isfinite(sigma2))) {
    detail::fail("Gaussian likelihood requires positive finite innovation variance");
  }
  const double ll = log_det + (-0.5 * n) * (std::log(sigma2 * 6.283185307179586) + 1.0);
  if (!std::isfinite(ll)) detail::fail("Gaussian log likelihood is not finite");
  return ll;
}

SpatialCandidate concentrated_log_likelihood(accel::MatrixView<double> design, std::span<const double> z,
                                             const geo_core::SpatialWeights& weights, double v) {
  detail::check_dense_memory("the spatial log-likelihood", weights.n_nodes, 1);
  std::vector<double> scratch;
  return detail::concentrated_log_likelihood(design, z, weights, v, scratch);
}

SpatialCandidate search_spatial_parameter(double bound, const std::function<SpatialCandidate(double)>& evaluate,
                                          std::size_t max_concurrent) {
  constexpr std::size_t grid_size = 201;
  const double c = 0.999 * bound;
  std::vector<double> grid(grid_size);
  for (std::size_t i = 0; i < grid_size; ++i) grid[i] = static_cast<double>(i) * (c + c) / 200.0 - c;

  std::vector<std::optional<SpatialCandidate>> candidates(grid_size);
  // The error reported is that of the lowest failing point whatever the schedule.
  const auto run_grid = [&] {
    accel::for_each_index(grid_size, 1, [&](std::size_t i) {
      // A thread waiting inside one evaluation's own parallel work never starts another
      // evaluation, so at most one matrix per thread is alive.
      tbb::this_task_arena::isolate([&] { candidates[i] = evaluate(grid[i]); });
    });
  };
  const std::size_t pool = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  if (max_concurrent == 0 || max_concurrent >= pool) {
    run_grid();
  } else {
    tbb::task_arena arena(static_cast<int>(max_concurrent));
    arena.execute(run_grid);
  }

  std::size_t best = 0;
  for (std::size_t i = 1; i < grid_size; ++i) {
    if (total_order_key(candidates[i]->log_likelihood) >= total_order_key(candidates[best]->log_likelihood)) best = i;
  }
  if (best == 0 || best == grid_size - 1) {
    detail::fail("spatial likelihood optimum reached the admissible stability boundary");
  }

  constexpr double g = 0.6180339887498949;
  double lo = grid[best - 1];
  double hi = grid[best + 1];
  const double s = (hi - lo) * g;
  double x1 = hi - s;
  SpatialCandidate f1 = evaluate(x1);
  double x2 = lo + s;
  SpatialCandidate f2 = evaluate(x2);
  for (int iteration = 0; iteration < 80; ++iteration) {
    accel::check_interrupt();
    if (f1.log_likelihood > f2.log_likelihood) {
      hi = x2;
      x2 = x1;
      f2 = std::move(f1);
      x1 = hi + (hi - lo) * (-g);
      f1 = evaluate(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = std::move(f2);
      x2 = (hi - lo) * g + lo;
      f2 = evaluate(x2);
    }
  }
  SpatialCandidate chosen = std::move(*candidates[best]);
  if (f1.log_likelihood > chosen.log_likelihood) chosen = std::move(f1);
  if (f2.log_likelihood > chosen.log_likelihood) chosen = std::move(f2);
  return chosen;
}

}  // namespace vantrel::spatial_econ
