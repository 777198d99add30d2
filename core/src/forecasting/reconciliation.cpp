#include "vantrel/forecasting/reconciliation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "forecasting/accelerated_dense.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"

namespace vantrel::forecasting {

namespace {

// A dense square matrix, row-major.
struct Square {
  std::size_t n = 0;
  std::vector<double> values;
  explicit Square(std::size_t size)
      : n(size),
        values(detail::check_request_size("a reconciliation matrix", {{size, "rows"}, {size, "columns"}}, sizeof(double)),
               0.0) {}
  double& at(std::size_t i, std::size_t j) { return values[i * n + j]; }
  double at(std::size_t i, std::size_t j) const { return values[i * n + j]; }
};

// Gauss-Jordan elimination with partial pivoting of a x = r, on the caller's copy of a; r becomes x.
void solve_in_place(Square& a, std::vector<double>& r) {
  const std::size_t n = a.n;
  for (std::size_t j = 0; j < n; ++j) {
    core::interruption_point();
    std::size_t pivot = j;
    double largest = std::abs(a.at(j, j));
    for (std::size_t k = j + 1; k < n; ++k) {
      const double magnitude = std::abs(a.at(k, j));
      if (magnitude > largest) {
        largest = magnitude;
        pivot = k;
      }
    }
    if (!(largest > 1e-12)) core::throw_invalid_input("reconciliation normal equations are singular");
    if (pivot != j) {
      std::swap_ranges(a.values.begin() + static_cast<std::ptrdiff_t>(j * n),
                       a.values.begin() + static_cast<std::ptrdiff_t>((j + 1) * n),
                       a.values.begin() + static_cast<std::ptrdiff_t>(pivot * n));
      std::swap(r[j], r[pivot]);
    }
    const double p = a.at(j, j);
    for (std::size_t c = j; c < n; ++c) a.at(j, c) /= p;
    r[j] /= p;
    for (std::size_t k = 0; k < n; ++k) {
      if (k == j) continue;
      const double f = a.at(k, j);
      if (f == 0.0) continue;
      for (std::size_t c = j; c < n; ++c) a.at(k, c) -= f * a.at(j, c);
      r[k] -= f * r[j];
    }
  }
}

// Proportions of a non-empty basis.
std::vector<double> allocation_proportions(const std::vector<double>& basis) {
  double sum = 0.0;
  for (const double v : basis) {
    if (!std::isfinite(v) || v < 0.0) {
      core::throw_invalid_input("top-down and middle-out allocation bases must be finite and nonnegative");
    }
    sum += v;
  }
  if (!std::isfinite(sum) || !(sum > 0.0)) {
    core::throw_invalid_input("top-down and middle-out allocation bases must have a positive finite sum");
  }
  std::vector<double> proportions(basis.size());
  for (std::size_t k = 0; k < basis.size(); ++k) proportions[k] = basis[k] / sum;
  return proportions;
}

using BottomVectors = std::vector<std::vector<double>>;  // per step, one value per bottom position

BottomVectors bottom_up(const ForecastHierarchy& h, const ForecastMatrix& y, std::size_t steps) {
  BottomVectors b(steps, std::vector<double>(h.bottom_count()));
  for (std::size_t s = 0; s < steps; ++s) {
    for (std::size_t j = 0; j < h.bottom_count(); ++j) b[s][j] = y[h.bottom_nodes[j]][s];
  }
  return b;
}

BottomVectors top_down(const ForecastHierarchy& h, const ForecastMatrix& y, std::size_t steps) {
  const std::vector<std::size_t> roots = root_nodes(h);
  if (roots.size() != 1) core::throw_invalid_input("top-down reconciliation requires exactly one hierarchy root");
  BottomVectors b(steps);
  std::vector<double> basis(h.bottom_count());
  for (std::size_t s = 0; s < steps; ++s) {
    for (std::size_t j = 0; j < h.bottom_count(); ++j) basis[j] = y[h.bottom_nodes[j]][s];
    const std::vector<double> p = allocation_proportions(basis);
    b[s].resize(h.bottom_count());
    for (std::size_t j = 0; j < h.bottom_count(); ++j) b[s][j] = p[j] * y[roots.front()][s];
  }
  return b;
}

BottomVectors middle_out(const ForecastHierarchy& h, const ForecastMatrix& y, std::size_t steps, std::uint64_t level) {
  const std::vector<std::uint64_t> depths = node_depths(h);
  std::vector<std::size_t> level_nodes;
  for (std::size_t i = 0; i < depths.size(); ++i) {
    if (depths[i] == level) level_nodes.push_back(i);
  }
  if (level_nodes.empty()) {
    core::throw_invalid_input("hierarchy has no nodes at middle-out level " + std::to_string(level));
  }
  BottomVectors b(steps);
  std::vector<double> basis;
  for (std::size_t s = 0; s < steps; ++s) {
    b[s].assign(h.bottom_count(), 0.0);
    // A leaf above the level has no node of the level over it: it keeps its own base forecast.
    for (std::size_t j = 0; j < h.bottom_count(); ++j) {
      if (depths[h.bottom_nodes[j]] < level) b[s][j] = y[h.bottom_nodes[j]][s];
    }
    for (const std::size_t v : level_nodes) {
      const auto& entries = h.summing_rows[v].entries;
      basis.resize(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k) basis[k] = y[h.bottom_nodes[entries[k].first]][s];
      const std::vector<double> p = allocation_proportions(basis);
      for (std::size_t k = 0; k < entries.size(); ++k) b[s][entries[k].first] = y[v][s] * p[k];
    }
  }
  return b;
}

BottomVectors weighted_least_squares(const ForecastHierarchy& h, const ForecastMatrix& y, std::size_t steps,
                                     const std::vector<double>& variances) {
  const std::size_t n = h.node_count();
  if (variances.size() != n) {
    core::throw_invalid_input("expected " + std::to_string(n) + " reconciliation variances, got " +
                              std::to_string(variances.size()));
  }
  for (const double v : variances) {
    if (!std::isfinite(v) || !(v > 0.0)) core::throw_invalid_input("reconciliation variances must be finite and positive");
  }
  Square a(h.bottom_count());
  for (std::size_t i = 0; i < n; ++i) {
    const double precision = 1.0 / variances[i];
    for (const auto& [pk, wk] : h.summing_rows[i].entries) {
      for (const auto& [pl, wl] : h.summing_rows[i].entries) a.at(pk, pl) += (wk * wl) * precision;
    }
  }
  BottomVectors b(steps);
  for (std::size_t s = 0; s < steps; ++s) {
    std::vector<double> r(h.bottom_count(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double precision = 1.0 / variances[i];
      for (const auto& [pk, wk] : h.summing_rows[i].entries) r[pk] += (wk * y[i][s]) * precision;
    }
    Square copy = a;
    solve_in_place(copy, r);
    b[s] = std::move(r);
  }
  return b;
}

BottomVectors min_trace(const ForecastHierarchy& h, const ForecastMatrix& y, std::size_t steps,
                        const MinTraceReconciliation& method, const accel::BackendSelection& backend) {
  const double lambda = method.shrinkage;
  if (!std::isfinite(lambda) || lambda < 0.0 || lambda > 1.0) {
    core::throw_invalid_input("MinT shrinkage must be finite and between 0 and 1");
  }
  const std::size_t n = h.node_count();
  validate_forecast_matrix(method.residuals, n);
  const std::size_t observations = method.residuals.front().size();
  if (observations < 2) core::throw_invalid_input("MinT residuals require at least two observations");

  std::vector<double> means(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (const double v : method.residuals[i]) sum += v;
    means[i] = sum / static_cast<double>(observations);
  }
  Square covariance(n);
  for (std::size_t i = 0; i < n; ++i) {
    core::interruption_point();
    for (std::size_t k = 0; k <= i; ++k) {
      double sum = 0.0;
      for (std::size_t t = 0; t < observations; ++t) {
        sum += (method.residuals[k][t] - means[k]) * (method.residuals[i][t] - means[i]);
      }
      const double value = sum / static_cast<double>(observations - 1);
      covariance.at(i, k) = value;
      covariance.at(k, i) = value;
    }
  }
  Square shrunk(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      shrunk.at(i, j) = covariance.at(i, j) * (1.0 - lambda) + (i == j ? covariance.at(i, i) : 0.0) * lambda;
    }
  }
  Square precision(n);
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<double> unit(n, 0.0);
    unit[c] = 1.0;
    Square copy = shrunk;
    solve_in_place(copy, unit);
    for (std::size_t i = 0; i < n; ++i) precision.at(i, c) = unit[i];
  }
  Square a(h.bottom_count());
  for (std::size_t i = 0; i < n; ++i) {
    core::interruption_point();
    for (std::size_t k = 0; k < n; ++k) {
      const double pik = precision.at(i, k);
      if (pik == 0.0) continue;
      for (const auto& [pr, wr] : h.summing_rows[i].entries) {
        for (const auto& [pq, wq] : h.summing_rows[k].entries) a.at(pr, pq) += (wr * pik) * wq;
      }
    }
  }

  // z_h = P y_h for every step, on the accelerator when the product is large enough.
  std::vector<std::vector<double>> z(steps, std::vector<double>(n));
  if (detail::accelerate_dense_work(backend, detail::saturating_product(steps, n, n))) {
    std::vector<float> inputs(detail::checked_product(steps, n));
    for (std::size_t s = 0; s < steps; ++s) {
      for (std::size_t k = 0; k < n; ++k) inputs[s * n + k] = static_cast<float>(y[k][s]);
    }
    std::vector<float> weights(detail::checked_product(n, n));
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t i = 0; i < n; ++i) weights[k * n + i] = static_cast<float>(precision.at(i, k));
    }
    const std::vector<float> out = detail::accelerated_dense(backend, inputs, steps, n, weights, n);
    for (std::size_t s = 0; s < steps; ++s) {
      for (std::size_t i = 0; i < n; ++i) z[s][i] = static_cast<double>(out[s * n + i]);
    }
  } else {
    for (std::size_t s = 0; s < steps; ++s) {
      core::interruption_point();
      for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += precision.at(i, k) * y[k][s];
        z[s][i] = sum;
      }
    }
  }
  BottomVectors b(steps);
  for (std::size_t s = 0; s < steps; ++s) {
    std::vector<double> r(h.bottom_count(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& [pk, wk] : h.summing_rows[i].entries) r[pk] += wk * z[s][i];
    }
    Square copy = a;
    solve_in_place(copy, r);
    b[s] = std::move(r);
  }
  return b;
}

}  // namespace

void validate_forecast_matrix(const ForecastMatrix& rows, std::size_t expected_rows) {
  if (rows.size() != expected_rows) {
    core::throw_invalid_input("expected " + std::to_string(expected_rows) + " forecast rows, got " +
                              std::to_string(rows.size()));
  }
  if (rows.front().empty()) core::throw_invalid_input("forecasts must contain at least one horizon");
  const std::size_t width = rows.front().size();
  for (const std::vector<double>& row : rows) {
    if (row.size() != width) core::throw_invalid_input("all forecast rows must have the same horizon length");
    for (const double v : row) {
      if (!std::isfinite(v)) core::throw_invalid_input("forecasts must contain only finite values");
    }
  }
}

HierarchicalReconciler::HierarchicalReconciler(ForecastHierarchy hierarchy, ReconciliationMethod method,
                                               std::optional<std::string_view> backend)
    : hierarchy_(std::move(hierarchy)),
      backend_(core::select_backend_for_operation(backend, accel::AcceleratorOperation::Dense)),
      method_(std::move(method)) {}

ForecastMatrix HierarchicalReconciler::reconcile(const ForecastMatrix& base_forecasts) const {
  const ForecastHierarchy& h = hierarchy_;
  validate_forecast_matrix(base_forecasts, h.node_count());
  const std::size_t steps = base_forecasts.front().size();
  const BottomVectors b = std::visit(
      [&](const auto& method) -> BottomVectors {
        using M = std::decay_t<decltype(method)>;
        if constexpr (std::is_same_v<M, BottomUpReconciliation>) {
          return bottom_up(h, base_forecasts, steps);
        } else if constexpr (std::is_same_v<M, TopDownReconciliation>) {
          return top_down(h, base_forecasts, steps);
        } else if constexpr (std::is_same_v<M, MiddleOutReconciliation>) {
          return middle_out(h, base_forecasts, steps, method.level);
        } else if constexpr (std::is_same_v<M, OlsReconciliation>) {
          return weighted_least_squares(h, base_forecasts, steps, std::vector<double>(h.node_count(), 1.0));
        } else if constexpr (std::is_same_v<M, WlsReconciliation>) {
          return weighted_least_squares(h, base_forecasts, steps, method.variances);
        } else {
          return min_trace(h, base_forecasts, steps, method, backend_);
        }
      },
      method_);

  const std::size_t n = h.node_count();
  const std::size_t m = h.bottom_count();
  ForecastMatrix reconciled(n, std::vector<double>(steps));
  if (detail::accelerate_dense_work(backend_, detail::saturating_product(steps, m, n))) {
    std::vector<float> inputs(detail::checked_product(steps, m));
    for (std::size_t s = 0; s < steps; ++s) {
      for (std::size_t j = 0; j < m; ++j) inputs[s * m + j] = static_cast<float>(b[s][j]);
    }
    std::vector<float> weights(detail::checked_product(m, n), 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& [position, weight] : h.summing_rows[i].entries) {
        weights[position * n + i] = static_cast<float>(weight);
      }
    }
    const std::vector<float> out = detail::accelerated_dense(backend_, inputs, steps, m, weights, n);
    for (std::size_t s = 0; s < steps; ++s) {
      for (std::size_t i = 0; i < n; ++i) reconciled[i][s] = static_cast<double>(out[s * n + i]);
    }
    return reconciled;
  }
  for (std::size_t s = 0; s < steps; ++s) {
    const std::vector<double> totals = aggregate_bottom_values(h, b[s]);
    for (std::size_t i = 0; i < n; ++i) reconciled[i][s] = totals[i];
  }
  return reconciled;
}

std::vector<double> forecast_proportional_total_reconciliation(std::span<const double> base_values,
                                                               double target_total, double gamma) {
  if (base_values.empty()) core::throw_invalid_input("proportional reconciliation requires at least one base value");
  if (!std::isfinite(target_total)) core::throw_invalid_input("proportional reconciliation target total must be finite");
  if (!std::isfinite(gamma) || gamma < 0.0 || gamma > 1.0) {
    core::throw_invalid_input("proportional reconciliation gamma must be finite and between 0 and 1");
  }
  for (const double v : base_values) {
    if (!std::isfinite(v)) core::throw_invalid_input("proportional reconciliation base values must be finite");
  }
  std::vector<double> basis(base_values.begin(), base_values.end());
  if (target_total >= 0.0) {
    for (double& v : basis) v = std::max(v, 0.0);
  }
  double sum = 0.0;
  for (const double v : basis) sum += v;
  if (std::abs(sum) <= 1e-12) {
    core::throw_invalid_input(
        "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero");
  }
  std::vector<double> result(base_values.size());
  for (std::size_t k = 0; k < basis.size(); ++k) {
    result[k] = (basis[k] * (target_total / sum)) * gamma + base_values[k] * (1.0 - gamma);
  }
  return result;
}

}  // namespace vantrel::forecasting
