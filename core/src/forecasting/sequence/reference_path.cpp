#include "vantrel/forecasting/sequence/reference_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "forecasting/local/algorithms/total_order.hpp"
#include "forecasting/reservation.hpp"

namespace vantrel::forecasting {

namespace {

// Row-major T x K table.
template <class T>
class Table {
 public:
  Table(std::size_t rows, std::size_t cols) : cols_(cols) {
    values_.resize(detail::checked_product(rows, cols));
  }
  T* row(std::size_t t) { return values_.data() + t * cols_; }
  const T* row(std::size_t t) const { return values_.data() + t * cols_; }

 private:
  std::size_t cols_;
  std::vector<T> values_;
};

// Negative Student-t log-density without its constant, per row and state (0 without a target).
Table<double> emission_costs(const SequenceSeries& series, const ReferenceSignal& reference,
                             const ReferencePathConfig& config) {
  const std::size_t rows = series.rows.size();
  const std::size_t states = reference.axis.size();
  Table<double> costs(rows, states);
  const double nu = config.student_t_df;
  const double b = config.emission_scale;
  for (std::size_t t = 0; t < rows; ++t) {
    double* e = costs.row(t);
    const std::optional<double>& target = series.rows[t].target;
    for (std::size_t k = 0; k < states; ++k) {
      if (!target) {
        e[k] = 0.0;
        continue;
      }
      const double z = (*target - reference.signal[k]) / b;
      e[k] = (nu + 1.0) / 2.0 * std::log(1.0 + z * z / nu);
    }
  }
  return costs;
}

std::vector<double> start_costs(const ReferenceSignal& reference, const ReferencePathConfig& config) {
  std::vector<double> costs(reference.axis.size(), 0.0);
  if (!config.start_axis) return costs;
  for (std::size_t k = 0; k < costs.size(); ++k) {
    const double d = reference.axis[k] - *config.start_axis;
    costs[k] = config.start_penalty * (d * d);
  }
  return costs;
}

void validate_reference_path_inputs(const SequenceSeries& series, const ReferenceSignal& reference, const ReferencePathConfig& config) {
  validate_sequence_series(series);
  validate_reference_signal(reference);
  validate_reference_path_config(config);
}

double log_sum_exp(const double* v, std::size_t n) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, v[i]);
  if (!std::isfinite(m)) return m;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(v[i] - m);
  return m + std::log(sum);
}

void normalize_log_weights(double* v, std::size_t n) {
  const double lse = log_sum_exp(v, n);
  for (std::size_t i = 0; i < n; ++i) v[i] -= lse;
}

}  // namespace

ReferencePathResult sequence_reference_path_viterbi(const SequenceSeries& series, const ReferenceSignal& reference,
                                                    const ReferencePathConfig& config) {
  validate_reference_path_inputs(series, reference, config);
  const std::size_t rows = series.rows.size();
  const std::size_t states = reference.axis.size();
  const std::vector<double>& axis = reference.axis;
  const double lambda = config.transition_penalty;
  const double mu = config.smoothness_penalty;
  const Table<double> emissions = emission_costs(series, reference, config);
  const std::vector<double> start = start_costs(reference, config);

  Table<double> cost(rows, states);
  Table<std::size_t> back(rows, states);
  for (std::size_t k = 0; k < states; ++k) cost.row(0)[k] = emissions.row(0)[k] + start[k];
  for (std::size_t t = 1; t < rows; ++t) {
    const double* previous = cost.row(t - 1);
    const double* e = emissions.row(t);
    const std::size_t* previous_back = t >= 2 ? back.row(t - 1) : nullptr;
    double* current = cost.row(t);
    std::size_t* pointer = back.row(t);
    for (std::size_t k = 0; k < states; ++k) {
      double best = std::numeric_limits<double>::infinity();
      std::size_t best_j = 0;
      for (std::size_t j = 0; j < states; ++j) {
        const double d1 = axis[k] - axis[j];
        double candidate;
        if (previous_back == nullptr) {
          candidate = lambda * (d1 * d1) + previous[j] + e[k];
        } else {
          const double d2 = d1 - (axis[j] - axis[previous_back[j]]);
          candidate = mu * (d2 * d2) + lambda * (d1 * d1) + previous[j] + e[k];
        }
        if (candidate < best) {
          best = candidate;
          best_j = j;
        }
      }
      current[k] = best;
      pointer[k] = best_j;
    }
  }

  const double* last = cost.row(rows - 1);
  std::size_t final_state = 0;
  for (std::size_t k = 1; k < states; ++k) {
    if (detail::total_order_compare(last[k], last[final_state]) < 0) final_state = k;
  }
  std::vector<std::size_t> path(rows);
  path[rows - 1] = final_state;
  for (std::size_t t = rows - 1; t > 0; --t) path[t - 1] = back.row(t)[path[t]];

  ReferencePathResult result;
  result.points.reserve(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    result.points.push_back(ReferencePathPoint{series.rows[t].row_id, series.rows[t].position, axis[path[t]],
                                               reference.signal[path[t]]});
  }
  result.score = last[final_state];
  return result;
}

ReferencePathResult sequence_reference_path_posterior_mean(const SequenceSeries& series,
                                                           const ReferenceSignal& reference,
                                                           const ReferencePathConfig& config) {
  validate_reference_path_inputs(series, reference, config);
  const std::size_t rows = series.rows.size();
  const std::size_t states = reference.axis.size();
  const std::vector<double>& axis = reference.axis;
  const double lambda = config.transition_penalty;
  const Table<double> emissions = emission_costs(series, reference, config);
  const std::vector<double> start = start_costs(reference, config);

  Table<double> forward(rows, states);
  Table<double> backward(rows, states);
  std::vector<double> terms(states);
  for (std::size_t k = 0; k < states; ++k) forward.row(0)[k] = -emissions.row(0)[k] - start[k];
  normalize_log_weights(forward.row(0), states);
  for (std::size_t t = 1; t < rows; ++t) {
    const double* previous = forward.row(t - 1);
    double* current = forward.row(t);
    for (std::size_t k = 0; k < states; ++k) {
      for (std::size_t j = 0; j < states; ++j) {
        const double d = axis[k] - axis[j];
        terms[j] = previous[j] - lambda * (d * d);
      }
      current[k] = log_sum_exp(terms.data(), states) - emissions.row(t)[k];
    }
    normalize_log_weights(current, states);
  }
  std::fill(backward.row(rows - 1), backward.row(rows - 1) + states, 0.0);
  for (std::size_t t = rows - 1; t-- > 0;) {
    const double* next = backward.row(t + 1);
    const double* e = emissions.row(t + 1);
    double* current = backward.row(t);
    for (std::size_t k = 0; k < states; ++k) {
      for (std::size_t j = 0; j < states; ++j) {
        const double d = axis[j] - axis[k];
        terms[j] = next[j] - lambda * (d * d) - e[j];
      }
      current[k] = log_sum_exp(terms.data(), states);
    }
    normalize_log_weights(current, states);
  }

  ReferencePathResult result;
  result.points.reserve(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t k = 0; k < states; ++k) terms[k] = forward.row(t)[k] + backward.row(t)[k];
    normalize_log_weights(terms.data(), states);
    double mean = 0.0;
    for (std::size_t k = 0; k < states; ++k) mean += std::exp(terms[k]) * axis[k];
    const double clamped = std::min(std::max(mean, axis.front()), axis.back());
    result.points.push_back(ReferencePathPoint{series.rows[t].row_id, series.rows[t].position, clamped,
                                               reference_signal_at(reference, mean)});
  }
  result.score = 0.0;
  return result;
}

}  // namespace vantrel::forecasting
