#include "vantrel/forecasting/kriging/system.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "forecasting/kriging/accelerated_distances.hpp"
#include "forecasting/kriging/geometry.hpp"
#include "forecasting/kriging/lu_kernels.hpp"
#include "forecasting/kriging/system_internal.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/kriging/errors.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

// Observation rows [row_begin, row_end) and the drift rows among them, computed on the CPU.
void fill_rows(std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config, double* a,
               std::size_t row_begin, std::size_t row_end) {
  const std::size_t n = observations.size();
  const std::size_t t = drift_term_count(config.drift);
  const std::size_t m = n + t;
  const detail::AnisotropyFrame frame(config);
  const detail::VariogramCurve curve(config);
  for (std::size_t i = row_begin; i < row_end; ++i) {
    double* row = a + i * m;
    if (i < n) {
      const KrigingObservation& oi = observations[i];
      for (std::size_t k = 0; k < n; ++k) {
        const KrigingObservation& ok = observations[k];
        row[k] = i == k ? 0.0 : curve(frame.distance(oi.x, oi.y, ok.x, ok.y));
      }
      for (std::size_t q = 0; q < t; ++q) row[n + q] = detail::drift_term(q, oi.x, oi.y);
    } else {
      const std::size_t q = i - n;
      for (std::size_t k = 0; k < n; ++k) row[k] = detail::drift_term(q, observations[k].x, observations[k].y);
      for (std::size_t c = n; c < m; ++c) row[c] = 0.0;
    }
  }
}

void fill_from_squared_distances(std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
                                 const std::vector<std::vector<float>>& squared, double* a) {
  const std::size_t n = observations.size();
  const std::size_t t = drift_term_count(config.drift);
  const std::size_t m = n + t;
  const detail::VariogramCurve curve(config);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const tbb::blocked_range<std::size_t>& rows) {
    fill_rows(observations, config, a, std::max(rows.begin(), n), std::max(rows.end(), n));
    for (std::size_t i = rows.begin(); i < std::min(rows.end(), n); ++i) {
      double* row = a + i * m;
      const auto& distances = squared.at(i);
      for (std::size_t k = 0; k < n; ++k) {
        row[k] = i == k ? 0.0 : curve(std::sqrt(std::max(static_cast<double>(distances.at(k)), 0.0)));
      }
      const KrigingObservation& oi = observations[i];
      for (std::size_t q = 0; q < t; ++q) row[n + q] = detail::drift_term(q, oi.x, oi.y);
    }
  });
}

}  // namespace

namespace detail {

void fill_kriging_matrix_sequential(std::span<const KrigingObservation> observations,
                                    const OrdinaryKrigingConfig& config, std::span<double> matrix) {
  const std::size_t m = observations.size() + drift_term_count(config.drift);
  fill_rows(observations, config, matrix.data(), 0, m);
}

}  // namespace detail

KrigingMatrix build_kriging_matrix(std::span<const KrigingObservation> observations,
                                   const OrdinaryKrigingConfig& config, const accel::BackendSelection& backend) {
  const std::size_t n = observations.size();
  const std::size_t m = n + drift_term_count(config.drift);
  accel::require_capacity("the all-neighbor kriging system of " + std::to_string(n) + " observations", {m, m},
                          sizeof(double));
  KrigingMatrix matrix;
  matrix.size = m;
  detail::reserve_or_bad_alloc(matrix.entries, detail::checked_product(m, m));
  matrix.entries.resize(m * m);
  if (backend.selected != "cpu" && detail::product_reaches(n, n, detail::kAcceleratedPairThreshold)) {
    std::vector<std::vector<float>> points(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = anisotropic_point(config, {observations[i].x, observations[i].y});
      points[i] = {p[0], p[1]};
    }
    const auto squared = detail::accelerated_squared_distances(backend, points, points);
    fill_from_squared_distances(observations, config, squared, matrix.entries.data());
    return matrix;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const tbb::blocked_range<std::size_t>& rows) {
    fill_rows(observations, config, matrix.entries.data(), rows.begin(), rows.end());
  });
  return matrix;
}

std::optional<KrigingLuFactors> kriging_lu_factorize(KrigingMatrix matrix) {
  const std::size_t m = matrix.size;
  if (matrix.entries.size() != detail::checked_product(m, m)) return std::nullopt;
  KrigingLuFactors factors;
  factors.size = m;
  factors.permutation.resize(m);
  std::vector<double> scales(m);
  if (!detail::lu_factorize_in_place(matrix.entries, m, factors.permutation, scales)) return std::nullopt;
  factors.rows = std::move(matrix.entries);
  return factors;
}

std::optional<std::vector<double>> kriging_lu_solve(const KrigingLuFactors& factors, std::span<const double> rhs) {
  std::vector<double> solution(factors.size);
  if (!detail::lu_solve_in_place(factors.rows, factors.size, factors.permutation, rhs, solution)) return std::nullopt;
  return solution;
}

OrdinaryKrigingSystem build_ordinary_kriging_system(std::span<const KrigingObservation> observations,
                                                    const OrdinaryKrigingConfig& config,
                                                    std::string_view backend_name) {
  validate_kriging_config(config);
  validate_kriging_observations(observations);
  if (!is_all_neighbor_config(config)) {
    throw_invalid_input(
        "OrdinaryKrigingSystem requires all-neighbor config; use ordinary_kriging_predict_many for max_neighbors or "
        "max_distance");
  }
  const std::size_t n = observations.size();
  if (n < config.min_neighbors) {
    throw KrigingNeighborShortfall("kriging found " + std::to_string(n) + " neighbors, but min_neighbors is " +
                                   std::to_string(config.min_neighbors));
  }
  const std::size_t terms = drift_term_count(config.drift);
  if (n < terms) {
    throw_invalid_input("kriging drift " + std::string(kriging_drift_name(config.drift)) + " requires at least " +
                        std::to_string(terms) + " observations; got " + std::to_string(n));
  }
  OrdinaryKrigingSystem system;
  system.backend = core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance);
  auto factors = kriging_lu_factorize(build_kriging_matrix(observations, config, system.backend));
  if (!factors) {
    throw_invalid_input(
        "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget");
  }
  system.config = config;
  system.observations.assign(observations.begin(), observations.end());
  system.factors = std::move(*factors);
  system.drift_term_count = terms;
  return system;
}

}  // namespace vantrel::forecasting
