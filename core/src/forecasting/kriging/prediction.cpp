#include "vantrel/forecasting/kriging/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "forecasting/decimal_text.hpp"
#include "forecasting/kriging/accelerated_distances.hpp"
#include "forecasting/kriging/geometry.hpp"
#include "forecasting/kriging/lu_kernels.hpp"
#include "forecasting/kriging/system_internal.hpp"
#include "forecasting/numeric_support.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/kriging/errors.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::kSmallestNormal;
// Targets solved together against the all-neighbour factors (one pass over the factors per block).
constexpr std::size_t kTargetBlock = 32;
// Targets whose accelerated distances are held at once.
constexpr std::size_t kDistanceChunkTargets = 1024;

constexpr const char* kSingularMessage =
    "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget";
constexpr const char* kSolveMessage = "kriging solve produced a non-finite result";

void require_finite_target(const KrigingPoint& target) {
  if (!std::isfinite(target.x) || !std::isfinite(target.y)) {
    throw_invalid_input("kriging target coordinates must be finite");
  }
}

// Checks a solution against the neighbours and turns it into a prediction. `neighbor_of(i)` gives
// the observation of neighbour i; the weights are the first k entries of the solution.
template <class NeighborOf>
OrdinaryKrigingPrediction prediction_from_solution(std::size_t k, NeighborOf&& neighbor_of,
                                                   std::vector<std::size_t> neighbor_indices,
                                                   const OrdinaryKrigingConfig& config, const KrigingPoint& target,
                                                   std::span<const double> rhs, std::span<const double> solution) {
  for (std::size_t i = 0; i < k; ++i) {
    if (!std::isfinite(solution[i])) throw_invalid_input("kriging weights are not finite");
  }
  const std::size_t terms = drift_term_count(config.drift);
  for (std::size_t q = 0; q < terms; ++q) {
    const double expected = detail::drift_term(q, target.x, target.y);
    double sum = 0.0;
    double absolute = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      const KrigingObservation& o = neighbor_of(i);
      const double term = solution[i] * detail::drift_term(q, o.x, o.y);
      sum += term;
      absolute += std::fabs(term);
    }
    const double allowance = std::max(std::fabs(expected), 1.0) + absolute;
    if (!std::isfinite(sum) || std::fabs(sum - expected) > 1e-9 * allowance) {
      throw_invalid_input(
          "kriging solution does not satisfy its unbiasedness constraints; system is numerically unstable");
    }
  }
  double mean = 0.0;
  for (std::size_t i = 0; i < k; ++i) mean += solution[i] * neighbor_of(i).value;
  if (!std::isfinite(mean)) throw_invalid_input("kriging estimate is not finite");
  double variance = 0.0;
  double magnitude = 0.0;
  for (std::size_t j = 0; j < k + terms; ++j) {
    const double term = solution[j] * rhs[j];
    variance += term;
    magnitude += std::fabs(term);
  }
  if (!std::isfinite(variance)) throw_invalid_input("kriging prediction variance must be finite");
  const double scale = std::max(std::max(magnitude, config.sill + config.nugget), kSmallestNormal);
  if (variance < -0x1p-45 * scale) {
    throw_invalid_input("kriging prediction variance is negative (" + detail::decimal_text(variance) +
                        "); covariance inputs are invalid or numerically unstable");
  }
  OrdinaryKrigingPrediction prediction;
  prediction.x = target.x;
  prediction.y = target.y;
  prediction.mean = mean;
  prediction.variance = variance > 0.0 ? variance : 0.0;
  prediction.weights.assign(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(k));
  prediction.neighbor_indices = std::move(neighbor_indices);
  return prediction;
}

// ---- neighbour systems -------------------------------------------------------------------------

struct NeighbourCandidate {
  double distance;
  std::size_t index;
};

// Ascending distance, ties (and distances that do not compare, which go last) by ascending index:
// the order a stable sort by distance gives.
bool candidate_before(const NeighbourCandidate& a, const NeighbourCandidate& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.index < b.index;
}

// Buffers one thread reuses for every neighbour system it solves.
struct NeighborScratch {
  std::vector<NeighbourCandidate> candidates;
  std::vector<KrigingObservation> neighbors;
  std::vector<double> matrix;
  std::vector<std::size_t> permutation;
  std::vector<double> scales;
  std::vector<double> rhs;
  std::vector<double> solution;
};

NeighborScratch& neighbor_scratch() {
  thread_local NeighborScratch scratch;
  return scratch;
}

// Predicts the target from its nearest observations, leaving out `excluded` (an index, or the
// observation count for none). Neighbour indices are positions in `observations`.
OrdinaryKrigingPrediction krige_target_with_neighbors(std::span<const KrigingObservation> observations,
                                                      std::size_t excluded, const OrdinaryKrigingConfig& config,
                                                      const KrigingPoint& target) {
  require_finite_target(target);
  NeighborScratch& s = neighbor_scratch();
  const detail::AnisotropyFrame frame(config);
  s.candidates.clear();
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (i == excluded) continue;
    const double d = frame.distance(target.x, target.y, observations[i].x, observations[i].y);
    if (config.max_distance && !(d <= *config.max_distance)) continue;
    s.candidates.push_back({d, i});
  }
  std::size_t k = s.candidates.size();
  if (config.max_neighbors && *config.max_neighbors < k) {
    k = *config.max_neighbors;
    std::nth_element(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(k),
                     s.candidates.end(), candidate_before);
  }
  std::sort(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(k), candidate_before);
  if (k < config.min_neighbors) {
    throw KrigingNeighborShortfall("kriging found " + std::to_string(k) + " neighbors, but min_neighbors is " +
                                   std::to_string(config.min_neighbors));
  }
  const std::size_t terms = drift_term_count(config.drift);
  if (k < terms) {
    throw KrigingNeighborShortfall("kriging drift " + std::string(kriging_drift_name(config.drift)) +
                                   " requires at least " + std::to_string(terms) + " neighbors; got " +
                                   std::to_string(k));
  }
  s.neighbors.clear();
  std::vector<std::size_t> indices(k);
  for (std::size_t i = 0; i < k; ++i) {
    indices[i] = s.candidates[i].index;
    s.neighbors.push_back(observations[indices[i]]);
  }
  const std::size_t m = k + terms;
  s.matrix.resize(m * m);
  s.permutation.resize(m);
  s.scales.resize(m);
  s.rhs.resize(m);
  s.solution.resize(m);
  detail::fill_kriging_matrix_sequential(s.neighbors, config, s.matrix);
  if (!detail::lu_factorize_in_place(s.matrix, m, s.permutation, s.scales)) throw_invalid_input(kSingularMessage);
  const detail::VariogramCurve curve(config);
  for (std::size_t i = 0; i < k; ++i) {
    s.rhs[i] = curve(frame.distance(target.x, target.y, s.neighbors[i].x, s.neighbors[i].y));
  }
  for (std::size_t q = 0; q < terms; ++q) s.rhs[k + q] = detail::drift_term(q, target.x, target.y);
  if (!detail::lu_solve_in_place(s.matrix, m, s.permutation, s.rhs, s.solution)) throw_invalid_input(kSolveMessage);
  return prediction_from_solution(
      k, [&](std::size_t i) -> const KrigingObservation& { return s.neighbors[i]; }, std::move(indices), config,
      target, s.rhs, s.solution);
}

// ---- the all-neighbour system ------------------------------------------------------------------

// Right-hand sides of a block of targets, laid out m x count (column b is target b); the variogram
// values come from `distance_of(b, i)` (target b to observation i).
template <class DistanceOf>
void fill_rhs_block(const OrdinaryKrigingSystem& system, std::span<const KrigingPoint> targets,
                    DistanceOf&& distance_of, std::span<double> block) {
  const std::size_t n = system.observations.size();
  const std::size_t count = targets.size();
  const detail::VariogramCurve curve(system.config);
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t i = 0; i < n; ++i) block[i * count + b] = curve(distance_of(b, i));
    for (std::size_t q = 0; q < system.drift_term_count; ++q) {
      block[(n + q) * count + b] = detail::drift_term(q, targets[b].x, targets[b].y);
    }
  }
}

struct BlockScratch {
  std::vector<double> rhs;
  std::vector<double> solution;
  std::vector<double> column_rhs;
  std::vector<double> column_solution;
  std::vector<bool> solved_flags;
};

// Predicts targets [first, first + count) into `out`. A target that cannot be predicted throws, the
// lowest of the block first; `first_unusable` marks a target whose coordinates already failed (its
// own error is raised by the caller after every earlier target has been tried).
template <class DistanceOf>
void predict_block(const OrdinaryKrigingSystem& system, std::span<const KrigingPoint> targets,
                   DistanceOf&& distance_of, std::span<OrdinaryKrigingPrediction> out) {
  thread_local BlockScratch s;
  const std::size_t n = system.observations.size();
  const std::size_t m = system.factors.size;
  const std::size_t count = targets.size();
  s.rhs.resize(m * count);
  s.solution.resize(m * count);
  s.column_rhs.resize(m);
  s.column_solution.resize(m);
  fill_rhs_block(system, targets, distance_of, s.rhs);
  // The factors take every right-hand side of the block in one pass; std::vector<bool> has no span,
  // so the flags travel through a small array.
  bool solved[kTargetBlock];
  bool rhs_finite = true;
  for (const double v : s.rhs) rhs_finite = rhs_finite && std::isfinite(v);
  if (rhs_finite) {
    detail::lu_solve_block_in_place(system.factors.rows, m, system.factors.permutation, s.rhs, s.solution, count,
                                    std::span<bool>(solved, count));
  }
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t i = 0; i < m; ++i) s.column_rhs[i] = s.rhs[i * count + b];
    bool ok = false;
    if (rhs_finite) {
      ok = solved[b];
      for (std::size_t i = 0; i < m; ++i) s.column_solution[i] = s.solution[i * count + b];
    } else {
      ok = detail::lu_solve_in_place(system.factors.rows, m, system.factors.permutation, s.column_rhs,
                                     s.column_solution);
    }
    if (!ok) throw_invalid_input(kSolveMessage);
    std::vector<std::size_t> indices(n);
    for (std::size_t i = 0; i < n; ++i) indices[i] = i;
    out[b] = prediction_from_solution(
        n, [&](std::size_t i) -> const KrigingObservation& { return system.observations[i]; }, std::move(indices),
        system.config, targets[b], s.column_rhs, s.column_solution);
  }
}

// The most neighbours a prediction can have among `available` observations.
std::size_t neighbor_bound(const OrdinaryKrigingConfig& config, std::size_t available) {
  return config.max_neighbors ? std::min<std::size_t>(*config.max_neighbors, available) : available;
}

std::string neighbor_text(const OrdinaryKrigingConfig& config) {
  return config.max_neighbors ? std::to_string(*config.max_neighbors) : std::string("None");
}

// Every prediction of the all-neighbour system weighs every observation.
std::string targets_text(const OrdinaryKrigingSystem& system, std::span<const KrigingPoint> targets) {
  return std::to_string(targets.size()) + " targets over " + std::to_string(system.observations.size()) +
         " observations";
}

// `count` predictions of `weights` weights and neighbour indices each, refused before anything is
// allocated when they cannot be held; `what` names the arguments that ask for them.
std::vector<OrdinaryKrigingPrediction> allocate_predictions(std::size_t count, std::size_t weights,
                                                            const std::string& what) {
  accel::require_capacity(what, {count, weights}, sizeof(double) + sizeof(std::size_t));
  std::vector<OrdinaryKrigingPrediction> predictions;
  detail::reserve_or_bad_alloc(predictions, count);
  predictions.resize(count);
  return predictions;
}

std::vector<OrdinaryKrigingPrediction> predict_on_cpu(const OrdinaryKrigingSystem& system,
                                                      std::span<const KrigingPoint> targets) {
  auto predictions = allocate_predictions(targets.size(), system.observations.size(), targets_text(system, targets));
  const detail::AnisotropyFrame frame(system.config);
  const std::size_t blocks = (targets.size() + kTargetBlock - 1) / kTargetBlock;
  accel::for_each_index(blocks, 1, [&](std::size_t block) {
    const std::size_t begin = block * kTargetBlock;
    const std::size_t end = std::min(begin + kTargetBlock, targets.size());
    // Targets before the first one with unusable coordinates are predicted (and may fail first).
    std::size_t usable_end = begin;
    while (usable_end < end && std::isfinite(targets[usable_end].x) && std::isfinite(targets[usable_end].y)) {
      ++usable_end;
    }
    const auto block_targets = targets.subspan(begin, usable_end - begin);
    if (!block_targets.empty()) {
      predict_block(
          system, block_targets,
          [&](std::size_t b, std::size_t i) {
            const KrigingObservation& o = system.observations[i];
            return frame.distance(block_targets[b].x, block_targets[b].y, o.x, o.y);
          },
          std::span(predictions).subspan(begin, block_targets.size()));
    }
    if (usable_end < end) require_finite_target(targets[usable_end]);
  });
  return predictions;
}

std::vector<OrdinaryKrigingPrediction> predict_with_accelerator(const OrdinaryKrigingSystem& system,
                                                                std::span<const KrigingPoint> targets) {
  for (const KrigingPoint& target : targets) require_finite_target(target);
  const std::size_t n = system.observations.size();
  std::vector<std::vector<float>> observation_points(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = anisotropic_point(system.config, {system.observations[i].x, system.observations[i].y});
    observation_points[i] = {p[0], p[1]};
  }
  auto predictions = allocate_predictions(targets.size(), n, targets_text(system, targets));
  // Distances are fetched a chunk of targets at a time so their memory stays bounded. Every chunk's
  // distances are fetched even after a prediction failed: a failed distance computation is reported
  // before any prediction failure, as when all distances come first.
  std::exception_ptr prediction_failure;
  for (std::size_t chunk = 0; chunk < targets.size(); chunk += kDistanceChunkTargets) {
    accel::check_interrupt();
    const auto chunk_targets = targets.subspan(chunk, std::min(kDistanceChunkTargets, targets.size() - chunk));
    std::vector<std::vector<float>> target_points(chunk_targets.size());
    for (std::size_t b = 0; b < chunk_targets.size(); ++b) {
      const auto p = anisotropic_point(system.config, chunk_targets[b]);
      target_points[b] = {p[0], p[1]};
    }
    const auto squared = detail::accelerated_squared_distances(system.backend, target_points, observation_points);
    if (prediction_failure) continue;
    const std::size_t blocks = (chunk_targets.size() + kTargetBlock - 1) / kTargetBlock;
    try {
      accel::for_each_index(blocks, 1, [&](std::size_t block) {
        const std::size_t begin = block * kTargetBlock;
        const std::size_t end = std::min(begin + kTargetBlock, chunk_targets.size());
        predict_block(
            system, chunk_targets.subspan(begin, end - begin),
            [&](std::size_t b, std::size_t i) {
              return std::sqrt(std::max(static_cast<double>(squared[begin + b][i]), 0.0));
            },
            std::span(predictions).subspan(chunk + begin, end - begin));
      });
    } catch (const accel::Interrupted&) {
      throw;
    } catch (...) {
      prediction_failure = std::current_exception();
    }
  }
  if (prediction_failure) std::rethrow_exception(prediction_failure);
  return predictions;
}

// ---- leave one out -----------------------------------------------------------------------------

struct LeaveOneOutScratch {
  std::vector<double> matrix;
  std::vector<std::size_t> permutation;
  std::vector<double> scales;
  std::vector<double> rhs;
  std::vector<double> solution;
};

OrdinaryKrigingPrediction leave_one_out_with_matrix(std::span<const KrigingObservation> observations,
                                                    const OrdinaryKrigingConfig& config, const KrigingMatrix& full,
                                                    std::size_t left_out) {
  thread_local LeaveOneOutScratch s;
  const std::size_t n = observations.size();
  const std::size_t terms = drift_term_count(config.drift);
  const std::size_t m = n - 1 + terms;
  s.matrix.resize(m * m);
  s.permutation.resize(m);
  s.scales.resize(m);
  s.rhs.resize(m);
  s.solution.resize(m);
  // Rows and columns of the kept observations, then the drift rows and columns.
  const auto source = [&](std::size_t reduced) { return reduced < left_out ? reduced : reduced + 1; };
  for (std::size_t r = 0; r < m; ++r) {
    const double* full_row = full.entries.data() + source(r) * full.size;
    double* row = s.matrix.data() + r * m;
    std::copy_n(full_row, left_out, row);
    std::copy_n(full_row + left_out + 1, m - left_out, row + left_out);
  }
  const double* left_out_row = full.entries.data() + left_out * full.size;
  std::copy_n(left_out_row, left_out, s.rhs.data());
  std::copy_n(left_out_row + left_out + 1, n - 1 - left_out, s.rhs.data() + left_out);
  const KrigingObservation& target_observation = observations[left_out];
  for (std::size_t q = 0; q < terms; ++q) {
    s.rhs[n - 1 + q] = detail::drift_term(q, target_observation.x, target_observation.y);
  }
  if (!detail::lu_factorize_in_place(s.matrix, m, s.permutation, s.scales)) throw_invalid_input(kSingularMessage);
  if (!detail::lu_solve_in_place(s.matrix, m, s.permutation, s.rhs, s.solution)) throw_invalid_input(kSolveMessage);
  std::vector<std::size_t> indices(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) indices[i] = source(i);
  return prediction_from_solution(
      n - 1, [&](std::size_t i) -> const KrigingObservation& { return observations[source(i)]; }, std::move(indices),
      config, {target_observation.x, target_observation.y}, s.rhs, s.solution);
}

}  // namespace

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_system_predict_many(const OrdinaryKrigingSystem& system,
                                                                            std::span<const KrigingPoint> targets) {
  if (targets.empty()) throw_invalid_input("kriging targets must not be empty");
  if (system.backend.selected != "cpu" &&
      detail::product_reaches(targets.size(), system.observations.size(), detail::kAcceleratedPairThreshold)) {
    return predict_with_accelerator(system, targets);
  }
  return predict_on_cpu(system, targets);
}

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_predict_many(std::span<const KrigingObservation> observations,
                                                                     std::span<const KrigingPoint> targets,
                                                                     const OrdinaryKrigingConfig& config,
                                                                     std::string_view backend_name) {
  validate_kriging_config(config);
  validate_kriging_observations(observations);
  if (targets.empty()) throw_invalid_input("kriging targets must not be empty");
  if (is_all_neighbor_config(config)) {
    return ordinary_kriging_system_predict_many(build_ordinary_kriging_system(observations, config, backend_name),
                                                targets);
  }
  core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance);
  auto predictions = allocate_predictions(
      targets.size(), neighbor_bound(config, observations.size()),
      std::to_string(targets.size()) + " targets with max_neighbors " + neighbor_text(config));
  accel::for_each_index(targets.size(), 1, [&](std::size_t i) {
    predictions[i] = krige_target_with_neighbors(observations, observations.size(), config, targets[i]);
  });
  return predictions;
}

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_leave_one_out(
    std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
    std::string_view backend_name) {
  validate_kriging_config(config);
  validate_kriging_observations(observations);
  const std::size_t n = observations.size();
  if (n < 2) throw_invalid_input("kriging leave-one-out requires at least two observations");
  const accel::BackendSelection selection =
      core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance);
  auto predictions = allocate_predictions(
      n, neighbor_bound(config, n - 1),
      "leave-one-out over " + std::to_string(n) + " observations with max_neighbors " + neighbor_text(config));
  if (!is_all_neighbor_config(config)) {
    accel::for_each_index(n, 1, [&](std::size_t i) {
      predictions[i] = krige_target_with_neighbors(observations, i, config, {observations[i].x, observations[i].y});
    });
    return predictions;
  }
  if (n > kriging_leave_one_out_all_neighbor_limit) {
    throw_invalid_input("kriging leave-one-out with an all-neighbor config refactorises one system per observation "
                        "and supports at most " +
                        std::to_string(kriging_leave_one_out_all_neighbor_limit) + " observations; got " +
                        std::to_string(n) + "; set max_neighbors or max_distance");
  }
  const KrigingMatrix full = build_kriging_matrix(observations, config, selection);
  accel::for_each_index(n, 1, [&](std::size_t i) {
    predictions[i] = leave_one_out_with_matrix(observations, config, full, i);
  });
  return predictions;
}

KrigingLeaveOneOutReport ordinary_kriging_leave_one_out_diagnostics(std::span<const KrigingObservation> observations,
                                                                    const OrdinaryKrigingConfig& config,
                                                                    std::string_view backend_name) {
  KrigingLeaveOneOutReport report;
  report.predictions = ordinary_kriging_leave_one_out(observations, config, backend_name);
  const auto& predictions = report.predictions;
  if (predictions.size() != observations.size()) {
    throw_invalid_input("kriging diagnostics require one prediction per observation");
  }
  if (predictions.empty()) throw_invalid_input("kriging diagnostics require at least one prediction");
  double error_sum = 0.0;
  double absolute_sum = 0.0;
  double squared_sum = 0.0;
  double standardized_sum = 0.0;
  double standardized_squared_sum = 0.0;
  double max_standardized = 0.0;
  double variance_sum = 0.0;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    const double e = observations[i].value - predictions[i].mean;
    const double z = e / std::sqrt(std::max(predictions[i].variance, 0x1p-52));
    error_sum += e;
    absolute_sum += std::fabs(e);
    squared_sum += e * e;
    standardized_sum += z;
    standardized_squared_sum += z * z;
    if (std::fabs(z) > max_standardized) max_standardized = std::fabs(z);
    if (std::fabs(z) <= 1.959963984540054) ++covered;
    variance_sum += predictions[i].variance;
  }
  const double n = static_cast<double>(predictions.size());
  KrigingLeaveOneOutDiagnostics& d = report.diagnostics;
  d.observation_count = predictions.size();
  d.mean_error = error_sum / n;
  d.mae = absolute_sum / n;
  d.rmse = std::sqrt(squared_sum / n);
  d.mean_standardized_error = standardized_sum / n;
  d.rmse_standardized_error = std::sqrt(standardized_squared_sum / n);
  d.max_abs_standardized_error = max_standardized;
  d.interval_coverage_95 = static_cast<double>(covered) / n;
  d.average_variance = variance_sum / n;
  return report;
}

}  // namespace vantrel::forecasting
